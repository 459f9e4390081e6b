#include "purchase/internal/cover_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "purchase/basket_solver.h"
#include "purchase/search_parts.h"

namespace tarnwel::purchase::internal {
namespace {

using Cover = std::vector<std::uint8_t>;
// Supplier k quotes the `width` customers from k on, around a ring of
// `customers`: the only covers by customers / width suppliers are the
// width rotations of one partition, and no descent that keeps every
// customer served reaches one from a larger cover.
Serves ringWindows(std::size_t customers, std::size_t width) {
  Serves serves(customers);
  for (std::size_t k = 0; k < customers; ++k)
    for (std::size_t d = 0; d < width; ++d)
      serves[k].push_back(static_cast<std::uint32_t>((k + d) % customers));
  return serves;
}

bool isCover(std::size_t customers, const Serves& serves, const Cover& open) {
  std::vector<std::uint8_t> served(customers, 0);
  for (std::size_t s = 0; s < serves.size(); ++s)
    if (open[s])
      for (std::uint32_t j : serves[s]) served[j] = 1;
  for (std::uint8_t x : served)
    if (!x) return false;
  return true;
}

// A cover as a bit per supplier (the problems here have few), for sets.
std::uint64_t maskOf(const Cover& open) {
  std::uint64_t mask = 0;
  for (std::size_t s = 0; s < open.size(); ++s)
    if (open[s]) mask |= std::uint64_t{1} << s;
  return mask;
}

std::set<std::uint64_t> masksOf(const std::vector<Cover>& covers) {
  std::set<std::uint64_t> out;
  for (const Cover& open : covers) out.insert(maskOf(open));
  return out;
}

std::size_t sizeOf(const Cover& open) {
  std::size_t k = 0;
  for (std::uint8_t x : open) k += x;
  return k;
}

// Every cover of at most `limit` suppliers none of whose suppliers can be
// left out, by trying every subset.
std::set<std::uint64_t> minimalCovers(std::size_t customers, const Serves& serves,
                                      std::size_t limit) {
  std::set<std::uint64_t> out;
  const std::size_t m = serves.size();
  for (std::uint32_t mask = 0; mask < (1u << m); ++mask) {
    Cover open(m, 0);
    for (std::size_t s = 0; s < m; ++s) open[s] = (mask >> s) & 1u;
    if (sizeOf(open) > limit || !isCover(customers, serves, open)) continue;
    bool minimal = true;
    for (std::size_t s = 0; s < m && minimal; ++s) {
      if (!open[s]) continue;
      open[s] = 0;
      minimal = !isCover(customers, serves, open);
      open[s] = 1;
    }
    if (minimal) out.insert(mask);
  }
  return out;
}

// Runs the search to its end in turns of at most `nodes`; the covers in the
// order met. A turn ends after one cover at most.
std::vector<Cover> allCovers(CoverSearch& search, std::size_t limit, std::size_t nodes) {
  std::vector<Cover> met;
  search.restart(limit);
  const auto record = [&](const Cover& open) { met.push_back(open); };
  for (int turn = 0; turn < 1000000; ++turn) {
    std::size_t left = nodes;
    const std::size_t before = met.size();
    if (search.run(left, record)) break;
    EXPECT_LE(met.size(), before + 1) << "a turn met more than one cover";
    EXPECT_TRUE(left == 0 || met.size() == before + 1) << "a turn stopped early for nothing";
  }
  return met;
}

TEST(CoverSearch, MeetsEveryPartitionOfARingAndNothingSmaller) {
  const std::size_t n = 12;
  const Serves serves = ringWindows(n, 3);
  SearchParts parts(coverProblem(n, serves));
  ASSERT_TRUE(parts.built);
  CoverSearch search(parts.shared);

  std::vector<Cover> met = allCovers(search, 4, 1000);
  const std::set<std::uint64_t> distinct = masksOf(met);
  EXPECT_EQ(distinct.size(), met.size()) << "a cover met twice in one run";
  std::set<std::uint64_t> partitions;
  for (std::size_t start = 0; start < 3; ++start) {
    Cover open(n, 0);
    for (std::size_t k = start; k < n; k += 3) open[k] = 1;
    partitions.insert(maskOf(open));
  }
  EXPECT_EQ(distinct, partitions);

  EXPECT_TRUE(allCovers(search, 3, 1000).empty()) << "no three windows of three cover twelve";
}

// Supplier 0 quotes the customers a_0 .. a_{w-1} (customers 0 .. w-1);
// supplier 1 + i quotes a_i and b_i (customer w + i). Only the w pair
// suppliers cover: each b_i has no other. One over the most customers a
// candidate serves weighs the a_i at 1/w and the b_i at 1/2, w/2 + 1 in
// all, which lets a limit of w/2 + 1 pass; but supplier 0 is then full,
// and each pair supplier still has room for b_i to weigh more.
Serves fanAndPairs(std::size_t w) {
  Serves serves(w + 1);
  for (std::uint32_t i = 0; i < w; ++i) {
    serves[0].push_back(i);
    serves[1 + i] = {i, static_cast<std::uint32_t>(w + i)};
  }
  return serves;
}

// A limit below the least cover is refused at the root, where counting by
// shares alone lets it through and the search would branch; at the least
// size the pair suppliers are the one cover met.
TEST(CoverSearch, RefusesATooSmallLimitAtTheRootWhereTheSharesLeaveRoom) {
  struct Case {
    std::size_t w;      // pairs
    std::size_t limit;  // below w; w/2 + 1 or w/2 + 2, where the shares leave little room
  };
  const Case cases[] = {{4, 3}, {6, 4}, {6, 5}, {10, 6}, {10, 7}};
  for (const Case& c : cases) {
    const auto where = ::testing::Message() << "w " << c.w << " limit " << c.limit;
    const Serves serves = fanAndPairs(c.w);
    SearchParts parts(coverProblem(2 * c.w, serves));
    ASSERT_TRUE(parts.built) << where;
    CoverSearch search(parts.shared);
    search.restart(c.limit);
    std::size_t nodes = 1;
    std::size_t met = 0;
    EXPECT_TRUE(search.run(nodes, [&](const Cover&) { ++met; })) << where;
    EXPECT_EQ(met, 0u) << where;

    Cover pairs(c.w + 1, 1);
    pairs[0] = 0;
    const std::vector<Cover> least = allCovers(search, c.w, 1000);
    EXPECT_EQ(least, std::vector<Cover>{pairs}) << where;
  }
}

// Random small problems against every subset: the search meets every
// minimal cover within the limit, only covers within the limit, each once,
// and the same ones whether it runs in one turn or one node per turn.
TEST(CoverSearch, MeetsEveryMinimalCoverWithinTheLimit) {
  // widePercent: how often supplier 0 quotes a customer. A wide supplier
  // among narrow ones sets small shares for many customers and leaves the
  // narrow suppliers room, where the shares are raised most.
  struct Case {
    std::size_t customers, suppliers, quotePercent, limit, widePercent;
  };
  const Case cases[] = {{6, 5, 40, 2, 40},   {8, 7, 30, 3, 30},    {8, 9, 35, 4, 35},
                        {10, 10, 25, 5, 25}, {10, 12, 20, 12, 20}, {10, 10, 20, 5, 80},
                        {12, 12, 20, 6, 70}, {12, 11, 15, 7, 90}};
  for (const Case& c : cases) {
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
      std::mt19937_64 rng(seed);
      Serves serves(c.suppliers);
      for (std::size_t s = 0; s < c.suppliers; ++s)
        for (std::uint32_t j = 0; j < c.customers; ++j)
          if (rng() % 100 < (s == 0 ? c.widePercent : c.quotePercent)) serves[s].push_back(j);
      // Every customer quoted by someone, so that the table builds, and
      // every supplier quoting someone, so that it keeps its index there.
      for (std::uint32_t j = 0; j < c.customers; ++j) serves[rng() % c.suppliers].push_back(j);
      for (auto& list : serves)
        if (list.empty()) list.push_back(static_cast<std::uint32_t>(rng() % c.customers));
      for (auto& list : serves) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
      }
      const auto where = ::testing::Message() << c.customers << "x" << c.suppliers << " limit "
                                              << c.limit << " seed " << seed;
      SearchParts parts(coverProblem(c.customers, serves));
      ASSERT_TRUE(parts.built) << where;
      ASSERT_EQ(parts.table.suppliers, c.suppliers) << where;
      CoverSearch search(parts.shared);

      const std::vector<Cover> met = allCovers(search, c.limit, 1000000);
      const std::set<std::uint64_t> distinct = masksOf(met);
      EXPECT_EQ(distinct.size(), met.size()) << where;
      for (const Cover& open : met) {
        EXPECT_TRUE(isCover(c.customers, serves, open)) << where;
        EXPECT_LE(sizeOf(open), c.limit) << where;
      }
      for (std::uint64_t mask : minimalCovers(c.customers, serves, c.limit))
        EXPECT_EQ(distinct.count(mask), 1u) << where;
      CoverSearch stepped(parts.shared);  // the same draws as `search`
      EXPECT_EQ(allCovers(stepped, c.limit, 1), met) << where << ": one node per turn";
    }
  }
}

}  // namespace
}  // namespace tarnwel::purchase::internal
