// The POST /purchase/optimize body of the benchmarks and load scripts: every
// supplier quotes every product at a seeded price from 1 to 100, with
// freight from 50 to 550, so no supplier is cheapest for everything and
// splitting pays. With `hard`, every amount is scaled near the top of the
// double range (prices times 1e297, freight times 1e288). About 40 bytes per
// quote line.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace tarnwel::bench {

inline std::string purchaseBody(int lines, int suppliers, std::uint64_t seed, bool hard) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> price(100, 10000), freight(50, 550);
  std::string body = "{\"items_demanded\":[";
  for (int j = 0; j < lines; ++j) {
    if (j) body += ',';
    body += "{\"product_name\":\"Item " + std::to_string(j) +
            "\",\"qty\":" + std::to_string(1 + j % 4) + "}";
  }
  body += "],\"supplier_quotes\":[";
  for (int s = 0; s < suppliers; ++s) {
    if (s) body += ',';
    body += "{\"supplier_name\":\"Supplier " + std::to_string(s) +
            "\",\"freight\":" + std::to_string(freight(rng)) + (hard ? "e288" : "") +
            ",\"delivery_days\":" + std::to_string(1 + s % 15) + ",\"items\":[";
    for (int j = 0; j < lines; ++j) {
      if (j) body += ',';
      const int cents = price(rng);
      body += "{\"product_name\":\"item " + std::to_string(j) +
              "\",\"price\":" + std::to_string(cents / 100) + "." +
              std::to_string(cents % 100 / 10) + std::to_string(cents % 10) + (hard ? "e297" : "") +
              "}";
    }
    body += "]}";
  }
  body += "]}";
  return body;
}

}  // namespace tarnwel::bench
