#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace args {

// How many arguments a lookup examines at most, and how long a value may be. Both come from
// the time when positions inside an argument were counted in one byte.
inline constexpr std::size_t kMaxExaminedArguments = 33;
inline constexpr std::size_t kMaxValueLength = 255;

// Returns the value of the named argument `key` from `arguments`, the program's arguments
// without its own path (argv[1] onwards, as the shell delivered them).
//
// Keys are given in lower case: one letter followed by '=' or ':' ("f=", "n:"), or a single
// character such as "?". Arguments are examined in order; the first one whose lower-cased
// copy (ASCII letters only) contains the key decides the result, and the search ends there:
//   - an argument of at most 2 bytes that contains a one-byte key yields the key itself, so
//     "?", "/?" and "-?" all answer the key "?";
//   - otherwise the key may stand anywhere in the argument ("-f=a.xml" and "xf=a.xml" both
//     answer "f="); the value is the text after the key's first occurrence, taken from the
//     argument in its own case, cut to kMaxValueLength bytes, with every '"' removed. An
//     empty value still ends the search, so a later argument with the same key is not seen.
// The search also ends after kMaxExaminedArguments arguments and at the first empty
// argument; an empty key never matches. An empty result means the key was not given.
std::string GetArgumentValue(std::string_view key, std::span<const std::string> arguments);

// The value of the argument named by one letter: the key `letter` + '=' is looked up first
// and, only when that yields nothing, `letter` + ':'. `letter` is given in lower case.
std::string GetNamedArgument(char letter, std::span<const std::string> arguments);

}  // namespace args
