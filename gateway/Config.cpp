/*
 * Reads the gateway's TOML configuration into a GatewayConfig and collects every fault as a
 * ConfigProblem with file, line and column, instead of stopping at the first one. readConfig
 * parses the file, then a Reader works through each table. onlyKnown flags keys the table does not
 * take, and the typed readers (text, path, integer, number, milliseconds, boolean, endpoint,
 * duration) check a node's type and range before they write their output; on a fault the output
 * keeps its earlier value. readMqtt, readLine and readModule fill their sections, and a module
 * whose interval is negative after reading takes its line's interval. Last, checkRepeats walks the
 * TOML arrays and the filled lines side by side to report repeated names, ports and units.
 */
#include "gateway/Config.h"

#include <toml++/toml.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

namespace gateway {

// Gives "file:line:column: text". The column is dropped when it is 0, and both numbers are dropped
// when the line is 0. For example {"gw.toml", 12, 5, "x"} gives "gw.toml:12:5: x" and {"gw.toml",
// 0, 0, "x"} gives "gw.toml: x".
std::string ConfigProblem::message() const
{
    std::string where = file;
    if (line > 0) {
        where += ":" + std::to_string(line);
        if (column > 0)
            where += ":" + std::to_string(column);
    }
    return where + ": " + text;
}

namespace {

namespace fs = std::filesystem;

// Wording for messages of the form "must be X, not Y". Date, time and date-time share one wording,
// and any other type reads as "nothing".
const char* typeName(toml::node_type t)
{
    switch (t) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a number with a fraction";
    case toml::node_type::boolean: return "true or false";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: return "a date or time";
    default: return "nothing";
    }
}

// Reads one table's keys against what it may hold; every fault goes to the problems.
class Reader {
public:
    // With no folder part in the path, folder_ is ".", so a bare file name resolves relative paths
    // against the working directory.
    Reader(std::string file, std::vector<ConfigProblem>& problems) : file_(std::move(file)), problems_(problems)
    {
        folder_ = fs::path(file_).parent_path();
        if (folder_.empty())
            folder_ = ".";
    }

    void problem(const toml::source_region& at, std::string text)
    {
        // The position is the start of the region as toml++ reports it.
        problems_.push_back({file_, static_cast<int>(at.begin.line), static_cast<int>(at.begin.column), std::move(text)});
    }

    // Each key of `table` must be one of `known`; `where` names the table in messages
    // ("[mqtt]", "[[line]] \"line1\"").
    void onlyKnown(const toml::table& table, const std::string& where, std::initializer_list<const char*> known)
    {
        // Each stray key is reported on its own, at the key's position, together with the list of
        // keys the table takes, e.g. unknown key "hots" in [mqtt] (it takes host, port, ...).
        for (auto&& [key, node] : table) {
            bool ok = false;
            for (const char* k : known)
                ok = ok || key.str() == k;
            if (!ok) {
                std::string list;
                for (const char* k : known)
                    list += std::string(list.empty() ? "" : ", ") + k;
                problem(key.source(), "unknown key \"" + std::string(key.str()) + "\" in " + where + " (it takes " + list + ")");
            }
        }
    }

    // On a mismatch it reports at the node and returns false, so the caller leaves its output
    // untouched.
    bool typed(const toml::node& node, const std::string& key, toml::node_type want)
    {
        if (node.type() == want)
            return true;
        problem(node.source(), "\"" + key + "\" must be " + typeName(want) + ", not " + typeName(node.type()));
        return false;
    }

    // A missing key is not a fault and leaves out as it was. An empty string is still stored in
    // out, but it is reported unless allowEmpty is set.
    void text(const toml::table& t, const char* key, std::string& out, bool allowEmpty = false)
    {
        const toml::node* n = t.get(key);
        if (!n || !typed(*n, key, toml::node_type::string))
            return;
        out = n->as_string()->get();
        if (out.empty() && !allowEmpty)
            problem(n->source(), std::string("\"") + key + "\" is empty");
    }

