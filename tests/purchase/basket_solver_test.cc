#include "purchase/basket_solver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "purchase/stop_clock.h"
#include "support/dense_basket.h"
#include "support/helper_threads.h"

namespace tarnwel::purchase {
namespace {

using testing::DenseBasket;
using testing::sparseProblem;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The plain depth-first enumeration the solver must agree with: customers in
// order, each over its candidate suppliers in index order, strict improvement
// only. No result when some customer has no candidate.
BasketOutcome enumerateCandidates(const BasketProblem& p,
                                  const std::vector<std::vector<std::uint32_t>>& cand) {
  BasketOutcome best;
  double bestTotal = kInf;
  const std::size_t n = cand.size();
  for (const auto& c : cand) {
    if (c.empty()) return best;
  }
  std::vector<std::size_t> pos(n, 0);
  std::vector<std::uint32_t> choice(n);
  while (true) {
    for (std::size_t j = 0; j < n; ++j) choice[j] = cand[j][pos[j]];
    const double t = basketTotal(p, choice);
    if (t < bestTotal) {
      bestTotal = t;
      best.found = true;
      best.choice = choice;
      best.total = t;
    }
    std::size_t k = n;
    while (k > 0 && ++pos[k - 1] == cand[k - 1].size()) pos[--k] = 0;
    if (k == 0) return best;
  }
}

// Enumeration over a dense matrix, on the problem the solver is given.
BasketOutcome enumerateAll(const DenseBasket& d) {
  const std::size_t n = d.customers;
  std::vector<std::vector<std::uint32_t>> cand(n);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < d.suppliers; ++i) {
      if (d.quoted[i * n + j]) cand[j].push_back(static_cast<std::uint32_t>(i));
    }
  }
  return enumerateCandidates(sparseProblem(d), cand);
}

// One line per supplier: its freight, then "customer:cost" per quote.
std::string describe(const BasketProblem& p) {
  std::string s = "n=";
  s += std::to_string(p.customers);
  s += " m=";
  s += std::to_string(p.suppliers);
  s += '\n';
  for (std::size_t i = 0; i < p.suppliers; ++i) {
    s += "f=";
    s += std::to_string(p.freight[i]);
    s += " :";
    for (std::uint32_t k = p.quoteStart[i]; k < p.quoteStart[i + 1]; ++k) {
      s += ' ';
      s += std::to_string(p.quoteCustomer[k]);
      s += ':';
      s += std::to_string(p.quoteCost[k]);
    }
    s += '\n';
  }
  return s;
}

void expectSameOutcome(const BasketProblem& p, const BasketOutcome& want, const BasketOutcome& got,
                       const std::string& label) {
  ASSERT_EQ(want.found, got.found) << label << "\n" << describe(p);
  EXPECT_FALSE(got.budgetReached) << label;
  if (!want.found) return;
  EXPECT_EQ(want.choice, got.choice) << label << "\n" << describe(p);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(want.total), std::bit_cast<std::uint64_t>(got.total))
      << label << " want " << want.total << " got " << got.total;
}

// A random problem whose number of complete choices stays small enough for
// the enumeration. `value` draws one price or freight.
template <class Draw>
DenseBasket randomProblem(std::mt19937_64& rng, std::size_t n, std::size_t m, double quoteRate,
                          Draw value) {
  DenseBasket p;
  p.customers = n;
  p.suppliers = m;
  p.cost.resize(n * m);
  p.quoted.resize(n * m);
  p.freight.resize(m);
  std::bernoulli_distribution quotes(quoteRate);
  for (std::size_t i = 0; i < m; ++i) {
    p.freight[i] = value(rng, true);
    for (std::size_t j = 0; j < n; ++j) {
      p.quoted[i * n + j] = quotes(rng);
      p.cost[i * n + j] = value(rng, false);
    }
  }
  p.itemsOrder.resize(n);
  p.freightOrder.resize(m);
  for (std::size_t j = 0; j < n; ++j) p.itemsOrder[j] = static_cast<std::uint32_t>(j);
  for (std::size_t i = 0; i < m; ++i) p.freightOrder[i] = static_cast<std::uint32_t>(i);
  std::shuffle(p.itemsOrder.begin(), p.itemsOrder.end(), rng);
  std::shuffle(p.freightOrder.begin(), p.freightOrder.end(), rng);
  return p;
}

