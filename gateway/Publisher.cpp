/*
 * Carries each poll from the on-disk PollQueue to the MQTT broker on one network thread that
 * drives libmosquitto by hand. The line threads call publishPoll and publishLineStatus: the first
 * pushes the poll onto the queue, the second keeps the latest status per topic under the mutex,
 * and both wake the network thread through an eventfd. That thread runs one session per
 * connection. It hands at most kWindow queued entries to the client (pump), takes acknowledged
 * ones off the queue in batches (settle), and waits with a doubling backoff between sessions.
 * start() must come before the rest, and stop() joins the thread before it marks unacknowledged
 * entries and closes the queue.
 */
#include "gateway/Publisher.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "gateway/PollQueue.h"
#include "host/Output.h"
#include "secrets/SecretFile.h"

namespace gateway {

namespace {

// Polls handed to the client and not yet acknowledged, at most.
constexpr int kWindow = 100;
// How long a clean stop waits for the backlog and "offline" to be acknowledged.
constexpr auto kFlushBound = std::chrono::seconds(3);
// A line's status message goes at most this often.
constexpr auto kStatusEvery = std::chrono::seconds(1);

// Several Publishers in one process still initialise the library only once.
void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string errorText(int rc)
{
    // MOSQ_ERR_ERRNO means the cause is in errno. The final period is dropped so that the text can
    // sit inside a longer sentence.
    std::string text = rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : std::string(mosquitto_strerror(rc));
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

std::string secondsText(std::chrono::milliseconds ms)
{
    char text[32];
    // 60000 ms gives "60 s" and 1500 ms gives "1.5 s".
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(ms.count()) / 1000.0);
    return text;
}

}  // namespace

// The fields are grouped by the thread that touches them. Those under "mutex" are shared with the
// line threads, and the rest below belong to the network thread alone, or to stop() once that
// thread has been joined.
struct Publisher::State {
    State(MqttSettings mq, QueueSettings qu, PollStore& st) : mqtt(std::move(mq)), queueSettings(std::move(qu)), store(st) {}

    MqttSettings mqtt;
    QueueSettings queueSettings;
    PollStore& store;
    PollQueue queue;
    LogSink log = [](int, const std::string& text) {
        const std::string line = "pelmora-gateway: mqtt: " + text + "\n";
        [[maybe_unused]] ssize_t n = ::write(2, line.data(), line.size());
    };
    // Kept for each session's configure() and wiped by stop().
    std::string password;
    bool started = false;

    std::thread thread;
    // Stays -1 before start() or when eventfd fails. wake() then does nothing, and poll() ignores
    // a negative descriptor, so the thread falls back on its 200 ms timeout.
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    std::mutex sleepMutex;
    std::condition_variable sleepCv;

    // Shared with the line threads.
    std::mutex mutex;
    // Guarded by mutex, and also read by report() to hand a copy to the store.
    QueueState counters;
    std::map<std::string, std::string> lineStatus;   // topic -> latest payload
    // Topics whose latest payload has not gone out yet.
    std::set<std::string> lineStatusPending;
    // When each topic last went out. onConnect clears it so that every status goes at once on a
    // new connection.
    std::map<std::string, std::chrono::steady_clock::time_point> lineStatusSent;

    // The network thread's own.
    mosquitto* client = nullptr;
    bool connected = false;
    bool reported = false;                 // the outage has been logged
    std::chrono::milliseconds backoff{0};
    // The queue id of the last entry handed to the client in this session. session() resets it to
    // 0, so everything still queued is handed over again.
    std::int64_t handedUpTo = 0;
    std::map<int, std::int64_t> inflight;  // message id -> queue entry
    std::vector<std::int64_t> acked;       // acknowledged, not yet removed from the queue
    std::set<std::int64_t> unacked;        // handed out over an earlier connection, not acknowledged
    // The message id of the "offline" publish made at stop; -1 while none has been made.
    int offlineMid = -1;
    bool offlineAcked = false;

