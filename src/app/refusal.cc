/*
 * Turns an unreadable body into an error reply, a count and, at intervals, a log line. refuseBody
 * escapes the reason once for both header and log, then bumps the tally that refusalCount reads.
 * Tally and sampler are shared by all threads, one through atomics, the other under a mutex.
 */
#include "app/refusal.h"

#include <array>
#include <atomic>

#include "app/reply.h"
#include "http/log.h"

namespace tarnwel::app {
namespace {

// OutOfRange must keep the highest value of the enum, or a kind above it would index past the
// tally.
constexpr std::size_t kKinds = static_cast<std::size_t>(json::ReadError::OutOfRange) + 1;

std::array<std::atomic<std::uint64_t>, kKinds>& counts() {
  static std::array<std::atomic<std::uint64_t>, kKinds> tally{};
  return tally;
}

void appendEscaped(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (b == '\\') {
    out.append("\\\\");
  } else if (b >= 0x20 && b < 0x7F) {
    out.push_back(static_cast<char>(b));
  } else {
    out.append("\\x");
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
}

}  // namespace

std::string refusalHeaderValue(std::string_view why) {
  constexpr std::string_view kCut = "...";
  std::string out;
  for (char ch : why) appendEscaped(out, static_cast<unsigned char>(ch));
  if (out.size() <= kRefusalHeaderBytes) return out;
  // Too long: escape again up to the last whole escape that leaves room for
  // the cut mark.
  out.clear();
  std::string unit;
  for (char ch : why) {
    unit.clear();
    appendEscaped(unit, static_cast<unsigned char>(ch));
    // Kept text stops at 197 bytes, leaving 3 for the mark: with 195 bytes held, a four-byte
    // escape would make 199, so the result is 198 long.
    if (out.size() + unit.size() > kRefusalHeaderBytes - kCut.size()) break;
    out.append(unit);
  }
  out.append(kCut);
  return out;
}

std::uint64_t refusalCount(json::ReadError kind) {
  return counts()[static_cast<std::size_t>(kind)].load(std::memory_order_relaxed);
}

std::optional<std::string> RefusalSampler::offer(std::chrono::steady_clock::time_point now,
                                                 std::string_view what) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A skipped refusal leaves last_ alone, so a steady stream still gets its line. At a 10 s
  // interval, after a line at 0, refusals at 3 and 9 are counted and one at 10 is written with "2
  // more".
  if (last_ && now - *last_ < interval_) {
    ++skipped_;
    return std::nullopt;
  }
  std::string line = "body refused: ";
  line.append(what);
  if (skipped_ != 0) {
    line.append(" (and ").append(std::to_string(skipped_)).append(" more since the last line)");
  }
  last_ = now;
  skipped_ = 0;
  return line;
}

void refuseBody(http::ResponseWriter& w, const http::Request& r, json::ReadError kind,
                std::string_view why) {
  const std::string value = refusalHeaderValue(why);
  w.headers().set("X-Refusal-Reason", value);
  writeErr(w);
  counts()[static_cast<std::size_t>(kind)].fetch_add(1, std::memory_order_relaxed);
  static RefusalSampler sampler(kRefusalSampleInterval);
  // Method and path come from the client too, so they are escaped to keep a line break out of the
  // log; value already is, and a second pass would double its backslashes.
  std::string what = refusalHeaderValue(r.method);
  what.push_back(' ');
  what.append(refusalHeaderValue(r.path)).append(": ").append(value);
  if (auto line = sampler.offer(std::chrono::steady_clock::now(), what)) http::logLine(*line);
}

}  // namespace tarnwel::app