double choices(const DenseBasket& p) {
  double total = 1;
  for (std::size_t j = 0; j < p.customers; ++j) {
    double k = 0;
    for (std::size_t i = 0; i < p.suppliers; ++i) k += p.quoted[i * p.customers + j] ? 1 : 0;
    total *= std::max(k, 1.0);
  }
  return total;
}

struct Generator {
  const char* name;
  double (*draw)(std::mt19937_64&, bool freight);
};

// Each family stresses one way the bounds or the tie rule could go wrong.
const Generator kGenerators[] = {
    {"small integers, many ties",
     [](std::mt19937_64& r, bool f) {
       return static_cast<double>(std::uniform_int_distribution<int>(0, f ? 6 : 4)(r));
     }},
    {"integers with negative prices and freights",
     [](std::mt19937_64& r, bool) {
       return static_cast<double>(std::uniform_int_distribution<int>(-3, 5)(r));
     }},
    {"tenths (inexact sums)",
     [](std::mt19937_64& r, bool f) {
       return std::uniform_int_distribution<int>(0, f ? 80 : 40)(r) / 10.0;
     }},
    {"uniform reals",
     [](std::mt19937_64& r, bool f) {
       return std::uniform_real_distribution<double>(0, f ? 30 : 10)(r);
     }},
    {"large freights",
     [](std::mt19937_64& r, bool f) {
       return f ? static_cast<double>(std::uniform_int_distribution<int>(0, 1000)(r))
                : static_cast<double>(std::uniform_int_distribution<int>(1, 100)(r));
     }},
    {"huge values that overflow",
     [](std::mt19937_64& r, bool) {
       const double pick[] = {1e308, -1e308, 1.5e308, 1, 2, 0};
       return pick[std::uniform_int_distribution<int>(0, 5)(r)];
     }},
    {"infinities and NaN",
     [](std::mt19937_64& r, bool) {
       const double pick[] = {kInf, -kInf, std::nan(""), 1, 2, 3, 0, -0.0};
       return pick[std::uniform_int_distribution<int>(0, 7)(r)];
     }},
    {"binary fractions and signed zeros",
     [](std::mt19937_64& r, bool) {
       const double pick[] = {0.5, 0.25, 1.75, -0.0, 0.0, 3, 0.125};
       return pick[std::uniform_int_distribution<int>(0, 6)(r)];
     }},
};

TEST(BasketSolver, AgreesWithEnumerationOnRandomProblems) {
  std::mt19937_64 rng(20240611);
  int compared = 0;
  for (const Generator& gen : kGenerators) {
    for (int round = 0; round < 400; ++round) {
      const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 8)(rng);
      const std::size_t m = std::uniform_int_distribution<std::size_t>(1, 6)(rng);
      const double rate = std::uniform_real_distribution<double>(0.3, 1.0)(rng);
      const DenseBasket d = randomProblem(rng, n, m, rate, gen.draw);
      if (choices(d) > 20000) continue;
      const BasketProblem p = sparseProblem(d);
      expectSameOutcome(p, enumerateAll(d), solveBasket(p),
                        std::string(gen.name) + " #" + std::to_string(round));
      if (HasFailure()) return;
      ++compared;
    }
  }
  EXPECT_GT(compared, 2000);
}