    std::string statusTopic() const { return mqtt.prefix + "/status"; }
    void wake()
    {
        // Each write adds to the eventfd's counter and makes it readable, which ends the session's
        // poll() early.
        const std::uint64_t one = 1;
        if (wakeFd >= 0)
            [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }
    void report()
    {
        // The depth is read and the counters copied under the lock, and the store is called
        // outside it.
        QueueState s;
        {
            std::lock_guard lock(mutex);
            counters.depth = queue.depth();
            s = counters;
        }
        store.setQueueState(s);
    }
    void countDropped(long n, const std::string& why)
    {
        // Zero or negative counts neither add nor log.
        if (n <= 0)
            return;
        long total = 0;
        {
            std::lock_guard lock(mutex);
            counters.dropped += n;
            total = counters.dropped;
        }
        log(4, "queue: " + std::to_string(n) + " oldest poll(s) dropped (" + why + "); " + std::to_string(total) +
                   " dropped since start");
    }
    std::string boundText() const
    {
        // With maxMessages 1000 and maxAge 3600 this gives "bound 1000 messages, 3600 s".
        return "bound " + std::to_string(queueSettings.maxMessages) + " messages, " +
               std::to_string(queueSettings.maxAge.count()) + " s";
    }

    bool configure(mosquitto* c, std::string& error);
    void run();
    void session();
    void pump();
    void sendLineStatus();
    void onConnect(int rc);
    void onPublish(int mid);
    void settle();
};

// Used both by start()'s probe and by every session's client. The in-flight limit is two above
// kWindow, which leaves room for messages besides the queued polls. The will is the retained QoS 1
// "offline".
bool Publisher::State::configure(mosquitto* c, std::string& error)
{
    mosquitto_int_option(c, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(c, kWindow + 2);
    const std::string offline = "offline";
    int rc = mosquitto_will_set(c, statusTopic().c_str(), static_cast<int>(offline.size()), offline.data(), 1, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        error = "the last will on " + statusTopic() + ": " + errorText(rc) + "; check [mqtt] prefix";
        return false;
    }
    if (!mqtt.username.empty()) {
        // Without a password file, only the user name is sent.
        rc = mosquitto_username_pw_set(c, mqtt.username.c_str(), mqtt.passwordFile.empty() ? nullptr : password.c_str());
        if (rc != MOSQ_ERR_SUCCESS) {
            error = "the user name: " + errorText(rc);
            return false;
        }
    }
    if (mqtt.tls) {
        // An empty path is passed as null, so the library gets no file for that slot.
        auto orNull = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
        rc = mosquitto_tls_set(c, orNull(mqtt.caFile), nullptr, orNull(mqtt.certFile), orNull(mqtt.keyFile), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = "TLS (ca " + mqtt.caFile + ", cert " + mqtt.certFile + ", key " + mqtt.keyFile + "): " + errorText(rc) +
                    "; check that the files exist and can be read";
            return false;
        }
    }
    // Captureless lambdas become the C callbacks. "self" is the State pointer given to
    // mosquitto_new.
    mosquitto_connect_callback_set(c, [](mosquitto*, void* self, int rc) { static_cast<State*>(self)->onConnect(rc); });
    mosquitto_publish_callback_set(c, [](mosquitto*, void* self, int mid) { static_cast<State*>(self)->onPublish(mid); });
    return true;
}

// Runs inside mosquitto_loop_read on the network thread. A refusal is logged once per outage and
// leaves connected false.
void Publisher::State::onConnect(int rc)
{
    if (rc != 0) {
        if (!reported)
            log(3, "the broker " + mqtt.host + ":" + std::to_string(mqtt.port) + " refused the connection: " +
                       mosquitto_connack_string(rc) + "; retrying");
        reported = true;
        return;
    }
    connected = true;
    reported = false;
    // A working connection restarts the backoff, so the next outage first waits reconnectMin
    // again.
    backoff = mqtt.reconnectMin;
    log(6, "connected to " + mqtt.host + ":" + std::to_string(mqtt.port) + "; " + std::to_string(queue.depth()) +
               " poll(s) queued");
    const std::string online = "online";
    mosquitto_publish(client, nullptr, statusTopic().c_str(), static_cast<int>(online.size()), online.data(), 1, true);
    {
        std::lock_guard lock(mutex);
        counters.brokerConnected = true;
        // Each line's latest status is sent again, since the broker may have missed some while the
        // link was down.
        for (const auto& [topic, payload] : lineStatus)
            lineStatusPending.insert(topic);
        lineStatusSent.clear();
    }
    // Pruning comes before pump so that polls already past the queue's bound are not sent.
    countDropped(queue.prune(), boundText());
    pump();
    sendLineStatus();
    report();
}

void Publisher::State::onPublish(int mid)
{
    // The "offline" acknowledgement is what lets a stopping session disconnect early.
    if (mid == offlineMid) {
        offlineAcked = true;
        return;
    }
    // Messages that are not in inflight are ignored here. These are "online" and the line
    // statuses, which are published without keeping their ids.
    auto it = inflight.find(mid);
    if (it == inflight.end())
        return;
    // Removed from the queue in one transaction per read of the socket (settle()).
    acked.push_back(it->second);
    inflight.erase(it);
}

// The acknowledgements of one read leave the queue together; then the next polls go out.
void Publisher::State::settle()
{
    if (acked.empty())
        return;
    // One queue transaction for every acknowledgement of a read. pump() then refills the window.
    queue.remove(acked);
    {
        std::lock_guard lock(mutex);
        counters.published += static_cast<long>(acked.size());
    }
    acked.clear();
    pump();
    report();
}

// Hands queued polls to the client in the queue's order, behind those already handed over.
void Publisher::State::pump()
{
    // The window is refilled after each read and each loop turn. For example, with 40 in flight,
    // the loop asks the queue for the next 60 entries after handedUpTo.
    if (!connected)
        return;
    while (static_cast<int>(inflight.size()) < kWindow) {
        const std::vector<PollQueue::Entry> entries = queue.after(handedUpTo, kWindow - static_cast<int>(inflight.size()));
        if (entries.empty())
            return;
        for (const PollQueue::Entry& e : entries) {
            int mid = 0;
            const int rc = mosquitto_publish(client, &mid, e.topic.c_str(), static_cast<int>(e.payload.size()), e.payload.data(), 1, false);
            if (rc != MOSQ_ERR_SUCCESS)
                return;   // the connection is going; the entry stays queued
            inflight[mid] = e.id;
            handedUpTo = e.id;
            // A resend may arrive twice at the broker, so it is counted. This covers an entry
            // handed over on an earlier connection of this run, and one marked sent by an earlier
            // run in stop().
            if (unacked.erase(e.id) > 0 || e.sentBefore) {
                std::lock_guard lock(mutex);
                ++counters.duplicates;
            }
        }
    }
}

// A line's latest status, at most once a second per line (the line threads report after
// every poll); a newer one waits for its turn and replaces the one before.
void Publisher::State::sendLineStatus()
{
    // Statuses stay pending while disconnected and go once onConnect has run.
    if (!connected)
        return;
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::pair<std::string, std::string>> due;
    {
        std::lock_guard lock(mutex);
        for (auto it = lineStatusPending.begin(); it != lineStatusPending.end();) {
            auto sent = lineStatusSent.find(*it);
            // For example, a status sent at t=0 and replaced at t=0.3 s goes out on the first loop
            // turn after t=1 s. The loop's 200 ms poll timeout makes that within about 0.2 s.
            if (sent != lineStatusSent.end() && now - sent->second < kStatusEvery) {
                ++it;
                continue;
            }
            due.emplace_back(*it, lineStatus[*it]);
            lineStatusSent[*it] = now;
            it = lineStatusPending.erase(it);
        }
    }
    // Published outside the lock so that a line thread never waits on the client.
    for (const auto& [topic, payload] : due)
        mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, true);
}

// One connection, from the attempt to its end (lost, refused, or a clean stop).
void Publisher::State::session()
{
    // A fresh client per session, with this State as the callbacks' userdata.
    client = mosquitto_new(mqtt.clientId.c_str(), true, this);
    std::string error;
    if (!client || !configure(client, error)) {
        if (!reported)
            log(3, error.empty() ? std::string("cannot create the MQTT client") : error);
        reported = true;
        if (client)
            mosquitto_destroy(client);
        client = nullptr;
        return;
    }
    // Resets the per-session state. Any entries that were in flight are now in unacked, so handing
    // them again counts them as duplicates.
    handedUpTo = 0;
    offlineMid = -1;
    offlineAcked = false;
    // If this fails, rc skips the loop and the session goes straight to teardown.
    int rc = mosquitto_connect_async(client, mqtt.host.c_str(), mqtt.port, mqtt.keepaliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS && !reported) {
        log(4, "cannot reach the broker " + mqtt.host + ":" + std::to_string(mqtt.port) + ": " + errorText(rc) +
                   "; polls are queued, retrying (up to every " + secondsText(mqtt.reconnectMax) + ")");
        reported = true;
    }
    bool flushing = false;
    bool disconnecting = false;
    auto deadline = std::chrono::steady_clock::time_point::max();
    // A broker that takes the connection but does not answer it is given up after a keepalive.
    const auto answerBy = std::chrono::steady_clock::now() + std::chrono::seconds(mqtt.keepaliveSeconds);
    while (rc == MOSQ_ERR_SUCCESS) {
        // No socket means the client has closed the connection.
        const int fd = mosquitto_socket(client);
        if (fd < 0)
            break;
        const auto now = std::chrono::steady_clock::now();
        if (!connected && now > answerBy) {
            if (!reported)
                log(4, "the broker " + mqtt.host + ":" + std::to_string(mqtt.port) + " did not answer the connection within " +
                           std::to_string(mqtt.keepaliveSeconds) + " s; polls are queued, retrying");
            reported = true;
            break;
        }
        // The first turn after stop() starts a 3 s flush. Without a connection there is nothing to
        // flush, so the session ends at once.
        if (stopping && !flushing) {
            flushing = true;
            deadline = now + kFlushBound;
            if (!connected)
                break;
            const std::string offline = "offline";
            mosquitto_publish(client, &offlineMid, statusTopic().c_str(), static_cast<int>(offline.size()), offline.data(), 1, true);
        }
        // The session disconnects once "offline" is acknowledged and nothing is in flight or left
        // to hand over, or once the flush bound has passed. Until then pump keeps draining the
        // backlog.
        if (flushing && !disconnecting &&
            ((offlineAcked && inflight.empty() && queue.after(handedUpTo, 1).empty()) || now > deadline)) {
            disconnecting = true;
            // Gives the DISCONNECT one second to be written before the session gives up.
            deadline = now + std::chrono::seconds(1);
            mosquitto_disconnect(client);
            continue;
        }
        if (disconnecting && now > deadline)
            break;
        // Write readiness is asked for only while the client has output waiting. The 200 ms
        // timeout keeps the deadline checks and the status pacing going.
        pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (mosquitto_want_write(client) ? POLLOUT : 0)), 0}, {wakeFd, POLLIN, 0}};
        ::poll(fds, 2, 200);
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            // Drains the counter so the eventfd stops being readable.
            [[maybe_unused]] ssize_t n = ::read(wakeFd, &count, sizeof count);
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            // Everything the socket holds, so that a burst of acknowledgements settles at once.
            rc = mosquitto_loop_read(client, kWindow + 2);
            settle();
        }
        // Any nonzero rc from these calls ends the loop, and with it the session.
        if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(client))
            rc = mosquitto_loop_write(client, 1);
        // Keepalive pings and the library's timed work.
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_loop_misc(client);
        if (rc == MOSQ_ERR_SUCCESS && connected) {
            // Picks up polls and statuses queued since the last turn, such as those that raised
            // the eventfd.
            pump();
            sendLineStatus();
        }
    }
    // An outage is logged once, and not when the end is a requested stop.
    if (!stopping && !reported) {
        const std::string why = rc == MOSQ_ERR_SUCCESS ? std::string("disconnected") : errorText(rc);
        if (connected)
            log(4, "lost the broker " + mqtt.host + ":" + std::to_string(mqtt.port) + ": " + why + "; polls are queued, reconnecting");
        else
            log(4, "cannot connect to the broker " + mqtt.host + ":" + std::to_string(mqtt.port) + ": " + why +
                       "; polls are queued, retrying (up to every " + secondsText(mqtt.reconnectMax) + ")");
        reported = true;
    }
    // Cleared before settle() so that its pump() hands nothing to a client that is going away.
    connected = false;
    settle();
    // Whatever was handed over but not acknowledged is remembered, for the duplicate count.
    for (const auto& [mid, id] : inflight)
        unacked.insert(id);
    inflight.clear();
    {
        std::lock_guard lock(mutex);
        counters.brokerConnected = false;
    }
    report();
    mosquitto_destroy(client);
    client = nullptr;
}

