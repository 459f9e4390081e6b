// Odoo datetime texts and GPS staleness.
//
// parseOdooDT(text) reads the datetime texts the Odoo back office sends:
//   YYYY-MM-DD HH:MM:SS            UTC, one space between date and time
//   YYYY-MM-DDTHH:MM:SSZ           RFC 3339 in UTC
//   YYYY-MM-DDTHH:MM:SS+hh:mm      RFC 3339 with an offset (or -hh:mm); the
//                                  instant is the written time minus it
// Leading and trailing Unicode white space (tab, line breaks, no-break space,
// the U+2000 spaces, ideographic space, ...) is removed first. The whole rest
// must match: exactly four year digits; two digits each for month, day,
// minutes and seconds; one or two for the hour; a fraction of a second may
// follow the seconds in either form, a point or a comma then one or more
// digits, of which only the first nine count. Month 01-12, a day that exists
// in that month and year, hour 0-23, minutes and seconds 00-59. T and Z are
// capitals. Any failure gives std::nullopt, with no reason: callers treat it
// as a missing value.
//
// An Instant is kept as whole seconds plus nanoseconds, because a 64-bit
// nanosecond count only spans the years 1678-2262 and any four-digit year is
// accepted.
//
// isGPSStale(writeDate, clock) is true when writeDate names an instant more
// than 300 seconds away from clock(), in either direction; exactly 300 s is
// fresh, and so is a text that does not parse (empty included). The clock is
// read only after the text parsed.
//
// All functions are thread-safe; only isGPSStale reads the clock it is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace tarnwel::dispatch {

// The wall clock, injectable so that tests can pin "now".
using Clock = std::function<std::chrono::system_clock::time_point()>;

struct Instant {
  std::chrono::sys_seconds Seconds;  // since 1970-01-01 00:00:00 UTC
  std::int32_t Nanos = 0;            // 0 <= Nanos < 1e9
};

[[nodiscard]] std::optional<Instant> parseOdooDT(std::string_view text);

// The instant of a clock reading.
Instant instantOf(std::chrono::system_clock::time_point t);

// to - from in seconds: whole seconds plus nanoseconds / 1e9, negative when
// `to` is earlier.
double secondsBetween(const Instant& from, const Instant& to);

inline constexpr double kGPSStaleSeconds = 300;

bool isGPSStale(std::string_view writeDate, const Clock& clock);

// s without leading and trailing Unicode White_Space code points.
std::string_view trimUnicodeSpace(std::string_view s);

}  // namespace tarnwel::dispatch
