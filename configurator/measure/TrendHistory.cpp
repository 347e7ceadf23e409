#include "measure/TrendHistory.h"

double epochMs(std::chrono::system_clock::time_point at)
{
    return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
}

void TrendHistory::reset(std::size_t registers) { m_points.assign(registers, {}); }

void TrendHistory::add(std::chrono::system_clock::time_point at, const std::vector<std::optional<double>>& values)
{
    if (values.size() > m_points.size()) m_points.resize(values.size());
    const double ms = epochMs(at);
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i]) m_points[i].push_back({ms, *values[i]});
}

void TrendHistory::dropBefore(std::chrono::system_clock::time_point now)
{
    const double oldest = epochMs(now) - static_cast<double>(m_span.count());
    for (auto& series : m_points)
        while (!series.empty() && series.front().atMs < oldest) series.pop_front();
}
