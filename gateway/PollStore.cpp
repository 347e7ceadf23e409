/*
 * Holds the latest state of every declared line and module behind one mutex. declareLine sets up a
 * line and its modules; recordPoll, setLineState and setQueueState then update them. Every reader
 * returns copies, so no caller keeps the lock or a pointer into lines_. A module's sequence,
 * snapshot and duration histogram survive a redeclaration that keeps its name.
 */
#include "gateway/PollStore.h"

#include <algorithm>

namespace gateway {

// Buckets are cumulative: a sample adds to every bucket whose bound is at least that sample. If
// the bounds were 0.1, 0.5 and 1, a 0.3 s poll would add to the last two; a sample beyond the last
// bound reaches only count and sum.
void DurationHistogram::add(double seconds) {
    for (std::size_t k = 0; k < kBounds.size(); ++k)
        if (seconds <= kBounds[k]) ++buckets[k];
    ++count;
    sum += seconds;
}

// Finds the first line with the name. Callers hold mutex_, and the pointer lasts only until lines_
// next changes.
PollStore::Line* PollStore::find(const std::string& line) {
    auto it = std::find_if(lines_.begin(), lines_.end(), [&](const Line& l) { return l.state.name == line; });
    return it == lines_.end() ? nullptr : &*it;
}

const PollStore::Line* PollStore::find(const std::string& line) const {
    return const_cast<PollStore*>(this)->find(line);
}

void PollStore::declareLine(const std::string& line, const std::string& port,
                            const std::vector<ModuleInfo>& modules) {
    std::lock_guard lock(mutex_);
    Line* l = find(line);
    // A new line's changedAt starts now; a redeclared line keeps its own.
    if (!l) {
        lines_.push_back(Line{});
        l = &lines_.back();
        l->state.name = line;
        l->state.changedAt = std::chrono::steady_clock::now();
    }
    l->state.port = port;
    // Modules are rebuilt in the given order, carrying over the state of a module with the same
    // name; modules left out are dropped.
    std::vector<ModulePoll> next;
    for (const ModuleInfo& info : modules) {
        ModulePoll p;
        auto old = std::find_if(l->modules.begin(), l->modules.end(),
                                [&](const ModulePoll& m) { return m.info.module == info.module; });
        if (old != l->modules.end()) p = *old;
        p.info = info;
        p.info.line = line;
        next.push_back(std::move(p));
    }
    l->modules = std::move(next);
}

void PollStore::removeLine(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::erase_if(lines_, [&](const Line& l) { return l.state.name == line; });
}

// Returns the module's new number, or 0 for an unknown line or module; after setSequence(41), the
// next poll returns 42.
long PollStore::recordPoll(const std::string& line, const std::string& module, const host::Snapshot& snapshot,
                           double durationSeconds, std::chrono::steady_clock::time_point at) {
    std::lock_guard lock(mutex_);
    Line* l = find(line);
    if (!l) return 0;
    for (ModulePoll& m : l->modules) {
        if (m.info.module != module) continue;
        m.snapshot = snapshot;
        m.polledAt = at;
        m.durationSeconds = durationSeconds;
        m.durations.add(durationSeconds);
        return ++m.sequence;
    }
    return 0;
}

void PollStore::setSequence(const std::string& line, const std::string& module, long sequence) {
    std::lock_guard lock(mutex_);
    if (Line* l = find(line))
        for (ModulePoll& m : l->modules)
            if (m.info.module == module) m.sequence = sequence;
}

void PollStore::setLineState(const std::string& line, bool polling, const std::string& error,
                             const host::LineStatistics& statistics) {
    std::lock_guard lock(mutex_);
    Line* l = find(line);
    if (!l) return;
    // changedAt marks only a change of polling or error, not a change of the statistics.
    if (l->state.polling != polling || l->state.error != error)
        l->state.changedAt = std::chrono::steady_clock::now();
    l->state.polling = polling;
    l->state.error = error;
    l->state.statistics = statistics;
}

void PollStore::setQueueState(const QueueState& state) {
    std::lock_guard lock(mutex_);
    queue_ = state;
}

QueueState PollStore::queueState() const {
    std::lock_guard lock(mutex_);
    return queue_;
}

// Returns the first module with the unit, taking lines and then modules in declared order.
std::optional<ModulePoll> PollStore::byUnit(int unit) const {
    std::lock_guard lock(mutex_);
    for (const Line& l : lines_)
        for (const ModulePoll& m : l.modules)
            if (m.info.unit == unit) return m;
    return std::nullopt;
}

std::optional<ModulePoll> PollStore::module(const std::string& line, const std::string& module) const {
    std::lock_guard lock(mutex_);
    if (const Line* l = find(line))
        for (const ModulePoll& m : l->modules)
            if (m.info.module == module) return m;
    return std::nullopt;
}

std::vector<ModulePoll> PollStore::modules() const {
    std::lock_guard lock(mutex_);
    std::vector<ModulePoll> all;
    for (const Line& l : lines_) all.insert(all.end(), l.modules.begin(), l.modules.end());
    return all;
}

std::vector<LineState> PollStore::lines() const {
    std::lock_guard lock(mutex_);
    std::vector<LineState> all;
    for (const Line& l : lines_) all.push_back(l.state);
    return all;
}

}  // namespace gateway
