// The Odoo timestamp parser on any text. Besides the sanitizers' findings:
// an accepted text names a valid instant (0 <= Nanos < 1e9), and the
// staleness check agrees with the parser (a text that does not parse is
// never stale).
#include "dispatch/odoo_time.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwel::dispatch;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<Instant> t = parseOdooDT(text);
  if (t && (t->Nanos < 0 || t->Nanos >= 1'000'000'000)) {
    std::fprintf(stderr, "nanoseconds out of range: %d\n", t->Nanos);
    std::abort();
  }
  const Clock now = [] { return std::chrono::sys_days{std::chrono::year{2026} / 12 / 15}; };
  if (isGPSStale(text, now) && !t) {
    std::fputs("a text that does not parse is stale\n", stderr);
    std::abort();
  }
  return 0;
}
