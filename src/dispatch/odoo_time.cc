#include "dispatch/odoo_time.h"

#include <cmath>

namespace tarnwel::dispatch {
namespace {

// The UTF-8 encodings of the White_Space code points beyond ASCII. Matched as
// byte strings: every one starts with a lead byte, so a match at either end
// of the text is always a whole code point.
constexpr std::string_view kWideSpaces[] = {
    "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
    "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
};

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the white space at the front (back) of s, 0 when there is none.
// An ASCII byte at that end is either space or not; only a byte of a longer
// sequence needs the table (the usual date has none).
std::size_t spaceAtFront(std::string_view s) {
  if (s.empty()) return 0;
  if (isAsciiSpace(s.front())) return 1;
  if (static_cast<unsigned char>(s.front()) < 0x80) return 0;
  for (std::string_view w : kWideSpaces) {
    if (s.starts_with(w)) return w.size();
  }
  return 0;
}

std::size_t spaceAtBack(std::string_view s) {
  if (s.empty()) return 0;
  if (isAsciiSpace(s.back())) return 1;
  if (static_cast<unsigned char>(s.back()) < 0x80) return 0;
  for (std::string_view w : kWideSpaces) {
    if (s.ends_with(w)) return w.size();
  }
  return 0;
}

// A cursor over the trimmed text; every reader consumes only on success.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  bool atEnd() const { return pos_ == s_.size(); }

  bool literal(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // Exactly n digits.
  bool digits(std::size_t n, int& out) {
    if (s_.size() - pos_ < n) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!isDigit(s_[pos_ + i])) return false;
      v = v * 10 + (s_[pos_ + i] - '0');
    }
    pos_ += n;
    out = v;
    return true;
  }

  // One digit, or two when a second follows.
  bool oneOrTwoDigits(int& out) {
    if (!digits(1, out)) return false;
    int second = 0;
    if (digits(1, second)) out = out * 10 + second;
    return true;
  }

  // An optional fraction: '.' or ',' and at least one digit; digits past the
  // ninth are read and dropped. A separator without a digit is left alone.
  void fraction(std::int32_t& nanos) {
    if (s_.size() - pos_ < 2 || (s_[pos_] != '.' && s_[pos_] != ',') || !isDigit(s_[pos_ + 1])) {
      return;
    }
    ++pos_;
    std::int32_t v = 0;
    int n = 0;
    for (; pos_ < s_.size() && isDigit(s_[pos_]); ++pos_, ++n) {
      if (n < 9) v = v * 10 + (s_[pos_] - '0');
    }
    for (; n < 9; ++n) v *= 10;
    nanos = v;
  }

 private:
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string_view trimUnicodeSpace(std::string_view s) {
  for (std::size_t n; (n = spaceAtFront(s)) != 0;) s.remove_prefix(n);
  for (std::size_t n; (n = spaceAtBack(s)) != 0;) s.remove_suffix(n);
  return s;
}

std::optional<Instant> parseOdooDT(std::string_view text) {
  text = trimUnicodeSpace(text);
  if (text.empty()) return std::nullopt;

  Scanner in(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int32_t nanos = 0;
  if (!in.digits(4, year) || !in.literal('-') || !in.digits(2, month) || !in.literal('-') ||
      !in.digits(2, day)) {
    return std::nullopt;
  }
  // The separator decides the form: a space is the Odoo form (UTC, nothing
  // after the time), a T is RFC 3339 (a zone must follow).
  bool rfc3339 = false;
  if (in.literal('T')) {
    rfc3339 = true;
  } else if (!in.literal(' ')) {
    return std::nullopt;
  }
  if (!in.oneOrTwoDigits(hour) || !in.literal(':') || !in.digits(2, minute) || !in.literal(':') ||
      !in.digits(2, second)) {
    return std::nullopt;
  }
  in.fraction(nanos);

  int offsetMinutes = 0;
  if (rfc3339 && !in.literal('Z')) {
    int sign = 0;
    if (in.literal('+')) {
      sign = 1;
    } else if (in.literal('-')) {
      sign = -1;
    } else {
      return std::nullopt;
    }
    int oh = 0, om = 0;
    if (!in.digits(2, oh) || !in.literal(':') || !in.digits(2, om)) return std::nullopt;
    offsetMinutes = sign * (oh * 60 + om);
  }
  if (!in.atEnd()) return std::nullopt;

  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year},
                            std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;

  const sys_seconds at =
      sys_days{date} + hours{hour} + minutes{minute} + seconds{second} - minutes{offsetMinutes};
  return Instant{at, nanos};
}

Instant instantOf(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto whole = floor<seconds>(t);
  return Instant{sys_seconds{whole.time_since_epoch()},
                 static_cast<std::int32_t>(duration_cast<nanoseconds>(t - whole).count())};
}

double secondsBetween(const Instant& from, const Instant& to) {
  std::int64_t s = (to.Seconds - from.Seconds).count();
  std::int64_t ns = std::int64_t{to.Nanos} - from.Nanos;  // within (-1e9, 1e9)
  // Give both parts the same sign, so that s + ns / 1e9 adds magnitudes.
  if (s > 0 && ns < 0) {
    --s;
    ns += 1'000'000'000;
  } else if (s < 0 && ns > 0) {
    ++s;
    ns -= 1'000'000'000;
  }
  return static_cast<double>(s) + static_cast<double>(ns) / 1e9;
}

bool isGPSStale(std::string_view writeDate, const Clock& clock) {
  const std::optional<Instant> written = parseOdooDT(writeDate);
  if (!written) return false;
  return std::fabs(secondsBetween(instantOf(clock()), *written)) > kGPSStaleSeconds;
}

}  // namespace tarnwel::dispatch
