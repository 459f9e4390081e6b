// The one way handlers reply: a JSON object with Content-Type
// "application/json" and a final line feed.
//
// writeJSON(w, status, value) sets Content-Type (replacing), sends the
// status, encodes value completely into a buffer (json::encode), appends a
// line feed and hands the whole buffer over in one write. When the value
// cannot be encoded (a NaN or an infinity in it), the reply keeps its status
// and headers and has an empty body.
//
// writeEncodedJSON(w, status, bytes) sends the same reply from bytes that
// writeJSON would have produced (the JSON text and its line feed), for a
// handler that keeps an encoded reply while it stays the same.
//
// writeErr(w) answers a request body that cannot be read: status 400 and the
// 30 bytes {"error":"invalid json body"} plus a line feed.
#pragma once

#include <string>
#include <string_view>

#include "http/exchange.h"
#include "json/writer.h"

namespace tarnwel::app {

inline void writeJSONHead(http::ResponseWriter& w, int status) {
  w.headers().set("Content-Type", "application/json");
  w.writeHeader(status);
}

inline void writeEncodedJSON(http::ResponseWriter& w, int status, std::string_view bytes) {
  writeJSONHead(w, status);
  w.write(bytes);
}

template <class T>
void writeJSON(http::ResponseWriter& w, int status, const T& value) {
  writeJSONHead(w, status);
  // Reused per thread: replies are encoded one at a time on a thread, and
  // the writer copies the bytes before this returns.
  thread_local std::string buffer;
  buffer.clear();
  if (!json::encode(buffer, value)) return;
  buffer.push_back('\n');
  w.write(buffer);
}

void writeErr(http::ResponseWriter& w);

}  // namespace tarnwel::app
