// Standard-output lines, gathered and written together.
//
// Every request writes a line to standard output; one write() per line is a
// system call per request, as dear as reading the request. A thread that
// holds a LineBatch (an I/O thread, for the whole of its run loop) instead
// appends its lines to a buffer of its own, with no lock, and writes that
// buffer out:
//   - when its loop calls flushStdoutLines(): the first line into the empty
//     buffer calls scheduleFlush, for a loop that has to be asked; an I/O
//     thread's loop calls it whenever it has no ready work left, before it
//     waits, so a busy thread's lines of many turns of its loop go out
//     together (a write per turn would be a write every few requests);
//   - at once, when the buffer reaches kStdoutFlushBytes;
//   - when the LineBatch ends (its loop has stopped).
// A thread without a LineBatch (a worker that completed a request) writes
// its line at once.
//
// No lock is shared between threads: each buffer is written by its own
// thread with as few write() calls as keep every line whole. To a regular
// file or a terminal that is one write() per buffer, which the kernel never
// mixes with another thread's write. A pipe or socket keeps only writes of
// at most PIPE_BUF bytes in one piece when several writers share it, so
// there a buffer goes out in writes of whole lines of at most PIPE_BUF
// bytes each (a single longer line is written alone and stays whole unless
// the pipe fills up while it is being written). So lines are written whole
// and never interleaved; each thread's lines keep their order, and lines of
// different threads follow one another in the order their batches were
// written. A failed write is ignored. After warm-up nothing is allocated.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tarnwel::http {

inline constexpr std::size_t kStdoutFlushBytes = 32 * 1024;

// Hands line (whole lines, each ending in a line feed) to standard output.
void writeStdoutLine(std::string_view line);

// Writes what the calling thread's LineBatch holds; nothing without one.
void flushStdoutLines();

// Writes bytes (whole lines) to fd, split at line ends into writes that the
// kernel keeps whole: one write() unless fd is a pipe or socket and bytes is
// longer than PIPE_BUF. Retries on EINTR; gives up silently on other errors.
void writeWholeLines(int fd, std::string_view bytes);

// Makes the creating thread one whose lines may wait for its loop to flush
// them. At most one per thread; it belongs to that thread.
class LineBatch {
 public:
  // scheduleFlush() must arrange for flushStdoutLines() to be called on this
  // thread once the work already queued there has run.
  explicit LineBatch(std::function<void()> scheduleFlush);
  ~LineBatch();
  LineBatch(const LineBatch&) = delete;
  LineBatch& operator=(const LineBatch&) = delete;

 private:
  friend void writeStdoutLine(std::string_view line);
  friend void flushStdoutLines();
  void flush();

  std::function<void()> scheduleFlush_;
  std::string bytes_;
  bool scheduled_ = false;  // the loop has been asked to flush
};

}  // namespace tarnwel::http