// Deep problems where the walk and the branch-and-bound have real work:
// many customers, few suppliers, every supplier quoting almost everything.
TEST(BasketSolver, AgreesWithEnumerationOnDeeperProblems) {
  std::mt19937_64 rng(77);
  for (int round = 0; round < 60; ++round) {
    const std::size_t n = std::uniform_int_distribution<std::size_t>(9, 13)(rng);
    const std::size_t m = round % 2 == 0 ? 2 : 3;
    auto draw = round % 3 == 0 ? kGenerators[0].draw
                               : (round % 3 == 1 ? kGenerators[2].draw : kGenerators[4].draw);
    const DenseBasket d = randomProblem(rng, n, m, 0.9, draw);
    if (choices(d) > 200000) continue;
    const BasketProblem p = sparseProblem(d);
    expectSameOutcome(p, enumerateAll(d), solveBasket(p), "deep #" + std::to_string(round));
    if (HasFailure()) return;
  }
}

DenseBasket fromRows(std::vector<double> freight, std::vector<std::vector<double>> rows) {
  DenseBasket p;
  p.suppliers = rows.size();
  p.customers = rows.empty() ? 0 : rows[0].size();
  p.freight = std::move(freight);
  for (const auto& row : rows) {
    for (double v : row) {
      p.quoted.push_back(std::isnan(v) ? 0 : 1);
      p.cost.push_back(std::isnan(v) ? 0 : v);
    }
  }
  for (std::size_t j = 0; j < p.customers; ++j)
    p.itemsOrder.push_back(static_cast<std::uint32_t>(j));
  for (std::size_t i = 0; i < p.suppliers; ++i)
    p.freightOrder.push_back(static_cast<std::uint32_t>(i));
  return p;
}

const double kNo = std::nan("");  // not quoted

TEST(BasketSolver, NamedCases) {
  struct NamedCase {
    const char* name;
    DenseBasket problem;
    bool found;
    std::vector<std::uint32_t> choice;
    double total;
  };
  const NamedCase cases[] = {
      {"equal price and freight: the earlier supplier",
       fromRows({5, 5}, {{3, 4}, {3, 4}}),
       true,
       {0, 0},
       12},
      {"split beats one supplier",
       fromRows({30, 10, 5}, {{25, 80}, {30, 90}, {10, kNo}}),
       true,
       {2, 1},
       115},
      {"a customer nobody quotes", fromRows({1, 1}, {{1, kNo}, {2, kNo}}), false, {}, 0},
      {"negative freight pays to use the supplier",
       fromRows({0, -10}, {{1, 1}, {5, 7}}),
       true,
       {1, 0},
       -4},
      {"+inf total never wins", fromRows({kInf, 1}, {{1}, {kInf}}), false, {}, 0},
      {"-inf total wins, first one reached",
       fromRows({0, 0}, {{-kInf, 1}, {-kInf, -kInf}}),
       true,
       {0, 0},
       -kInf},
      {"overflow to +inf loses to a finite total",
       fromRows({0, 0}, {{1e308, 1e308}, {5, kNo}}),
       true,
       {1, 0},
       1e308 + 5},
  };
  for (const NamedCase& c : cases) {
    const BasketProblem p = sparseProblem(c.problem);
    const BasketOutcome got = solveBasket(p);
    ASSERT_EQ(c.found, got.found) << c.name;
    const BasketOutcome want = enumerateAll(c.problem);
    expectSameOutcome(p, want, got, c.name);
    if (!c.found) continue;
    EXPECT_EQ(c.choice, got.choice) << c.name;
    EXPECT_EQ(c.total, got.total) << c.name;
  }
}

// Enumeration over a sparse problem's quotes, in the same order.
BasketOutcome enumerateSparse(const BasketProblem& p) {
  std::vector<std::vector<std::uint32_t>> cand(p.customers);
  for (std::uint32_t i = 0; i < p.suppliers; ++i) {
    for (std::uint32_t k = p.quoteStart[i]; k < p.quoteStart[i + 1]; ++k) {
      cand[p.quoteCustomer[k]].push_back(i);
    }
  }
  return enumerateCandidates(p, cand);
}

