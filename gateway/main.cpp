// pelmora-gateway: the modules of a plant's RS-485 lines polled through host/ and handed on
// to MQTT, Modbus TCP and Prometheus (docs/pelmora-gateway.md).
#include "gateway/Gateway.h"
#include "gateway/Log.h"
#include "gateway/Notify.h"
#include "gateway/Plans.h"
#include "gateway/PollStore.h"
#include "gateway/Publisher.h"
#include "gateway/Servers.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using gateway::log;
using gateway::LogLevel;

// Printed by --help before kHelp, with a blank line between; other argument errors point at --help
// instead.
const char* kUsage =
    "usage: pelmora-gateway --config FILE\n"
    "       pelmora-gateway --check-config FILE\n"
    "       pelmora-gateway --help | --version\n";

const char* kHelp =
    "Polls the modules of the lines a configuration names (one thread per line, the modules of a\n"
    "line in turn) and hands each poll on: MQTT with an on-disk queue ([mqtt]), Modbus TCP\n"
    "([modbus_tcp]) and /metrics and /healthz over HTTP ([http]). See docs/pelmora-gateway.md.\n"
    "\n"
    "  --config FILE        run with the configuration FILE (TOML)\n"
    "  --check-config FILE  check FILE as the daemon does at start and on SIGHUP, and say what is\n"
    "                       wrong with its line in the file; exit 0 when it is good, 2 when not\n"
    "  --help               this text\n"
    "  --version            the program's version\n"
    "\n"
    "Signals: SIGHUP reloads the configuration (unchanged lines keep polling; a bad new one is\n"
    "refused and the old one runs on); SIGTERM and SIGINT stop it.\n"
    "Exit status: 0 stopped on a signal or a good check, 1 a start that failed (library, port of\n"
    "a listener, broker settings), 2 a bad command line or configuration.\n";

int usageError(const std::string& text)
{
    // Every command-line mistake goes to stderr and exits 2, the status kHelp gives a bad command
    // line.
    std::fprintf(stderr, "pelmora-gateway: %s\ntry pelmora-gateway --help\n", text.c_str());
    return 2;
}

std::string statusOf(const gateway::PollStore& store)
{
    // Counts the lines the store knows and those whose polling flag is set, e.g. "1 of 3 lines
    // polling"; the singular "line" appears only for exactly one line.
    int polling = 0, lines = 0;
    for (const gateway::LineState& l : store.lines()) {
        ++lines;
        polling += l.polling ? 1 : 0;
    }
    return std::to_string(polling) + " of " + std::to_string(lines) + (lines == 1 ? " line" : " lines") + " polling";
}

