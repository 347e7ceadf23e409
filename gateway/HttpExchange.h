#pragma once

// The HTTP side's requests and answers, apart from its sockets so that tests and the fuzz
// target can drive them with bytes. HTTP/1.0 and 1.1, GET and HEAD of /metrics and /healthz;
// no request body, no chunked transfer. A request that does not parse, or whose head
// exceeds kMaxHead octets, closes its connection without an answer.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "gateway/PollStore.h"

namespace gateway::http {

inline constexpr std::size_t kMaxHead = 8192;

struct Request {
    std::string method;
    std::string path;          // the target without its query
    bool keepAlive = true;
};

struct Parse {
    enum class State { NeedMore, Close, Complete } state = State::NeedMore;
    Request request;
    std::size_t length = 0;    // Complete: the octets of the request's head
};
Parse parseRequest(std::string_view received);

struct Response {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::string allow;         // for 405
};
// GET or HEAD of /metrics (200) and /healthz (200 when every line polls, else 503); any other
// path 404; any other method 405.
Response route(const Request& request, const PollStore& store, std::chrono::steady_clock::time_point now);
// Status line, headers and (unless `head`) the body.
std::string serialize(const Response& response, bool head, bool keepAlive);

// One step of a connection: the first request of what it has received, answered.
struct Exchange {
    enum class Kind { NeedMore, Close, Reply } kind = Kind::NeedMore;
    std::size_t consumed = 0;
    std::string reply;
    bool closeAfter = false;   // the client asked for it (Connection: close, HTTP/1.0)
};
Exchange handle(std::string_view received, const PollStore& store, std::chrono::steady_clock::time_point now);

}  // namespace gateway::http
