/*
 * Collects a reply in two strings, head and body, and builds the head in two steps. The status and
 * fields are written once the status is fixed; the framing waits for finishHead(), when the body
 * length is final. A zero status_ means nothing was sent.
 */
#include "http/reply_buffer.h"

#include "http/reply_head.h"

namespace tarnwel::http {

void ReplyBuffer::writeHeader(int status) {
  if (status_ != 0) return;
  if (status < 100 || status > 999) status = 500;
  status_ = status;
  head_.clear();
  appendStatusAndFields(head_, status, fields_);
}

std::size_t ReplyBuffer::write(std::string_view bytes) {
  if (status_ == 0) writeHeader(200);
  body_.append(bytes);
  return bytes.size();
}

std::size_t ReplyBuffer::writeSwapped(std::string& bytes) {
  if (!body_.empty()) return write(bytes);
  if (status_ == 0) writeHeader(200);
  body_.swap(bytes);
  return body_.size();
}

void ReplyBuffer::reset() {
  status_ = 0;
  fields_.clear();
  head_.clear();
  body_.clear();
}

// Call once per reply: a second call would append the framing again.
void ReplyBuffer::finishHead(bool keepAlive, bool http10, std::string_view date) {
  if (status_ == 0) writeHeader(200);
  appendFraming(
      head_, status_,
      {.bodyLength = body_.size(), .keepAlive = keepAlive, .http10 = http10, .date = date});
}

std::string_view ReplyBuffer::wireBody(bool headRequest) const {
  if (headRequest || !bodyAllowed(status_)) return {};
  return body_;
}

// Swapping with a temporary releases the memory, which clear() would keep.
void ReplyBuffer::shrinkBody(std::size_t maxCapacity) {
  if (body_.capacity() > maxCapacity) std::string().swap(body_);
}

std::string ReplyBuffer::takeBodyOf(std::size_t minCapacity) {
  std::string taken;
  if (body_.capacity() >= minCapacity) taken.swap(body_);
  return taken;
}

}  // namespace tarnwel::http
