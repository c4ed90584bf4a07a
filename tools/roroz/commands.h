// The commands of the tool, one file each.
#ifndef RORO_TOOL_COMMANDS_H
#define RORO_TOOL_COMMANDS_H

#include "archive.h"

namespace roroz::tool {

int CommandList(Context &c);
int CommandCat(Context &c);
int CommandExtract(Context &c);

} // namespace roroz::tool

#endif
