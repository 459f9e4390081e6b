#include "purchase/names.h"

#include "text/lower.h"

namespace tarnwel::purchase {

using text::asciiLower;
using text::isAscii;

std::string productKey(std::string_view name) { return text::lowerSimple(name); }

bool productNamesMatch(std::string_view a, std::string_view b) {
  // A non-ASCII capital may lower-case to a different byte length (the Kelvin
  // sign becomes "k"), so only an all-ASCII pair can be compared byte by byte.
  if (isAscii(a) && isAscii(b)) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
  }
  return text::lowerSimple(a) == text::lowerSimple(b);
}

}  // namespace tarnwel::purchase
