#include "purchase/internal/tree_share.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

namespace tarnwel::purchase::internal {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::chrono::microseconds kNoWait{0};
constexpr double kFloatMost = std::numeric_limits<float>::max();

using Take = TreeShare::Take;

// Nodes come back least bound first, each with its own statuses and its
// multipliers (as floats), whatever the order they were given in.
TEST(TreeShare, TakesTheLeastBoundFirstWithItsOwnNode) {
  TreeShare tree(3, 2);
  TreeShare::Taker root, helper;
  tree.open(0, root);
  ASSERT_TRUE(tree.join(helper));
  const struct {
    std::vector<std::uint8_t> statuses;
    std::vector<double> lam;
    double lowest;
  } given[] = {
      {{1, 0, 2}, {1.5, 2.25}, 50},    {{2, 2, 0}, {0.1, -3}, 20},       {{0, 1, 1}, {7, 8}, 90},
      {{1, 1, 0}, {1e-3, 4096.5}, 25}, {{2, 0, 1}, {1e300, -1e300}, 70},
  };
  for (const auto& g : given) tree.give(g.statuses.data(), g.lam.data(), g.lowest);
  EXPECT_EQ(tree.given(), 5u);
  for (std::size_t want : {1u, 3u, 0u, 4u, 2u}) {
    std::vector<std::uint8_t> st(3, 9);
    std::vector<double> lam(2, -1);
    double lowest = 0;
    ASSERT_EQ(tree.take(helper, st.data(), lam.data(), lowest, kNoWait), Take::Node) << want;
    EXPECT_EQ(st, given[want].statuses) << want;
    EXPECT_EQ(lowest, given[want].lowest) << want;
    // Beyond the float range a multiplier comes back as the largest float.
    for (std::size_t j = 0; j < 2; ++j) {
      const double v = std::clamp(given[want].lam[j], -kFloatMost, kFloatMost);
      EXPECT_EQ(lam[j], static_cast<float>(v)) << want << " " << j;
    }
  }
}

// A taker out of work is counted as wanting until it takes a node; the tree
// is closed only once nobody holds a node and none is left, and a helper
// that arrives then has nothing to join.
TEST(TreeShare, ClosedOnlyWhenNoTakerHoldsAndNothingIsLeft) {
  TreeShare tree(2, 1);
  TreeShare::Taker root, helper, late;
  std::uint8_t st[2];
  double lam[1];
  double lowest = 0;
  const std::uint8_t node[2] = {1, 0};
  const double nodeLam[1] = {3};
  ASSERT_TRUE(tree.join(helper));
  EXPECT_EQ(tree.take(helper, st, lam, lowest, kNoWait), Take::Wait) << "before the root opens";
  tree.open(4, root);
  EXPECT_TRUE(tree.opened());
  EXPECT_EQ(tree.leastSuppliers(), 4u);
  EXPECT_TRUE(tree.wanted());
  EXPECT_EQ(tree.take(helper, st, lam, lowest, kNoWait), Take::Wait) << "the root holds the tree";
  tree.give(node, nodeLam, 12);
  EXPECT_EQ(tree.take(helper, st, lam, lowest, kNoWait), Take::Node);
  EXPECT_FALSE(tree.wanted());
  EXPECT_EQ(tree.take(root, st, lam, lowest, kNoWait), Take::Wait) << "the helper holds a node";
  EXPECT_FALSE(tree.done());
  EXPECT_EQ(tree.take(helper, st, lam, lowest, kNoWait), Take::Done);
  EXPECT_TRUE(tree.done());
  EXPECT_EQ(tree.take(root, st, lam, lowest, kNoWait), Take::Done);
  EXPECT_FALSE(tree.wanted());
  EXPECT_FALSE(tree.join(late));
}

// A helper that could not give back the node it held leaves the tree
// unclosable: nobody is told Done, and the budget's end proves nothing.
TEST(TreeShare, AnAbandonedNodeKeepsTheTreeOpen) {
  TreeShare tree(1, 1);
  TreeShare::Taker root, helper;
  std::uint8_t st[1];
  double lam[1];
  double lowest = 0;
  const std::uint8_t node[1] = {1};
  const double nodeLam[1] = {0};
  tree.open(0, root);
  ASSERT_TRUE(tree.join(helper));
  tree.give(node, nodeLam, 5);
  ASSERT_EQ(tree.take(helper, st, lam, lowest, kNoWait), Take::Node);
  tree.abandon(helper);
  EXPECT_EQ(tree.take(root, st, lam, lowest, kNoWait), Take::Wait);
  EXPECT_FALSE(tree.done());
  std::atomic<bool> over{false};
  EXPECT_EQ(tree.close(over, root), -kInf);
}

// Nodes go to the helpers while one has joined and the node's bound lies
// below every node held, or whenever a taker waits; never without a helper.
TEST(TreeShare, WantsTheLeastBoundsOnlyWithAHelper) {
  TreeShare tree(1, 1);
  TreeShare::Taker root, helper;
  tree.open(0, root);
  const std::uint8_t node[1] = {0};
  const double nodeLam[1] = {0};
  EXPECT_FALSE(tree.wants(-kInf)) << "no helper joined";
  ASSERT_TRUE(tree.join(helper));
  EXPECT_TRUE(tree.wants(100)) << "nothing held yet";
  tree.give(node, nodeLam, 10);
  const struct {
    double lowest;
    bool wanted;
  } cases[] = {{9.5, true}, {10, false}, {11, false}, {-kInf, true}};
  for (const auto& c : cases) EXPECT_EQ(tree.wants(c.lowest), c.wanted) << c.lowest;
  EXPECT_TRUE(tree.roomFor(1000));
  EXPECT_FALSE(tree.roomFor(std::size_t{1} << 40));
  EXPECT_FALSE(tree.wants(0, std::size_t{1} << 40)) << "no room";
  tree.leave(helper);
  EXPECT_FALSE(tree.wants(0)) << "the helper left";
}

// Leaves returned by helpers add up; one helper that cut ties makes the set
// incomplete; the undecided bound is the least returned.
TEST(TreeShare, ReturnedLeavesAddUp) {
  TreeShare tree(2, 1);
  std::vector<std::uint8_t> a = {1, 2, 2, 1}, b = {1, 1};
  tree.returnLeaves(a, true, 40);
  EXPECT_TRUE(a.empty());
  tree.returnLeaves(b, true, kInf);
  std::vector<std::uint8_t> out;
  bool complete = false;
  double undecided = 0;
  tree.leaves(out, complete, undecided);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 2, 1, 1, 1}));
  EXPECT_TRUE(complete);
  EXPECT_EQ(undecided, 40);
  std::vector<std::uint8_t> c = {2, 2};
  tree.returnLeaves(c, false, 35);
  out.clear();
  tree.leaves(out, complete, undecided);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{2, 2}));
  EXPECT_FALSE(complete);
  EXPECT_EQ(undecided, 35);
}

