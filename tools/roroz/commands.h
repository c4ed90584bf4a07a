// The commands of the tool, one file each.
#ifndef ROROZ_TOOL_COMMANDS_H
#define ROROZ_TOOL_COMMANDS_H

#include "session.h"

namespace roroz::tool {

int CommandList(Context &c);
int CommandCat(Context &c);
int CommandExtract(Context &c);

} // namespace roroz::tool

#endif