    void path(const toml::table& t, const char* key, std::string& out)
    {
        std::string value;
        // An empty or missing value leaves out unchanged; text has already reported the empty
        // case.
        text(t, key, value);
        if (!value.empty())
            out = resolve(value);
    }

    // Absolute paths are kept, and relative ones are joined to the config file's folder.
    // lexically_normal folds "." and ".." without touching the filesystem, so folder "/etc/gw"
    // with "../certs/ca.pem" gives "/etc/certs/ca.pem".
    std::string resolve(const std::string& value) const
    {
        const fs::path p(value);
        return (p.is_absolute() ? p : (folder_ / p)).lexically_normal().string();
    }

    // An integer in [low, high].
    bool integer(const toml::table& t, const char* key, long long low, long long high, long long& out)
    {
        // A missing key returns false with no problem. Both bounds are inclusive, and out is
        // written only when the value lies within them.
        const toml::node* n = t.get(key);
        if (!n || !typed(*n, key, toml::node_type::integer))
            return false;
        const long long v = n->as_integer()->get();
        if (v < low || v > high) {
            problem(n->source(), std::string("\"") + key + "\" is " + std::to_string(v) + ", outside " + std::to_string(low) + ".."
                                     + std::to_string(high));
            return false;
        }
        out = v;
        return true;
    }

    template <typename T>
    void number(const toml::table& t, const char* key, long long low, long long high, T& out)
    {
        // The range check runs before the cast, so static_cast only ever sees values in [low,
        // high].
        long long v = 0;
        if (integer(t, key, low, high, v))
            out = static_cast<T>(v);
    }

    void milliseconds(const toml::table& t, const char* key, long long low, long long high, std::chrono::milliseconds& out)
    {
        long long v = 0;
        if (integer(t, key, low, high, v))
            out = std::chrono::milliseconds(v);
    }

    void boolean(const toml::table& t, const char* key, bool& out)
    {
        const toml::node* n = t.get(key);
        if (n && typed(*n, key, toml::node_type::boolean))
            out = n->as_boolean()->get();
    }

    // "host:port", "[v6]:port" or ":port" (the loopback address).
    void endpoint(const toml::table& t, const char* key, Endpoint& out)
    {
        const toml::node* n = t.get(key);
        if (!n || !typed(*n, key, toml::node_type::string))
            return;
        const std::string v = n->as_string()->get();
        const auto colon = v.rfind(':');
        std::string host = colon == std::string::npos ? "" : v.substr(0, colon);
        const std::string port = colon == std::string::npos ? "" : v.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        long p = -1;
        // At most five digits are passed to stol, so it cannot overflow. A missing colon or an
        // empty port leaves p at -1, and "x:99999" passes the digit test but fails the range
        // check; both are reported.
        if (!port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos)
            p = std::stol(port);
        if (p < 0 || p > 65535) {
            problem(n->source(), std::string("\"") + key + "\" is \"" + v + "\": give an address and a port, e.g. \"127.0.0.1:1502\"");
            return;
        }
        out.host = host.empty() ? "127.0.0.1" : host;
        out.port = static_cast<int>(p);
    }

