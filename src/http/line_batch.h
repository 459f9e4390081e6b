// Standard-output lines that an I/O thread gathers and writes together.
//
// Every request writes a line to standard output; one write() per line is a
// system call per request, as dear as reading the request. While a thread
// holds a LineBatch (an I/O thread, for the whole of its run loop), the lines
// it gives to writeStdoutLine() are kept in the batch and written with one
// write() once the handlers that were ready together have run: the first
// line of an empty batch asks the thread's loop, through scheduleFlush, to
// call flush() after the work already queued. A batch that reaches
// kFlushBytes is written at once, and what is left when the batch ends (the
// loop has stopped) is written then. On a thread without a batch (a worker
// that completes a request) a line is written at once.
//
// Lines are written whole under one process-wide lock, so lines of different
// threads never interleave; a thread's lines keep their order. Lines of
// different threads may reach the output in another order than their
// requests completed, by at most one turn of a loop. A failed write is
// ignored. After warm-up, batching allocates nothing.
//
// A LineBatch belongs to the thread that created it; at most one per thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tarnwel::http {

// Writes line (whole lines, each ending in a line feed) to standard output:
// into the calling thread's batch when it holds one, at once otherwise.
void writeStdoutLine(std::string_view line);

class LineBatch {
 public:
  static constexpr std::size_t kFlushBytes = 32 * 1024;

  // scheduleFlush(batch) must arrange for batch.flush() to be called on this
  // thread once the work already queued there has run.
  explicit LineBatch(std::function<void(LineBatch&)> scheduleFlush);
  ~LineBatch();
  LineBatch(const LineBatch&) = delete;
  LineBatch& operator=(const LineBatch&) = delete;

  // Writes what the batch holds, in one write().
  void flush();

 private:
  friend void writeStdoutLine(std::string_view line);
  void add(std::string_view line);

  std::function<void(LineBatch&)> scheduleFlush_;
  std::string pending_;
  bool scheduled_ = false;
};

}  // namespace tarnwel::http
