#pragma once

#include <chrono>

// The measurement window's clock: the age of a value and the trend's ten-minute span are
// reckoned from it, so tests move time on without waiting.
class MeasureClock {
public:
    virtual ~MeasureClock() = default;
    virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
    virtual std::chrono::system_clock::time_point systemNow() const = 0;
};

class RealMeasureClock : public MeasureClock {
public:
    std::chrono::steady_clock::time_point steadyNow() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point systemNow() const override { return std::chrono::system_clock::now(); }
};
