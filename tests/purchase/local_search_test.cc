#include "purchase/internal/local_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "purchase/basket_solver.h"
#include "purchase/internal/candidate_mask.h"
#include "purchase/internal/candidate_table.h"
#include "purchase/search_parts.h"

namespace tarnwel::purchase::internal {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A random subproblem as improve() sees it: the basket, the statuses and
// freights due, the first customer that counts, the open set to start from
// and which candidates of one customer to hide.
struct Subproblem {
  BasketProblem problem;
  std::vector<double> price;  // [s * n + j], +infinity where s does not quote j
  std::vector<std::uint8_t> st;
  std::vector<double> fp;
  std::size_t k0 = 0;
  std::vector<std::uint8_t> open;
  std::size_t hiddenCustomer = SIZE_MAX;  // none when SIZE_MAX
  std::vector<std::uint8_t> keep;         // per candidate of hiddenCustomer
};

// Few price levels, so that equal gains and equal prices are common. With
// `integral` every price and freight is a whole number, so every gain sums
// exactly whatever the order of its terms.
Subproblem randomSubproblem(std::mt19937& rng, bool integral) {
  std::uniform_int_distribution<std::size_t> mPick(2, 9), nPick(1, 14);
  std::uniform_int_distribution<int> level(0, 7), freight(0, 24), die(0, 99);
  std::uniform_real_distribution<double> real(0.0, 1.0);
  const auto value = [&](double scale) {
    return integral ? static_cast<double>(level(rng)) * scale / 7
                    : std::round(real(rng) * scale * 1000) / 1000 + 0.1;
  };
  Subproblem sp;
  const std::size_t m = mPick(rng), n = nPick(rng);
  sp.price.assign(m * n, kInf);
  const int density = 25 + die(rng) % 60;
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t s = 0; s < m; ++s) {
      if (die(rng) < density) sp.price[s * n + j] = value(7);
    }
    // Every customer keeps a candidate, and every supplier a quote, so the
    // table numbers suppliers as the problem does.
    bool any = false;
    for (std::size_t s = 0; s < m; ++s) any = any || sp.price[s * n + j] != kInf;
    if (!any) sp.price[(j % m) * n + j] = value(7);
  }
  for (std::size_t s = 0; s < m; ++s) {
    bool any = false;
    for (std::size_t j = 0; j < n; ++j) any = any || sp.price[s * n + j] != kInf;
    if (!any) sp.price[s * n + s % n] = value(7);
  }
  BasketProblem& p = sp.problem;
  p.customers = n;
  p.suppliers = m;
  p.quoteStart = {0};
  for (std::size_t s = 0; s < m; ++s) {
    for (std::size_t j = 0; j < n; ++j) {
      if (sp.price[s * n + j] == kInf) continue;
      p.quoteCustomer.push_back(static_cast<std::uint32_t>(j));
      p.quoteCost.push_back(sp.price[s * n + j]);
    }
    p.quoteStart.push_back(static_cast<std::uint32_t>(p.quoteCustomer.size()));
    p.freight.push_back(integral ? freight(rng) : value(24));
  }
  for (std::uint32_t j = 0; j < n; ++j) p.itemsOrder.push_back(j);
  for (std::uint32_t s = 0; s < m; ++s) p.freightOrder.push_back(s);

  sp.k0 = die(rng) < 40 ? 0 : static_cast<std::size_t>(die(rng)) % n;
  for (std::size_t s = 0; s < m; ++s) {
    const int r = die(rng);
    sp.st.push_back(r < 60 ? kFree : r < 80 ? kOpen : kClosed);
    // Open suppliers mostly owe no freight any more, as in a node.
    sp.fp.push_back(sp.st[s] == kOpen && r % 2 == 0 ? 0.0 : p.freight[s]);
    sp.open.push_back(sp.st[s] == kOpen || (sp.st[s] == kFree && die(rng) < 30));
  }
  if (die(rng) < 50) {
    sp.hiddenCustomer = sp.k0 + static_cast<std::size_t>(die(rng)) % (n - sp.k0);
    for (std::size_t s = 0; s < m; ++s) {
      if (sp.price[s * n + sp.hiddenCustomer] != kInf) sp.keep.push_back(die(rng) < 50);
    }
  }
  return sp;
}

// The cost improve() lowers: freight due of the open set plus, per customer
// of [k0, n), its cheapest open price, or `unserved` when it has none.
double subproblemCost(const Subproblem& sp, const std::vector<double>& price,
                      const std::vector<std::uint8_t>& open, double unserved) {
  const std::size_t n = sp.problem.customers, m = sp.problem.suppliers;
  double cost = 0;
  for (std::size_t s = 0; s < m; ++s) {
    if (open[s]) cost += sp.fp[s];
  }
  for (std::size_t j = sp.k0; j < n; ++j) {
    double least = unserved;
    for (std::size_t s = 0; s < m; ++s) {
      if (open[s]) least = std::min(least, price[s * n + j]);
    }
    cost += least;
  }
  return cost;
}

