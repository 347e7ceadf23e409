/*
 * Counts each recorded outcome and keeps the latest kKept response times. From these it derives
 * the response minimum, median and maximum, which are updated on every record that has an answer.
 */
#include "host/LineStatistics.h"

#include <algorithm>
#include <vector>

namespace host {

void StatisticsCounter::record(Outcome outcome, std::chrono::steady_clock::duration elapsed)
{
    ++m_statistics.requests;
    switch (outcome) {
    case Outcome::Answer: ++m_statistics.answers; break;
    // A timeout returns before any time is kept, so it never moves the minimum, median or maximum.
    case Outcome::Timeout: ++m_statistics.timeouts; return;
    case Outcome::ChecksumError: ++m_statistics.checksumErrors; break;
    case Outcome::OtherError: ++m_statistics.otherErrors; break;
    case Outcome::WrongReply: ++m_statistics.wrongReplies; break;
    }
    const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
    m_times.push_back(ms);
    // Only the median is limited to the last kKept times; the minimum and maximum cover everything
    // since the last reset.
    if (m_times.size() > kKept)
        m_times.pop_front();
    m_statistics.responseMinMs = std::min(m_statistics.responseMinMs.value_or(ms), ms);
    m_statistics.responseMaxMs = std::max(m_statistics.responseMaxMs.value_or(ms), ms);
    std::vector<double> sorted(m_times.begin(), m_times.end());
    const std::size_t middle = sorted.size() / 2;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(middle), sorted.end());
    double median = sorted[middle];
    if (sorted.size() % 2 == 0) {
        // For an even count the lower middle is the largest value before the nth element. For
        // times 4, 1, 3, 2, middle is 2, the nth element is 3, the largest below is 2, and the
        // median is 2.5.
        const double below = *std::max_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(middle));
        median = (median + below) / 2;
    }
    m_statistics.responseMedianMs = median;
}

void StatisticsCounter::reset()
{
    // An empty minimum and maximum make the next value_or seed both from the first new time.
    m_statistics = {};
    m_times.clear();
}

}  // namespace host
