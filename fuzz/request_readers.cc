// Every request record's reader, and the writer round trip: the first byte
// picks the record, the rest is the body. A refused body gets a short,
// non-empty reason, and asking for it never changes the outcome. Whatever the reader accepts must
// be written (a read record never holds a NaN or an infinity), and reading that text back and
// writing it again must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dispatch/dispatch_codec.h"
#include "geo/geo_codec.h"
#include "json/reader.h"
#include "json/writer.h"
#include "purchase/purchase_codec.h"

namespace {

using namespace tarnwel;

[[noreturn]] void fail(const char* what, std::string_view body, std::string_view once,
                       std::string_view twice) {
  std::fprintf(stderr, "%s\nbody:  %.*s\nonce:  %.*s\ntwice: %.*s\n", what,
               static_cast<int>(body.size()), body.data(), static_cast<int>(once.size()),
               once.data(), static_cast<int>(twice.size()), twice.data());
  std::abort();
}

// The longest refusal reason a request record can give: a path of a few
// members and indices (names cut to 40 bytes) and a reason quoting at most
// 40 bytes of the value.
constexpr std::size_t kLongestReason = 400;

template <class R>
void readAndRoundTrip(std::string_view body) {
  R first;
  std::string why;
  const json::ReadError error = json::readBody(body, first, &why);
  R again;
  if (json::readBody(body, again) != error) fail("asking why changes the outcome", body, why, "");
  if (error != json::ReadError::None) {
    if (why.empty() || why.size() > kLongestReason)
      fail("a refusal without a short reason", body, why, "");
    return;
  }
  if (!why.empty()) fail("an accepted body gives a reason", body, why, "");
  std::string once;
  if (!json::encode(once, first)) fail("an accepted body does not write", body, once, "");
  R second;
  if (json::readBody(once, second) != json::ReadError::None) {
    fail("the written text does not read", body, once, "");
  }
  std::string twice;
  if (!json::encode(twice, second) || twice != once) {
    fail("read, written and read again, it writes differently", body, once, twice);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      readAndRoundTrip<geo::GeoDistanceReq>(body);
      break;
    case 1:
      readAndRoundTrip<geo::GeoInsideReq>(body);
      break;
    case 2:
      readAndRoundTrip<dispatch::DispatchScoreReq>(body);
      break;
    case 3:
      readAndRoundTrip<dispatch::DispatchRankReq>(body);
      break;
    default:
      readAndRoundTrip<purchase::PurchaseOptimizeReq>(body);
  }
  return 0;
}
