#include "http/request_log.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>

#include "http/completion.h"
#include "http/line_batch.h"
#include "http/log.h"
#include "http/recycling_allocator.h"
#include "http/status_recorder.h"

namespace tarnwel::http {
namespace {

using namespace std::string_view_literals;

// Clears colour and bold together, so coloured pieces follow one another and cannot be nested.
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

// The line is written through a pointer into space reserved for its longest
// form: each piece is one copy, with no capacity check per piece.
struct LineOut {
  char* p;
  bool colour;

  void put(std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    p += text.size();
  }
  void put(char c) { *p++ = c; }
  void open(std::string_view seq) {
    if (colour) put(seq);
  }
  void close() {
    if (colour) put(kReset);
  }
};

// The most bytes of a line besides the request's own texts: the stamp, the
// escape sequences, the literal pieces, the status (an int), the byte count
// and the longest duration text ("-2562047h47m16.854775808s"), with room
// to spare.
constexpr std::size_t kLineFrame = 256;
// The most bytes one byte of a client's text takes in the line ("\xHH").
constexpr std::size_t kEscapedByte = 4;

char* putUnsigned(char* p, std::uint64_t v) { return std::to_chars(p, p + 20, v).ptr; }

// Writes whole + "." + frac (frac has `digits` digits), dropping trailing
// zeros of the fraction and the point when none remain.
char* putFixed(char* p, std::uint64_t whole, std::uint64_t frac, int digits) {
  p = putUnsigned(p, whole);
  if (frac == 0) return p;
  char buf[9];
  for (int i = digits - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  int len = digits;
  while (len > 0 && buf[len - 1] == '0') --len;
  *p++ = '.';
  std::memcpy(p, buf, static_cast<std::size_t>(len));
  return p + len;
}

char* putText(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

// The duration text of d (appendDuration); at most 25 bytes.
char* putDuration(char* p, std::chrono::nanoseconds d) {
  std::int64_t v = d.count();
  if (v == 0) return putText(p, "0s");
  std::uint64_t u;
  if (v < 0) {
    *p++ = '-';
    u = static_cast<std::uint64_t>(-(v + 1)) + 1;
  } else {
    u = static_cast<std::uint64_t>(v);
  }
  constexpr std::uint64_t kMicro = 1000, kMilli = 1000 * kMicro, kSecond = 1000 * kMilli;
  constexpr std::uint64_t kMinute = 60 * kSecond, kHour = 60 * kMinute;
  if (u < kMicro) return putText(putUnsigned(p, u), "ns");
  if (u < kMilli) {
    return putText(putFixed(p, u / kMicro, u % kMicro, 3), "\xc2\xb5s");  // micro sign, U+00B5
  }
  if (u < kSecond) return putText(putFixed(p, u / kMilli, u % kMilli, 6), "ms");
  const std::uint64_t hours = u / kHour;
  const std::uint64_t minutes = u % kHour / kMinute;
  const std::uint64_t rest = u % kMinute;
  if (hours > 0) {
    p = putUnsigned(p, hours);
    *p++ = 'h';
  }
  if (hours > 0 || minutes > 0) {
    p = putUnsigned(p, minutes);
    *p++ = 'm';
  }
  p = putFixed(p, rest / kSecond, rest % kSecond, 9);
  *p++ = 's';
  return p;
}

// Each test relies on the ones before it. Status 0, when nothing was sent, shares the colour of
// 1xx, and 600 or more that of 5xx.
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
constexpr std::array<bool, 256> kKeptAsIs = [] {
  std::array<bool, 256> kept{};
  for (std::size_t c = 0; c < kept.size(); ++c) {
    kept[c] = c > ' ' && c < 0x7f && c != '"' && c != '\\';
  }
  return kept;
}();

// Writes text the client chose (method, host, target), each byte not kept
// as it is written as \xHH, so that no request can end the quoted part
// early, start a line of its own or send a terminal escape: every field
// after it stays the server's. A request the server took has none of these
// bytes in its method or Host; its target may. At most kEscapedByte bytes
// per byte of text.
void putClientText(LineOut& o, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (kKeptAsIs[c]) {
      *o.p++ = ch;
      continue;
    }
    o.p[0] = '\\';
    o.p[1] = 'x';
    o.p[2] = kHex[c >> 4];
    o.p[3] = kHex[c & 0xf];
    o.p += 4;
  }
}

// Shared by the handler and its running requests, so it lives until the last of them is gone.
// Requests on several threads read it at once, hence the const access from LogState.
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

  // Must stay declared before shared: members are initialised in declaration order, and shared is
  // bound by dereferencing this pointer.
  std::shared_ptr<const LoggerShared> sharedPtr;
  const LoggerShared& shared;
  StatusRecorder recorder;
  Request& request;
  Done done;
  // Set by requestLogger() after construction; finish() subtracts it.
  std::chrono::steady_clock::time_point start;
  std::atomic<bool> fired{false};

  void finish(std::exception_ptr e) {
    const auto elapsed = shared.steadyNow() - start;
    // One buffer per thread: a line is built and written before the next.
    thread_local std::string line;
    line.resize(kLineFrame +
                kEscapedByte *
                    (request.method.size() + request.host.size() + request.target.size()) +
                request.version.size() + request.peer.size());
    LineOut o{line.data(), shared.colour};
    o.p = putLocalStamp(o.p, shared.wallNow());
    o.open(kCyan);
    o.put('"');
    o.close();
    o.open(kMagentaBold);
    putClientText(o, request.method);
    o.put(' ');
    o.close();
    o.open(kCyan);
    o.put("http://"sv);
    putClientText(o, request.host);
    putClientText(o, request.target);
    o.put(' ');
    o.put(request.version);
    o.put("\" "sv);
    o.close();
    o.put("from "sv);
    o.put(request.peer);
    o.put(" - "sv);
    const int status = recorder.status();
    o.open(statusColour(status));
    char digits[16];
    auto res = std::to_chars(digits, digits + sizeof digits, status);
    for (auto n = res.ptr - digits; n < 3; ++n) o.put('0');
    o.put(std::string_view(digits, static_cast<std::size_t>(res.ptr - digits)));
    o.close();
    o.open(kBlueBold);
    o.put(' ');
    o.p = putUnsigned(o.p, recorder.bytes());
    o.put('B');
    o.close();
    o.put(" in "sv);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
    o.open(durationColour(ns));
    o.p = putDuration(o.p, ns);
    o.close();
    o.put('\n');
    line.resize(static_cast<std::size_t>(o.p - line.data()));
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
  char text[32];
  out.append(text, putDuration(text, d));
}

Layer requestLogger(RequestLogOptions options) {
  return [options = std::move(options)](Handler next) -> Handler {
    // The options are copied, not moved, since the layer may be applied to more than one handler.
    auto shared = std::make_shared<LoggerShared>(LoggerShared{options.colour, options.wallClock,
                                                              options.steadyClock, options.sink,
                                                              options.observer, std::move(next)});
    return [shared](ResponseWriter& w, Request& r, Done done) {
      // Made per request: recycled blocks keep the warm path allocation-free.
      auto state = std::allocate_shared<LogState>(RecyclingAllocator<LogState>(), shared, w, r,
                                                  std::move(done));
      // The clock starts before the observer is told, so time spent in started() counts towards
      // the elapsed time.
      state->start = shared->steadyNow();
      if (shared->observer) shared->observer->started(r);
      // Taken before state is moved from in the call below, where the order of evaluating the
      // arguments is not fixed.
      ResponseWriter& recorder = state->recorder;
      detail::runOnce(shared->next, recorder, r, std::move(state));
    };
  };
}

}  // namespace tarnwel::http
