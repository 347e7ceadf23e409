/*
 * Runs one serial line on its own thread: start() launches run(), which opens the monitor's port
 * (retrying with a doubling pause), then keeps polling whichever module is due first. Each
 * snapshot goes into the PollStore and the store's copy goes to the poll hook. After each poll,
 * the line counts as polling while any module's last snapshot held a valid reading, and it reports
 * the first module error in module order. reportState writes this into the store on every call,
 * but it calls the lineState hook only on a change, when forced, or after a second. stop() sets
 * the flag and interrupts the monitor so that a pause or poll in progress returns and the thread
 * can be joined; the destructor calls stop().
 */
#include "gateway/LineRunner.h"

#include "gateway/Log.h"
#include "serial/PortNames.h"

#include <algorithm>

namespace gateway {

namespace {

using Clock = std::chrono::steady_clock;

// Keeps module order, so the monitor's plan k belongs to plan_.modules[k], which run() relies on
// when it calls poll(k).
std::vector<host::PollPlan> plansOf(const LinePlan& line)
{
    std::vector<host::PollPlan> plans;
    for (const ModuleInfo& m : line.modules)
        plans.push_back(m.plan);
    return plans;
}

std::string durationText(std::chrono::milliseconds d)
{
    // Whole seconds when the duration is a multiple of 1000 ms, else milliseconds: 10000 gives "10
    // s", 250 gives "250 ms".
    return d.count() % 1000 ? std::to_string(d.count()) + " ms" : std::to_string(d.count() / 1000) + " s";
}

bool answered(const host::Snapshot& s)
{
    // A module answered when at least one reading of its snapshot is valid; a snapshot without
    // readings never counts.
    return std::any_of(s.readings.begin(), s.readings.end(), [](const host::Reading& r) { return r.valid; });
}

}  // namespace

// plansOf and resolvePortName read plan_, not the moved-from parameter; this holds because plan_
// is declared before monitor_ in the class.
LineRunner::LineRunner(host::PelmoraLibrary& library, LinePlan plan, PollStore& store, LineHooks hooks, Backoff backoff)
    : plan_(std::move(plan)), store_(store), hooks_(std::move(hooks)), backoff_(backoff),
      monitor_(library, plansOf(plan_), resolvePortName(plan_.config.port))   // COMn as every program names it
{
    monitor_.setTraceLimit(0);
    // A zero or negative timeout leaves the monitor's own response timeout, and an empty rs485
    // setting leaves its own RS-485 setup.
    if (plan_.config.timeout.count() > 0)
        monitor_.setResponseTimeout(plan_.config.timeout);
    if (!plan_.config.rs485.empty())
        monitor_.setRs485(plan_.config.rs485);
}

LineRunner::~LineRunner()
{
    stop();
}

void LineRunner::start()
{
    // A second start() while the thread exists does nothing, and a line without modules starts no
    // thread, so run() may use modules.front().
    if (!thread_.joinable() && !plan_.modules.empty())
        thread_ = std::thread([this] { run(); });
}

void LineRunner::stop()
{
    // The flag is set before the interrupt so that run(), woken from its pause or poll, sees it
    // and leaves the loop; without a thread this only sets the flag and interrupts.
    stopping_ = true;
    monitor_.interrupt();
    if (thread_.joinable())
        thread_.join();
}

void LineRunner::reportState(bool polling, const std::string& error, const host::LineStatistics& statistics, bool force)
{
    const auto now = Clock::now();
    // Compared with the previous call's arguments; the store is written on every call whether or
    // not anything changed.
    const bool changed = polling != lastPolling_ || error != lastError_;
    store_.setLineState(plan_.config.name, polling, error, statistics);
    lastPolling_ = polling;
    lastError_ = error;
    // Without a lineState hook nothing more happens; otherwise the hook runs on a change, when
    // forced, or once a second has passed since the last hook call.
    if (!hooks_.lineState || !(changed || force || now - lastReport_ >= std::chrono::seconds(1)))
        return;
    lastReport_ = now;
    // The hook gets the store's LineState for this line rather than the arguments; if the store
    // holds no line of this name, nothing is sent.
    for (const LineState& l : store_.lines())
        if (l.name == plan_.config.name)
            hooks_.lineState(l);
}

void LineRunner::run()
{
    const std::string& line = plan_.config.name;
    const std::size_t count = plan_.modules.size();
    // Every module starts due now, so the first pass polls them in index order, min_element
    // returning the first of equal times.
    std::vector<Clock::time_point> due(count, Clock::now());
    std::vector<bool> moduleAnswered(count, false);
    std::vector<std::string> moduleError(count);
    // One backoff shared by failed opens and lost ports: it doubles up to backoff_.last and
    // returns to backoff_.first once a module answers.
    auto pause = backoff_.first;
    std::string openError;
    // Forced, so the hook sees the line before its port is first tried.
    reportState(false, "not opened yet", {}, true);
    while (!stopping_) {
        if (!monitor_.isOpen()) {
            std::string error;
            if (!monitor_.open(error)) {
                // Logged only when the text differs from the previous failure's, so a port that
                // keeps failing the same way logs once.
                if (error != openError)
                    log(LogLevel::Error, "line \"" + line + "\": " + error + "; trying again, at most every " + durationText(backoff_.last));
                openError = error;
                reportState(false, error, monitor_.statistics(), false);
                // With the default 250 ms to 10 s the pauses run 250, 500, 1000, 2000, 4000, 8000,
                // then 10000 ms on every later try.
                monitor_.pause(pause);
                pause = std::min(pause * 2, backoff_.last);
                continue;
            }
            // The mode shown is the first module's.
            log(LogLevel::Notice, "line \"" + line + "\": port " + plan_.config.port + " open (" + plan_.modules.front().plan.mode + ", "
                                      + std::to_string(count) + (count == 1 ? " module)" : " modules)"));
            openError.clear();
        }
        // The module due first; among modules due at once the one polled least recently.
        const std::size_t k = static_cast<std::size_t>(std::min_element(due.begin(), due.end()) - due.begin());
        // Rounded up to whole milliseconds, so 0.3 ms remaining waits 1 ms instead of polling
        // early; a due time already past gives zero or less and polls at once.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due[k] - Clock::now());
        if (wait.count() > 0) {
            monitor_.pause(wait);
            continue;   // stopping, or the next module is due now
        }
        const ModuleInfo& module = plan_.modules[k];
        const auto started = Clock::now();
        // On time: the next poll an interval after this one was due; late: an interval from now.
        auto next = due[k] + module.interval;
        // With a 1 s interval due at 10.0: started at 10.2 the next is 11.0, started at 11.5 it is
        // 12.5, so a stall causes no burst of catch-up polls; an interval of 0 keeps the module
        // due at once.
        if (next < started)
            next = started + module.interval;
        due[k] = next;
        const host::Snapshot snapshot = monitor_.poll(k);
        const auto ended = Clock::now();
        // An interrupted poll is dropped only while stopping; otherwise it is recorded like any
        // other.
        if (snapshot.interrupted && stopping_)
            break;
        const double seconds = std::chrono::duration<double>(ended - started).count();
        store_.recordPoll(line, module.module, snapshot, seconds, ended);
        if (hooks_.poll)
            if (const auto stored = store_.module(line, module.module))
                hooks_.poll(*stored);
        moduleAnswered[k] = answered(snapshot);
        moduleError[k] = snapshot.error.empty() ? "" : "module \"" + module.module + "\": " + snapshot.error;
        // One silent module among answering ones does not stop the line from counting as polling.
        const bool polling = std::find(moduleAnswered.begin(), moduleAnswered.end(), true) != moduleAnswered.end();
        std::string error;
        // The first module's error in module order, not the latest poll's; empty when no module's
        // last poll had an error.
        for (const std::string& e : moduleError)
            if (!e.empty() && error.empty())
                error = e;
        if (snapshot.portLost) {
            log(LogLevel::Error, "line \"" + line + "\": " + snapshot.error + "; opening it again by its name");
            // Every module's answered flag is cleared, so after the lost port the line counts as
            // not polling until a module answers again.
            std::fill(moduleAnswered.begin(), moduleAnswered.end(), false);
            reportState(false, snapshot.error, snapshot.statistics, false);
            monitor_.pause(pause);
            pause = std::min(pause * 2, backoff_.last);
            continue;
        }
        if (polling)
            pause = backoff_.first;   // a port that opens and is lost again at once keeps its growing pause
        // Logged only when polling flips relative to the state reportState last stored.
        if (polling != lastPolling_)
            log(polling ? LogLevel::Notice : LogLevel::Warning,
                "line \"" + line + "\": " + (polling ? "polling" : "no module answers: " + error));
        reportState(polling, error, snapshot.statistics, false);
    }
    reportState(false, "stopped", monitor_.statistics(), true);
}

}  // namespace gateway
