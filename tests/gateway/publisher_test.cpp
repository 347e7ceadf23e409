// The publisher against a real mosquitto: polls of several modules through a broker that
// goes away and comes back, a gateway stopped and started over its queue, the queue's bound,
// the retained availability and the last will, the secret files' rule.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Polls.h"
#include "gateway/Publisher.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using gatewaytest::makePoll;

#include "LoopbackSockets.h"

using gatewaytest::connectTo;
using gatewaytest::freePort;
using gatewaytest::accepts;

namespace {

// Polls `done` every 10 ms until it holds or `bound` passes.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 20s)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A folder of the test's own, removed at the end.
struct TempDir {
    fs::path path;
    TempDir()
    {
        std::string t = (fs::temp_directory_path() / "gwpub-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// mosquitto on a free loopback port, persistence in `dir`.
class Broker {
public:
    // `extra`: more of the configuration (it replaces "allow_anonymous true").
    Broker(const fs::path& dir, std::string extra = "") : dir_(dir), port_(freePort())
    {
        const passwd* pw = ::getpwuid(::geteuid());
        std::ofstream conf(dir / "mosquitto.conf");
        conf << "listener " << port_ << " 127.0.0.1\n"
             << "persistence true\npersistence_location " << dir.string() << "/\n"
             << "log_dest file " << (dir / "broker.log").string() << "\n"
             << "user " << (pw ? pw->pw_name : "root") << "\n"
             << (extra.empty() ? "allow_anonymous true\n" : extra);
    }
    ~Broker() { stop(); }
    int port() const { return port_; }

    void start()
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(MOSQUITTO_PATH, MOSQUITTO_PATH, "-c", (dir_ / "mosquitto.conf").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_TRUE(waitUntil([&] { return accepts(port_); }, 10s)) << "mosquitto did not listen on " << port_;
    }
    // SIGTERM: the broker saves its sessions and queued messages and ends.
    void stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    fs::path dir_;
    int port_;
    pid_t pid_ = -1;
};

// A TCP relay between the publisher and the broker that can withhold what the broker sends
// (its acknowledgements) and then cut every connection, as a network that fails under a
// message in flight.
class Relay {
public:
    explicit Relay(int brokerPort) : brokerPort_(brokerPort)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        ::listen(listener_, 8);
        thread_ = std::thread([this] { run(); });
    }
    ~Relay()
    {
        stop_ = true;
        thread_.join();
        for (auto [client, broker] : pairs_) {
            ::close(client);
            ::close(broker);
        }
        ::close(listener_);
    }
    int port() const { return port_; }
    void withhold(bool on) { withhold_ = on; }
    void cut() { cut_ = true; }

private:
    void run()
    {
        while (!stop_) {
            if (cut_.exchange(false)) {
                for (auto [client, broker] : pairs_) {
                    ::close(client);
                    ::close(broker);
                }
                pairs_.clear();
            }
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (auto [client, broker] : pairs_) {
                fds.push_back({client, POLLIN, 0});
                fds.push_back({broker, static_cast<short>(withhold_ ? 0 : POLLIN), 0});
            }
            ::poll(fds.data(), fds.size(), 20);
            const std::size_t polled = pairs_.size();
            if (fds[0].revents & POLLIN) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                const int broker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(static_cast<uint16_t>(brokerPort_));
                if (::connect(broker, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                    pairs_.emplace_back(client, broker);
                } else {
                    ::close(client);
                    ::close(broker);
                }
            }
            std::vector<std::pair<int, int>> kept;
            for (std::size_t k = 0; k < pairs_.size(); ++k) {
                auto [client, broker] = pairs_[k];
                const bool ok = k >= polled || (forward(fds[1 + 2 * k].revents, client, broker) && forward(fds[2 + 2 * k].revents, broker, client));
                if (ok) {
                    kept.emplace_back(client, broker);
                } else {
                    ::close(client);
                    ::close(broker);
                }
            }
            pairs_ = std::move(kept);
        }
    }
    static bool forward(short revents, int from, int to)
    {
        if (!(revents & (POLLIN | POLLHUP | POLLERR)))
            return true;
        char buffer[4096];
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        return n > 0 && ::write(to, buffer, static_cast<std::size_t>(n)) == n;
    }

    int brokerPort_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false}, withhold_{false}, cut_{false};
    std::vector<std::pair<int, int>> pairs_;
};

struct Message {
    std::string topic;
    std::string payload;
    bool retained = false;
};

// A libmosquitto subscriber to <prefix>/#, QoS 1; with a persistent session unless `clean`.
class Subscriber {
public:
    Subscriber(int port, const std::string& id, const std::string& topic, bool clean = false,
               const std::string& user = "", const std::string& password = "")
        : topic_(topic)
    {
        mosquitto_lib_init();
        client_ = mosquitto_new(id.c_str(), clean, this);
        if (!user.empty())
            mosquitto_username_pw_set(client_, user.c_str(), password.c_str());
        mosquitto_reconnect_delay_set(client_, 1, 1, false);
        mosquitto_connect_callback_set(client_, [](mosquitto* c, void* self, int rc) {
            if (rc == 0)
                mosquitto_subscribe(c, nullptr, static_cast<Subscriber*>(self)->topic_.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard lock(s->mutex_);
            s->subscribed_ = true;
        });
        mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard lock(s->mutex_);
            s->messages_.push_back({m->topic, std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)), m->retain});
        });
        mosquitto_connect_async(client_, "127.0.0.1", port, 30);
        mosquitto_loop_start(client_);
    }
    ~Subscriber()
    {
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
    }
    bool subscribed()
    {
        std::lock_guard lock(mutex_);
        return subscribed_;
    }
    std::vector<Message> messages()
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<Message> on(const std::string& topic)
    {
        std::vector<Message> out;
        for (const Message& m : messages())
            if (m.topic == topic)
                out.push_back(m);
        return out;
    }

