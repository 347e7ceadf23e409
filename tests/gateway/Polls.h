#pragma once

// Polls of a module as a line thread hands them to the publisher: a small plan (a voltage
// with its unit and setpoints, a power) and a snapshot with a verdict.

#include <string>

#include "gateway/PollStore.h"

namespace gatewaytest {

inline gateway::ModulePoll makePoll(const std::string& line, const std::string& module, long sequence)
{
    gateway::ModulePoll p;
    p.info.line = line;
    p.info.module = module;
    host::RegisterPlan ua;
    ua.name = "Ua";
    ua.unit = "kV";
    ua.lowerLimit = 100;
    ua.upperLimit = 200;
    host::RegisterPlan pa;
    pa.name = "Pa";
    pa.unit = "kW";
    p.info.plan.registers = {ua, pa};
    host::Snapshot s;
    s.poll = sequence;
    s.at = std::chrono::system_clock::now();
    host::Reading r;
    r.valid = true;
    r.code = 150;
    r.value = 10.5;
    r.setpoint = host::SetpointState::Within;
    s.readings = {r, host::Reading{}};
    host::Verdict v;
    v.check = "current direction";
    v.phase = "B";
    v.result = host::VerdictResult::Fail;
    v.text = "phase B reversed";
    s.verdicts = {v};
    p.snapshot = s;
    p.sequence = sequence;
    return p;
}

}  // namespace gatewaytest
