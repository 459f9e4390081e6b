// The head of a reply, as the server writes it: a pure function of the
// status, the handler's header fields and the framing, appended to a
// caller's buffer so that a buffer reused across replies stops allocating.
//
// The head is written in two parts, since a handler's fields are fixed when
// it sends its status and the framing is known only once the body is done:
//
//   HTTP/1.1 <status> <reason>\r\n       appendStatusAndFields
//   <name>: <value>\r\n  (each field)
//   Content-Length: <n>\r\n              appendFraming
//   Date: <IMF-fixdate>\r\n
//   Connection: close | keep-alive\r\n   (when needed)
//   \r\n
//
// The reason is the registered phrase of the status, or empty for a status
// that has none ("HTTP/1.1 299 \r\n"). Fields whose name or value holds a CR
// or LF are left out, so a handler cannot split the head; so are Date,
// Connection, Content-Length and Transfer-Encoding (in any letter case),
// which belong to the server. Content-Length is sent when the status allows
// a body (not 1xx, 204 or 304), even when the reply to HEAD leaves the body
// out. "Connection: close" ends a connection that is not kept alive;
// "Connection: keep-alive" is sent only to an HTTP/1.0 client that keeps it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "http/exchange.h"

namespace tarnwel::http {

struct Framing {
  std::uint64_t bodyLength = 0;  // bytes of the body (sent or, for HEAD, not)
  bool keepAlive = true;         // the connection stays open after the reply
  bool http10 = false;           // the request was HTTP/1.0
  std::string_view date;         // IMF-fixdate, such as "Sun, 06 Nov 1994 08:49:37 GMT"
};

// Whether a reply with this status carries a body (and so Content-Length).
bool bodyAllowed(int status);

// The registered reason phrase of status, or empty text.
std::string_view reasonPhrase(int status);

// Appends the status line and the handler's fields that may be sent.
void appendStatusAndFields(std::string& out, int status, const Headers& fields);

// Appends the server's own fields and the empty line that ends the head.
void appendFraming(std::string& out, int status, const Framing& framing);

// Both of the above: the whole head.
void appendReplyHead(std::string& out, int status, const Headers& fields, const Framing& framing);

// The IMF-fixdate of t (UTC), such as "Thu, 01 Jan 1970 00:00:00 GMT".
std::string imfFixdate(std::time_t t);

// The IMF-fixdate of now, formatted once per second and thread.
std::string_view currentDate();

}  // namespace tarnwel::http
