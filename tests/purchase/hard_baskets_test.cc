// The seeded hard requests the benchmarks and tests rely on have the shape
// their header promises; a generator that drifted would make every figure
// measured on them meaningless.
#include "support/hard_baskets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace tarnwel::purchase::testing {
namespace {

// Each minimum starts very high and each maximum low, so the first value seen replaces both.
// maxQty starts at 0, so it would not show a request whose quantities are all negative.
struct Shape {
  std::size_t products = 0, suppliers = 0;
  std::size_t minPerProduct = SIZE_MAX, maxPerProduct = 0;
  std::size_t minPerSupplier = SIZE_MAX, maxPerSupplier = 0;
  double minPrice = 1e300, maxPrice = -1e300, minFreight = 1e300, maxFreight = -1e300;
  std::int64_t minQty = INT64_MAX, maxQty = 0;
  bool wholePrices = true;
};

// Reduces a request to its counts and extremes in one pass over the demand and one over the
// quotes. The demand goes first because it creates the counters that the quotes increment.
Shape shapeOf(const PurchaseOptimizeReq& req) {
  Shape s;
  s.products = req.ItemsDemanded.size();
  s.suppliers = req.SupplierQuotes.size();
  std::map<std::string, std::size_t> quotesOf;
  for (const PurchaseItem& line : req.ItemsDemanded) {
    // Starting at 0 keeps a product that nobody quotes in the map, so minPerProduct becomes 0
    // instead of overlooking it.
    quotesOf[line.ProductName] = 0;
    s.minQty = std::min(s.minQty, line.Qty);
    s.maxQty = std::max(s.maxQty, line.Qty);
  }
  for (const SupplierQuote& q : req.SupplierQuotes) {
    s.minPerSupplier = std::min(s.minPerSupplier, q.Items.size());
    s.maxPerSupplier = std::max(s.maxPerSupplier, q.Items.size());
    s.minFreight = std::min(s.minFreight, q.Freight);
    s.maxFreight = std::max(s.maxFreight, q.Freight);
    for (const QuoteItem& item : q.Items) {
      // at() throws when a quote names a product that is not demanded, spelling and case included,
      // so a stray quote cannot pass unnoticed.
      ++quotesOf.at(item.ProductName);
      s.minPrice = std::min(s.minPrice, item.Price);
      s.maxPrice = std::max(s.maxPrice, item.Price);
      // The round trip through an integer drops any fraction: 2.5 becomes 2 and no longer matches.
      // The price must fit in int64_t for the cast to be defined. Once false, the flag stays
      // false.
      s.wholePrices =
          s.wholePrices && item.Price == static_cast<double>(static_cast<std::int64_t>(item.Price));
    }
  }
  for (const auto& [name, count] : quotesOf) {
    s.minPerProduct = std::min(s.minPerProduct, count);
    s.maxPerProduct = std::max(s.maxPerProduct, count);
  }
  return s;
}

// Equal bounds pin a value, others only limit it. In the narrow band row 200 products with 60
// quotes each and 60 suppliers with 200 lines each both make 12000 lines, so every supplier can
// quote every product once.
TEST(HardBaskets, RequestsHaveTheirShape) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table must stay free of captures.
    PurchaseOptimizeReq (*make)(std::uint64_t seed);
    std::size_t products, suppliers;
    std::size_t minPerProduct, maxPerProduct;  // 0: not fixed
    std::size_t minPerSupplier, maxPerSupplier;
    double minPrice, maxPrice, minFreight, maxFreight;
    std::int64_t minQty, maxQty;
  } cases[] = {
      {"gap A", [](std::uint64_t s) { return gapRequest(GapKind::A, s); }, 100, 100, 10, 10, 0, 0,
       0, 4, 3000, 3000, 1, 1},
      {"gap B", [](std::uint64_t s) { return gapRequest(GapKind::B, s); }, 100, 100, 1, 0, 10, 0, 0,
       4, 3000, 3000, 1, 1},
      {"gap C", [](std::uint64_t s) { return gapRequest(GapKind::C, s); }, 100, 100, 10, 10, 10, 10,
       0, 4, 3000, 3000, 1, 1},
      {"narrow band", narrowBandRequest, 200, 60, 60, 60, 200, 200, 100, 200, 200, 2000, 1, 1},
      {"sparse narrow band", [](std::uint64_t s) { return sparseNarrowBandRequest(s); }, 200, 60, 1,
       0, 0, 0, 100, 200, 1000, 4000, 1, 10},
      {"large random", largeRandomRequest, 3000, 300, 1, 0, 0, 0, 1, 100, 50, 500, 1, 20},
  };
  for (const Case& c : cases) {
    for (std::uint64_t seed : {1, 2}) {
      const Shape s = shapeOf(c.make(seed));
      const std::string at = std::string(c.name) + " seed " + std::to_string(seed);
      EXPECT_EQ(s.products, c.products) << at;
      EXPECT_EQ(s.suppliers, c.suppliers) << at;
      EXPECT_GE(s.minPerProduct, c.minPerProduct) << at;  // every product is quoted
      // Without this guard a 0 would be read as a limit of no quotes at all. A minimum of 0 needs
      // no guard, since counts are unsigned.
      if (c.maxPerProduct != 0) {
        EXPECT_LE(s.maxPerProduct, c.maxPerProduct) << at;
      }
      EXPECT_GE(s.minPerSupplier, c.minPerSupplier) << at;
      if (c.maxPerSupplier != 0) {
        EXPECT_LE(s.maxPerSupplier, c.maxPerSupplier) << at;
      }
      EXPECT_GE(s.minPrice, c.minPrice) << at;
      EXPECT_LE(s.maxPrice, c.maxPrice) << at;
      EXPECT_TRUE(s.wholePrices) << at;
      EXPECT_GE(s.minFreight, c.minFreight) << at;
      EXPECT_LE(s.maxFreight, c.maxFreight) << at;
      EXPECT_GE(s.minQty, c.minQty) << at;
      EXPECT_LE(s.maxQty, c.maxQty) << at;
    }
  }
}

TEST(HardBaskets, SeedDecidesTheRequest) {
  // Flattens product names and prices in quote order. Freights, quantities and supplier names are
  // left out, so a difference in those alone would not show.
  auto prices = [](const PurchaseOptimizeReq& r) {
    std::string out;
    for (const SupplierQuote& q : r.SupplierQuotes)
      for (const QuoteItem& item : q.Items)
        out += item.ProductName + ":" + std::to_string(item.Price) + ",";
    return out;
  };
  // Two separate calls, so a generator that carried random state from one call to the next would
  // fail here.
  EXPECT_EQ(prices(gapRequest(GapKind::C, 7)), prices(gapRequest(GapKind::C, 7)));
  EXPECT_NE(prices(gapRequest(GapKind::C, 7)), prices(gapRequest(GapKind::C, 8)));
  EXPECT_NE(prices(gapRequest(GapKind::A, 7)), prices(gapRequest(GapKind::B, 7)));
  EXPECT_NE(prices(sparseNarrowBandRequest(7)), prices(sparseNarrowBandRequest(8)));
}

}  // namespace
}  // namespace tarnwel::purchase::testing
