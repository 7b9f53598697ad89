#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/secret.h"

namespace imap {

// True for the bytes that may stand in an IMAP atom as this client writes one: printable
// ASCII 0x21-0x7E other than ( ) { % * " \ ].
bool IsAtomChar(char c);

// `text` between double quotes, with every '\' and '"' escaped by a '\'.
std::string QuoteString(std::string_view text);
// QuoteString for a password: the result lives in a buffer that is wiped.
base::Secret QuoteSecret(std::string_view text);

// A log-in argument: `text` as it is when every byte is an atom character, else quoted (an
// empty text therefore goes as ""). Plain names and passwords thus reach the server exactly as
// typed, while a space or a quote can no longer change the command.
std::string FormatLoginArgument(std::string_view text);

// True when `text` holds a CR or an LF byte.
bool ContainsLineBreak(std::string_view text);

// The LOGIN command without its tag: "LOGIN user password", or "LOGIN user" when the password
// is empty, each argument as FormatLoginArgument writes it. Returns nothing when either value
// holds a CR or LF: such a log-in is never sent.
std::optional<base::Secret> BuildLoginCommand(std::string_view username, std::string_view password);

}  // namespace imap
