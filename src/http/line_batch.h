// Standard-output lines, gathered and written together.
//
// Every request writes a line to standard output; one write() per line is a
// system call per request, as dear as reading the request. Lines are instead
// appended, under one process-wide lock and so in the order they are given,
// to one buffer shared by the process, which is written in one write():
//   - when a loop asked to flush it runs that flush. The first line into an
//     empty buffer, given on a thread that holds a LineBatch (an I/O thread,
//     for the whole of its run loop), asks that thread's loop, through its
//     scheduleFlush, to call flushStdoutLines() after the work already
//     queued there: the lines of a turn of the loop go out together;
//   - at once, when the first line into an empty buffer is given on a thread
//     without a LineBatch (a worker that completed a request);
//   - at once, when the buffer reaches kFlushBytes;
//   - when a LineBatch ends (its loop has stopped).
//
// So lines are written whole, never interleaved, in the order they were
// given; a failed write is ignored. After warm-up nothing is allocated.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace tarnwel::http {

inline constexpr std::size_t kStdoutFlushBytes = 32 * 1024;

// Hands line (whole lines, each ending in a line feed) to standard output.
void writeStdoutLine(std::string_view line);

// Writes what the buffer holds, in one write().
void flushStdoutLines();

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
  std::function<void()> scheduleFlush_;
};

}  // namespace tarnwel::http