// Supplier i quotes customer i % n at 1 + i % 3; suppliers 1..wide also
// quote customer i - 1 at 0.
BasketProblem sparseChain(std::size_t n, std::size_t m, std::size_t wide) {
  BasketProblem p;
  p.customers = n;
  p.suppliers = m;
  p.quoteStart.push_back(0);
  for (std::size_t i = 0; i < m; ++i) {
    if (i >= 1 && i <= wide) {
      p.quoteCustomer.push_back(static_cast<std::uint32_t>(i - 1));
      p.quoteCost.push_back(0);
    }
    p.quoteCustomer.push_back(static_cast<std::uint32_t>(i % n));
    p.quoteCost.push_back(1 + static_cast<double>(i % 3));
    p.quoteStart.push_back(static_cast<std::uint32_t>(p.quoteCustomer.size()));
    p.freight.push_back(static_cast<double>(i % 4));
  }
  for (std::size_t j = 0; j < n; ++j) p.itemsOrder.push_back(static_cast<std::uint32_t>(n - 1 - j));
  for (std::size_t i = 0; i < m; ++i) p.freightOrder.push_back(static_cast<std::uint32_t>(i));
  return p;
}

// Problems too large for the full bounds are still searched exactly: many
// suppliers (bounds on the walk only), and more supplier-customer cells than
// dense arrays are spent on (enumeration over the quotes).
TEST(BasketSolver, LargeSparseProblems) {
  struct Sized {
    const char* name;
    std::size_t n, m, wide;
  } cases[] = {
      {"many suppliers, two customers", 2, 2100, 1},
      {"too many cells for dense arrays", 2100, 2100, 8},
  };
  for (const Sized& c : cases) {
    const BasketProblem p = sparseChain(c.n, c.m, c.wide);
    const BasketOutcome want = enumerateSparse(p);
    const BasketOutcome got = solveBasket(p);
    ASSERT_TRUE(want.found) << c.name;
    expectSameOutcome(p, want, got, c.name);
  }
}

// A clock that moves one second each time it is read.
struct SteppingClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> t =
      std::make_shared<std::chrono::steady_clock::time_point>();
  std::chrono::steady_clock::time_point operator()() const { return *t += std::chrono::seconds(1); }
};

// Past its budget the search returns what it has: never worse than the best
// single supplier that quotes everything, and marked as cut short.
TEST(BasketSolver, BudgetReturnsBestSoFar) {
  std::mt19937_64 rng(5);
  const auto draw = [](std::mt19937_64& r, bool f) {
    return std::uniform_real_distribution<double>(0, f ? 400 : 100)(r);
  };
  const BasketProblem p = sparseProblem(randomProblem(rng, 60, 12, 1.0, draw));
  const BasketOutcome full = solveBasket(p);
  EXPECT_FALSE(full.budgetReached);
  // Cut at start-up, during the first bound, and later in the search.
  for (int seconds : {0, 3, 40}) {
    BasketBudget budget;
    budget.limit = std::chrono::seconds(seconds);
    budget.now = SteppingClock{};
    const BasketOutcome cut = solveBasket(p, budget);
    ASSERT_TRUE(cut.found) << seconds;
    EXPECT_TRUE(cut.budgetReached) << seconds;
    EXPECT_EQ(cut.total, basketTotal(p, cut.choice)) << seconds;
    for (std::uint32_t s = 0; s < p.suppliers; ++s) {
      EXPECT_LE(cut.total, basketTotal(p, std::vector<std::uint32_t>(p.customers, s)))
          << "supplier " << s;
    }
    EXPECT_LE(full.total, cut.total) << seconds;
  }
}

