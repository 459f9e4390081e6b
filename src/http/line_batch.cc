/*
 * Gathers lines from all threads in one string behind a mutex; the scheduled flag records a flush
 * that a loop still owes, and writeLocked lowers it for whichever caller writes first, so the owed
 * flush may find the buffer empty.
 */
#include "http/line_batch.h"

#include <unistd.h>

#include <mutex>
#include <string>

#include "http/log.h"

namespace tarnwel::http {
namespace {

struct Pending {
  std::mutex lock;
  std::string bytes;
  bool scheduled = false;  // a loop has been asked to flush

  Pending() { bytes.reserve(kStdoutFlushBytes + 4096); }

  // REQUIRES: lock held.
  void writeLocked() {
    scheduled = false;
    if (bytes.empty()) return;
    writeAll(STDOUT_FILENO, bytes);
    bytes.clear();
  }
};

Pending& pending() {
  static Pending p;
  return p;
}

thread_local LineBatch* tlBatch = nullptr;

}  // namespace

void writeStdoutLine(std::string_view line) {
  Pending& p = pending();
  std::unique_lock<std::mutex> lock(p.lock);
  const bool wasEmpty = p.bytes.empty();
  p.bytes.append(line);
  if (p.bytes.size() >= kStdoutFlushBytes) return p.writeLocked();
  if (!wasEmpty || p.scheduled) return;
  if (tlBatch == nullptr) return p.writeLocked();
  p.scheduled = true;
  // The lock is released before the callback, since a callback that flushed at once would call
  // flushStdoutLines and lock the same mutex again.
  lock.unlock();
  tlBatch->scheduleFlush_();
}

void flushStdoutLines() {
  Pending& p = pending();
  std::lock_guard<std::mutex> lock(p.lock);
  p.writeLocked();
}

LineBatch::LineBatch(std::function<void()> scheduleFlush)
    : scheduleFlush_(std::move(scheduleFlush)) {
  tlBatch = this;
}

LineBatch::~LineBatch() {
  tlBatch = nullptr;
  flushStdoutLines();
}

}  // namespace tarnwel::http