void sayProblems(const std::vector<gateway::ConfigProblem>& problems, bool plain)
{
    for (const gateway::ConfigProblem& p : problems) {
        // With plain true, in a --check-config run, messages go bare to stderr; otherwise through
        // the daemon's log at Error.
        if (plain)
            std::fprintf(stderr, "%s\n", p.message().c_str());
        else
            log(LogLevel::Error, p.message());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::string configPath;
    bool check = false;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        // Help and version win over everything else and exit 0 at once, even after arguments that
        // would be refused later.
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs("\n", stdout);
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("pelmora-gateway %s\n", GATEWAY_VERSION);
            return 0;
        }
        if (a == "--config" || a == "--check-config") {
            // Sticky: once --check-config appears the run only checks, even when --config is given
            // too.
            check = check || a == "--check-config";
            if (k + 1 >= argc)
                return usageError(a + " needs a configuration file");
            // The same file may be named twice, so "--config a.toml --check-config a.toml" checks
            // a.toml; two different files are refused.
            if (!configPath.empty() && configPath != argv[k + 1])
                return usageError("give one configuration file");
            configPath = argv[++k];
            continue;
        }
        return usageError("unknown argument \"" + a + "\"");
    }
    if (configPath.empty())
        return usageError("give the configuration with --config FILE");

    std::vector<gateway::ConfigProblem> problems;
    auto loaded = gateway::loadConfig(configPath, problems);
    // A configuration that fails to load exits 2, in a check or a start, before any signal, thread
    // or listener is set up.
    if (!loaded) {
        sayProblems(problems, check);
        if (!check)
            log(LogLevel::Error, "not started: correct the configuration (pelmora-gateway --check-config " + configPath + ")");
        return 2;
    }
    if (check) {
        std::size_t modules = 0;
        for (const auto& l : loaded->lines)
            modules += l.modules.size();
        // E.g. two lines of 3 and 2 modules print "FILE: good: 2 lines, 5 modules".
        std::printf("%s: good: %zu %s, %zu %s\n", configPath.c_str(), loaded->lines.size(), loaded->lines.size() == 1 ? "line" : "lines",
                    modules, modules == 1 ? "module" : "modules");
        return 0;
    }

    // The signals come through a descriptor, in this thread alone: blocked before any thread
    // starts, so that every thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        log(LogLevel::Error, std::string("cannot take signals: ") + std::strerror(errno));
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);

    gateway::Notifier notifier;
    host::PelmoraLibrary library;
    // The library is loaded before any listener or thread, so a failure here exits 1 with nothing
    // to stop.
    if (!library.loaded()) {
        log(LogLevel::Error, "cannot load the library: " + library.error() + " (set PELMORA_LIBRARY to its path)");
        return 1;
    }
    gateway::PollStore store;
    gateway::GatewayHooks hooks;
    std::unique_ptr<gateway::Publisher> publisher;
    if (loaded->config.mqtt.enabled) {
        // The queue's folder (the state directory, which a service manager usually makes),
        // the owner's alone when made here.
        const std::filesystem::path folder = std::filesystem::path(loaded->config.queue.path).parent_path();
        std::error_code made;
        if (!folder.empty() && std::filesystem::create_directories(folder, made))
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all, made);
        // made carries an error from create_directories or from permissions; either ends the start
        // with 1.
        if (made) {
            log(LogLevel::Error, "cannot make the queue's folder " + folder.string() + ": " + made.message());
            return 1;
        }
        publisher = std::make_unique<gateway::Publisher>(loaded->config.mqtt, loaded->config.queue, store);
        publisher->setLog([](int priority, const std::string& text) {
            // Priorities are clamped into 3..7 before the cast to LogLevel, so 0 logs as 3 and 9
            // as 7.
            log(static_cast<LogLevel>(std::clamp(priority, 3, 7)), "MQTT: " + text);
        });
        std::string error;
        if (!publisher->start(error)) {
            log(LogLevel::Error, "MQTT: " + error);
            return 1;
        }
        // The hooks hold a raw pointer; publisher is declared before lines, so it is destroyed
        // after them, and the lines are stopped before the publisher.
        gateway::Publisher* p = publisher.get();
        hooks.line.poll = [p](const gateway::ModulePoll& poll) { p->publishPoll(poll); };
        hooks.line.lineState = [p](const gateway::LineState& line) { p->publishLineStatus(line); };
        hooks.lastSequence = [p](const std::string& line, const std::string& module) { return p->lastSequence(line, module); };
    }
    std::unique_ptr<gateway::ModbusTcpServer> modbusTcp;
    std::unique_ptr<gateway::HttpServer> http;
    if (loaded->config.modbusTcp.enabled) {
        modbusTcp = std::make_unique<gateway::ModbusTcpServer>(store, loaded->config.modbusTcp);
        std::string error;
        if (!modbusTcp->start(error)) {
            log(LogLevel::Error, "Modbus TCP: " + error);
            return 1;
        }
        log(LogLevel::Notice, "Modbus TCP on " + loaded->config.modbusTcp.listen.host + ":" + std::to_string(modbusTcp->port()));
    }
    if (loaded->config.http.enabled) {
        http = std::make_unique<gateway::HttpServer>(store, loaded->config.http);
        std::string error;
        if (!http->start(error)) {
            log(LogLevel::Error, "HTTP: " + error);
            return 1;
        }
        log(LogLevel::Notice, "HTTP on " + loaded->config.http.listen.host + ":" + std::to_string(http->port()));
    }

    // Built only after every listener has started, so a failed start returns before any line
    // polls.
    gateway::Gateway lines(library, store, hooks);
    lines.apply(*loaded);
    log(LogLevel::Notice, "started with " + configPath + ": " + std::to_string(lines.lineCount()) + " lines");
    notifier.ready(statusOf(store));

    const auto period = notifier.watchdogPeriod();
    int exitStatus = 0;
    for (;;) {
        pollfd p{signalFd, POLLIN, 0};
        // With a watchdog period, poll wakes at that period, taken as milliseconds, to keep the
        // watchdog fed; without one it wakes every 10 seconds to refresh the status text.
        const int ready = ::poll(&p, 1, period ? static_cast<int>(period->count()) : 10'000);
        // A timeout and a poll error, such as an interrupted call, both land here as a quiet tick.
        if (ready <= 0) {
            if (period)
                notifier.keepAlive();
            notifier.status(statusOf(store));
            continue;
        }
        signalfd_siginfo info{};
        // A short or failed read is skipped and the loop polls again.
        if (::read(signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
            continue;
        if (info.ssi_signo == SIGHUP) {
            notifier.reloading();
            problems.clear();
            // The new file is loaded in full before anything changes; a bad one leaves the running
            // lines as they are.
            auto next = gateway::loadConfig(configPath, problems);
            if (!next) {
                sayProblems(problems, false);
                log(LogLevel::Error, "reload refused: the new configuration is not good; the one in force runs on");
            } else {
                // The settings bound to objects made at start; a difference is only warned about,
                // as those objects keep their old values.
                const auto sections = [](const gateway::GatewayConfig& c) {
                    return std::make_tuple(c.stateDirectory, c.mqtt.enabled, c.mqtt.host, c.mqtt.port, c.mqtt.prefix, c.mqtt.username,
                                           c.mqtt.passwordFile, c.mqtt.tls, c.queue.path, c.modbusTcp.enabled, c.modbusTcp.listen.host,
                                           c.modbusTcp.listen.port, c.http.enabled, c.http.listen.host, c.http.listen.port);
                };
                if (sections(next->config) != sections(loaded->config))
                    log(LogLevel::Warning, "reload: the settings of MQTT, the queue and the listeners take effect at the next start; "
                                           "the lines are reloaded");
                const auto changes = lines.apply(*next);
                auto names = [](const std::vector<std::string>& v) {
                    std::string s;
                    for (const auto& n : v)
                        s += (s.empty() ? "" : ", ") + n;
                    return s.empty() ? std::string("none") : s;
                };
                // Names join with ", ", an empty list reads "none": e.g. "kept north, south;
                // restarted none".
                log(LogLevel::Notice, "reloaded " + configPath + ": kept " + names(changes.kept) + "; restarted " + names(changes.restarted)
                                          + "; added " + names(changes.added) + "; removed " + names(changes.removed));
                // Only the lines are copied, so the next reload still compares against the
                // start-time settings the listeners and publisher run with.
                loaded->lines = next->lines;
                loaded->config.lines = next->config.lines;
            }
            // Sent after a refused reload too, ending the reloading state begun above.
            notifier.ready(statusOf(store));
            continue;
        }
        // Only SIGTERM, SIGINT and SIGHUP are in the mask, so a signal past the SIGHUP branch is
        // one of the first two.
        log(LogLevel::Notice, std::string("stopping on ") + (info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM"));
        notifier.stopping();
        break;
    }
    // Lines stop first, before the listeners and the publisher they feed.
    lines.stop();
    if (modbusTcp)
        modbusTcp->stop();
    if (http)
        http->stop();
    if (publisher)
        publisher->stop();
    ::close(signalFd);
    return exitStatus;
}
