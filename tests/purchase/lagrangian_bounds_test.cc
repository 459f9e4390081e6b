#include "purchase/internal/lagrangian_bounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "purchase/internal/candidate_mask.h"
#include "purchase/internal/candidate_table.h"
#include "purchase/internal/search_shared.h"
#include "purchase/search_parts.h"
#include "support/dense_basket.h"

namespace tarnwel::purchase::internal {
namespace {

using testing::DenseBasket;
using testing::sparseProblem;

// A random problem with small integer prices and freights, so that every
// sum below is exact and a bound can be compared bit for bit. Every supplier
// quotes the last customer, so removing other quotes never leaves one idle,
// and every customer has a quote.
DenseBasket randomBasket(std::mt19937& rng, std::size_t n, std::size_t m) {
  DenseBasket d;
  d.customers = n;
  d.suppliers = m;
  d.cost.assign(m * n, 0.0);
  d.quoted.assign(m * n, 0);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      d.quoted[i * n + j] = j + 1 == n || j % m == i || rng() % 3 != 0;
      d.cost[i * n + j] = static_cast<double>(rng() % 21);
    }
    d.freight.push_back(static_cast<double>(rng() % 31));
  }
  for (std::uint32_t j = 0; j < n; ++j) d.itemsOrder.push_back(j);
  for (std::uint32_t i = 0; i < m; ++i) d.freightOrder.push_back(i);
  return d;
}

struct Relaxation {
  double value = 0;
  double magnitude = 0;
  std::vector<double> rho;  // per supplier; closed ones left at 0
};

// L(lam) and rho straight from the definition, over every quoted cell.
Relaxation relaxationOf(const DenseBasket& d, std::size_t k0, const std::vector<std::uint8_t>& st,
                        const std::vector<double>& lam) {
  Relaxation r;
  r.rho.assign(d.suppliers, 0.0);
  for (std::size_t j = k0; j < d.customers; ++j) {
    r.value += lam[j];
    r.magnitude += std::fabs(lam[j]);
  }
  for (std::size_t i = 0; i < d.suppliers; ++i) {
    if (st[i] == kClosed) continue;
    double below = 0;
    for (std::size_t j = k0; j < d.customers; ++j) {
      if (d.quoted[i * d.customers + j])
        below += std::min(0.0, d.cost[i * d.customers + j] - lam[j]);
    }
    r.rho[i] = d.freight[i] + below;
    r.magnitude += std::fabs(d.freight[i]) - below;
    r.value += st[i] == kOpen ? r.rho[i] : std::min(0.0, r.rho[i]);
  }
  return r;
}

// The bound reads only the quotes below each customer's multiplier; it must
// still be the relaxation over every quoted cell, whichever customers are
// left, suppliers are open or closed, and multipliers sit between, on or
// past the prices.
TEST(LagrangianBounds, ValueIsTheRelaxationOfEveryQuotedCell) {
  std::mt19937 rng(20261217);
  for (int round = 0; round < 200; ++round) {
    const std::size_t n = 1 + rng() % 12;
    const std::size_t m = 1 + rng() % 8;
    const DenseBasket d = randomBasket(rng, n, m);
    SearchParts parts(sparseProblem(d));
    ASSERT_TRUE(parts.built);
    ASSERT_EQ(parts.table.suppliers, m);
    LagrangianBounds bounds(parts.shared);
    const std::size_t k0 = rng() % n;
    std::vector<std::uint8_t> st(m);
    for (auto& s : st) s = static_cast<std::uint8_t>(rng() % 3);
    std::vector<double> lam(n);
    for (auto& l : lam) l = static_cast<double>(static_cast<int>(rng() % 27) - 3);
    const BoundedSum got = bounds.value(k0, st.data(), d.freight.data(), lam.data());
    const Relaxation want = relaxationOf(d, k0, st, lam);
    const std::string at = "round " + std::to_string(round);
    EXPECT_EQ(got.value, want.value) << at;
    EXPECT_EQ(got.magnitude, want.magnitude) << at;
    for (std::size_t i = 0; i < m; ++i) {
      if (st[i] != kClosed) {
        EXPECT_EQ(bounds.reducedFreight()[i], want.rho[i]) << at << " s" << i;
      }
    }
  }
}

std::vector<std::uint64_t> bitsOf(const double* v, std::size_t n) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(std::bit_cast<std::uint64_t>(v[i]));
  return out;
}