// Best-move local search costing every move as a whole: drops, then adds,
// then swaps by leaving and entering supplier; the first of equal gains.
std::vector<std::uint8_t> denseImprove(const Subproblem& sp, const std::vector<double>& price,
                                       double unserved, bool swaps) {
  const std::size_t m = sp.problem.suppliers;
  std::vector<std::uint8_t> open = sp.open;
  for (std::size_t round = 0; round < 4 * m + 16; ++round) {
    const double now = subproblemCost(sp, price, open, unserved);
    double bestGain = 0;
    std::size_t bestIn = SIZE_MAX, bestOut = SIZE_MAX;
    const auto consider = [&](std::size_t in, std::size_t out) {
      std::vector<std::uint8_t> next = open;
      if (in != SIZE_MAX) next[in] = 1;
      if (out != SIZE_MAX) next[out] = 0;
      const double gain = subproblemCost(sp, price, next, unserved) - now;
      if (gain < bestGain) {
        bestGain = gain;
        bestIn = in;
        bestOut = out;
      }
    };
    for (std::size_t s = 0; s < m; ++s) {
      if (open[s] && sp.st[s] == kFree) consider(SIZE_MAX, s);
    }
    for (std::size_t s = 0; s < m; ++s) {
      if (!open[s] && sp.st[s] != kClosed) consider(s, SIZE_MAX);
    }
    for (std::size_t out = 0; swaps && out < m; ++out) {
      if (!open[out] || sp.st[out] != kFree) continue;
      for (std::size_t in = 0; in < m; ++in) {
        if (!open[in] && sp.st[in] != kClosed) consider(in, out);
      }
    }
    if (bestIn == SIZE_MAX && bestOut == SIZE_MAX) break;
    if (bestIn != SIZE_MAX) open[bestIn] = 1;
    if (bestOut != SIZE_MAX) open[bestOut] = 0;
  }
  return open;
}

std::string describe(const Subproblem& sp, int trial, bool swaps) {
  const std::size_t n = sp.problem.customers, m = sp.problem.suppliers;
  std::ostringstream d;
  d << "trial " << trial << (swaps ? " with swaps" : " without swaps") << ", k0 " << sp.k0;
  if (sp.hiddenCustomer != SIZE_MAX) {
    d << ", hiding at " << sp.hiddenCustomer << " keeping";
    for (std::uint8_t k : sp.keep) d << " " << int{k};
  }
  d << "\n";
  for (std::size_t s = 0; s < m; ++s) {
    d << "s" << s << " st " << int{sp.st[s]} << " fp " << sp.fp[s] << " open " << int{sp.open[s]}
      << ":";
    for (std::size_t j = 0; j < n; ++j) d << " " << sp.price[s * n + j];
    d << "\n";
  }
  return d.str();
}

// Runs improve() on the subproblem (after the start-up choices, hiding its
// candidates as the walk does) and the whole-move reference on the
// same prices, and hands both final open sets to `check`.
template <class Check>
void runBoth(const Subproblem& sp, bool swaps, Check check) {
  SearchParts parts(sp.problem);
  ASSERT_TRUE(parts.built);
  ASSERT_EQ(parts.plan.mode, SearchMode::Full);
  ASSERT_EQ(parts.table.suppliers, sp.problem.suppliers);
  LocalSearch local(parts.shared);
  // As in a search, the start-up choices run first and leave what they
  // computed for customers below k0 behind.
  local.seed(true);
  CandidateMask mask(parts.table);
  std::vector<double> price = sp.price;
  const std::size_t n = sp.problem.customers;
  if (sp.hiddenCustomer != SIZE_MAX) {
    mask.hide(sp.hiddenCustomer, sp.keep.data());
    std::size_t at = 0;
    for (std::size_t s = 0; s < sp.problem.suppliers; ++s) {
      if (price[s * n + sp.hiddenCustomer] == kInf) continue;
      if (!sp.keep[at++]) price[s * n + sp.hiddenCustomer] = kInf;
    }
  }
  const double unserved = 2 * parts.plan.magnitude + 1;
  local.openSet() = sp.open;
  local.improve(sp.k0, sp.st.data(), sp.fp.data(), swaps);
  check(local.openSet(), price, unserved);
}