void Publisher::State::run()
{
    // With reconnectMin 1 s and reconnectMax 60 s, the waits between failed sessions are 1, 2, 4,
    // 8, 16, 32, then 60 s each time.
    backoff = mqtt.reconnectMin;
    while (!stopping) {
        session();
        if (stopping)
            break;
        std::unique_lock lock(sleepMutex);
        // The predicate lets stop() end the wait at once, whether it comes before the wait or
        // during it.
        sleepCv.wait_for(lock, backoff, [this] { return stopping.load(); });
        backoff = std::min(backoff * 2, mqtt.reconnectMax);
    }
}

Publisher::Publisher(MqttSettings mqtt, QueueSettings queue, PollStore& store)
    : m(std::make_unique<State>(std::move(mqtt), std::move(queue), store))
{
}

// Stopping on destruction joins the thread before State goes away.
Publisher::~Publisher() { stop(); }

void Publisher::setLog(LogSink sink)
{
    // A null sink keeps the current one.
    if (sink)
        m->log = std::move(sink);
}

bool Publisher::start(std::string& error)
{
    // A second start is a no-op that reports success.
    if (m->started)
        return true;
    initLibrary();
    const MqttSettings& mq = m->mqtt;
    // Rejects a keepalive below 5 s before anything is opened.
    if (mq.keepaliveSeconds < 5) {
        error = "[mqtt] keepalive " + std::to_string(mq.keepaliveSeconds) + " s: the client library takes 5 s or more";
        return false;
    }
    if (!mq.passwordFile.empty()) {
        secrets::protectProcess();
        std::optional<std::string> pw = secrets::readFirstLine(mq.passwordFile, "broker password file", error);
        if (!pw)
            return false;
        if (pw->empty()) {
            error = mq.passwordFile + ": the password is empty: write it on the file's first line";
            return false;
        }
        m->password = std::move(*pw);
    }
    if (mq.tls && !mq.keyFile.empty() && !secrets::checkOwnerOnly(mq.keyFile, "TLS key file", error))
        return false;
    // The client's settings are checked once here, so that a wrong one stops the start.
    if (mosquitto* probe = mosquitto_new(mq.clientId.c_str(), true, m.get())) {
        const bool ok = m->configure(probe, error);
        mosquitto_destroy(probe);
        if (!ok)
            return false;
    }
    if (!m->queue.open(m->queueSettings, error))
        return false;
    // Entries left from an earlier run that are past the bound are dropped, and counted, before
    // any are sent.
    m->countDropped(m->queue.prune(), m->boundText());
    m->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m->stopping = false;
    m->started = true;
    m->report();
    // The thread runs until stop() raises stopping.
    m->thread = std::thread([this] { m->run(); });
    return true;
}