// A candidate hidden for a sub-search must weigh in neither the bound nor
// the direction of the ascent: bounding with some of one customer's quotes
// hidden gives, bit for bit, what the problem without those quotes gives,
// value, reduced freights and the multipliers the ascent ends on.
TEST(LagrangianBounds, HiddenCandidatesCountAsUnquoted) {
  std::mt19937 rng(1712);
  int hiddenBelowLam = 0;  // rounds where a hidden quote sat below lam
  for (int round = 0; round < 200; ++round) {
    const std::size_t n = 2 + rng() % 10;
    const std::size_t m = 2 + rng() % 7;
    const DenseBasket d = randomBasket(rng, n, m);
    const std::size_t j = rng() % (n - 1);  // not the last: every supplier keeps a quote
    SearchParts parts(sparseProblem(d));
    ASSERT_TRUE(parts.built);
    const CandidateTable& t = parts.table;
    std::vector<std::uint8_t> keep(t.candidateCount(j));
    for (auto& k : keep) k = static_cast<std::uint8_t>(rng() % 2);
    keep[rng() % keep.size()] = 1;  // a customer keeps some candidate
    DenseBasket without = d;
    for (std::uint32_t k = t.first[j]; k < t.first[j + 1]; ++k) {
      if (keep[k - t.first[j]] == 0) without.quoted[t.supplier[k] * n + j] = 0;
    }
    SearchParts reference(sparseProblem(without));
    ASSERT_TRUE(reference.built);
    ASSERT_EQ(reference.table.suppliers, m);

    std::vector<std::uint8_t> st(m, kFree);
    std::vector<double> lam(n);
    for (auto& l : lam) l = static_cast<double>(rng() % 24);
    for (std::uint32_t k = t.first[j]; k < t.first[j + 1]; ++k)
      hiddenBelowLam += keep[k - t.first[j]] == 0 && t.price[k] < lam[j];

    LagrangianBounds masked(parts.shared);
    LagrangianBounds plain(reference.shared);
    CandidateMask mask(parts.table);
    mask.hide(j, keep.data());
    const std::string at = "round " + std::to_string(round);
    const BoundedSum a = masked.value(0, st.data(), d.freight.data(), lam.data());
    const BoundedSum b = plain.value(0, st.data(), d.freight.data(), lam.data());
    EXPECT_EQ(a.value, b.value) << at;
    EXPECT_EQ(a.magnitude, b.magnitude) << at;
    EXPECT_EQ(masked.reducedFreight(), plain.reducedFreight()) << at;

    std::vector<double> lamA = lam, lamB = lam;
    masked.ascend(0, st.data(), d.freight.data(), lamA.data(), 30, {0, 0}, false);
    plain.ascend(0, st.data(), d.freight.data(), lamB.data(), 30, {0, 0}, false);
    EXPECT_EQ(bitsOf(lamA.data(), n), bitsOf(lamB.data(), n)) << at;
  }
  // The case the test is about must have come up often.
  EXPECT_GT(hiddenBelowLam, 50);
}

// Supplier A at freight F asks a_j for customer j, B at no freight asks
// b_j > a_j: the relaxation is exact there, so the ascent from lam = 0,
// steered by the optimum as incumbent, must climb to
// min(F + sum a, sum b). It gets there only if a supplier counts in the
// direction when the relaxation opens it: counting every quote below lam
// stalls lam_j between a_j and b_j.
TEST(LagrangianBounds, AscentClimbsToTheOptimumWhereTheRelaxationIsExact) {
  const struct {
    double freight;
    std::vector<double> a, b;
  } cases[] = {
      // Totals before the prices are scaled by 1.1.
      {30, {1, 2, 3, 4, 5}, {6, 9, 7, 12, 8}},         // B alone: 42 against 45
      {20, {1, 2, 3, 4, 5}, {6, 9, 7, 12, 8}},         // A alone: 35 against 42
      {60, {0, 1, 1, 2, 3, 5}, {9, 2, 14, 3, 4, 20}},  // B alone: 52 against 72
      {40, {0, 1, 1, 2, 3, 5}, {9, 2, 14, 3, 4, 20}},  // either: 52
  };
  for (const auto& c : cases) {
    const std::size_t n = c.a.size();
    DenseBasket d;
    d.customers = n;
    d.suppliers = 2;
    // Prices off the binary grain, so that the ascent cannot stop early on
    // a bound rounded up to it.
    for (double v : c.a) d.cost.push_back(1.1 * v);
    for (double v : c.b) d.cost.push_back(1.1 * v);
    d.quoted.assign(2 * n, 1);
    for (std::size_t j = 0; j < n; ++j) d.itemsOrder.push_back(static_cast<std::uint32_t>(j));
    d.freight = {1.1 * c.freight, 0.0};
    d.freightOrder = {0, 1};
    SearchParts parts(sparseProblem(d));
    ASSERT_TRUE(parts.built);
    double sumA = d.freight[0], sumB = 0;
    for (std::size_t j = 0; j < n; ++j) {
      sumA += d.cost[j];
      sumB += d.cost[n + j];
    }
    const bool fromA = sumA <= sumB;
    const std::vector<std::uint32_t> choice(n, fromA ? 0 : 1);
    parts.incumbent.take(choice.data(), fromA ? sumA : sumB);
    LagrangianBounds bounds(parts.shared);
    const std::vector<std::uint8_t> st(2, kFree);
    std::vector<double> lam(n, 0.0);
    const BoundedSum got =
        bounds.ascend(0, st.data(), d.freight.data(), lam.data(), 400, {0, 0}, false);
    EXPECT_GE(got.value, std::min(sumA, sumB) * (1 - 1e-6)) << "freight " << c.freight;
  }
}