// On whole numbers every gain is exact, so the moves taken, and with them the
// final open set, are those of the reference, tie rule included; and the
// cases cover statuses, a first customer past 0, hidden candidates and
// customers no open supplier serves.
TEST(LocalSearch, TakesTheMovesOfWholeMoveCostingOnExactData) {
  std::mt19937 rng(20261217);
  int moved = 0, swapped = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const Subproblem sp = randomSubproblem(rng, true);
    for (bool swaps : {false, true}) {
      runBoth(sp, swaps,
              [&](const std::vector<std::uint8_t>& open, const std::vector<double>& price,
                  double unserved) {
                const std::vector<std::uint8_t> expected = denseImprove(sp, price, unserved, swaps);
                EXPECT_EQ(open, expected) << describe(sp, trial, swaps);
                moved += expected != sp.open;
                if (swaps) swapped += expected != denseImprove(sp, price, unserved, false);
              });
      if (::testing::Test::HasFailure()) return;
    }
  }
  // The draw must exercise what it claims to: moves, and swaps that change
  // the outcome.
  EXPECT_GT(moved, 1000);
  EXPECT_GT(swapped, 100);
}

// On other values the gains may round differently from a whole-move sum, but
// improve() still stops only where no move lowers the cost by more than
// rounding.
TEST(LocalSearch, EndsWhereNoMoveLowersTheCostOnRealData) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 1000; ++trial) {
    const Subproblem sp = randomSubproblem(rng, false);
    runBoth(sp, true,
            [&](const std::vector<std::uint8_t>& open, const std::vector<double>& price,
                double unserved) {
              const std::size_t m = sp.problem.suppliers;
              for (std::size_t s = 0; s < m; ++s) {
                if (sp.st[s] != kFree) {
                  EXPECT_EQ(open[s], sp.st[s] == kOpen) << s;
                }
              }
              const double now = subproblemCost(sp, price, open, unserved);
              const double slack =
                  1e-9 * (1 + unserved * static_cast<double>(sp.problem.customers));
              for (std::size_t out = 0; out <= m; ++out) {
                if (out < m && (!open[out] || sp.st[out] != kFree)) continue;
                for (std::size_t in = 0; in <= m; ++in) {
                  if (in < m && (open[in] || sp.st[in] == kClosed)) continue;
                  std::vector<std::uint8_t> next = open;
                  if (in < m) next[in] = 1;
                  if (out < m) next[out] = 0;
                  EXPECT_GE(subproblemCost(sp, price, next, unserved), now - slack)
                      << "in " << in << " out " << out << "\n"
                      << describe(sp, trial, true);
                }
              }
            });
    if (::testing::Test::HasFailure()) return;
  }
}

// assign() serves each customer of [k0, n) from its cheapest open supplier,
// the lowest among equal prices, never from a hidden candidate; a customer
// the open set cannot serve takes its cheapest supplier that is not closed,
// which then serves the customers after it too.
TEST(LocalSearch, AssignTakesTheCheapestOpenSupplierLowestFirst) {
  std::mt19937 rng(1217);
  int fallbacks = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const Subproblem sp = randomSubproblem(rng, true);
    const std::size_t n = sp.problem.customers, m = sp.problem.suppliers;
    // Every customer keeps a candidate that is not closed.
    bool servable = true;
    for (std::size_t j = sp.k0; j < n; ++j) {
      bool any = false;
      for (std::size_t s = 0; s < m; ++s)
        any = any || (sp.price[s * n + j] != kInf && sp.st[s] != kClosed);
      servable = servable && any;
    }
    if (!servable) continue;
    SearchParts parts(sp.problem);
    ASSERT_TRUE(parts.built);
    LocalSearch local(parts.shared);
    CandidateMask mask(parts.table);
    std::vector<double> price = sp.price;
    if (sp.hiddenCustomer != SIZE_MAX) {
      mask.hide(sp.hiddenCustomer, sp.keep.data());
      std::size_t at = 0;
      for (std::size_t s = 0; s < m; ++s) {
        if (price[s * n + sp.hiddenCustomer] == kInf) continue;
        if (!sp.keep[at++]) price[s * n + sp.hiddenCustomer] = kInf;
      }
    }
    local.openSet() = sp.open;
    std::vector<std::uint32_t> choice(n, UINT32_MAX);
    local.assign(sp.k0, sp.st.data(), choice.data());

    std::vector<std::uint8_t> open = sp.open;
    for (std::size_t j = sp.k0; j < n; ++j) {
      std::size_t want = SIZE_MAX;
      for (std::size_t s = 0; s < m; ++s) {
        if (open[s] && price[s * n + j] < (want == SIZE_MAX ? kInf : price[want * n + j])) want = s;
      }
      if (want == SIZE_MAX) {
        ++fallbacks;
        for (std::size_t s = 0; s < m; ++s) {
          if (sp.price[s * n + j] == kInf || sp.st[s] == kClosed) continue;
          if (want == SIZE_MAX || price[s * n + j] < price[want * n + j]) want = s;
        }
        ASSERT_NE(want, SIZE_MAX);
        open[want] = 1;
      }
      EXPECT_EQ(choice[j], want) << "customer " << j << "\n" << describe(sp, trial, false);
    }
    EXPECT_EQ(local.openSet(), open) << describe(sp, trial, false);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(fallbacks, 100);
}

}  // namespace
}  // namespace tarnwel::purchase::internal