void Publisher::stop()
{
    if (!m->started)
        return;
    {
        // Set under sleepMutex so that run() cannot check its predicate and then miss the notify.
        std::lock_guard lock(m->sleepMutex);
        m->stopping = true;
    }
    m->sleepCv.notify_all();
    m->wake();
    // After the join, the network thread's fields belong to this thread, which is why unacked is
    // touched only below.
    if (m->thread.joinable())
        m->thread.join();
    // What the broker may have received without acknowledging it: a later run counts a resend
    // as a possible duplicate.
    m->queue.markSent(std::vector<std::int64_t>(m->unacked.begin(), m->unacked.end()));
    m->unacked.clear();
    m->report();
    const long left = m->queue.depth();
    if (left > 0)
        m->log(6, std::to_string(left) + " poll(s) stay queued for the next start");
    m->queue.close();
    ::close(m->wakeFd);
    m->wakeFd = -1;
    secrets::wipe(m->password);
    // Lets a later start() run again.
    m->started = false;
}

long Publisher::lastSequence(const std::string& line, const std::string& module) const
{
    return m->queue.lastSequence(line, module);
}

void Publisher::publishPoll(const ModulePoll& poll)
{
    // Nothing is queued before start() or for a poll without a snapshot.
    if (!m->started || !poll.snapshot)
        return;
    const std::string& line = poll.info.line;
    const std::string& module = poll.info.module;
    const std::string topic = m->mqtt.prefix + "/" + line + "/" + module + "/state";
    // The Monitor's JSON of the poll, with the module's place and its poll number in front.
    const std::string monitor = host::jsonLine(poll.info.plan, *poll.snapshot);
    // substr(1) drops the opening brace of the Monitor's object so its fields follow the prefix.
    // For example, {"a":1} with line L1, module M and sequence 7 becomes
    // {"line":"L1","module":"M","sequence":7,"a":1}.
    const std::string payload = "{\"line\":" + host::jsonText(line) + ",\"module\":" + host::jsonText(module) +
                                ",\"sequence\":" + std::to_string(poll.sequence) + "," + monitor.substr(1);
    long dropped = 0;
    std::string error;
    // A poll that cannot be queued counts as one dropped. "dropped" returns how many older entries
    // the queue's bound pushed out.
    if (!m->queue.push(line, module, poll.sequence, topic, payload, dropped, error)) {
        m->countDropped(1, "poll " + std::to_string(poll.sequence) + " of " + line + "/" + module +
                               " could not be queued: " + error);
    }
    m->countDropped(dropped, m->boundText());
    m->report();
    // Wakes the network thread so that pump() picks the poll up on its next turn.
    m->wake();
}

