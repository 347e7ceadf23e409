#pragma once

// What /metrics and /healthz say, from the PollStore (see docs/pelmora-gateway.md for the
// names and labels).

#include <chrono>
#include <string>

#include "gateway/PollStore.h"

namespace gateway {

// The Prometheus text exposition format, version 0.0.4.
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";
std::string renderMetrics(const PollStore& store, std::chrono::steady_clock::time_point now);

struct Health {
    bool healthy = true;   // every line polls
    std::string json;      // {"healthy":..,"lines":[{"line":..,"port":..,"polling":..,"error":..,"for_seconds":..}]}
};
Health healthOf(const PollStore& store, std::chrono::steady_clock::time_point now);

}  // namespace gateway
