#pragma once

// The register description file of pelmora-poll: which quantity each polled register holds,
// and the scales that turn register codes into physical values.
//
//   # comment
//   scale phase-voltage 0.01        # also: line-voltage, current, phase-power, total-power
//   # name  bytes  coefficient  unit  description (rest of the line)
//   Ua      2      1            V     Phase voltage A
//
// Registers follow one another in the reply in the order of the file, each as wide as its
// byte count. The name decides how the converter scales a value: Ua Ub Uc (phase voltage,
// also Nout), Uab Ubc Uca (line voltage), Ia Ib Ic (current), Pa..Sc (per-phase power),
// P Q S (total power), names beginning with f (frequency, code / 1000, unsigned).

#include <optional>

#include "pelmora.h"
#include <string>
#include <vector>

struct RegisterDescription {
    std::string name;
    int bytes = 2;
    std::string coefficient = "1";
    std::string unit;
    std::string description;
};

struct RegisterFile {
    double phaseVoltageScale = 1.0;
    double lineVoltageScale = 1.0;
    double currentScale = 1.0;
    double phasePowerScale = 1.0;
    double totalPowerScale = 1.0;
    std::vector<RegisterDescription> registers;

    int totalBytes() const;
};

// Reads a description file; on failure returns nothing and sets error to a message that
// names the file and line.
std::optional<RegisterFile> readRegisterFile(const std::string& path, std::string& error);
std::optional<RegisterFile> parseRegisterFile(const std::string& text, const std::string& origin, std::string& error);

// The name the converter is given for a register: its scaling rules look at the name's
// length and first character, so phase-voltage names must be three characters long and
// unsigned values must begin with 'f'. A register's description for the converter is
// "(" + name + ")", and the converter matches a name followed by ")".
std::string converterName(const std::string& name);

// The value texts of the file's rows, converted by the library's converter from the data of
// a read reply (the reply array of a receive: address, function, then the data bytes): the
// file's scales and the raw bytes are handed to it, and convert() runs with its names,
// descriptions and coefficients.
CStringArray convertValues(Pelmora& converter, const RegisterFile& file, const CByteArray& reply);
