// Writes a POST /purchase/optimize body to standard output, for the load
// scripts: purchase_body_gen LINES SUPPLIERS [SEED] [hard]. Every supplier
// quotes every product at a seeded price from 1 to 100, with freight from 50
// to 550, so no supplier is cheapest for everything and splitting pays.
// With "hard", every amount is scaled near the top of the double range
// (prices times 1e297, freight times 1e288): sums could overflow, no bound
// is sound, and the search weighs choices one by one until its budget ends,
// whatever the size.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: purchase_body_gen LINES SUPPLIERS [SEED]\n");
    return 2;
  }
  const int lines = std::atoi(argv[1]);
  const int suppliers = std::atoi(argv[2]);
  std::mt19937_64 rng(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
  const bool hard = argc > 4 && std::string(argv[4]) == "hard";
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
  return std::fwrite(body.data(), 1, body.size(), stdout) == body.size() ? 0 : 1;
}
