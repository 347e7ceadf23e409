#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

// The values of each polled register over the last span (ten minutes in the window), for
// the trend plot: one point per poll that read the register, dropped once older than the
// span. Times are milliseconds since the epoch, as the plot's time axis takes them.
class TrendHistory {
public:
    struct Point {
        double atMs;
        double value;
    };

    explicit TrendHistory(std::chrono::milliseconds span = std::chrono::minutes(10)) : m_span(span) {}

    void reset(std::size_t registers);
    // A poll's values; a register that was not read has no value and gets no point.
    void add(std::chrono::system_clock::time_point at, const std::vector<std::optional<double>>& values);
    // Drops what is older than the span before `now`.
    void dropBefore(std::chrono::system_clock::time_point now);

    const std::deque<Point>& points(std::size_t index) const { return m_points.at(index); }
    std::size_t size() const { return m_points.size(); }
    std::chrono::milliseconds span() const { return m_span; }

private:
    std::chrono::milliseconds m_span;
    std::vector<std::deque<Point>> m_points;
};

double epochMs(std::chrono::system_clock::time_point at);