    // Seconds as an integer, or a number with a unit: "30s", "15m", "12h", "7d".
    void duration(const toml::table& t, const char* key, std::chrono::seconds& out)
    {
        // A missing key is silent. A positive integer counts as seconds. A string must be 1 to 9
        // digits followed by exactly one unit letter, e.g. "15m" gives digits=2, count 15 and unit
        // 60, which is 900 s. "30", "0s", "1.5h", 0 and negative integers are all reported.
        const toml::node* n = t.get(key);
        if (!n)
            return;
        if (n->is_integer() && n->as_integer()->get() > 0) {
            out = std::chrono::seconds(n->as_integer()->get());
            return;
        }
        if (n->is_string()) {
            const std::string v = n->as_string()->get();
            const std::size_t digits = v.find_first_not_of("0123456789");
            if (digits > 0 && digits != std::string::npos && digits + 1 == v.size() && digits <= 9) {
                const long long count = std::stoll(v.substr(0, digits));
                const long long unit = v.back() == 's' ? 1 : v.back() == 'm' ? 60 : v.back() == 'h' ? 3600 : v.back() == 'd' ? 86400 : 0;
                if (unit && count > 0) {
                    out = std::chrono::seconds(count * unit);
                    return;
                }
            }
        }
        problem(n->source(), std::string("\"") + key + "\" must be a number of seconds above 0, or a text such as \"30s\", \"15m\", \"12h\", \"7d\"");
    }

    // Returns null with a problem when the key holds a non-table. Callers check root.get first, so
    // a missing section is silent.
    const toml::table* table(const toml::table& root, const char* key)
    {
        const toml::node* n = root.get(key);
        if (!n || !typed(*n, key, toml::node_type::table))
            return nullptr;
        return n->as_table();
    }