private:
    std::string topic_;
    mosquitto* client_ = nullptr;
    std::mutex mutex_;
    bool subscribed_ = false;
    std::vector<Message> messages_;
};

long sequenceOf(const std::string& payload)
{
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
    return o.value("sequence").toInteger(-1);
}

// The poll numbers a subscriber received for one module's state topic, in arrival order.
std::vector<long> sequences(Subscriber& sub, const std::string& topic)
{
    std::vector<long> out;
    for (const Message& m : sub.on(topic))
        out.push_back(sequenceOf(m.payload));
    return out;
}

// Every number 1..last arrived, each new one right after the one before it; a repeat of an
// earlier number (a resend) is counted, never a gap or a number out of its place.
void expectInOrder(const std::vector<long>& got, long last, const std::string& what, long& repeats)
{
    long highest = 0;
    for (long n : got) {
        if (n <= highest) {
            ++repeats;
            continue;
        }
        ASSERT_EQ(n, highest + 1) << what << ": a gap or a poll out of order";
        highest = n;
    }
    EXPECT_EQ(highest, last) << what;
}

gateway::MqttSettings mqttSettings(int port, const std::string& prefix)
{
    gateway::MqttSettings m;
    m.enabled = true;
    m.port = port;
    m.prefix = prefix;
    m.clientId = "test-gateway";
    m.reconnectMin = 100ms;
    m.reconnectMax = 500ms;
    return m;
}

gateway::QueueSettings queueSettings(const fs::path& file)
{
    gateway::QueueSettings q;
    q.path = file.string();
    return q;
}

struct Module {
    std::string line, module;
    std::string topic(const std::string& prefix) const { return prefix + "/" + line + "/" + module + "/state"; }
};
const std::vector<Module> kModules{{"line1", "feeder-1"}, {"line1", "feeder-2"}, {"line2", "feeder-3"}};

// Publishes the next polls `from`..`to` of every module, interleaved as the lines would.
void publishRange(gateway::Publisher& p, long from, long to)
{
    for (long n = from; n <= to; ++n)
        for (const Module& m : kModules)
            p.publishPoll(makePoll(m.line, m.module, n));
}

}  // namespace

