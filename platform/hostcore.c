/* The host's core library. The module names it as a needed library and
 * imports nothing from it, so it exports nothing. */
typedef int hostcore_empty_unit;
