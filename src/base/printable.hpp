// How every message shows a name it did not make: a user name, a path, a
// word of the command line or of a list. Such bytes come from whoever wrote
// the list, the file or the directory, and reach the terminal of whoever runs
// quillet (root, often): escapes in them could clear the screen, rewrite the
// line above, set the clipboard or turn the text around (U+202E).
//
// printable() keeps printable ASCII (0x20 to 0x7e) but the backslash, and
// writes every other byte as "\xHH" (two lower-case hex digits): control
// bytes, DEL, and every byte of a multibyte character, bidi controls
// included. So the text is one line of plain ASCII, and "\x" never stands
// for itself. It never fails but for want of memory.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

std::string printable(std::string_view name);

}  // namespace quillet