// Every choice of a small dense basket by brute force: the optimum (least
// total, first in tie order), and the fewest suppliers any choice uses.
struct Enumerated {
  std::vector<std::uint32_t> winner;
  double optimum = INFINITY;
  std::size_t fewestSuppliers = SIZE_MAX;
};

Enumerated enumerate(const DenseBasket& d) {
  const std::size_t n = d.customers;
  std::vector<std::vector<std::uint32_t>> quoting(n);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::uint32_t i = 0; i < d.suppliers; ++i)
      if (d.quoted[i * n + j]) quoting[j].push_back(i);
  }
  Enumerated e;
  std::vector<std::size_t> at(n, 0);
  std::vector<std::uint32_t> choice(n);
  for (;;) {
    for (std::size_t j = 0; j < n; ++j) choice[j] = quoting[j][at[j]];
    std::vector<std::uint8_t> used(d.suppliers, 0);
    double total = 0;
    std::size_t count = 0;
    for (std::size_t j = 0; j < n; ++j) {
      total += d.cost[choice[j] * n + j];
      count += used[choice[j]] == 0 ? 1 : 0;
      used[choice[j]] = 1;
    }
    for (std::size_t i = 0; i < d.suppliers; ++i) total += used[i] ? d.freight[i] : 0.0;
    if (total < e.optimum) {
      e.optimum = total;
      e.winner = choice;
    }
    e.fewestSuppliers = std::min(e.fewestSuppliers, count);
    std::size_t j = n;
    while (j > 0 && ++at[j - 1] == quoting[j - 1].size()) at[--j] = 0;
    if (j == 0) return e;
  }
}

// Pricing the supplier count (the fewest any choice uses, and the most the
// incumbent leaves room for) only raises the bound, and it stays at or
// below the optimum, at any multipliers and after an ascent. Whole numbers:
// every sum at whole multipliers is exact.
TEST(LagrangianBounds, SupplierCountRaisesTheBoundButNotPastTheOptimum) {
  std::mt19937 rng(2312);
  int raised = 0;
  for (int round = 0; round < 300; ++round) {
    const std::size_t n = 2 + rng() % 5;
    const std::size_t m = 2 + rng() % 4;
    DenseBasket d = randomBasket(rng, n, m);
    // Freight matters more than the prices in half of the rounds.
    if (round % 2 == 0)
      for (double& f : d.freight) f = 40 + f;
    const Enumerated e = enumerate(d);
    SearchParts counted(sparseProblem(d));
    SearchParts plain(sparseProblem(d));
    ASSERT_TRUE(counted.built && plain.built);
    ASSERT_EQ(counted.plan.mode, SearchMode::Full);
    counted.incumbent.take(e.winner.data(), e.optimum);
    LagrangianBounds withCount(counted.shared);
    LagrangianBounds without(plain.shared);
    withCount.setLeastSuppliers(e.fewestSuppliers);
    const std::vector<std::uint8_t> st(m, kFree);
    std::vector<double> lam(n);
    for (auto& l : lam) l = static_cast<double>(rng() % 40);
    const std::string at = "round " + std::to_string(round);
    const BoundedSum a = withCount.value(0, st.data(), d.freight.data(), lam.data());
    const BoundedSum b = without.value(0, st.data(), d.freight.data(), lam.data());
    EXPECT_GE(a.value, b.value) << at;
    EXPECT_LE(a.value, e.optimum) << at;
    raised += a.value > b.value ? 1 : 0;
    const BoundedSum climbed =
        withCount.ascend(0, st.data(), d.freight.data(), lam.data(), 200, {0, 0}, false);
    // The ascent's multipliers are off the grid: through the rounding margin.
    EXPECT_LE(counted.plan.margin.lowerTotal(climbed.value, climbed.magnitude), e.optimum)
        << at << " " << climbed.value - e.optimum;
  }
  // The count must have mattered in many rounds.
  EXPECT_GT(raised, 30);
}

}  // namespace
}  // namespace tarnwel::purchase::internal