// At the end of the budget the request's search raises the flag that ends
// the helpers and waits for the node a helper still holds: the unproven part
// is the least over what was left, given back, and returned undecided.
TEST(TreeShare, CloseWaitsForHeldNodesAndBoundsWhatIsLeft) {
  const struct {
    const char* name;
    double left, givenBack, undecided, want;
  } cases[] = {
      {"a node left", 30, 50, kInf, 30},
      {"the node given back", 30, 20, kInf, 20},
      {"an undecided leaf", 30, 50, 10, 10},
  };
  for (const auto& c : cases) {
    TreeShare tree(1, 1);
    TreeShare::Taker root, helper;
    tree.open(0, root);
    ASSERT_TRUE(tree.join(helper));
    const std::uint8_t node[1] = {1};
    const double nodeLam[1] = {0};
    tree.give(node, nodeLam, c.givenBack);
    std::uint8_t st[1];
    double lam[1];
    double lowest = 0;
    ASSERT_EQ(tree.take(helper, st, lam, lowest, kNoWait), Take::Node) << c.name;
    tree.give(node, nodeLam, c.left);
    std::atomic<bool> over{false};
    std::thread holder([&] {
      while (!over.load()) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      tree.give(st, lam, lowest);
      std::vector<std::uint8_t> none;
      tree.returnLeaves(none, true, c.undecided);
      tree.leave(helper);
    });
    EXPECT_EQ(tree.close(over, root), c.want) << c.name;
    EXPECT_TRUE(over.load()) << c.name;
    holder.join();
  }
}

}  // namespace
}  // namespace tarnwel::purchase::internal
