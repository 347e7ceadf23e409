/*
 * Turns received bytes into at most one HTTP answer without touching any socket. handle calls
 * parseRequest on the buffer. parseRequest waits for the blank line that ends the head, returns
 * Close for anything malformed, and otherwise yields the method, the path without its query,
 * keep-alive and the head's length. route then picks a Response by method and path from the
 * PollStore. serialize writes the status line, the headers and, except for HEAD, the body. The
 * caller removes the consumed octets and calls again for any pipelined request.
 */
#include "gateway/HttpExchange.h"

#include <algorithm>
#include <cctype>

#include "gateway/Metrics.h"

namespace gateway::http {

namespace {

// Token characters for methods and field names are letters, digits and the listed punctuation. The
// unsigned cast keeps isalnum from seeing a negative char.
bool isTokenChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Only the statuses that route produces have names here; any other status gets Error.
const char* reasonOf(int status) {
    switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 503: return "Service Unavailable";
    }
    return "Error";
}

}  // namespace

Parse parseRequest(std::string_view received) {
    Parse p;
    const std::size_t end = received.find("\r\n\r\n");
    // The head is either unfinished or, with its terminator, longer than kMaxHead. For example, a
    // terminator found at 8189 gives 8193, which exceeds 8192. Once the buffer itself reaches
    // kMaxHead, the connection is closed rather than left waiting.
    if (end == std::string_view::npos || end + 4 > kMaxHead) {
        p.state = received.size() >= kMaxHead ? Parse::State::Close : Parse::State::NeedMore;
        // A bare line feed or a control octet in what came so far never becomes a request.
        for (std::size_t k = 0; k < received.size() && p.state == Parse::State::NeedMore; ++k) {
            const auto u = static_cast<unsigned char>(received[k]);
            if ((u == '\n' && (k == 0 || received[k - 1] != '\r')) || (u < 0x20 && u != '\r' && u != '\n' && u != '\t') || u == 0x7F)
                p.state = Parse::State::Close;
        }
        return p;
    }
    // From here every early return closes the connection. The state becomes Complete only after
    // all checks pass.
    p.state = Parse::State::Close;
    // Keeping the last line's CRLF lets the split below treat every line alike, so each find of
    // CRLF finds an end.
    const std::string_view head = received.substr(0, end + 2);   // every line with its CRLF

    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < head.size();) {
        const std::size_t eol = head.find("\r\n", at);
        lines.push_back(head.substr(at, eol - at));
        at = eol + 2;
    }
    for (std::string_view l : lines)
        for (char c : l) {
            const auto u = static_cast<unsigned char>(c);
            if ((u < 0x20 && u != '\t') || u == 0x7F)
                return p;   // a bare CR or LF, or another control octet
        }

    // Request line: method SP target SP version.
    const std::string_view first = lines.front();
    const std::size_t s1 = first.find(' ');
    // The request line must contain exactly two spaces. s2 stays npos if the first space is
    // missing, and a third space rejects the line. For example, "GET  / HTTP/1.1" splits with an
    // empty target, which fails below.
    const std::size_t s2 = s1 == std::string_view::npos ? s1 : first.find(' ', s1 + 1);
    if (s2 == std::string_view::npos || first.find(' ', s2 + 1) != std::string_view::npos)
        return p;
    const std::string_view method = first.substr(0, s1);
    const std::string_view target = first.substr(s1 + 1, s2 - s1 - 1);
    const std::string_view version = first.substr(s2 + 1);
    if (!isToken(method) || method.size() > 16 || target.empty() || target.front() != '/' || target.size() > 2048)
        return p;
    // The target may hold only visible ASCII: no space, no control octet and nothing above 0x7E.
    if (!std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7F; }))
        return p;
    // The version sets the default persistence, which a Connection header may override below.
    bool keepAlive;
    if (version == "HTTP/1.1") keepAlive = true;
    else if (version == "HTTP/1.0") keepAlive = false;
    else return p;

    bool sawLength = false;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const std::string_view l = lines[k];
        const std::size_t colon = l.find(':');
        if (colon == std::string_view::npos || !isToken(l.substr(0, colon)))
            return p;   // also a folded line, which starts with white space
        const std::string name = lower(l.substr(0, colon));
        const std::string_view value = trim(l.substr(colon + 1));
        if (name == "content-length") {
            // No request of ours has a body: a length other than 0 is not one of ours.
            if (sawLength || value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c == '0'; }))
                return p;
            sawLength = true;
        } else if (name == "transfer-encoding") {
            // Any Transfer-Encoding is refused, because no body is ever read.
            return p;
        } else if (name == "connection") {
            std::string_view rest = value;
            // Connection is a comma-separated list. Each option is trimmed and compared without
            // case, and the last close or keep-alive wins, so "keep-alive, close" ends as close.
            // Unknown options are ignored.
            while (!rest.empty()) {
                const std::size_t comma = rest.find(',');
                const std::string option = lower(trim(rest.substr(0, comma)));
                if (option == "close") keepAlive = false;
                else if (option == "keep-alive") keepAlive = true;
                rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
            }
        }
    }
    p.state = Parse::State::Complete;
    p.request.method = std::string(method);
    // The query is dropped, so /metrics?x=1 routes as /metrics.
    p.request.path = std::string(target.substr(0, target.find('?')));
    p.request.keepAlive = keepAlive;
    // The length includes the blank line, so a pipelined request begins right after it.
    p.length = end + 4;
    return p;
}

Response route(const Request& request, const PollStore& store, std::chrono::steady_clock::time_point now) {
    Response r;
    // Methods are compared exactly, so "get" is answered 405.
    if (request.method != "GET" && request.method != "HEAD") {
        r.status = 405;
        r.allow = "GET, HEAD";
        r.body = "method not allowed: " + request.method + "; use GET or HEAD\n";
    } else if (request.path == "/metrics") {
        r.contentType = kMetricsContentType;
        r.body = renderMetrics(store, now);
    } else if (request.path == "/healthz") {
        Health h = healthOf(store, now);
        r.status = h.healthy ? 200 : 503;
        r.contentType = "application/json";
        r.body = std::move(h.json);
    } else {
        r.status = 404;
        r.body = "not found: this server has /metrics and /healthz only\n";
    }
    return r;
}

std::string serialize(const Response& response, bool head, bool keepAlive) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + ' ' + reasonOf(response.status) + "\r\n";
    out += "Content-Type: " + response.contentType + "\r\n";
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    if (!response.allow.empty())
        out += "Allow: " + response.allow + "\r\n";
    out += "Cache-Control: no-store\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    // A HEAD answer still carries the Content-Length of the body it leaves out.
    if (!head)
        out += response.body;
    return out;
}

Exchange handle(std::string_view received, const PollStore& store, std::chrono::steady_clock::time_point now) {
    const Parse p = parseRequest(received);
    Exchange e;
    // NeedMore leaves consumed at 0 and reply empty, so the caller keeps its buffer and waits for
    // more bytes.
    if (p.state == Parse::State::NeedMore)
        return e;
    if (p.state == Parse::State::Close) {
        e.kind = Exchange::Kind::Close;
        return e;
    }
    e.kind = Exchange::Kind::Reply;
    e.consumed = p.length;
    e.closeAfter = !p.request.keepAlive;
    e.reply = serialize(route(p.request, store, now), p.request.method == "HEAD", p.request.keepAlive);
    return e;
}

}  // namespace gateway::http
