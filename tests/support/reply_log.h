// Test support: a record of every reply a test client received, for checking
// replies against the published API description after the tests ran.
//
// When the environment variable TARNWEL_REPLY_LOG names a file, each closed
// Connection (raw_http.h) appends one line per reply it received:
//
//   {"method":"POST","path":"/geo/distance","status":200,
//    "headers":[["Content-Type","application/json"],...],"body":"..."}
//
// The request of each reply is found by parsing the bytes the connection
// sent, in order; an interim 1xx reply takes no request. A reply whose
// request cannot be parsed (the hostile tests send such bytes) gets the
// method and path of the request line as far as it can be split, or empty
// text. Bytes that are not printable ASCII are written as \u00XX, one per
// byte, so a reader recovers the exact bytes by encoding the decoded text as
// Latin-1. A connection's lines go in one append, so processes and threads
// may share the file. Without the variable nothing is recorded.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwel::testing {

struct LoggedRequest {
  std::string method;
  std::string path;  // the target up to its query
};

inline void appendJsonText(std::string& out, std::string_view s) {
  out.push_back('"');
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    }
  }
  out.push_back('"');
}

// The path of a request target as the server routes it: an absolute URL
// ("http://host/path?q") names its own host, which is dropped; the path ends
// at the query or fragment.
inline std::string pathOf(std::string_view target) {
  const auto scheme = target.find("://");
  if (!target.empty() && target.front() != '/' && scheme != std::string_view::npos &&
      target.substr(0, scheme).find_first_of("/?") == std::string_view::npos) {
    target.remove_prefix(scheme + 3);
    const auto end = target.find_first_of("/?#");
    target = end == std::string_view::npos ? std::string_view() : target.substr(end);
  }
  return std::string(target.substr(0, target.find_first_of("?#")));
}

// The requests in the bytes a client sent, in order (empty lines before a
// request line skipped, as the server does). Stops at the first
// request that does not parse, which is recorded from its request line.
inline std::vector<LoggedRequest> sentRequests(std::string_view sent) {
  namespace http = boost::beast::http;
  std::vector<LoggedRequest> out;
  std::size_t pos = 0;
  while (pos < sent.size()) {
    // Empty lines before a request line are skipped, as the server does.
    if (sent[pos] == '\n' || sent.substr(pos, 2) == "\r\n") {
      pos += sent[pos] == '\n' ? 1 : 2;
      continue;
    }
    http::request_parser<http::string_body> parser;
    parser.eager(true);
    parser.header_limit(1u << 26);
    parser.body_limit(boost::none);
    boost::beast::error_code ec;
    std::size_t used = 0;
    try {
      used = parser.put(boost::asio::buffer(sent.data() + pos, sent.size() - pos), ec);
    } catch (const std::exception&) {
      ec = boost::beast::http::error::header_limit;  // a field too long to store
    }
    if (!ec && parser.is_done()) {
      out.push_back({std::string(parser.get().method_string()), pathOf(parser.get().target())});
      pos += used;
      continue;
    }
    std::string_view line = sent.substr(pos, sent.find("\r\n", pos) - pos);
    LoggedRequest loose;
    const std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      loose.method = std::string(line.substr(0, sp));
      loose.path = pathOf(line.substr(sp + 1, line.find(' ', sp + 1) - sp - 1));
    }
    out.push_back(std::move(loose));
    break;
  }
  return out;
}

// Appends the replies in `received` to the log named by TARNWEL_REPLY_LOG.
// parseOne(data, pos, response, headRequest) parses one reply (raw_http.h).
template <class Response, class ParseOne>
void logReplies(std::string_view sent, std::string_view received, ParseOne parseOne) {
  const char* file = std::getenv("TARNWEL_REPLY_LOG");
  if (file == nullptr || *file == '\0' || received.empty()) return;
  const std::vector<LoggedRequest> requests = sentRequests(sent);
  std::string lines;
  std::size_t pos = 0;
  std::size_t next = 0;
  for (;;) {
    const LoggedRequest request = next < requests.size() ? requests[next] : LoggedRequest{};
    Response r;
    if (!parseOne(received, pos, r, request.method == "HEAD")) break;
    if (r.status >= 200) ++next;
    lines += "{\"method\":";
    appendJsonText(lines, request.method);
    lines += ",\"path\":";
    appendJsonText(lines, request.path);
    lines += ",\"status\":" + std::to_string(r.status) + ",\"headers\":[";
    for (std::size_t i = 0; i < r.headers.size(); ++i) {
      if (i > 0) lines.push_back(',');
      lines.push_back('[');
      appendJsonText(lines, r.headers[i].first);
      lines.push_back(',');
      appendJsonText(lines, r.headers[i].second);
      lines.push_back(']');
    }
    lines += "],\"body\":";
    appendJsonText(lines, r.body);
    lines += "}\n";
  }
  const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string_view rest = lines;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

}  // namespace tarnwel::testing
