// keys.h: keyboard input for the Lilith from the command line and the console,
// fed through the command-file stream as "startup.cmd" is (line ends arrive as
// Return).
#pragma once

#include <string>

// The bytes of TEXT with its escapes: \n and \r a Return, \t Tab, \e Escape,
// \\ a backslash, \xHH any byte. False with error set on a broken escape.
bool unescape_keys(const std::string &text, std::string &bytes, std::string &error);
// Types bytes after whatever the running stream still holds (or starts a
// stream). False with error set when no scratch file can be made.
bool queue_keys(const std::string &bytes, std::string &error);
// Types bytes instead of a running stream (which is closed).
bool queue_keys_replacing(const std::string &bytes, std::string &error);