// The broker goes away; meanwhile the gateway is stopped and started again over its queue,
// numbering on; the broker comes back with its persistence: a subscriber with a persistent
// session has every poll of every module, in order. The message is the Monitor's JSON with
// the module's place and number.
TEST(GatewayPublisher, BrokerAwayAndGatewayRestartLoseNothing)
{
    TempDir dir;
    Broker broker(dir.path);
    broker.start();
    const std::string prefix = "plant";
    Subscriber sub(broker.port(), "historian", prefix + "/#");
    ASSERT_TRUE(waitUntil([&] { return sub.subscribed(); }));

    gateway::PollStore store;
    auto first = std::make_unique<gateway::Publisher>(mqttSettings(broker.port(), prefix), queueSettings(dir.path / "queue.sqlite"), store);
    std::string error;
    ASSERT_TRUE(first->start(error)) << error;
    ASSERT_TRUE(waitUntil([&] { return !sub.on(prefix + "/status").empty(); }));
    EXPECT_EQ(sub.on(prefix + "/status").back().payload, "online");

    publishRange(*first, 1, 5);
    ASSERT_TRUE(waitUntil([&] { return sub.on(kModules[2].topic(prefix)).size() >= 5; }));

    // The payload: the Monitor's JSON (values with units and setpoints, verdicts) with the
    // line, the module and the module's number.
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(sub.on(kModules[1].topic(prefix)).front().payload)).object();
    EXPECT_EQ(o.value("line").toString(), "line1");
    EXPECT_EQ(o.value("module").toString(), "feeder-2");
    EXPECT_EQ(o.value("sequence").toInteger(), 1);
    EXPECT_TRUE(o.contains("time"));
    const QJsonObject ua = o.value("values").toArray().at(0).toObject();
    EXPECT_EQ(ua.value("unit").toString(), "kV");
    EXPECT_DOUBLE_EQ(ua.value("value").toDouble(), 10.5);
    EXPECT_EQ(ua.value("setpoint").toString(), "within");
    EXPECT_EQ(o.value("verdicts").toArray().at(0).toObject().value("result").toString(), "fail");

    broker.stop();
    ASSERT_TRUE(waitUntil([&] { return !store.queueState().brokerConnected; }));
    publishRange(*first, 6, 10);
    EXPECT_EQ(store.queueState().depth, 15);

    // The gateway stops and starts again while the broker is away: the queue is kept and the
    // numbers go on from the queue's record.
    first->stop();
    first.reset();
    gateway::Publisher second(mqttSettings(broker.port(), prefix), queueSettings(dir.path / "queue.sqlite"), store);
    ASSERT_TRUE(second.start(error)) << error;
    for (const Module& m : kModules)
        EXPECT_EQ(second.lastSequence(m.line, m.module), 10) << m.module;
    EXPECT_EQ(store.queueState().depth, 15);
    publishRange(second, 11, 15);

    broker.start();
    // New polls while the backlog goes out: they go behind it.
    publishRange(second, 16, 20);
    for (const Module& m : kModules)
        ASSERT_TRUE(waitUntil([&] {
            const std::vector<long> s = sequences(sub, m.topic(prefix));
            return std::find(s.begin(), s.end(), 20) != s.end();
        }, 30s)) << m.module;
    long repeats = 0;
    for (const Module& m : kModules)
        expectInOrder(sequences(sub, m.topic(prefix)), 20, m.module, repeats);
    ASSERT_TRUE(waitUntil([&] { return store.queueState().depth == 0; }));
    EXPECT_EQ(store.queueState().dropped, 0);
    // Repeats may come from the gateway's resends and from the broker's own redelivery to a
    // subscriber whose acknowledgements it had not recorded when it went away: both are
    // QoS 1's at-least-once, and a subscriber drops them by the poll number.

    // A clean stop leaves the retained "offline".
    second.stop();
    ASSERT_TRUE(waitUntil([&] { return sub.on(prefix + "/status").back().payload == "offline"; }));
}

// The broker received polls but its acknowledgements were lost with the connection: the
// gateway sends them again after reconnecting and counts them as duplicates; a subscriber
// sees each number again at most as often as counted, and every new number in order.
TEST(GatewayPublisher, PollsUnacknowledgedWhenTheConnectionFailsAreSentAgainAndCounted)
{
    TempDir dir;
    Broker broker(dir.path);
    broker.start();
    Relay relay(broker.port());
    const std::string prefix = "dup";
    Subscriber sub(broker.port(), "dup-sub", prefix + "/#");
    ASSERT_TRUE(waitUntil([&] { return sub.subscribed(); }));

    gateway::PollStore store;
    gateway::Publisher p(mqttSettings(relay.port(), prefix), queueSettings(dir.path / "queue.sqlite"), store);
    std::string error;
    ASSERT_TRUE(p.start(error)) << error;
    ASSERT_TRUE(waitUntil([&] { return store.queueState().brokerConnected; }));
    publishRange(p, 1, 3);
    ASSERT_TRUE(waitUntil([&] { return store.queueState().depth == 0; }));

    relay.withhold(true);
    publishRange(p, 4, 10);
    // The broker has them (the subscriber does), the gateway has no acknowledgement.
    ASSERT_TRUE(waitUntil([&] { return sequences(sub, kModules[2].topic(prefix)).size() >= 10; }));
    EXPECT_EQ(store.queueState().depth, 21);
    relay.withhold(false);
    relay.cut();

    ASSERT_TRUE(waitUntil([&] { return store.queueState().depth == 0; }));
    for (const Module& m : kModules)
        ASSERT_TRUE(waitUntil([&] {
            const std::vector<long> s = sequences(sub, m.topic(prefix));
            return std::count(s.begin(), s.end(), 10L) > 0;
        })) << m.module;
    long repeats = 0;
    for (const Module& m : kModules)
        expectInOrder(sequences(sub, m.topic(prefix)), 10, m.module, repeats);
    EXPECT_EQ(store.queueState().duplicates, 21);
    EXPECT_GT(repeats, 0) << "the resend reached no subscriber: the test did not lose an acknowledgement";
    EXPECT_LE(repeats, store.queueState().duplicates);
}

