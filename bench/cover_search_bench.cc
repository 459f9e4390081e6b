// The cover search alone on facility-location instances in OR-Library
// format (bench/data/ufllib): for each instance, the climb through cover
// sizes that the proof by covers runs, without its time-bound look at the
// start-up split's own size, so that every run meets the same nodes.
//
//   cover_search_bench [--most-limit K] INSTANCE.txt...
//
// The request is read as the service reads it (qty 1, price = assignment
// cost, freight = opening cost), its dominated quotes dropped as the search
// drops them. Limits 1, 2, ... are each searched to the end; the climb stops
// at the first limit that meets a cover (having met every cover of that
// size) or after limit K. One tab-separated row per limit:
//   instance limit nodes covers seconds
// The node counts depend on the search alone, so they compare two builds
// exactly; the seconds are wall time of this process (callgrind counts
// instructions where the machine is noisy). Self-timed, not a Google
// Benchmark.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "purchase/basket_solver.h"
#include "purchase/internal/candidate_table.h"
#include "purchase/internal/cover_search.h"
#include "purchase/internal/deadline.h"
#include "purchase/internal/dominated_quotes.h"
#include "purchase/internal/incumbent.h"
#include "purchase/internal/search_shared.h"
#include "support/dense_basket.h"
#include "support/orlib_instance.h"

namespace {

using namespace tarnwel::purchase;
using Clock = std::chrono::steady_clock;

// Nodes per call of run(): it also returns after each cover.
constexpr std::size_t kNodesPerTurn = std::size_t{1} << 20;

std::string stem(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

void climb(const std::string& path, std::size_t mostLimit) {
  const orlib::Instance in = orlib::readInstance(path, stem(path));
  const BasketProblem problem = testing::sparseProblem(orlib::denseBasket(in));
  internal::CandidateTable table;
  if (!internal::buildCandidateTable(problem, table)) {
    std::printf("%s\tnot searchable\n", in.name.c_str());
    return;
  }
  internal::dropDominatedQuotes(table);
  const internal::SearchPlan plan = internal::planSearch(table);
  BasketBudget budget;
  budget.limit = std::chrono::hours(24);
  internal::Deadline deadline(budget);
  internal::Incumbent incumbent(problem.customers);
  internal::FixedOrderTotal totals(table);
  const internal::SearchShared shared{table, plan, deadline, incumbent, totals};
  internal::CoverSearch search(shared);
  std::size_t covers = 0;
  const auto met = [&](const std::vector<std::uint8_t>&) { ++covers; };
  for (std::size_t limit = 1; limit <= mostLimit; ++limit) {
    const auto start = Clock::now();
    std::size_t nodes = 0;
    search.restart(limit);
    for (bool ranOut = false; !ranOut;) {
      std::size_t left = kNodesPerTurn;
      ranOut = search.run(left, met);
      nodes += kNodesPerTurn - left;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%s\t%zu\t%zu\t%zu\t%.3f\n", in.name.c_str(), limit, nodes, covers, seconds);
    std::fflush(stdout);
    if (covers != 0) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mostLimit = SIZE_MAX;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--most-limit") == 0 && i + 1 < argc) {
      mostLimit = static_cast<std::size_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      paths.emplace_back(argv[i]);
    }
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: cover_search_bench [--most-limit K] INSTANCE.txt...\n");
    return 2;
  }
  std::printf("instance\tlimit\tnodes\tcovers\tseconds\n");
  for (const std::string& p : paths) climb(p, mostLimit);
  return 0;
}
