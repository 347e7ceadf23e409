#include "CommandLine.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#ifndef CORVANE_VERSION
#error "CORVANE_VERSION comes from the build (shared/cli/CMakeLists.txt)"
#endif

namespace cmdline {

const char* version() { return CORVANE_VERSION; }

int printVersion(std::string_view program)
{
    std::printf("%.*s %s\n", static_cast<int>(program.size()), program.data(), version());
    std::fflush(stdout);
    return 0;
}

bool isVersion(std::string_view arg) { return arg == "--version"; }

bool isHelp(std::string_view arg) { return arg == "--help" || arg == "-h"; }

std::string usageLine(std::string_view program, std::string_view message)
{
    std::string line(program);
    line += ": ";
    line += message;
    line += "; try '";
    line += program;
    line += " --help'";
    return line;
}

int usageError(std::string_view program, std::string_view message, int status)
{
    const std::string line = usageLine(program, message) + "\n";
    std::fputs(line.c_str(), stderr);
    return status;
}

void exitUsage(std::string_view program, std::string_view message, int status)
{
    std::exit(usageError(program, message, status));
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string unknownOption(std::string_view arg)
{
    // A value joined by "=" may be anything, a password too: only the option is named.
    const auto equals = arg.find('=');
    if (equals != std::string_view::npos)
        return "unknown option " + quoted(arg.substr(0, equals)) + " (its value not shown)";
    return "unknown option " + quoted(arg);
}

std::string unexpectedArgument(std::string_view arg) { return "unexpected argument " + quoted(arg); }

std::string missingValue(std::string_view option) { return "option " + quoted(option) + " needs a value"; }

std::string badValue(std::string_view option, std::string_view value, std::string_view expected)
{
    return std::string(option) + " " + quoted(value) + ": expected " + std::string(expected);
}

std::optional<long long> number(std::string_view text, long long min, long long max)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    if (first == last || (hex && *first == '-'))
        return std::nullopt;
    long long n = 0;
    const auto [end, ec] = std::from_chars(first, last, n, hex ? 16 : 10);
    if (ec != std::errc() || end != last || n < min || n > max)
        return std::nullopt;
    return n;
}

std::string range(long long min, long long max) { return std::to_string(min) + ".." + std::to_string(max); }

}  // namespace cmdline