// Cheap sparse quotes against one large freight, the shape that keeps the
// Lagrangian bound far below the optimum: the branch-and-bound still has
// many open nodes long after it starts.
DenseBasket weakBoundProblem(std::mt19937_64& rng, std::size_t n, std::size_t m) {
  DenseBasket d;
  d.customers = n;
  d.suppliers = m;
  d.cost.assign(n * m, 0);
  d.quoted.assign(n * m, 0);
  d.freight.assign(m, 3000);
  for (std::size_t j = 0; j < n; ++j) {
    for (int k = 0; k < 6; ++k) {
      const std::size_t i = rng() % m;
      d.quoted[i * n + j] = 1;
      d.cost[i * n + j] = static_cast<double>(rng() % 5);
    }
  }
  for (std::uint32_t j = 0; j < n; ++j) d.itemsOrder.push_back(j);
  for (std::uint32_t i = 0; i < m; ++i) d.freightOrder.push_back(i);
  return d;
}

// Cuts `p` after each number of clock readings and checks the bracket
// [lowerBound, total] around the finished search's total. Returns whether
// some cut search proved a finite bound below its total.
bool cutsBracketTheOptimum(const std::string& name, const BasketProblem& p,
                           std::initializer_list<int> cuts) {
  const BasketOutcome full = solveBasket(p);
  if (!full.found) return false;
  EXPECT_FALSE(full.budgetReached) << name;
  EXPECT_EQ(full.lowerBound, full.total) << name;
  bool proven = false;
  for (int seconds : cuts) {
    BasketBudget budget;
    budget.limit = std::chrono::seconds(seconds);
    budget.now = SteppingClock{};
    const BasketOutcome cut = solveBasket(p, budget);
    const std::string at = name + ", cut at " + std::to_string(seconds);
    EXPECT_TRUE(cut.found) << at;
    EXPECT_LE(cut.lowerBound, full.total) << at;
    EXPECT_LE(full.total, cut.total) << at;
    if (!cut.budgetReached) {
      EXPECT_EQ(cut.lowerBound, cut.total) << at;
    }
    if (cut.budgetReached && std::isfinite(cut.lowerBound)) proven = true;
  }
  return proven;
}

// A search cut anywhere brackets the optimum: its lower bound is at or below
// the finished search's total (which the tests above hold to the
// enumeration), and that is at or below what the cut search returns; a
// finished search's bound is its total. Cuts fall at start-up, in the root
// bounds, inside the branch-and-bound and in the walk. Data the bounds can
// work on must yield a finite bound once the cut comes late enough (from the
// branch-and-bound, or from the walk's root bound with negative freights);
// enumerated data never do.
TEST(BasketSolver, CutSearchBoundIsBelowTheOptimum) {
  struct Family {
    const char* name;
    std::size_t customers, suppliers;
    double (*draw)(std::mt19937_64&, bool freight);
    bool provesSomething;
  } families[] = {
      {"small integers, many ties", 60, 12, kGenerators[0].draw, true},
      {"integers with negative prices and freights", 12, 5, kGenerators[1].draw, true},
      {"tenths (inexact sums)", 60, 12, kGenerators[2].draw, true},
      {"uniform reals", 60, 12, kGenerators[3].draw, true},
      {"large freights", 60, 12, kGenerators[4].draw, true},
      {"huge values that overflow", 8, 3, kGenerators[5].draw, false},
  };
  std::mt19937_64 rng(77);
  for (const Family& f : families) {
    for (int round = 0; round < 3; ++round) {
      const BasketProblem p =
          sparseProblem(randomProblem(rng, f.customers, f.suppliers, 0.8, f.draw));
      const bool proven =
          cutsBracketTheOptimum(f.name, p, {0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 1024});
      EXPECT_EQ(proven, f.provesSomething) << f.name << " round " << round;
    }
  }
  // Cut while the branch-and-bound has open nodes far below the optimum, and
  // after it finished with only the tie walk left.
  const BasketProblem weak = sparseProblem(weakBoundProblem(rng, 40, 40));
  EXPECT_TRUE(cutsBracketTheOptimum("weak bound", weak, {16, 64, 256, 1024, 4096, 16384}));
}

