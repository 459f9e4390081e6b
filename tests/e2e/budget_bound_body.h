// A purchase request that keeps the basket search busy until its 10-second
// budget: amounts near the top of the double range leave no sound bound, so
// 40 lines quoted by 3 suppliers each are enumerated (3^40 choices).
#pragma once

#include <string>

namespace tarnwel::testing {

inline std::string budgetBoundPurchaseBody() {
  std::string body = "{\"items_demanded\":[";
  for (int j = 0; j < 40; ++j) {
    if (j) body += ',';
    body += "{\"product_name\":\"p";
    body += std::to_string(j);
    body += "\",\"qty\":1}";
  }
  body += "],\"supplier_quotes\":[";
  for (int s = 0; s < 3; ++s) {
    if (s) body += ',';
    body += "{\"supplier_name\":\"S";
    body += std::to_string(s);
    body += "\",\"freight\":1e290,\"items\":[";
    for (int j = 0; j < 40; ++j) {
      if (j) body += ',';
      body += "{\"product_name\":\"p";
      body += std::to_string(j);
      body += "\",\"price\":";
      body += std::to_string(1 + (j * 7 + s * 3) % 5);
      body += "e299}";
    }
    body += "]}";
  }
  body += "]}";
  return body;
}

}  // namespace tarnwel::testing
