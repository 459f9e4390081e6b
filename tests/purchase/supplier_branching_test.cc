#include "purchase/internal/supplier_branching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "purchase/basket_solver.h"
#include "purchase/internal/candidate_mask.h"
#include "purchase/internal/candidate_table.h"
#include "purchase/internal/deadline.h"
#include "purchase/internal/incumbent.h"
#include "purchase/internal/lagrangian_bounds.h"
#include "purchase/internal/local_search.h"
#include "purchase/internal/search_shared.h"
#include "purchase/internal/shared_best.h"
#include "purchase/internal/tree_share.h"
#include "purchase/search_parts.h"
#include "support/dense_basket.h"
#include "support/orlib_instance.h"

namespace tarnwel::purchase::internal {
namespace {

using testing::DenseBasket;
using testing::sparseProblem;

// Every supplier quotes about three customers in four (each customer at
// least one, each supplier at least one) at prices from `draw`.
DenseBasket randomProblem(std::mt19937_64& rng, std::size_t n, std::size_t m,
                          double (*draw)(std::mt19937_64&, bool freight)) {
  DenseBasket d;
  d.customers = n;
  d.suppliers = m;
  d.cost.assign(n * m, 0.0);
  d.quoted.assign(n * m, 0);
  for (std::size_t i = 0; i < m; ++i) {
    d.freight.push_back(draw(rng, true));
    for (std::size_t j = 0; j < n; ++j) {
      d.cost[i * n + j] = draw(rng, false);
      d.quoted[i * n + j] = rng() % 4 != 0 ? 1 : 0;
    }
    d.quoted[i * n + rng() % n] = 1;
  }
  for (std::size_t j = 0; j < n; ++j) d.quoted[(rng() % m) * n + j] = 1;
  for (std::uint32_t j = 0; j < n; ++j) d.itemsOrder.push_back(j);
  for (std::uint32_t i = 0; i < m; ++i) d.freightOrder.push_back(i);
  return d;
}

struct Choice {
  std::vector<std::uint32_t> supplierOf;  // live supplier per customer
  double total;
};

// Every complete choice, in the tie order, with its fixed-order total.
std::vector<Choice> everyChoice(const CandidateTable& t, FixedOrderTotal& totals) {
  std::vector<Choice> out;
  std::vector<std::uint32_t> pos(t.customers, 0), x(t.customers, 0);
  for (;;) {
    for (std::size_t j = 0; j < t.customers; ++j) x[j] = t.supplier[t.first[j] + pos[j]];
    out.push_back({x, totals.of(x.data())});
    std::size_t j = t.customers;
    while (j > 0 && ++pos[j - 1] == t.candidateCount(j - 1)) pos[--j] = 0;
    if (j == 0) return out;
  }
}

// Whether some choice with customers [0, d) as in `held`, customer d served
// by a supplier `keep` flags and a total at most `most` (below it, when
// `equalWins` is false) exists.
bool groupHolds(const CandidateTable& t, const std::vector<Choice>& all,
                const std::vector<std::uint32_t>& held, std::size_t d,
                const std::vector<std::uint8_t>& keep, double most, bool equalWins) {
  for (const Choice& c : all) {
    bool inGroup = true;
    for (std::size_t j = 0; j < d && inGroup; ++j) inGroup = c.supplierOf[j] == held[j];
    if (!inGroup) continue;
    const auto b = t.supplier.begin() + t.first[d];
    const auto at = std::lower_bound(b, t.supplier.begin() + t.first[d + 1], c.supplierOf[d]);
    if (keep[static_cast<std::size_t>(at - b)] == 0) continue;
    if (c.total < most || (equalWins && c.total == most)) return true;
  }
  return false;
}

struct Family {
  const char* name;
  double (*draw)(std::mt19937_64&, bool freight);
  bool exact;  // every total exact: a subtree's answer is decided, not left open
};

const Family kFamilies[] = {
    {"small integers, ties over several open sets",
     [](std::mt19937_64& r, bool f) {
       return static_cast<double>(std::uniform_int_distribution<int>(f ? 0 : 1, 3)(r));
     },
     true},
    {"tenths (inexact sums)",
     [](std::mt19937_64& r, bool f) {
       return std::uniform_int_distribution<int>(f ? 0 : 1, f ? 40 : 20)(r) / 10.0;
     },
     false},
};

// Runs branching.searchRoot() on `parts`, alone or with `helpers` threads
// beside it that take nodes of its tree (each on its own copy of the
// problem, its incumbent starting from the same choice); returns how many
// nodes the root search gave them.
std::uint64_t searchRootSplit(const BasketProblem& problem, SearchParts& parts,
                              SupplierBranchAndBound& branching, unsigned helpers) {
  if (helpers == 0) {
    branching.searchRoot();
    return 0;
  }
  SharedBest best(parts.table.customers);
  TreeShare tree(parts.table.suppliers, parts.table.customers);
  std::atomic<bool> over{false};
  parts.incumbent.shareWith(&best, true);
  best.offer(parts.incumbent.choice().data(), parts.incumbent.total());
  std::vector<std::thread> threads;
  std::atomic<unsigned> joined{0};
  for (unsigned k = 0; k < helpers; ++k) {
    threads.emplace_back([&] {
      SearchParts own(problem);
      own.incumbent.shareWith(&best, true);
      own.incumbent.pullShared();
      LagrangianBounds bounds(own.shared);
      LocalSearch local(own.shared);
      ChoicePrefix prefix(own.table.customers, own.table.suppliers);
      RootBound root;
      root.lam.assign(own.table.customers, 0.0);
      SupplierBranchAndBound helper(own.shared, bounds, local, prefix, root, nullptr);
      // Joined before the tree opens, so that the root search gives from its
      // first branching on.
      bool counted = false;
      helper.helpTree(&tree, [&] {
        if (!counted) ++joined;
        counted = true;
        std::this_thread::yield();
      });
    });
  }
  while (joined.load() < helpers) std::this_thread::yield();
  branching.shareTree(&tree, &over, 0);
  branching.searchRoot();
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(over.load());
  parts.incumbent.shareWith(nullptr, false);  // the shared best ends here
  return tree.given();
}

// The walk's groups, searched after the root search has kept its leaves:
// with the incumbent the LAST optimal choice in the tie order, the group of
// customer d's candidates before the incumbent's supplier (customers before
// d as the incumbent has them) holds a tie exactly when the enumeration
// says so, and the group after it holds nothing (nothing is cheaper). Run
// with every leaf kept, with too few kept (the root search falls back to
// cutting ties and the subtree searches start from their own roots), and
// with none; and with the root search's tree split with two helpers, whose
// kept leaves the root search takes in with theirs (a leaf a helper kept and
// the request's search lost would hide a tie from the walk).
TEST(SupplierBranching, SubtreeSearchesFromKeptLeavesFindEveryTie) {
  const struct {
    const char* name;
    std::size_t mostKeptLeaves;
    // Whether the subtree searches must start from kept leaves (either, when
    // that depends on how many leaves the problem leaves).
    std::optional<bool> fromLeaves;
  } caps[] = {
      {"every leaf kept", SupplierBranchAndBound::kMostKeptLeaves, true},
      {"room for one leaf", 1, std::nullopt},
      {"no leaf kept", 0, false},
  };
  std::mt19937_64 rng(20261216);
  int tiesFound = 0;
  std::uint64_t given = 0;
  for (const unsigned helpers : {0u, 2u})
    for (const Family& family : kFamilies) {
      for (int round = 0; round < 60; ++round) {
        const std::size_t n = 3 + rng() % 4;
        const std::size_t m = 3 + rng() % 4;
        const BasketProblem problem = sparseProblem(randomProblem(rng, n, m, family.draw));
        SearchParts probe(problem);
        ASSERT_TRUE(probe.built);
        if (probe.plan.mode != SearchMode::Full) continue;
        const std::vector<Choice> all = everyChoice(probe.table, probe.totals);
        if (all.size() > 4000) continue;
        double best = all[0].total;
        for (const Choice& c : all) best = std::min(best, c.total);
        std::vector<std::uint32_t> last;
        for (const Choice& c : all)
          if (c.total == best) last = c.supplierOf;
        for (const auto& cap : caps) {
          for (std::size_t d = 0; d < n; ++d) {
            for (const bool before : {true, false}) {
              const std::string where = std::string(family.name) + " #" + std::to_string(round) +
                                        ", " + cap.name + ", customer " + std::to_string(d) +
                                        (before ? ", before" : ", after") + ", " +
                                        std::to_string(helpers) + " helpers";
              SearchParts parts(problem);
              ASSERT_TRUE(parts.built) << where;
              const CandidateTable& t = parts.table;
              std::vector<std::uint8_t> keep(t.candidateCount(d), 0);
              bool any = false;
              for (std::uint32_t k = 0; k < keep.size(); ++k) {
                const std::uint32_t s = t.supplier[t.first[d] + k];
                keep[k] = (before ? s < last[d] : s > last[d]) ? 1 : 0;
                any = any || keep[k] != 0;
              }
              if (!any) continue;
              parts.incumbent.take(last.data(), best);
              LagrangianBounds bounds(parts.shared);
              LocalSearch local(parts.shared);
              ChoicePrefix prefix(n, m);
              RootBound root;
              root.lam.assign(n, 0.0);
              SupplierBranchAndBound branching(parts.shared, bounds, local, prefix, root, nullptr,
                                               nullptr, cap.mostKeptLeaves);
              given += searchRootSplit(problem, parts, branching, helpers);
              // Nothing is cheaper, and the root search never takes a tie.
              ASSERT_EQ(parts.incumbent.choice(), last) << where;
              if (cap.fromLeaves) {
                EXPECT_EQ(branching.startsFromKeptLeaves(), *cap.fromLeaves) << where;
              }
              for (std::size_t j = 0; j < d; ++j) {
                prefix.supplierOf[j] = last[j];
                ++prefix.served[last[j]];
              }
              const bool holds = groupHolds(t, all, last, d, keep, best, before);
              CandidateMask mask(parts.table);
              mask.hide(d, keep.data());
              const bool mayHold = branching.searchSubtree(d, before);
              mask.restore();
              if (family.exact) {
                EXPECT_EQ(mayHold, holds) << where;
              } else if (holds) {
                EXPECT_TRUE(mayHold) << where;
              }
              // A tie the search took lies in the group.
              EXPECT_EQ(parts.incumbent.total(), best) << where;
              const std::vector<std::uint32_t>& now = parts.incumbent.choice();
              if (now != last) {
                EXPECT_TRUE(before) << where;
                EXPECT_TRUE(std::equal(last.begin(), last.begin() + static_cast<std::ptrdiff_t>(d),
                                       now.begin()) &&
                            now[d] < last[d])
                    << where;
                ++tiesFound;
              }
              if (HasFailure()) return;
            }
          }
        }
      }
    }
  // The families hold ties before the last optimum, and the trees split, or
  // the test shows nothing.
  EXPECT_GT(tiesFound, 0);
  EXPECT_GT(given, 0u);
}

// Each reading moves the clock on by one millisecond, so that where a search
// stops depends only on the order of its readings.
struct SteppingClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> t =
      std::make_shared<std::chrono::steady_clock::time_point>();
  std::chrono::steady_clock::time_point operator()() const {
    return *t += std::chrono::milliseconds(1);
  }
};

// Published gap requests (every freight 3000, prices 0..4, each product
// quoted by 10 suppliers and each supplier quoting 10): no split uses fewer
// than 14 suppliers, which the cover search proves within a second. With
// that count priced, the root's relaxation lies about 0.1 % below the
// optimum; started from dual ascent, the short root ascent of an unpriced
// search stalled up to 0.9 % below it, under the count's own bound (its freights
// plus every cheapest price). The root bound is that of the first node, and
// never above the optimum.
TEST(SupplierBranching, WithTheCountPricedTheRootReachesItsRelaxation) {
  struct Case {
    const char* name;
    double optimum;
    double relaxation;  // the relaxation with the count, rounded down
  };
  const Case cases[] = {{"1533GapCS", 42133, 42090}, {"633GapCS", 42144, 42100}};
  for (const Case& c : cases) {
    const orlib::Instance in = orlib::readInstance(
        std::string(TARNWEL_SOURCE_DIR) + "/bench/data/ufllib/orlib/" + c.name + ".txt", c.name);
    const BasketProblem problem = sparseProblem(orlib::denseBasket(in));
    CandidateTable table;
    ASSERT_TRUE(buildCandidateTable(problem, table)) << c.name;
    const SearchPlan plan = planSearch(table);
    ASSERT_EQ(plan.mode, SearchMode::Full) << c.name;
    BasketBudget budget;
    budget.limit = std::chrono::seconds(1);  // a thousand readings
    budget.now = SteppingClock{};
    Deadline deadline(budget);
    Incumbent incumbent(problem.customers);
    FixedOrderTotal totals(table);
    const SearchShared shared{table, plan, deadline, incumbent, totals};
    LocalSearch local(shared);
    local.seed(true);
    LagrangianBounds bounds(shared);
    RootBound root;
    root.lam.assign(table.customers, 0.0);
    bounds.dualAscent(root.lam.data());
    bounds.setLeastSuppliers(14);
    ChoicePrefix prefix(table.customers, table.suppliers);
    SupplierBranchAndBound branching(shared, bounds, local, prefix, root, nullptr);
    branching.searchRoot();
    const double rootLowest = plan.margin.lowerTotal(root.value, root.magnitude);
    EXPECT_GE(rootLowest, c.relaxation) << c.name;
    EXPECT_LE(rootLowest, c.optimum) << c.name;
    EXPECT_LE(branching.provenLowest(), c.optimum) << c.name;
    EXPECT_GE(incumbent.total(), c.optimum) << c.name;
  }
}

}  // namespace
}  // namespace tarnwel::purchase::internal
