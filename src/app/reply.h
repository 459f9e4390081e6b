// The one way handlers reply: a JSON object with Content-Type
// "application/json" and a final line feed.
//
// writeJSON(w, status, value) encodes value completely into a buffer
// (json::encode) and appends a line feed, then sets Content-Type
// (replacing), sends the status and hands the buffer over whole
// (writeSwapped: the reply takes it without a copy). When the value cannot
// be encoded (a NaN or an infinity in it), the reply keeps its status and
// headers and has an empty body. Anything thrown while encoding (running out
// of memory, std::bad_alloc or the request memory ceiling, included) leaves
// before any status is sent, so the recoverer answers it with its own status
// and never with an empty 200.
//
// writeEncodedJSON(w, status, bytes) sends the same reply from bytes that
// writeJSON would have produced (the JSON text and its line feed), for a
// handler that keeps an encoded reply while it stays the same.
//
// writeErr(w) answers a request body that cannot be read: status 400 and the
// 30 bytes {"error":"invalid json body"} plus a line feed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "http/exchange.h"
#include "json/writer.h"

namespace tarnwel::app {

// The largest encoding buffer a thread keeps between replies.
inline constexpr std::size_t kKeptReplyBytes = 64 << 10;

inline void writeJSONHead(http::ResponseWriter& w, int status) {
  w.headers().set("Content-Type", "application/json");
  w.writeHeader(status);
}

inline void writeEncodedJSON(http::ResponseWriter& w, int status, std::string_view bytes) {
  writeJSONHead(w, status);
  w.write(bytes);
}

// `expectedBytes`, when given, is what the caller expects the encoded reply
// to take: the buffer is made that large at once, so that a large reply is
// not copied each time the buffer doubles. A wrong guess costs only memory
// (too high) or the doubling it meant to save (too low).
template <class T>
void writeJSON(http::ResponseWriter& w, int status, const T& value, std::size_t expectedBytes = 0) {
  // Reused per thread: replies are encoded one at a time on a thread. The
  // writer swaps its own buffer in for it, so a keep-alive connection's
  // replies reuse the same two buffers, and a large reply's buffer leaves
  // with its reply instead of staying with the thread.
  thread_local std::string buffer;
  buffer.clear();
  if (expectedBytes > buffer.capacity()) buffer.reserve(expectedBytes);
  bool encoded = false;
  try {
    encoded = json::encode(buffer, value);
    if (encoded) buffer.push_back('\n');
  } catch (...) {
    std::string().swap(buffer);  // what a failed large reply grew goes back
    throw;
  }
  writeJSONHead(w, status);
  if (encoded) w.writeSwapped(buffer);
  if (buffer.capacity() > kKeptReplyBytes) std::string().swap(buffer);
}

void writeErr(http::ResponseWriter& w);

}  // namespace tarnwel::app
