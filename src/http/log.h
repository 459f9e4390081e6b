// The standard logger and the two output facts shared by every log writer of
// the process.
//
// logLine(msg) writes the local date and time as "YYYY/MM/DD HH:MM:SS ", then
// msg, then a line feed, to standard error in one write, so lines from
// concurrent threads never interleave. A failed write is ignored.
//
// colourOn() tells whether standard output was a character device (such as a
// terminal) when the process started; it is tested once, before main runs, and
// holds for the life of the process. The request log and the failure reports
// colour their output only when it is true.
//
// Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwel::http {

void logLine(std::string_view msg);

bool colourOn();

// Appends "YYYY/MM/DD HH:MM:SS " for t in the local time zone. The text is
// cached per thread for the current second, since every log line needs it.
void appendLocalStamp(std::string& out, std::chrono::system_clock::time_point t);
// The same, written at out (kLocalStampBytes bytes); returns the end.
inline constexpr std::size_t kLocalStampBytes = 20;
char* putLocalStamp(char* out, std::chrono::system_clock::time_point t);

// Writes all of bytes to fd with as few write() calls as the kernel allows
// (one, for a line to a file, pipe or terminal); retries on EINTR, gives up
// silently on any other error.
void writeAll(int fd, std::string_view bytes);

}  // namespace tarnwel::http
