#include "purchase/names.h"

#include <gtest/gtest.h>

namespace tarnwel::purchase {
namespace {

TEST(ProductNamesMatch, Cases) {
  struct {
    const char* a;
    const char* b;
    bool match;
  } cases[] = {
      {"cabo", "cabo", true},
      {"Cabo", "CABO", true},
      {"DISJUNTOR 20A", "disjuntor 20a", true},
      {"CONEXÃO", "conexão", true},  // non-ASCII capital Ã
      {"ÇÉU", "çéu", true},          // Ç and É
      {"Cabo Elétrico", "CABO ELÉTRICO", true},
      {"\xE2\x84\xAA"
       "abo",
       "kabo", true},  // Kelvin sign lower-cases to k
      {"", "", true},
      {"cabo ", "cabo", false},  // spaces are not trimmed
      {"cabô", "cabo", false},   // accents are not removed
      {"conexão", "conexao", false},
      // Precomposed ã against a followed by a combining tilde: no normalisation.
      {"conex\xC3\xA3o", "conexa\xCC\x83o", false},
      {"cabo", "cab", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(productNamesMatch(c.a, c.b), c.match) << c.a << " vs " << c.b;
    EXPECT_EQ(productNamesMatch(c.b, c.a), c.match) << c.b << " vs " << c.a;
    EXPECT_EQ(productKey(c.a) == productKey(c.b), c.match) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace tarnwel::purchase
