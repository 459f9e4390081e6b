// The reply of one request, as the handler writes it through ResponseWriter,
// kept until the chain completes and then sent whole.
//
// The first writeHeader() fixes the status (one outside 100..999 becomes
// 500) and writes the head's first part from the fields set so far; later
// calls, and fields set later, change nothing. write() appends body bytes,
// sending status 200 first when none was sent. finishHead() ends the head
// with the server's framing (reply_head.h), after sending 200 when the
// handler sent no status at all.
//
// Reused across the requests of a keep-alive connection: reset() empties it
// and keeps its buffers, so a connection's replies stop allocating once its
// buffers have grown; shrinkBody() lets an idle connection give back a body
// buffer that one large reply grew.
//
// Not thread-safe: the handler that holds it writes to it until it calls
// Done, and the session reads it only after that.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "http/exchange.h"

namespace tarnwel::http {

class ReplyBuffer final : public ResponseWriter {
 public:
  Headers& headers() override { return fields_; }
  void writeHeader(int status) override;
  std::size_t write(std::string_view bytes) override;
  // Takes the buffer of `bytes` whole when no body byte was written yet.
  std::size_t writeSwapped(std::string& bytes) override;

  // Empties the reply for the next request, keeping the buffers.
  void reset();
  // The status sent, or 0 while none was.
  int status() const { return status_; }
  std::size_t bodySize() const { return body_.size(); }

  // Ends the head for a connection kept alive or not, an HTTP/1.0 client or
  // not, with date as its Date (see reply_head.h).
  void finishHead(bool keepAlive, bool http10, std::string_view date);
  // The head; whole only after finishHead().
  std::string_view head() const { return head_; }
  // The body bytes that go on the wire: none for a reply to HEAD or for a
  // status that allows no body.
  std::string_view wireBody(bool headRequest) const;

  // Frees the body buffer when it holds more than maxCapacity bytes.
  void shrinkBody(std::size_t maxCapacity);
  // Gives up the body buffer, bytes and all, when its capacity is at least
  // minCapacity, leaving the body empty and without a buffer; otherwise
  // returns an empty string and changes nothing. For a caller that frees a
  // large buffer elsewhere.
  [[nodiscard]] std::string takeBodyOf(std::size_t minCapacity);

 private:
  int status_ = 0;
  Headers fields_;
  std::string head_;
  std::string body_;
};

}  // namespace tarnwel::http
