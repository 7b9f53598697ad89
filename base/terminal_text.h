#pragma once

#include <string>
#include <string_view>

namespace base {

// `text` made harmless for a terminal: text that came from a server, a message or a bus peer
// must not be able to move the cursor, retitle the window or reprogram keys when it is shown in
// a warning or a report, or written to a file that someone may print with cat. Every control
// character becomes one `replacement`:
//   - the C0 controls 0x00-0x1F (ESC among them) and DEL 0x7F;
//   - the C1 controls U+0080-U+009F in their UTF-8 form (C2 80 .. C2 9F), since a UTF-8
//     terminal acts on them (U+009B is CSI): the two bytes become one replacement;
//   - a lone byte 0x80-0x9F that is not part of a well-formed UTF-8 sequence, which a terminal
//     in an 8-bit character set reads as a C1 control (0x9B is CSI there).
// Every other byte stays, so UTF-8 and ISO-8859-1 letters read as before; inside a well-formed
// UTF-8 sequence a byte 0x80-0x9F is a continuation byte, which no UTF-8 terminal takes for a
// control.
std::string TerminalSafe(std::string_view text, char replacement = '?');

}  // namespace base
