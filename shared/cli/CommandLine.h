#pragma once

// What every program of ours does with its command line, as Linux tools do:
//
//   PROG --version          "PROG 1.1.0" on standard output, exit 0
//   a wrong command line    one line on standard error naming the argument, then where help
//                           is: "PROG: unknown option '--bogus'; try 'PROG --help'", exit 2
//
// Option names are always named; a value is named unless it was given to a password option
// (the caller leaves it out of the message).

#include <optional>
#include <string>
#include <string_view>

namespace cmdline {

// The exit status of a wrong command line.
constexpr int kUsageExit = 2;

// The project's version, as the build sets it ("1.1.0").
const char* version();

// "PROG VERSION\n" on standard output; returns 0, the exit status.
int printVersion(std::string_view program);

// True for "--version" (the request printVersion answers).
bool isVersion(std::string_view arg);
bool isHelp(std::string_view arg);

// The line of a usage error without its newline: "PROG: MESSAGE; try 'PROG --help'".
std::string usageLine(std::string_view program, std::string_view message);

// Prints usageLine on standard error; returns `status` for main to return.
int usageError(std::string_view program, std::string_view message, int status = kUsageExit);

// The same, then ends the program with `status`.
[[noreturn]] void exitUsage(std::string_view program, std::string_view message, int status = kUsageExit);

// Messages of the common cases, for usageError.
std::string quoted(std::string_view text);                          // 'text'
std::string unknownOption(std::string_view arg);                    // unknown option '--x'
                                                                    // (of --x=v only --x)
std::string unexpectedArgument(std::string_view arg);               // unexpected argument 'x'
std::string missingValue(std::string_view option);                  // option '--x' needs a value
std::string badValue(std::string_view option, std::string_view value, std::string_view expected);
                                                                    // --x 'v': expected ...

// A whole number in [min, max], decimal or 0x-hexadecimal, nothing else around it (no sign
// for hexadecimal, no spaces); nullopt otherwise.
std::optional<long long> number(std::string_view text, long long min, long long max);

// "MIN..MAX", for badValue.
std::string range(long long min, long long max);

}  // namespace cmdline