// The search that improves the incumbent between branch-and-bound nodes
// never changes the winner. Under a clock frozen at one instant it never
// gets a turn; under a clock that jumps a second per reading it gets one at
// every poll. Both searches must end on the same choice, bit for bit, on
// problems whose branch-and-bound runs long enough to poll it.
TEST(BasketSolver, AnytimeImprovementKeepsTheWinner) {
  std::mt19937_64 rng(31);
  for (int round = 0; round < 4; ++round) {
    const BasketProblem p = sparseProblem(weakBoundProblem(rng, 30 + 5 * round, 30));
    BasketBudget frozen;
    frozen.limit = std::chrono::hours(1);
    frozen.now = [] { return std::chrono::steady_clock::time_point{}; };
    BasketBudget stepping;
    stepping.limit = std::chrono::hours(24 * 365 * 100);
    stepping.now = SteppingClock{};
    const BasketOutcome quiet = solveBasket(p, frozen);
    const BasketOutcome busy = solveBasket(p, stepping);
    ASSERT_TRUE(quiet.found) << round;
    EXPECT_FALSE(quiet.budgetReached) << round;
    EXPECT_FALSE(busy.budgetReached) << round;
    expectSameOutcome(p, quiet, busy, "round " + std::to_string(round));
  }
}

// Helpers: the same answer, bit for bit, as the search alone, however the
// helpers and the search meet: concurrently (they take parts of its
// branch-and-bound tree), joining one by one while it runs, or every helper
// after the search (they find it over and return). Ties are where a shared
// best taken by arrival, or a tie a helper's part of the tree kept from the
// walk, would differ, so the families are tie-heavy ones and the larger
// problems reach the anytime search and the branch-and-bound.
TEST(BasketSolverHelpers, AnswerAsTheSearchAloneDoes) {
  struct Lender {
    const char* name;
    LendHelpers lend;
    unsigned helpers;
  };
  const Lender lenders[] = {
      {"three concurrent helpers", testing::threadHelpers(), 3},
      {"helpers joining late", testing::lateHelpers(std::chrono::microseconds(300)), 3},
      {"helpers after", testing::helpersAfter(), 3},
  };
  struct Shape {
    std::size_t customers, suppliers;
    double rate;
    int rounds;
    // Too large to walk or enumerate in time: only for data the bounds take
    // (where helpers run at all).
    bool wide;
  };
  const Shape shapes[] = {{6, 5, 0.7, 60, false}, {14, 8, 0.9, 20, true}, {60, 30, 0.6, 4, true}};
  std::mt19937_64 rng(4242);
  for (const Generator& gen : kGenerators) {
    const bool bounded = gen.draw != kGenerators[1].draw && gen.draw != kGenerators[5].draw &&
                         gen.draw != kGenerators[6].draw;
    for (const Shape& shape : shapes) {
      if (shape.wide && !bounded) continue;
      for (int round = 0; round < shape.rounds; ++round) {
        const DenseBasket d =
            randomProblem(rng, shape.customers, shape.suppliers, shape.rate, gen.draw);
        const BasketProblem p = sparseProblem(d);
        const BasketOutcome alone = solveBasket(p);
        ASSERT_FALSE(alone.budgetReached) << gen.name;
        const std::string label = std::string(gen.name) + " " + std::to_string(shape.customers) +
                                  "x" + std::to_string(shape.suppliers) + " #" +
                                  std::to_string(round);
        if (choices(d) <= 20000) expectSameOutcome(p, enumerateAll(d), alone, label);
        for (const Lender& lender : lenders) {
          BasketBudget budget;
          budget.helpers = lender.lend;
          budget.mostHelpers = lender.helpers;
          const BasketOutcome helped = solveBasket(p, budget);
          expectSameOutcome(p, alone, helped, label + ", " + lender.name);
          if (helped.found) {
            EXPECT_EQ(helped.lowerBound, helped.total) << label;
          }
          if (HasFailure()) return;
        }
      }
    }
  }
  // Long searches, where the helpers' own draws and the shared best matter.
  for (int round = 0; round < 3; ++round) {
    const BasketProblem p = sparseProblem(weakBoundProblem(rng, 40 + 10 * round, 40));
    const BasketOutcome alone = solveBasket(p);
    ASSERT_FALSE(alone.budgetReached);
    for (const Lender& lender : lenders) {
      BasketBudget budget;
      budget.helpers = lender.lend;
      budget.mostHelpers = lender.helpers;
      expectSameOutcome(p, alone, solveBasket(p, budget),
                        "weak bound #" + std::to_string(round) + ", " + lender.name);
    }
  }
}