// The bound: beyond max messages the oldest fall off, beyond max age the old ones do; each
// drop is counted, logged and told in the line's status; what stays goes out in order.
TEST(GatewayPublisher, BoundDropsTheOldestAndCountsThem)
{
    TempDir dir;
    Broker broker(dir.path);   // not started yet: the broker is away
    const std::string prefix = "bound";
    gateway::PollStore store;
    gateway::QueueSettings q = queueSettings(dir.path / "queue.sqlite");
    q.maxMessages = 5;
    std::vector<std::string> logLines;
    std::mutex logMutex;
    auto logTo = [&](gateway::Publisher& p) {
        p.setLog([&](int, const std::string& text) {
            std::lock_guard lock(logMutex);
            logLines.push_back(text);
        });
    };
    {
        gateway::Publisher p(mqttSettings(broker.port(), prefix), q, store);
        logTo(p);
        std::string error;
        ASSERT_TRUE(p.start(error)) << error;
        for (long n = 1; n <= 12; ++n)
            p.publishPoll(makePoll("line1", "feeder-1", n));
        EXPECT_EQ(store.queueState().depth, 5);
        EXPECT_EQ(store.queueState().dropped, 7);
        p.stop();
    }
    {
        std::lock_guard lock(logMutex);
        EXPECT_TRUE(std::any_of(logLines.begin(), logLines.end(), [](const std::string& l) {
            return l.find("dropped") != std::string::npos && l.find("5 messages") != std::string::npos;
        })) << "no log line tells of the drop";
    }

    // Age: the two oldest queued polls are made two hours old; a start with a one-hour bound
    // drops them.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir.path / "queue.sqlite").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "UPDATE polls SET queued_at = queued_at - 7200000 WHERE sequence <= 9", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_changes(db), 2);
        sqlite3_close(db);
    }
    q.maxAge = std::chrono::hours(1);
    gateway::Publisher p(mqttSettings(broker.port(), prefix), q, store);
    logTo(p);
    std::string error;
    ASSERT_TRUE(p.start(error)) << error;
    EXPECT_EQ(store.queueState().dropped, 2);
    EXPECT_EQ(store.queueState().depth, 3);
    // One gateway per queue: a second one would send the same polls again.
    {
        gateway::PollStore otherStore;
        gateway::Publisher other(mqttSettings(broker.port(), prefix), q, otherStore);
        std::string why;
        EXPECT_FALSE(other.start(why));
        EXPECT_NE(why.find("another gateway"), std::string::npos) << why;
        EXPECT_NE(why.find(q.path), std::string::npos) << why;
    }

    broker.start();
    Subscriber sub(broker.port(), "bound-sub", prefix + "/#");
    ASSERT_TRUE(waitUntil([&] { return sub.subscribed(); }));
    ASSERT_TRUE(waitUntil([&] { return store.queueState().depth == 0; }));
    const std::string topic = prefix + "/line1/feeder-1/state";
    ASSERT_TRUE(waitUntil([&] { return sub.on(topic).size() >= 3; }));
    EXPECT_EQ(sequences(sub, topic), (std::vector<long>{10, 11, 12}));

    gateway::LineState line;
    line.name = "line1";
    line.port = "/dev/ttyUSB0";
    line.polling = true;
    p.publishLineStatus(line);
    ASSERT_TRUE(waitUntil([&] { return !sub.on(prefix + "/line1/status").empty(); }));
    const Message status = sub.on(prefix + "/line1/status").back();
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(status.payload)).object();
    EXPECT_EQ(o.value("queue").toObject().value("dropped").toInteger(), 2) << status.payload;
    EXPECT_TRUE(o.value("polling").toBool());
    EXPECT_TRUE(o.value("statistics").toObject().contains("timeouts"));
    // Retained: a subscriber that comes later still reads it.
    Subscriber late(broker.port(), "late-sub", prefix + "/line1/status", true);
    ASSERT_TRUE(waitUntil([&] { return !late.on(prefix + "/line1/status").empty(); }));
    EXPECT_TRUE(late.on(prefix + "/line1/status").front().retained);
}

