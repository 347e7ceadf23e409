#pragma once

#include "host/Snapshot.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class MeasurementSource;

// Polls a measurement source on a thread of its own: opens it, then polls once per interval
// (the interval counts from the start of one poll to the start of the next; a poll longer
// than the interval is followed by the next at once) until stopped or the port is lost.
// What it learns goes to the callbacks on the polling thread; the caller posts it on to its
// own thread. stop() ends a wait or a poll in progress at once and joins the thread; the
// source is closed afterwards by the caller.
class PollWorker {
public:
    struct Callbacks {
        std::function<void(const std::string& error)> openFailed;
        std::function<void(host::Snapshot)> polled;
        std::function<void()> finished;  // the thread ends (stopped, port lost, open failed)
    };

    PollWorker(MeasurementSource& source, int intervalMs, Callbacks callbacks);
    ~PollWorker();
    PollWorker(const PollWorker&) = delete;
    PollWorker& operator=(const PollWorker&) = delete;

    void setInterval(int intervalMs) { m_intervalMs = intervalMs; }
    void stop();
    bool running() const { return m_thread.joinable(); }

private:
    void run();

    MeasurementSource& m_source;
    std::atomic<int> m_intervalMs;
    Callbacks m_callbacks;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_ended = false;  // run() has returned its last callback
    std::thread m_thread;
};
