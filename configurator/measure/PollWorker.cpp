#include "measure/PollWorker.h"

#include "measure/MeasurementSource.h"

#include <chrono>

PollWorker::PollWorker(MeasurementSource& source, int intervalMs, Callbacks callbacks)
    : m_source(source), m_intervalMs(intervalMs), m_callbacks(std::move(callbacks))
{
    m_thread = std::thread([this] { run(); });
}

PollWorker::~PollWorker() { stop(); }

void PollWorker::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id()) return;
    // An interrupt that comes just before a poll starts waiting would be lost (the source
    // waits normally again for the next poll): it is repeated until the thread has ended.
    std::unique_lock lock(m_mutex);
    while (!m_ended) {
        lock.unlock();
        m_source.interrupt();
        lock.lock();
        m_wake.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_ended; });
    }
    lock.unlock();
    m_thread.join();
}

void PollWorker::run()
{
    auto stopped = [this] {
        std::lock_guard lock(m_mutex);
        return m_stop;
    };
    std::string error;
    auto end = [this] {
        if (m_callbacks.finished) m_callbacks.finished();
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_wake.notify_all();
    };
    if (!stopped() && !m_source.open(error)) {
        if (!stopped() && m_callbacks.openFailed) m_callbacks.openFailed(error);
        end();
        return;
    }
    while (!stopped()) {
        const auto start = std::chrono::steady_clock::now();
        host::Snapshot snapshot = m_source.poll();
        // A poll cut short by stop() is not a measurement: it goes nowhere.
        if (stopped()) break;
        const bool lost = snapshot.portLost;
        if (m_callbacks.polled) m_callbacks.polled(std::move(snapshot));
        if (lost) break;
        std::unique_lock lock(m_mutex);
        m_wake.wait_until(lock, start + std::chrono::milliseconds(m_intervalMs.load()), [this] { return m_stop; });
    }
    end();
}