void Publisher::publishLineStatus(const LineState& line)
{
    if (!m->started)
        return;
    // The queue figures are the ones last handed to the store by report().
    const QueueState q = m->store.queueState();
    const std::string topic = m->mqtt.prefix + "/" + line.name + "/status";
    const std::string payload =
        "{\"line\":" + host::jsonText(line.name) + ",\"port\":" + host::jsonText(line.port) +
        ",\"polling\":" + (line.polling ? "true" : "false") + ",\"error\":" + host::jsonText(line.error) +
        ",\"time\":" + host::jsonText(host::utcText(std::chrono::system_clock::now())) +
        ",\"statistics\":" + host::statisticsJson(line.statistics) + ",\"queue\":{\"brokerConnected\":" +
        (q.brokerConnected ? "true" : "false") + ",\"depth\":" + std::to_string(q.depth) +
        ",\"published\":" + std::to_string(q.published) + ",\"dropped\":" + std::to_string(q.dropped) +
        ",\"duplicates\":" + std::to_string(q.duplicates) + "}}";
    {
        std::lock_guard lock(m->mutex);
        // Only the latest payload per topic is kept. The network thread sends it retained, within
        // the one-second pace, and again after every reconnect.
        m->lineStatus[topic] = payload;
        m->lineStatusPending.insert(topic);
    }
    m->wake();
}

}  // namespace gateway
