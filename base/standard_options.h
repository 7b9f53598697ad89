#pragma once

#include <span>
#include <string>
#include <string_view>

namespace base {

// The version of the Vellumora tools. Every program and every package carries this one; it is
// set once, in the project() line of the top-level CMakeLists.txt.
std::string_view Version();

// The two requests every program answers alike, whatever its own command line looks like.
enum class StandardOption { kNone, kVersion, kHelp };

// Which standard option `arguments` (argv[1] onwards) ask for: "--version" or "--help" when
// it is the whole first argument, spelled exactly so; kNone for anything else.
//
// Only the whole first argument counts, because the programs' own command lines leave no
// other place free. The key lookup finds a key anywhere inside any argument, so an option
// recognised inside an argument or further along could be part of a value ("p=x--help") or
// turn a command line that runs today into a help request. Neither option contains a key
// ("=", ":" or "?"), so an argument that is exactly one of them never gave a key its value.
// For VellumoraSniffer, whose first argument is the name of a one-shot run, these two names
// are the only ones that no longer start a run.
StandardOption FindStandardOption(std::span<const std::string> arguments);

// The text of --version: "<program> (Vellumora tools) <version>" and a line feed.
std::string VersionText(std::string_view program);

// Writes `text` to standard output and returns the exit code to end with: 0, or 1 after the
// line "<program>: cannot write to standard output: <reason>" on standard error.
int WriteStandardOutput(std::string_view program, std::string_view text);

}  // namespace base