// Körkel and Ghosh's recipe for a problem a search does not finish soon:
// every supplier quotes every customer at 1000..2000, freights 1000..2000.
DenseBasket denseHardProblem(std::mt19937_64& rng, std::size_t n) {
  DenseBasket d;
  d.customers = d.suppliers = n;
  d.cost.resize(n * n);
  d.quoted.assign(n * n, 1);
  std::uniform_int_distribution<int> price(1000, 2000);
  for (double& c : d.cost) c = price(rng);
  for (std::size_t i = 0; i < n; ++i) d.freight.push_back(price(rng));
  for (std::uint32_t j = 0; j < n; ++j) d.itemsOrder.push_back(j);
  for (std::uint32_t i = 0; i < n; ++i) d.freightOrder.push_back(i);
  return d;
}

// A budget-cut search with helpers returns a choice carrying its own total,
// a bound at or below the optimum (which the search alone, given the time,
// proves) and not above its answer, and it returns about when its budget
// ends: no helper outlives it.
TEST(BasketSolverHelpers, CutSearchBracketsTheOptimumAndEndsOnTime) {
  std::mt19937_64 rng(8);
  const BasketProblem p = sparseProblem(denseHardProblem(rng, 40));
  const BasketOutcome alone = solveBasket(p);
  ASSERT_FALSE(alone.budgetReached);
  for (int ms : {1, 20, 80}) {
    BasketBudget budget;
    budget.limit = std::chrono::milliseconds(ms);
    budget.helpers = testing::threadHelpers();
    budget.mostHelpers = 3;
    const auto start = std::chrono::steady_clock::now();
    const BasketOutcome cut = solveBasket(p, budget);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string at = "budget " + std::to_string(ms) + " ms";
    ASSERT_TRUE(cut.found) << at;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(cut.total),
              std::bit_cast<std::uint64_t>(basketTotal(p, cut.choice)))
        << at;
    EXPECT_LE(alone.total, cut.total) << at;
    EXPECT_LE(cut.lowerBound, alone.total) << at;
    if (cut.budgetReached) {
      EXPECT_LT(took, std::chrono::milliseconds(ms) + std::chrono::milliseconds(500)) << at;
    } else {
      expectSameOutcome(p, alone, cut, at);
    }
  }
}

