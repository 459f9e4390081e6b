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
#include <string>

#include "bench/purchase_body.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: purchase_body_gen LINES SUPPLIERS [SEED]\n");
    return 2;
  }
  const std::string body = tarnwel::bench::purchaseBody(
      std::atoi(argv[1]), std::atoi(argv[2]), argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1,
      argc > 4 && std::string(argv[4]) == "hard");
  return std::fwrite(body.data(), 1, body.size(), stdout) == body.size() ? 0 : 1;
}
