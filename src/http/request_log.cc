#include "http/request_log.h"

#include <atomic>
#include <charconv>
#include <cstdint>
#include <memory>

#include "http/completion.h"
#include "http/line_batch.h"
#include "http/log.h"
#include "http/recycling_allocator.h"
#include "http/status_recorder.h"

namespace tarnwel::http {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kMagentaBold = "\x1b[35;1m";
constexpr std::string_view kBlueBold = "\x1b[34;1m";
constexpr std::string_view kGreenBold = "\x1b[32;1m";
constexpr std::string_view kCyanBold = "\x1b[36;1m";
constexpr std::string_view kYellowBold = "\x1b[33;1m";
constexpr std::string_view kRedBold = "\x1b[31;1m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kRed = "\x1b[31m";

void appendUnsigned(std::string& out, std::uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// Appends whole + "." + frac (frac has `digits` digits), dropping trailing
// zeros of the fraction and the point when none remain.
void appendFixed(std::string& out, std::uint64_t whole, std::uint64_t frac, int digits) {
  appendUnsigned(out, whole);
  if (frac == 0) return;
  char buf[9];
  for (int i = digits - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  int len = digits;
  while (len > 0 && buf[len - 1] == '0') --len;
  out.push_back('.');
  out.append(buf, static_cast<std::size_t>(len));
}

std::string_view statusColour(int status) {
  if (status < 200) return kBlueBold;
  if (status < 300) return kGreenBold;
  if (status < 400) return kCyanBold;
  if (status < 500) return kYellowBold;
  return kRedBold;
}

std::string_view durationColour(std::chrono::nanoseconds d) {
  using namespace std::chrono_literals;
  if (d < 500ms) return kGreen;
  if (d < 5s) return kYellow;
  return kRed;
}

// Whether a client's byte goes into the line as it is: visible ASCII, but
// not the quotation mark that ends the line's quoted part nor the backslash
// that starts an escape.
bool keptAsIs(char c) { return c > ' ' && c < '\x7f' && c != '"' && c != '\\'; }

// Appends text the client chose (method, host, target), each byte not kept
// as it is written as \xHH, so that no request can end the quoted part
// early, start a line of its own or send a terminal escape: every field
// after it stays the server's. A request the server took has none of these
// bytes in its method or Host; its target may.
void appendClientText(std::string& out, std::string_view text) {
  std::size_t clean = 0;
  while (clean < text.size() && keptAsIs(text[clean])) ++clean;
  out.append(text.substr(0, clean));
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = clean; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (keptAsIs(text[i])) {
      out.push_back(text[i]);
      continue;
    }
    out.append("\\x"sv);
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xf]);
  }
}

struct Piece {
  std::string& out;
  bool colour;
  void open(std::string_view seq) {
    if (colour) out.append(seq);
  }
  void close() {
    if (colour) out.append(kReset);
  }
};

struct LoggerShared {
  bool colour;
  std::function<std::chrono::system_clock::time_point()> wallClock;
  std::function<std::chrono::steady_clock::time_point()> steadyClock;
  std::function<void(std::string_view)> sink;
  RequestObserver* observer;
  Handler next;

  std::chrono::steady_clock::time_point steadyNow() const {
    return steadyClock ? steadyClock() : std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point wallNow() const {
    return wallClock ? wallClock() : std::chrono::system_clock::now();
  }
};

struct LogState {
  LogState(std::shared_ptr<const LoggerShared> sh, ResponseWriter& w, Request& r, Done d)
      : sharedPtr(std::move(sh)), shared(*sharedPtr), recorder(w), request(r), done(std::move(d)) {}

  std::shared_ptr<const LoggerShared> sharedPtr;
  const LoggerShared& shared;
  StatusRecorder recorder;
  Request& request;
  Done done;
  std::chrono::steady_clock::time_point start;
  std::atomic<bool> fired{false};