// A helper whose worker is wanted back returns within a budget check, while
// the search it helps goes on; and the search's stop flag (its client gone)
// ends search and helpers alike. Recalled within a few milliseconds, the
// helper still improves the answer before the search opens its tree; at
// 300 ms it holds nodes of the tree, which it gives back (the search goes
// on with them).
TEST(BasketSolverHelpers, ARecalledHelperReturnsPromptly) {
  std::mt19937_64 rng(9);
  const BasketProblem p = sparseProblem(denseHardProblem(rng, 150));
  using Clock = std::chrono::steady_clock;
  for (const int recallMs : {3, 300}) {
    const unsigned index = recallMs > 100 ? 1 : 0;
    std::atomic<bool> recalled{false};
    auto gone = std::make_shared<std::atomic<bool>>(false);
    Clock::time_point recalledAt, helperEnded, searchEnded;
    BasketBudget budget;
    budget.limit = std::chrono::seconds(30);
    budget.now = stoppableClock(gone, budget.limit);
    budget.mostHelpers = index + 1;
    budget.helpers = [&](unsigned, const SearchHelper& helper, const std::function<void()>& own) {
      std::thread h([&] {
        helper(index, recalled);
        helperEnded = Clock::now();
      });
      std::thread caller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(recallMs));
        recalledAt = Clock::now();
        recalled.store(true);
        h.join();
        // The search goes on without its helper until its client leaves.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gone->store(true);
      });
      own();
      searchEnded = Clock::now();
      caller.join();
    };
    const auto start = Clock::now();
    const BasketOutcome out = solveBasket(p, budget);
    EXPECT_TRUE(out.found) << index;
    EXPECT_TRUE(out.budgetReached) << index;
    EXPECT_LT(helperEnded - recalledAt, std::chrono::milliseconds(100)) << "helper " << index;
    EXPECT_GT(searchEnded - helperEnded, std::chrono::milliseconds(50)) << "helper " << index;
    EXPECT_LT(searchEnded - start, std::chrono::seconds(5)) << "helper " << index;
  }
}

// A clock that steps a second per reading on each thread apart: the
// request's own search then reads the same times with helpers as without.
struct SteppingPerThread {
  struct State {
    std::mutex mutex;
    std::map<std::thread::id, std::chrono::steady_clock::time_point> now;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  std::chrono::steady_clock::time_point operator()() const {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->now[std::this_thread::get_id()] += std::chrono::seconds(1);
  }
};

// Wherever the budget cuts a search with helpers (the request's own search
// reading the same clock as alone, the helpers theirs), its answer and its
// bound still bracket the optimum the search alone proves, and a search that
// finishes either way answers the same. The request's search gives parts of
// its tree away and takes the helpers' finds, so a cut answer may differ
// from the one alone either way.
TEST(BasketSolverHelpers, CutAnywhereTheBoundAndAnswerBracketTheOptimum) {
  std::mt19937_64 rng(12);
  const BasketProblem problems[] = {
      sparseProblem(weakBoundProblem(rng, 60, 60)),
      sparseProblem(denseHardProblem(rng, 60)),
      sparseProblem(randomProblem(rng, 80, 40, 0.7, kGenerators[3].draw)),
  };
  for (std::size_t k = 0; k < std::size(problems); ++k) {
    const BasketProblem& p = problems[k];
    const BasketOutcome proven = solveBasket(p);
    ASSERT_FALSE(proven.budgetReached) << k;
    for (int readings : {8, 32, 64, 128, 256, 4096}) {
      const std::string at =
          "problem " + std::to_string(k) + ", cut at " + std::to_string(readings);
      BasketBudget budget;
      budget.limit = std::chrono::seconds(readings);
      budget.now = SteppingPerThread{};
      const BasketOutcome alone = solveBasket(p, budget);
      budget.now = SteppingPerThread{};
      budget.helpers = testing::threadHelpers();
      budget.mostHelpers = 3;
      const BasketOutcome helped = solveBasket(p, budget);
      ASSERT_TRUE(alone.found) << at;
      ASSERT_TRUE(helped.found) << at;
      EXPECT_LE(alone.lowerBound, proven.total) << at;
      EXPECT_LE(helped.lowerBound, proven.total) << at;
      EXPECT_GE(helped.total, proven.total) << at;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(helped.total),
                std::bit_cast<std::uint64_t>(basketTotal(p, helped.choice)))
          << at;
      if (!alone.budgetReached) expectSameOutcome(p, alone, helped, at);
      if (!helped.budgetReached) expectSameOutcome(p, proven, helped, at);
    }
  }
}

}  // namespace
}  // namespace tarnwel::purchase
