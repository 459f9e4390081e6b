#include "text/keyed_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/colliding_names.h"

namespace tarnwel::text {
namespace {

// How many of 1024 slots the hashes fill (bits 7 to 16, the ones an
// open-addressing table of that size probes first).
template <class Keys>
std::size_t slotsFilled(const Keys& keys) {
  std::set<std::size_t> slots;
  for (const auto& k : keys) slots.insert((KeyedHash{}(k) >> 7) & 1023);
  return slots.size();
}

TEST(KeyedHash, SpreadsKeysThatShareOneStandardHash) {
  const std::vector<std::string> names = testing::collidingNames(2000, true, 3);
  ASSERT_TRUE(testing::allShareOneHash(names));  // the fixture floods std::hash
  std::vector<std::string_view> views(names.begin(), names.end());
  // 2000 random keys fill about 880 of 1024 slots.
  EXPECT_GT(slotsFilled(names), 700u);
  EXPECT_GT(slotsFilled(views), 700u);

  std::vector<std::int64_t> ids;
  for (std::int64_t k = 1; k <= 2000; ++k) ids.push_back(k * (std::int64_t{1} << 20) * 1000003);
  EXPECT_GT(slotsFilled(ids), 700u);
}

TEST(KeyedHash, TextAndViewHashAlikeSoTablesFindByView) {
  const std::string key = "Conexão-0001";
  EXPECT_EQ(KeyedHash{}(key), KeyedHash{}(std::string_view(key)));
  TextMap<int> table;
  table.emplace(key, 7);
  const auto it = table.find(std::string_view("Conexão-0001"));
  ASSERT_NE(it, table.end());
  EXPECT_EQ(it->second, 7);
  EXPECT_EQ(table.find(std::string_view("conexão-0001")), table.end());
  EXPECT_EQ(processHashSeed(), processHashSeed());
}

}  // namespace
}  // namespace tarnwel::text