  void finish(std::exception_ptr e) {
    const auto elapsed = shared.steadyNow() - start;
    // One buffer per thread: a line is built and written before the next.
    thread_local std::string line;
    line.clear();
    Piece p{line, shared.colour};
    appendLocalStamp(line, shared.wallNow());
    p.open(kCyan);
    line.push_back('"');
    p.close();
    p.open(kMagentaBold);
    appendClientText(line, request.method);
    line.push_back(' ');
    p.close();
    p.open(kCyan);
    line.append("http://"sv);
    appendClientText(line, request.host);
    appendClientText(line, request.target);
    line.push_back(' ');
    line.append(request.version);
    line.append("\" "sv);
    p.close();
    line.append("from "sv);
    line.append(request.peer);
    line.append(" - "sv);
    const int status = recorder.status();
    p.open(statusColour(status));
    char digits[16];
    auto res = std::to_chars(digits, digits + sizeof digits, status);
    for (auto n = res.ptr - digits; n < 3; ++n) line.push_back('0');
    line.append(digits, res.ptr);
    p.close();
    p.open(kBlueBold);
    line.push_back(' ');
    appendUnsigned(line, recorder.bytes());
    line.push_back('B');
    p.close();
    line.append(" in "sv);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
    p.open(durationColour(ns));
    appendDuration(line, ns);
    p.close();
    line.push_back('\n');
    if (shared.sink) {
      shared.sink(line);
    } else {
      writeStdoutLine(line);
    }
    if (line.capacity() > 64 * 1024) std::string().swap(line);
    if (shared.observer) shared.observer->finished(request, status, recorder.bytes(), ns);
    Done outer = std::move(done);
    outer(std::move(e));
  }
};

}  // namespace

RequestLogOptions::RequestLogOptions() : colour(colourOn()) {}

void appendDuration(std::string& out, std::chrono::nanoseconds d) {
  std::int64_t v = d.count();
  if (v == 0) {
    out.append("0s");
    return;
  }
  std::uint64_t u;
  if (v < 0) {
    out.push_back('-');
    u = static_cast<std::uint64_t>(-(v + 1)) + 1;
  } else {
    u = static_cast<std::uint64_t>(v);
  }
  constexpr std::uint64_t kMicro = 1000, kMilli = 1000 * kMicro, kSecond = 1000 * kMilli;
  constexpr std::uint64_t kMinute = 60 * kSecond, kHour = 60 * kMinute;
  if (u < kMicro) {
    appendUnsigned(out, u);
    out.append("ns");
  } else if (u < kMilli) {
    appendFixed(out, u / kMicro, u % kMicro, 3);
    out.append("\xc2\xb5s");  // micro sign, U+00B5
  } else if (u < kSecond) {
    appendFixed(out, u / kMilli, u % kMilli, 6);
    out.append("ms");
  } else {
    const std::uint64_t hours = u / kHour;
    const std::uint64_t minutes = u % kHour / kMinute;
    const std::uint64_t rest = u % kMinute;
    if (hours > 0) {
      appendUnsigned(out, hours);
      out.push_back('h');
    }
    if (hours > 0 || minutes > 0) {
      appendUnsigned(out, minutes);
      out.push_back('m');
    }
    appendFixed(out, rest / kSecond, rest % kSecond, 9);
    out.push_back('s');
  }
}

Layer requestLogger(RequestLogOptions options) {
  return [options = std::move(options)](Handler next) -> Handler {
    auto shared = std::make_shared<LoggerShared>(LoggerShared{options.colour, options.wallClock,
                                                              options.steadyClock, options.sink,
                                                              options.observer, std::move(next)});
    return [shared](ResponseWriter& w, Request& r, Done done) {
      // Made per request: recycled blocks keep the warm path allocation-free.
      auto state = std::allocate_shared<LogState>(RecyclingAllocator<LogState>(), shared, w, r,
                                                  std::move(done));
      state->start = shared->steadyNow();
      if (shared->observer) shared->observer->started(r);
      ResponseWriter& recorder = state->recorder;
      detail::runOnce(shared->next, recorder, r, std::move(state));
    };
  };
}

}  // namespace tarnwel::http
