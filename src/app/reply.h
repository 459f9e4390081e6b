// The one way handlers reply: a JSON object with Content-Type
// "application/json" and a final line feed.
//
// writeJSON(w, status, value) sets Content-Type (replacing), sends the
// status, encodes value completely into a buffer (json::encode), appends a
// line feed and hands the whole buffer over in one write. When the value
// cannot be encoded (a NaN or an infinity in it), the reply keeps its status
// and headers and has an empty body.
//
// writeErr(w) answers a request body that cannot be read: status 400 and the
// 30 bytes {"error":"invalid json body"} plus a line feed.
#pragma once

#include <string>

#include "http/exchange.h"
#include "json/writer.h"

namespace tarnwel::app {

template <class T>
void writeJSON(http::ResponseWriter& w, int status, const T& value) {
  w.headers().set("Content-Type", "application/json");
  w.writeHeader(status);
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
