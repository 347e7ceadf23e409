/*
 * Reads the register description file and feeds the converter: parseRegisterFile turns text, line
 * by line, into scales and an ordered list of registers; readRegisterFile loads a whole file for
 * it; convertValues hands the scales, names and coefficients to the converter with a reply's data
 * bytes.
 */
#include "host/RegisterFile.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

// The data bytes the file's registers take, summed in file order.
int RegisterFile::totalBytes() const
{
    int total = 0;
    for (const RegisterDescription& r : registers)
        total += r.bytes;
    return total;
}

std::string converterName(const std::string& name)
{
    // Only names beginning with f pass unchanged; any other gets a leading "(": "Ua" becomes
    // "(Ua", three characters, and an empty name becomes "(".
    if (!name.empty() && name.front() == 'f')
        return name;
    return "(" + name;
}

std::optional<RegisterFile> parseRegisterFile(const std::string& text, const std::string& origin, std::string& error)
{
    RegisterFile file;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& why) {
        error = origin + ":" + std::to_string(number) + ": " + why;
        return std::nullopt;
    };
    while (std::getline(lines, line)) {
        ++number;
        // Everything from # on is dropped, so a description cannot hold one.
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream fields(line);
        std::string first;
        if (!(fields >> first))
            continue;
        if (first == "scale") {
            std::string kind, value;
            if (!(fields >> kind >> value))
                return fail("expected \"scale KIND VALUE\"");
            char* end = nullptr;
            const double scale = std::strtod(value.c_str(), &end);
            // strtod must use the whole word, so "0.01V" is refused; a later scale of the same
            // kind replaces an earlier one.
            if (*end)
                return fail("scale \"" + value + "\" is not a number");
            if (kind == "phase-voltage")
                file.phaseVoltageScale = scale;
            else if (kind == "line-voltage")
                file.lineVoltageScale = scale;
            else if (kind == "current")
                file.currentScale = scale;
            else if (kind == "phase-power")
                file.phasePowerScale = scale;
            else if (kind == "total-power")
                file.totalPowerScale = scale;
            else
                return fail("unknown scale \"" + kind
                            + "\" (phase-voltage, line-voltage, current, phase-power, total-power)");
            continue;
        }
        RegisterDescription r;
        r.name = first;
        std::string bytes;
        // The coefficient is kept as text, unchecked.
        if (!(fields >> bytes >> r.coefficient >> r.unit))
            return fail("expected \"NAME BYTES COEFFICIENT UNIT [DESCRIPTION]\"");
        char* end = nullptr;
        const long count = std::strtol(bytes.c_str(), &end, 10);
        // Base 10 with nothing trailing, and 1..4: "0", "5" and "2b" fail.
        if (*end || count < 1 || count > 4)
            return fail("byte count \"" + bytes + "\" must be 1..4");
        r.bytes = static_cast<int>(count);
        if (r.unit == "-")
            r.unit.clear();
        // The rest of the line, leading blanks skipped; it may be empty.
        std::getline(fields >> std::ws, r.description);
        file.registers.push_back(r);
    }
    // A file of only scales, comments or blank lines fails without a line number.
    if (file.registers.empty()) {
        error = origin + ": no registers described";
        return std::nullopt;
    }
    return file;
}

std::optional<RegisterFile> readRegisterFile(const std::string& path, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read register file \"" + path + "\"";
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parseRegisterFile(text.str(), path, error);
}

CStringArray convertValues(Pelmora& converter, const RegisterFile& file, const CByteArray& reply)
{
    converter.phaseVoltageScale = file.phaseVoltageScale;
    converter.lineVoltageScale = file.lineVoltageScale;
    converter.currentScale = file.currentScale;
    converter.phasePowerScale = file.phasePowerScale;
    converter.totalPowerScale = file.totalPowerScale;
    converter.rawBytes.RemoveAll();
    // Skips the reply's first two bytes, address and function; RemoveAll first so no bytes of an
    // earlier reply remain.
    for (std::ptrdiff_t i = 2; i < reply.GetSize(); ++i)
        converter.rawBytes.Add(reply[i]);

    CStringArray descriptions, names, values, coefficients;
    // Three description entries per register (name in parentheses, text, byte count) beside one
    // name, a "-" value and the coefficient: Ua with 2 bytes gives "((Ua)", its description text
    // and "2".
    for (const RegisterDescription& r : file.registers) {
        const std::string name = converterName(r.name);
        descriptions.Add(CString("(" + name + ")"));
        descriptions.Add(CString(r.description));
        descriptions.Add(CString(std::to_string(r.bytes)));
        names.Add(CString(name));
        values.Add(CString("-"));
        coefficients.Add(CString(r.coefficient));
    }
    converter.convert(descriptions, names, values, coefficients, true);
    return values;
}