// A gateway that dies without a word (SIGKILL) leaves its last will: the retained "offline".
TEST(GatewayPublisher, KilledGatewayLeavesOfflineWill)
{
    TempDir dir;
    Broker broker(dir.path);
    broker.start();
    const std::string prefix = "will";
    Subscriber sub(broker.port(), "watcher", prefix + "/status");
    ASSERT_TRUE(waitUntil([&] { return sub.subscribed(); }));

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        const std::string port = std::to_string(broker.port());
        ::execl(PUBLISHER_CHILD_PATH, PUBLISHER_CHILD_PATH, port.c_str(), prefix.c_str(), (dir.path / "queue.sqlite").c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    char said[32] = {};
    ASSERT_GT(::read(out[0], said, sizeof said - 1), 0);   // the child's line, once its poll is acknowledged
    ::close(out[0]);
    EXPECT_STREQ(said, "ready\n");
    ASSERT_TRUE(waitUntil([&] { return !sub.on(prefix + "/status").empty(); }));
    EXPECT_EQ(sub.on(prefix + "/status").back().payload, "online");

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(waitUntil([&] { return sub.on(prefix + "/status").back().payload == "offline"; }));
    Subscriber later(broker.port(), "later", prefix + "/status", true);
    ASSERT_TRUE(waitUntil([&] { return !later.on(prefix + "/status").empty(); }));
    EXPECT_EQ(later.on(prefix + "/status").front().payload, "offline");
    EXPECT_TRUE(later.on(prefix + "/status").front().retained);
}

// The broker password and the TLS key are read only from files their owner alone may read;
// the password reaches the broker (which accepts no one without it).
TEST(GatewayPublisher, SecretFilesAreTheOwnersAlone)
{
    TempDir dir;
    const fs::path users = dir.path / "users";
    const std::string make = std::string(MOSQUITTO_PASSWD_PATH) + " -c -b " + users.string() + " gateway s3cret";
    ASSERT_EQ(std::system(make.c_str()), 0);
    Broker broker(dir.path, "allow_anonymous false\npassword_file " + users.string() + "\n");
    broker.start();
    Subscriber sub(broker.port(), "secret-sub", "sec/status", true, "gateway", "s3cret");
    ASSERT_TRUE(waitUntil([&] { return sub.subscribed(); }));

    auto file = [&](const std::string& name, const std::string& text, fs::perms mode) {
        const fs::path p = dir.path / name;
        std::ofstream(p) << text;
        fs::permissions(p, mode);
        return p.string();
    };
    const std::string goodPassword = file("pw", "s3cret\n", fs::perms::owner_read | fs::perms::owner_write);
    const std::string openPassword = file("pw-open", "s3cret\n", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const std::string wrongPassword = file("pw-wrong", "guess\n", fs::perms::owner_read | fs::perms::owner_write);
    const std::string groupKey = file("key.pem", "not a key", fs::perms::owner_read | fs::perms::group_read);
    // A POSIX ACL granting one user reading (its mask shows as the group's bits, mode 0640), as
    // systemd hands a service its credentials.
    auto withAcl = [&](const std::string& name, uint32_t user) {
        const std::string p = file(name, "s3cret\n", fs::perms::owner_read | fs::perms::owner_write);
        std::string acl;
        auto put = [&](uint16_t tag, uint16_t perm, uint32_t id) {
            for (int k = 0; k < 2; ++k) acl += static_cast<char>(tag >> (8 * k));
            for (int k = 0; k < 2; ++k) acl += static_cast<char>(perm >> (8 * k));
            for (int k = 0; k < 4; ++k) acl += static_cast<char>(id >> (8 * k));
        };
        acl = std::string("\x02\0\0\0", 4);
        put(0x01, 6, 0xffffffff);   // the owner: read, write
        put(0x02, 4, user);         // the user: read
        put(0x04, 0, 0xffffffff);   // the owning group: nothing
        put(0x10, 4, 0xffffffff);   // the mask: read
        put(0x20, 0, 0xffffffff);   // others: nothing
        const bool set = ::setxattr(p.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
        return set ? p : std::string();
    };
    const std::string aclOurs = withAcl("pw-acl-ours", ::geteuid());
    const std::string aclOther = withAcl("pw-acl-other", ::geteuid() + 1);

    struct Case {
        const char* what;
        std::string passwordFile;
        std::string keyFile;
        const char* refusal;     // the start refuses, its message naming the file and the fix
        bool connects;
    } cases[] = {
        {"password file others may read", openPassword, "", "chmod 600", false},
        {"key file the group may read", goodPassword, groupKey, "chmod 600", false},
        {"wrong password", wrongPassword, "", nullptr, false},
        {"the owner's password", goodPassword, "", nullptr, true},
        {"an ACL granting another user", aclOther, "", "chmod 600", false},
        {"an ACL granting this process's user alone", aclOurs, "", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.passwordFile.empty()) {
            ADD_FAILURE() << "the file system of " << dir.path << " takes no POSIX ACL";
            continue;
        }
        gateway::MqttSettings m = mqttSettings(broker.port(), "sec");
        m.username = "gateway";
        m.passwordFile = c.passwordFile;
        if (!c.keyFile.empty()) {
            m.tls = true;
            m.keyFile = c.keyFile;
        }
        gateway::PollStore store;
        gateway::Publisher p(m, queueSettings(dir.path / "queue.sqlite"), store);
        std::vector<std::string> log;
        std::mutex logMutex;
        p.setLog([&](int, const std::string& text) {
            std::lock_guard lock(logMutex);
            log.push_back(text);
        });
        std::string error;
        const bool started = p.start(error);
        if (c.refusal) {
            EXPECT_FALSE(started);
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
            EXPECT_NE(error.find(c.keyFile.empty() ? c.passwordFile : c.keyFile), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(started) << error;
        if (c.connects) {
            EXPECT_TRUE(waitUntil([&] { return store.queueState().brokerConnected; }));
            EXPECT_TRUE(waitUntil([&] { return !sub.on("sec/status").empty() && sub.on("sec/status").back().payload == "online"; }));
        } else {
            EXPECT_TRUE(waitUntil([&] {
                std::lock_guard lock(logMutex);
                return std::any_of(log.begin(), log.end(), [](const std::string& l) { return l.find("refused the connection") != std::string::npos; });
            })) << "the broker's refusal is not logged";
            EXPECT_FALSE(store.queueState().brokerConnected);
        }
        p.stop();
    }
}

// TLS with the CA, a client certificate and its key (the broker requires the certificate):
// the gateway connects and says "online".
TEST(GatewayPublisher, TlsWithClientCertificate)
{
    TempDir dir;
    const std::string d = dir.path.string();
    // A CA, the broker's certificate for 127.0.0.1 and the gateway's, all signed by the CA.
    const std::string make =
        "cd " + d + " && exec >openssl.log 2>&1 && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.crt -subj /CN=test-ca -days 1 && "
        "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && "
        "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 && "
        "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 1 -extfile san.ext && "
        "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout client.key -out client.csr -subj /CN=gateway && "
        "openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out client.crt -days 1 && "
        "chmod 600 client.key";
    ASSERT_EQ(std::system(make.c_str()), 0) << "openssl failed: see " << d << "/openssl.log";
    const int tlsPort = freePort();
    Broker broker(dir.path, "allow_anonymous true\nlistener " + std::to_string(tlsPort) + " 127.0.0.1\ncafile " + d +
                                "/ca.crt\ncertfile " + d + "/server.crt\nkeyfile " + d + "/server.key\nrequire_certificate true\n");
    broker.start();
    ASSERT_TRUE(waitUntil([&] { return accepts(tlsPort); }, 10s));
    Subscriber sub(broker.port(), "tls-sub", "tls/status", true);
    ASSERT_TRUE(waitUntil([&] { return sub.subscribed(); }));

    gateway::MqttSettings m = mqttSettings(tlsPort, "tls");
    m.tls = true;
    m.caFile = d + "/ca.crt";
    m.certFile = d + "/client.crt";
    m.keyFile = d + "/client.key";
    gateway::PollStore store;
    gateway::Publisher p(m, queueSettings(dir.path / "queue.sqlite"), store);
    std::string error;
    ASSERT_TRUE(p.start(error)) << error;
    ASSERT_TRUE(waitUntil([&] { return !sub.on("tls/status").empty() && sub.on("tls/status").back().payload == "online"; }));
    EXPECT_TRUE(store.queueState().brokerConnected);
}
