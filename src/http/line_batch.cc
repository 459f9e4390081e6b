#include "http/line_batch.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "http/log.h"

namespace tarnwel::http {
namespace {

thread_local LineBatch* tlBatch = nullptr;

// Whether fd is a pipe or a socket: writes to it stay whole only up to
// PIPE_BUF bytes. Asked on every batch, not cached: standard output can be
// redirected while the process runs (tests do), and fstat is cheap next to
// the write it guards.
bool splitsLongWrites(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

}  // namespace

void writeWholeLines(int fd, std::string_view bytes) {
  if (bytes.size() <= PIPE_BUF || !splitsLongWrites(fd)) return writeAll(fd, bytes);
  while (!bytes.empty()) {
    // The longest run of whole lines within PIPE_BUF bytes, or one line.
    std::size_t cut = bytes.size();
    if (cut > PIPE_BUF) {
      cut = bytes.rfind('\n', PIPE_BUF - 1);
      cut = cut == std::string_view::npos ? bytes.find('\n') : cut;
      cut = cut == std::string_view::npos ? bytes.size() : cut + 1;
    }
    writeAll(fd, bytes.substr(0, cut));
    bytes.remove_prefix(cut);
  }
}

void writeStdoutLine(std::string_view line) {
  LineBatch* batch = tlBatch;
  if (batch == nullptr) return writeWholeLines(STDOUT_FILENO, line);
  const bool wasEmpty = batch->bytes_.empty();
  batch->bytes_.append(line);
  if (batch->bytes_.size() >= kStdoutFlushBytes) return batch->flush();
  if (!wasEmpty || batch->scheduled_) return;
  batch->scheduled_ = true;
  batch->scheduleFlush_();
}

void flushStdoutLines() {
  if (tlBatch != nullptr) tlBatch->flush();
}

void LineBatch::flush() {
  scheduled_ = false;
  if (bytes_.empty()) return;
  writeWholeLines(STDOUT_FILENO, bytes_);
  bytes_.clear();
}

LineBatch::LineBatch(std::function<void()> scheduleFlush)
    : scheduleFlush_(std::move(scheduleFlush)) {
  bytes_.reserve(kStdoutFlushBytes + 4096);
  tlBatch = this;
}

LineBatch::~LineBatch() {
  tlBatch = nullptr;
  flush();
}

}  // namespace tarnwel::http
