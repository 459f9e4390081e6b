// The basket search on requests built to defeat its bounds
// (tests/support/hard_baskets.h), as the service runs it: what it answers at
// its budget, the lower bound it proved, the gap between them, what the
// start-up heuristics gave, when the search first improved on that, when it
// reached the answer it gave and when it proved it (finished).
//
//   hard_basket_bench [--budget SECONDS] [--seeds FIRST:LAST] [KIND...]
//   hard_basket_bench --lp KIND SEED
//     KIND     gapA, gapB, gapC, narrow, sparse (the narrow band with partial
//              coverage), large (default: all but large)
//     SECONDS  the search budget (default 10)
//     seeds    FIRST..LAST inclusive (default 1:3)
//   --lp writes the request as a mixed-integer program in LP format on
//   stdout instead (the strong formulation over the quoted pairs: open y_i,
//   serve x_i_j <= y_i, each product served once), so that a MILP solver
//   can prove its optimum for reference.
//
// One line per request:
//   kind seed answer bound gap% start first_s answer_s proof_s took_s cpu_s
// gap% is (answer - bound) / answer; start is the total of the start-up
// choice (greedy plus local search) and first_s when the search first held
// a total below it ("-" when it never did); answer_s is when the answer
// was last changed (a tie broken included); proof_s is "-" when the budget stopped
// the search; took_s is the search's wall time and cpu_s its thread's CPU
// time (steadier than wall time on a shared machine, and what a budget
// overrun shows in: work done past the end of the budget). A self-timed driver: each search runs
// once, since a single search is seconds long; run it beside another build's for comparisons.
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "purchase/basket_service.h"
#include "purchase/supplier_table.h"
#include "support/hard_baskets.h"