    // 0 stands for "no node".
    int lineOf(const toml::node* n) const { return n ? static_cast<int>(n->source().begin.line) : 0; }

private:
    std::string file_;
    fs::path folder_;
    std::vector<ConfigProblem>& problems_;
};

void readMqtt(Reader& r, const toml::table& t, MqttSettings& m)
{
    // A [mqtt] table being present enables MQTT, whatever keys it holds.
    m.enabled = true;
    r.onlyKnown(t, "[mqtt]",
                {"host", "port", "prefix", "client_id", "username", "password_file", "tls", "ca_file", "cert_file", "key_file",
                 "keepalive"});
    r.text(t, "host", m.host);
    r.number(t, "port", 1, 65535, m.port);
    r.text(t, "prefix", m.prefix);
    if (m.prefix.find_first_of("#+") != std::string::npos || (!m.prefix.empty() && (m.prefix.front() == '/' || m.prefix.back() == '/')))
        r.problem(t.get("prefix")->source(), "\"prefix\" must not hold '#' or '+' nor begin or end with '/'");
    r.text(t, "client_id", m.clientId);
    r.text(t, "username", m.username);
    r.path(t, "password_file", m.passwordFile);
    r.boolean(t, "tls", m.tls);
    r.path(t, "ca_file", m.caFile);
    r.path(t, "cert_file", m.certFile);
    r.path(t, "key_file", m.keyFile);
    r.number(t, "keepalive", 5, 3600, m.keepaliveSeconds);
    // These cross-checks run after every key has been read, on the values as filled. A key_file
    // without tls is caught by the pair check rather than the TLS one.
    if (!m.passwordFile.empty() && m.username.empty())
        r.problem(t.get("password_file")->source(), "\"password_file\" needs a \"username\"");
    if (m.certFile.empty() != m.keyFile.empty())
        r.problem(t.source(), "[mqtt] needs both \"cert_file\" and \"key_file\", or neither");
    if (!m.tls && (!m.caFile.empty() || !m.certFile.empty()))
        r.problem(t.source(), "[mqtt] names TLS files but \"tls\" is not true");
}

void readModule(Reader& r, const toml::table& t, const std::string& lineName, ModuleConfig& m)
{
    r.onlyKnown(t, "[[line.module]] of line \"" + lineName + "\"", {"name", "configuration", "unit", "interval_ms"});
    r.text(t, "name", m.name);
    r.path(t, "configuration", m.configuration);
    const toml::node* configuration = t.get("configuration");
    // The problem line points at the "configuration" key when it is given, otherwise at the
    // module's table, so later messages about the .dat file name the place it was set.
    m.sourceLine = configuration ? r.lineOf(configuration) : static_cast<int>(t.source().begin.line);
    long long unit = 0;
    if (r.integer(t, "unit", 1, 247, unit))
        m.unit = static_cast<int>(unit);
    if (t.contains("interval_ms"))
        r.milliseconds(t, "interval_ms", 0, 86'400'000, m.interval);
    // Messages about missing keys fall back to the line's name when the module has no name of its
    // own.
    const std::string what = m.name.empty() ? "a module of line \"" + lineName + "\"" : "module \"" + m.name + "\"";
    if (!t.contains("name"))
        r.problem(t.source(), what + " has no \"name\"");
    if (!t.contains("configuration"))
        r.problem(t.source(), what + " has no \"configuration\" (its .dat file)");
    if (!t.contains("unit"))
        r.problem(t.source(), what + " has no \"unit\" (its Modbus TCP unit identifier, 1..247)");
}

// The name is read before onlyKnown so that unknown-key messages can name the line. rs485 is the
// only key here that may be empty.
void readLine(Reader& r, const toml::table& t, LineConfig& l)
{
    l.sourceLine = static_cast<int>(t.source().begin.line);
    r.text(t, "name", l.name);
    const std::string where = l.name.empty() ? "[[line]]" : "[[line]] \"" + l.name + "\"";
    r.onlyKnown(t, where, {"name", "port", "interval_ms", "timeout_ms", "rs485", "module"});
    r.text(t, "port", l.port);
    r.milliseconds(t, "interval_ms", 0, 86'400'000, l.interval);
    r.milliseconds(t, "timeout_ms", 1, 60'000, l.timeout);
    r.text(t, "rs485", l.rs485, true);
    if (!t.contains("name"))
        r.problem(t.source(), "a [[line]] has no \"name\"");
    if (!t.contains("port"))
        r.problem(t.source(), where + " has no \"port\" (a device path or COMn)");
    const toml::node* modules = t.get("module");
    if (!modules) {
        r.problem(t.source(), where + " has no [[line.module]]");
        return;
    }
    // If "module" is wrong or missing, the line is kept with no modules and nothing further is
    // checked under it.
    if (!modules->is_array_of_tables()) {
        r.problem(modules->source(), "\"module\" must be an array of tables: [[line.module]]");
        return;
    }
    for (const toml::node& m : *modules->as_array()) {
        ModuleConfig module;
        // as_table cannot be null here, because is_array_of_tables was checked above.
        readModule(r, *m.as_table(), l.name, module);
        // A module left with a negative interval takes the line's interval; l.interval has already
        // been read at this point.
        if (module.interval.count() < 0)
            module.interval = l.interval;
        l.modules.push_back(std::move(module));
    }
}

// Names and units that must not repeat, each fault at its second place.
void checkRepeats(Reader& r, const toml::table& root, const GatewayConfig& c)
{
    const toml::array* lines = root.get("line") ? root.get("line")->as_array() : nullptr;
    if (!lines)
        return;
    std::map<std::string, int> lineNames;
    std::map<long long, std::string> units;
    std::set<std::string> ports;
    for (std::size_t k = 0; k < lines->size() && k < c.lines.size(); ++k) {
        const toml::table* lt = (*lines)[k].as_table();
        if (!lt)
            continue;
        const LineConfig& l = c.lines[k];
        // emplace keeps the first entry, so lineNames[l.name] gives the file line of the first
        // use.
        if (!l.name.empty() && !lineNames.emplace(l.name, l.sourceLine).second)
            r.problem(lt->get("name")->source(),
                      "line name \"" + l.name + "\" is used already at line " + std::to_string(lineNames[l.name]) + " of the file");
        if (!l.port.empty() && !ports.insert(l.port).second)
            r.problem(lt->get("port")->source(), "port \"" + l.port + "\" belongs to another [[line]] already: a line has one master");
        const toml::array* modules = lt->get("module") ? lt->get("module")->as_array() : nullptr;
        if (!modules)
            continue;
        std::set<std::string> names;
        for (std::size_t j = 0; j < modules->size() && j < l.modules.size(); ++j) {
            const toml::table* mt = (*modules)[j].as_table();
            const ModuleConfig& m = l.modules[j];
            if (!mt)
                continue;
            if (!m.name.empty() && !names.insert(m.name).second)
                r.problem(mt->get("name")->source(), "module name \"" + m.name + "\" is used already on line \"" + l.name + "\"");
            if (m.unit > 0) {
                const std::string who = "module \"" + m.name + "\" of line \"" + l.name + "\"";
                // One map spans all lines, so two modules with unit 5 are reported even when they
                // sit on different lines.
                auto [it, fresh] = units.emplace(m.unit, who);
                if (!fresh)
                    r.problem(mt->get("unit")->source(), "unit " + std::to_string(m.unit) + " is used already by " + it->second
                                                             + ": each module needs its own Modbus TCP unit identifier");
            }
        }
    }
}

}  // namespace

GatewayConfig readConfig(const std::string& path, std::vector<ConfigProblem>& problems)
{
    GatewayConfig c;
    c.file = path;
    Reader r(path, problems);
    toml::table root;
    try {
        root = toml::parse_file(path);
    } catch (const toml::parse_error& e) {
        const auto& at = e.source();
        std::string what(e.description());
        if (at.begin.line == 0) {
            problems.push_back({path, 0, 0, "cannot be read: " + what});
        } else {
            problems.push_back({path, static_cast<int>(at.begin.line), static_cast<int>(at.begin.column), "not valid TOML: " + what});
        }
        return c;
    }
    r.onlyKnown(root, "the file's top level", {"state_directory", "mqtt", "queue", "modbus_tcp", "http", "line"});
    r.path(root, "state_directory", c.stateDirectory);
    if (const toml::table* t = root.get("mqtt") ? r.table(root, "mqtt") : nullptr)
        readMqtt(r, *t, c.mqtt);
    if (const toml::table* t = root.get("queue") ? r.table(root, "queue") : nullptr) {
        r.onlyKnown(*t, "[queue]", {"path", "max_messages", "max_age"});
        r.path(*t, "path", c.queue.path);
        r.number(*t, "max_messages", 1, 1'000'000'000, c.queue.maxMessages);
        r.duration(*t, "max_age", c.queue.maxAge);
    }
    // Without a queue path the queue goes under the state directory; with no state directory set
    // this is a plain "queue.sqlite".
    if (c.queue.path.empty())
        c.queue.path = (fs::path(c.stateDirectory) / "queue.sqlite").string();
    if (const toml::table* t = root.get("modbus_tcp") ? r.table(root, "modbus_tcp") : nullptr) {
        c.modbusTcp.enabled = true;
        r.onlyKnown(*t, "[modbus_tcp]", {"listen", "max_connections"});
        r.endpoint(*t, "listen", c.modbusTcp.listen);
        r.number(*t, "max_connections", 1, 1024, c.modbusTcp.maxConnections);
    }
    if (const toml::table* t = root.get("http") ? r.table(root, "http") : nullptr) {
        c.http.enabled = true;
        r.onlyKnown(*t, "[http]", {"listen"});
        r.endpoint(*t, "listen", c.http.listen);
    }
    const toml::node* lines = root.get("line");
    if (!lines) {
        problems.push_back({path, 0, 0, "no [[line]]: name at least one line with its modules"});
    } else if (!lines->is_array_of_tables()) {
        r.problem(lines->source(), "\"line\" must be an array of tables: [[line]]");
    } else {
        for (const toml::node& l : *lines->as_array()) {
            LineConfig line;
            readLine(r, *l.as_table(), line);
            c.lines.push_back(std::move(line));
        }
        // The repeat check runs only when "line" is a well-formed array of tables, since it relies
        // on c.lines matching that array.
        checkRepeats(r, root, c);
    }
    return c;
}

}  // namespace gateway
