#include "purchase/internal/candidate_mask.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "purchase/basket_solver.h"
#include "purchase/internal/candidate_table.h"
#include "purchase/internal/lagrangian_bounds.h"
#include "purchase/internal/local_search.h"
#include "purchase/internal/search_shared.h"
#include "purchase/internal/supplier_branching.h"
#include "purchase/search_parts.h"

namespace tarnwel::purchase::internal {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Two customers, three suppliers A, B, C (0, 1, 2) at freight 10 each;
// A asks 5 per customer, B and C 3. The cheapest totals are all from B and
// all from C, 16 each; all from B comes first.
BasketProblem twoCheapTwins() {
  BasketProblem p;
  p.customers = 2;
  p.suppliers = 3;
  p.quoteStart = {0, 2, 4, 6};
  p.quoteCustomer = {0, 1, 0, 1, 0, 1};
  p.quoteCost = {5, 5, 3, 3, 3, 3};
  p.freight = {10, 10, 10};
  p.itemsOrder = {0, 1};
  p.freightOrder = {0, 1, 2};
  return p;
}

std::vector<std::uint64_t> bitsOf(const std::vector<double>& v) {
  std::vector<std::uint64_t> out;
  for (double x : v) out.push_back(std::bit_cast<std::uint64_t>(x));
  return out;
}

// A hidden candidate reads +infinity in both its list and the dense costs,
// every other cell keeps its value, and restoring (by call or by leaving the
// scope) gives back the table bit for bit.
TEST(CandidateMask, HidesExactlyTheUnflaggedCandidatesAndRestores) {
  const struct {
    const char* name;
    std::size_t customer;
    std::vector<std::uint8_t> keep;  // per candidate: A, B, C
  } cases[] = {
      {"keep the first only", 0, {1, 0, 0}},
      {"keep the last only", 1, {0, 0, 1}},
      {"keep both ends", 0, {1, 0, 1}},
      {"hide none", 1, {1, 1, 1}},
      {"hide all", 0, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SearchParts parts(twoCheapTwins());
    ASSERT_TRUE(parts.built) << c.name;
    CandidateTable& t = parts.table;
    ASSERT_TRUE(t.dense) << c.name;
    const std::vector<std::uint64_t> price = bitsOf(t.price);
    const std::vector<std::uint64_t> dense = bitsOf(t.denseCost);
    {
      CandidateMask mask(t);
      mask.hide(c.customer, c.keep.data());
      for (std::size_t j = 0; j < t.customers; ++j) {
        for (std::uint32_t k = t.first[j]; k < t.first[j + 1]; ++k) {
          const bool hidden = j == c.customer && c.keep[k - t.first[j]] == 0;
          const double want = hidden ? kInf : std::bit_cast<double>(price[k]);
          EXPECT_EQ(t.price[k], want) << c.name << " list, customer " << j << " slot " << k;
          EXPECT_EQ(t.cost(t.supplier[k], j), want)
              << c.name << " dense, customer " << j << " supplier " << t.supplier[k];
        }
      }
      mask.restore();
      EXPECT_EQ(bitsOf(t.price), price) << c.name << " after restore";
      EXPECT_EQ(bitsOf(t.denseCost), dense) << c.name << " after restore";
      mask.hide(c.customer, c.keep.data());
    }
    EXPECT_EQ(bitsOf(t.price), price) << c.name << " after the scope";
    EXPECT_EQ(bitsOf(t.denseCost), dense) << c.name << " after the scope";
  }
}

// The branch-and-bound searches exactly the group the mask leaves: with the
// incumbent all from C, a group holding B finds the tie all from B, and a
// group without B finds nothing as cheap, however cheap the hidden ones are.
TEST(CandidateMask, BranchAndBoundSearchesOnlyTheGroupLeft) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> keep;  // customer 0's candidates: A, B, C
    bool mayHold;
    std::vector<std::uint32_t> winner;
  } cases[] = {
      {"A and B: the tie all from B", {1, 1, 0}, true, {1, 1}},
      {"B alone: the tie all from B", {0, 1, 0}, true, {1, 1}},
      {"A alone: nothing as cheap", {1, 0, 0}, false, {2, 2}},
  };
  for (const auto& c : cases) {
    SearchParts parts(twoCheapTwins());
    ASSERT_TRUE(parts.built) << c.name;
    ASSERT_EQ(parts.plan.mode, SearchMode::Full) << c.name;
    const std::uint32_t fromC[2] = {2, 2};
    parts.incumbent.take(fromC, 16.0);
    LagrangianBounds bounds(parts.shared);
    LocalSearch local(parts.shared);
    ChoicePrefix prefix(2, 3);
    RootBound root;
    root.lam.assign(2, 0.0);
    SupplierBranchAndBound branching(parts.shared, bounds, local, prefix, root, nullptr);
    // Nothing is cheaper than 16, so the root search keeps the incumbent.
    branching.searchRoot();
    ASSERT_EQ(parts.incumbent.choice(), std::vector<std::uint32_t>(fromC, fromC + 2)) << c.name;
    CandidateMask mask(parts.table);
    mask.hide(0, c.keep.data());
    EXPECT_EQ(branching.searchSubtree(0, true), c.mayHold) << c.name;
    mask.restore();
    EXPECT_EQ(parts.incumbent.choice(), c.winner) << c.name;
    EXPECT_EQ(parts.incumbent.total(), 16.0) << c.name;
  }
}

}  // namespace
}  // namespace tarnwel::purchase::internal
