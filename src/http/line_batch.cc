#include "http/line_batch.h"

#include <unistd.h>

#include <mutex>

#include "http/log.h"

namespace tarnwel::http {
namespace {

std::mutex& stdoutLock() {
  static std::mutex m;
  return m;
}

void writeNow(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(stdoutLock());
  writeAll(STDOUT_FILENO, bytes);
}

thread_local LineBatch* tlBatch = nullptr;

}  // namespace

void writeStdoutLine(std::string_view line) {
  if (tlBatch != nullptr) return tlBatch->add(line);
  writeNow(line);
}

LineBatch::LineBatch(std::function<void(LineBatch&)> scheduleFlush)
    : scheduleFlush_(std::move(scheduleFlush)) {
  pending_.reserve(kFlushBytes + 1024);
  tlBatch = this;
}

LineBatch::~LineBatch() {
  tlBatch = nullptr;
  flush();
}

void LineBatch::add(std::string_view line) {
  pending_.append(line);
  if (pending_.size() >= kFlushBytes) return flush();
  if (scheduled_) return;
  scheduled_ = true;
  scheduleFlush_(*this);
}

void LineBatch::flush() {
  scheduled_ = false;
  if (pending_.empty()) return;
  writeNow(pending_);
  pending_.clear();
}

}  // namespace tarnwel::http
