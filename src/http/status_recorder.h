// StatusRecorder: the reply wrapper that the request logger hands to every
// inner layer, so that the log line can show what was sent.
//
// Rules:
//  - the first status sent is recorded and passed on; every later status is
//    dropped without a word (the wrapped reply never sees it);
//  - write() sends status 200 first when no status was sent yet, then passes
//    the bytes on and counts the bytes that the wrapped reply accepted;
//    writeSwapped() does the same through the wrapped reply's writeSwapped;
//  - headers() are the wrapped reply's own.
// status() is 0 until a status has been sent.
//
// Not thread-safe: one request uses it at a time.
#pragma once

#include <cstddef>
#include <string_view>

#include "http/exchange.h"

namespace tarnwel::http {

class StatusRecorder final : public ResponseWriter {
 public:
  explicit StatusRecorder(ResponseWriter& inner) : inner_(inner) {}
  StatusRecorder(const StatusRecorder&) = delete;
  StatusRecorder& operator=(const StatusRecorder&) = delete;

  Headers& headers() override { return inner_.headers(); }
  void writeHeader(int status) override;
  std::size_t write(std::string_view bytes) override;
  std::size_t writeSwapped(std::string& bytes) override;

  int status() const { return status_; }
  bool statusSent() const { return sent_; }
  std::size_t bytes() const { return bytes_; }

 private:
  ResponseWriter& inner_;
  int status_ = 0;
  bool sent_ = false;
  std::size_t bytes_ = 0;
};

}  // namespace tarnwel::http
