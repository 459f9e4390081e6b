// Writes the POST /dispatch/rank body of bench/rank_body.h to standard
// output, for the load scripts: rank_body_gen [technicians] (default
// 200,000, about 46 MB).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/rank_body.h"

int main(int argc, char** argv) {
  const int technicians = argc > 1 ? std::atoi(argv[1]) : 200000;
  if (technicians < 0) {
    std::fprintf(stderr, "usage: rank_body_gen [technicians]\n");
    return 2;
  }
  const std::string body = tarnwel::bench::rankBody(technicians);
  return std::fwrite(body.data(), 1, body.size(), stdout) == body.size() ? 0 : 1;
}
