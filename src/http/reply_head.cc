#include "http/reply_head.h"

#include <time.h>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>
#include <charconv>
#include <cstring>

namespace tarnwel::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
// Literal pieces are appended with their length known at compile time: no
// strlen per piece, per header, per reply.
using namespace std::string_view_literals;

void appendNumber(std::string& out, std::uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// Framing and connection headers belong to the server alone.
// Runs for every header of every reply, so the length picks the one name
// that could match before any letters are compared.
bool serverOwned(std::string_view name) {
  switch (name.size()) {
    case 4:
      return beast::iequals(name, "Date"sv);
    case 10:
      return beast::iequals(name, "Connection"sv);
    case 14:
      return beast::iequals(name, "Content-Length"sv);
    case 17:
      return beast::iequals(name, "Transfer-Encoding"sv);
    default:
      return false;
  }
}

bool safeHeaderText(std::string_view s) {
  return std::memchr(s.data(), '\n', s.size()) == nullptr &&
         std::memchr(s.data(), '\r', s.size()) == nullptr;
}

// Formats t into out (at least 30 bytes); returns the length.
std::size_t formatDate(std::time_t t, char* out, std::size_t size) {
  struct tm tm;
  gmtime_r(&t, &tm);
  return std::strftime(out, size, "%a, %d %b %Y %H:%M:%S GMT", &tm);
}

}  // namespace

bool bodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

std::string_view reasonPhrase(int status) {
  auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  if (reason.empty() || reason.front() == '<') return {};
  return {reason.data(), reason.size()};
}

void appendStatusAndFields(std::string& out, int status, const Headers& fields) {
  out.append("HTTP/1.1 "sv);
  appendNumber(out, static_cast<std::uint64_t>(status));
  out.push_back(' ');
  out.append(reasonPhrase(status));
  out.append("\r\n"sv);
  const auto& own = fields.ownFields();
  // A block's text was checked when it was made: it goes in whole.
  const FieldBlock* block = fields.block();
  for (std::size_t i = 0; i < own.size(); ++i) {
    if (block != nullptr && i == fields.blockAt()) out.append(block->wire());
    const auto& [name, value] = own[i];
    if (serverOwned(name) || !safeHeaderText(name) || !safeHeaderText(value)) continue;
    out.append(name);
    out.append(": "sv);
    out.append(value);
    out.append("\r\n"sv);
  }
  if (block != nullptr && fields.blockAt() >= own.size()) out.append(block->wire());
}

void appendFraming(std::string& out, int status, const Framing& framing) {
  if (bodyAllowed(status)) {
    out.append("Content-Length: "sv);
    appendNumber(out, framing.bodyLength);
    out.append("\r\n"sv);
  }
  out.append("Date: "sv);
  out.append(framing.date);
  out.append("\r\n"sv);
  if (!framing.keepAlive) {
    out.append("Connection: close\r\n"sv);
  } else if (framing.http10) {
    out.append("Connection: keep-alive\r\n"sv);
  }
  out.append("\r\n"sv);
}

void appendReplyHead(std::string& out, int status, const Headers& fields, const Framing& framing) {
  appendStatusAndFields(out, status, fields);
  appendFraming(out, status, framing);
}

std::string imfFixdate(std::time_t t) {
  char text[48];
  return std::string(text, formatDate(t, text, sizeof text));
}

std::string_view currentDate() {
  struct Cache {
    std::time_t second = -1;
    char text[48];
    std::size_t size = 0;
  };
  thread_local Cache cache;
  const std::time_t now = ::time(nullptr);
  if (now != cache.second) {
    cache.size = formatDate(now, cache.text, sizeof cache.text);
    cache.second = now;
  }
  return {cache.text, cache.size};
}

}  // namespace tarnwel::http