namespace {

using namespace tarnwel::purchase;
using Clock = std::chrono::steady_clock;

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool makeRequest(const std::string& kind, std::uint64_t seed, PurchaseOptimizeReq& req) {
  if (kind == "gapA")
    req = testing::gapRequest(testing::GapKind::A, seed);
  else if (kind == "gapB")
    req = testing::gapRequest(testing::GapKind::B, seed);
  else if (kind == "gapC")
    req = testing::gapRequest(testing::GapKind::C, seed);
  else if (kind == "narrow")
    req = testing::narrowBandRequest(seed);
  else if (kind == "sparse")
    req = testing::sparseNarrowBandRequest(seed);
  else if (kind == "large")
    req = testing::largeRandomRequest(seed);
  else
    return false;
  return true;
}

void runOne(const std::string& kind, std::uint64_t seed, const PurchaseOptimizeReq& req,
            std::chrono::seconds limit) {
  const SupplierIndex index = buildSupplierTable(req.SupplierQuotes);
  BasketBudget budget;
  budget.limit = limit;
  Clock::time_point start = Clock::now(), reached = start;
  double last = std::nan("");
  // Every change, since the start-up total is known only at the end.
  std::vector<std::pair<Clock::time_point, double>> changes;
  budget.improved = [&](double total) {
    if (!(total == last)) reached = Clock::now();
    last = total;
    changes.emplace_back(Clock::now(), total);
  };
  BasketSearchReport report;
  const double cpuStart = threadCpuSeconds();
  start = Clock::now();
  const auto best = searchAllocationsFast(req.ItemsDemanded, index, budget, &report);
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = threadCpuSeconds() - cpuStart;
  const double answerAt = std::chrono::duration<double>(reached - start).count();
  if (!best) {
    std::printf("%-7s %4llu no answer\n", kind.c_str(), static_cast<unsigned long long>(seed));
    return;
  }
  char first[32] = "-";
  for (const auto& [at, total] : changes) {
    if (total < report.start) {
      std::snprintf(first, sizeof first, "%.4f", std::chrono::duration<double>(at - start).count());
      break;
    }
  }
  char proof[32] = "-";
  if (!report.budgetReached) std::snprintf(proof, sizeof proof, "%.3f", took);
  const double gap = std::isfinite(report.bound) && report.best > 0
                         ? (report.best - report.bound) / report.best * 100.0
                         : std::nan("");
  std::printf("%-7s %4llu %12.2f %12.2f %7.2f %12.2f %9s %9.3f %9s %7.3f %7.3f\n", kind.c_str(),
              static_cast<unsigned long long>(seed), report.best, report.bound, gap, report.start,
              first, answerAt, proof, took, cpu);
  std::fflush(stdout);
}

// Product j is served by one quoting supplier (x_i_j <= y_i); the cost of a
// pair is the quantity times the price of the supplier's first line naming
// it, as the service charges it. 17 significant digits give the LP reader
// the very doubles the search sees.
void writeLp(const PurchaseOptimizeReq& req) {
  std::map<std::string, std::size_t> product;
  std::vector<double> qty;
  for (const PurchaseItem& item : req.ItemsDemanded) {
    if (product.emplace(item.ProductName, qty.size()).second)
      qty.push_back(static_cast<double>(item.Qty));
  }
  std::vector<std::vector<std::pair<std::size_t, double>>> servedBy(qty.size());
  std::printf("Minimize\n obj:");
  for (std::size_t i = 0; i < req.SupplierQuotes.size(); ++i) {
    const SupplierQuote& q = req.SupplierQuotes[i];
    std::printf(" + %.17g y%zu\n", q.Freight, i);
    std::vector<std::uint8_t> seen(qty.size(), 0);
    for (const QuoteItem& line : q.Items) {
      const auto at = product.find(line.ProductName);
      if (at == product.end() || seen[at->second]) continue;
      seen[at->second] = 1;
      const double cost = qty[at->second] * line.Price;
      servedBy[at->second].emplace_back(i, cost);
      std::printf(" + %.17g x%zu_%zu\n", cost, i, at->second);
    }
  }
  std::printf("Subject To\n");
  for (std::size_t j = 0; j < qty.size(); ++j) {
    std::printf(" a%zu:", j);
    for (const auto& [i, cost] : servedBy[j]) std::printf(" + x%zu_%zu", i, j);
    std::printf(" = 1\n");
  }
  for (std::size_t j = 0; j < qty.size(); ++j)
    for (const auto& [i, cost] : servedBy[j])
      std::printf(" l%zu_%zu: x%zu_%zu - y%zu <= 0\n", i, j, i, j, i);
  std::printf("Bounds\n");
  for (std::size_t j = 0; j < qty.size(); ++j)
    for (const auto& [i, cost] : servedBy[j]) std::printf(" 0 <= x%zu_%zu <= 1\n", i, j);
  std::printf("Binaries\n");
  for (std::size_t i = 0; i < req.SupplierQuotes.size(); ++i) std::printf(" y%zu\n", i);
  std::printf("End\n");
}

}  // namespace

int main(int argc, char** argv) {
  long budgetSeconds = 10;
  unsigned long long firstSeed = 1, lastSeed = 3;
  std::vector<std::string> kinds;
  if (argc == 4 && std::strcmp(argv[1], "--lp") == 0) {
    PurchaseOptimizeReq req;
    if (!makeRequest(argv[2], std::strtoull(argv[3], nullptr, 10), req)) return 2;
    writeLp(req);
    return 0;
  }
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--budget") == 0 && a + 1 < argc) {
      budgetSeconds = std::atol(argv[++a]);
    } else if (std::strcmp(argv[a], "--seeds") == 0 && a + 1 < argc) {
      if (std::sscanf(argv[++a], "%llu:%llu", &firstSeed, &lastSeed) != 2) return 2;
    } else {
      kinds.emplace_back(argv[a]);
    }
  }
  if (kinds.empty()) kinds = {"gapA", "gapB", "gapC", "narrow", "sparse"};
  std::printf("%-7s %4s %12s %12s %7s %12s %9s %9s %9s %7s %7s\n", "kind", "seed", "answer",
              "bound", "gap%", "start", "first_s", "answer_s", "proof_s", "took_s", "cpu_s");
  for (const std::string& kind : kinds) {
    for (unsigned long long seed = firstSeed; seed <= lastSeed; ++seed) {
      PurchaseOptimizeReq req;
      if (!makeRequest(kind, seed, req)) {
        std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
        return 2;
      }
      runOne(kind, seed, req, std::chrono::seconds(budgetSeconds));
    }
  }
  return 0;
}
