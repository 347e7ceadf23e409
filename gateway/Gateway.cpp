/*
 * Runs the configured lines as LineRunners and reconciles them with each new configuration. apply
 * matches old and new lines by name. A runner whose plan is sameAs the new one is moved over
 * untouched. One whose plan differs is stopped and replaced. One no longer listed is stopped, and
 * its line is removed from the PollStore. All stops happen before any start, so a port held by an
 * old runner is free before a new runner opens it. New and restarted lines are declared to the
 * store, and their sequences are raised before their runner starts.
 */
#include "gateway/Gateway.h"

#include <algorithm>

namespace gateway {

Gateway::Gateway(host::PelmoraLibrary& library, PollStore& store, GatewayHooks hooks, Backoff backoff)
    : library_(library), store_(store), hooks_(std::move(hooks)), backoff_(backoff)
{
}

Gateway::~Gateway()
{
    stop();
}

Gateway::Changes Gateway::apply(const LoadedConfig& config)
{
    Changes changes;
    // The old runners are moved out so that runners_ can be rebuilt in the new configuration's
    // order, with kept runners moved back into it.
    std::vector<std::unique_ptr<LineRunner>> old = std::move(runners_);
    runners_.clear();
    auto findOld = [&](const std::string& name) {
        // The null check matters because removed and restarted runners are reset and kept ones are
        // moved out, so later lookups must skip those empty slots.
        return std::find_if(old.begin(), old.end(), [&](const auto& r) { return r && r->plan().config.name == name; });
    };
    // Lines that go or change are stopped first: a new line may take over their port.
    std::vector<bool> keep(config.lines.size(), false);
    for (std::size_t k = 0; k < config.lines.size(); ++k) {
        auto it = findOld(config.lines[k].config.name);
        if (it == old.end())
            continue;
        if ((*it)->plan().sameAs(config.lines[k])) {
            keep[k] = true;
        } else {
            (*it)->stop();
        }
    }
    for (auto& r : old) {
        const bool listed = std::any_of(config.lines.begin(), config.lines.end(),
                                        [&](const LinePlan& l) { return l.config.name == r->plan().config.name; });
        if (!listed) {
            r->stop();
            store_.removeLine(r->plan().config.name);
            changes.removed.push_back(r->plan().config.name);
            r.reset();
        }
    }
    for (std::size_t k = 0; k < config.lines.size(); ++k) {
        const LinePlan& line = config.lines[k];
        auto it = findOld(line.config.name);
        if (keep[k]) {
            runners_.push_back(std::move(*it));
            changes.kept.push_back(line.config.name);
            continue;
        }
        (it == old.end() ? changes.added : changes.restarted).push_back(line.config.name);
        if (it != old.end())
            it->reset();
        store_.declareLine(line.config.name, line.config.port, line.modules);
        if (hooks_.lastSequence)
            for (const ModuleInfo& m : line.modules) {
                const long last = hooks_.lastSequence(line.config.name, m.module);
                const auto known = store_.module(line.config.name, m.module);
                // This only raises the sequence. A value lower than or equal to the store's, or a
                // module the store does not return, leaves it unchanged.
                if (known && last > known->sequence)
                    store_.setSequence(line.config.name, m.module, last);
            }
        runners_.push_back(std::make_unique<LineRunner>(library_, line, store_, hooks_.line, backoff_));
        runners_.back()->start();
    }
    return changes;
}

void Gateway::stop()
{
    for (auto& r : runners_)
        r->stop();
    runners_.clear();
}

}  // namespace gateway
