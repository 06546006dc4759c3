#ifndef TRALVO_CLI_SHOWN_NAME_H
#define TRALVO_CLI_SHOWN_NAME_H

#include <string>

// `name` as messages show it: control characters (C0, DEL and the C1 range
// in UTF-8) as C escapes (\n, \t, \r, \x1b, \u009b) and a backslash doubled,
// so that no name can break a message's line or drive the terminal.
std::string ShownName(const std::string &name);

#endif
