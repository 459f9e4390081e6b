/*
 * Each public function settles quantities, freights and the products every supplier quotes, then
 * build names them and draws the prices last. One generator passes by reference through all the
 * helpers, so the number and order of draws are part of the result: adding or moving one changes
 * the request a seed gives. Where random lists can miss a product, coverEveryProduct runs before
 * build.
 */
#include "support/hard_baskets.h"

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tarnwel::purchase::testing {
namespace {

using Rng = std::mt19937_64;

// A whole number from lo..hi.
std::uint64_t draw(Rng& rng, std::uint64_t lo, std::uint64_t hi) {
  // hi must not be below lo. For 200..2000 the remainder by 1801 is 0..1800, shifted up by 200.
  return lo + rng() % (hi - lo + 1);
}

void shuffle(Rng& rng, std::vector<std::size_t>& v) {
  // Fisher-Yates from the back: each position swaps with itself or an earlier one, using size - 1
  // draws and none for an empty list.
  for (std::size_t k = v.size(); k > 1; --k) std::swap(v[k - 1], v[draw(rng, 0, k - 1)]);
}

std::string label(char prefix, std::size_t k) {
  std::string s(1, prefix);
  s += std::to_string(k + 1);
  return s;
}

// `quoted[i]` lists the products supplier i quotes; prices drawn per pair.
PurchaseOptimizeReq build(Rng& rng, const std::vector<std::uint64_t>& qty,
                          const std::vector<double>& freight,
                          const std::vector<std::vector<std::size_t>>& quoted,
                          std::uint64_t priceLo, std::uint64_t priceHi) {
  PurchaseOptimizeReq req;
  for (std::size_t j = 0; j < qty.size(); ++j)
    req.ItemsDemanded.push_back({label('P', j), static_cast<std::int64_t>(qty[j]), ""});
  for (std::size_t i = 0; i < freight.size(); ++i) {
    SupplierQuote q;
    q.SupplierName = label('S', i);
    q.Freight = freight[i];
    q.DeliveryDays = 1;
    std::vector<std::size_t> products = quoted[i];
    // Covering appends products at the end and sampling leaves them shuffled; sorting the copy
    // lists items in ascending order and so fixes which product receives which price draw.
    std::sort(products.begin(), products.end());
    for (std::size_t j : products) {
      q.Items.push_back({label('P', j), static_cast<double>(draw(rng, priceLo, priceHi)), 0, ""});
    }
    req.SupplierQuotes.push_back(std::move(q));
  }
  return req;
}

// Gives every product nobody quotes one supplier drawn at random.
void coverEveryProduct(Rng& rng, std::size_t products,
                       std::vector<std::vector<std::size_t>>& quoted) {
  std::vector<std::uint8_t> covered(products, 0);
  for (const auto& list : quoted)
    for (std::size_t j : list) covered[j] = 1;
  for (std::size_t j = 0; j < products; ++j) {
    // The product is on no list yet, so this cannot create a duplicate. A draw is spent only on
    // uncovered products, and quoted must hold at least one supplier.
    if (!covered[j]) quoted[draw(rng, 0, quoted.size() - 1)].push_back(j);
  }
}

// `count` distinct indices from 0..range-1.
std::vector<std::size_t> sample(Rng& rng, std::size_t range, std::size_t count) {
  std::vector<std::size_t> all(range);
  for (std::size_t k = 0; k < range; ++k) all[k] = k;
  // Shuffling all indices and keeping the first ones makes them distinct; count must not exceed
  // range, or resize would pad with zeros.
  shuffle(rng, all);
  all.resize(count);
  return all;
}

}  // namespace

PurchaseOptimizeReq gapRequest(GapKind kind, std::uint64_t seed) {
  constexpr std::size_t kSide = 100, kDegree = 10;
  Rng rng(seed);
  std::vector<std::vector<std::size_t>> quoted(kSide);
  switch (kind) {
    case GapKind::A:
      // Each product gets its suppliers here, so no covering is needed, though a supplier may end
      // up with an empty list.
      for (std::size_t j = 0; j < kSide; ++j)
        for (std::size_t i : sample(rng, kSide, kDegree)) quoted[i].push_back(j);
      break;
    case GapKind::B:
      for (std::size_t i = 0; i < kSide; ++i) quoted[i] = sample(rng, kSide, kDegree);
      coverEveryProduct(rng, kSide, quoted);
      break;
    case GapKind::C: {
      std::vector<std::size_t> rows(kSide), cols(kSide);
      for (std::size_t k = 0; k < kSide; ++k) rows[k] = cols[k] = k;
      shuffle(rng, rows);
      shuffle(rng, cols);
      // Each shift pairs every row with a different column, so ten shifts give both sides ten
      // distinct partners. With k = 95, the supplier gets cols[95] to cols[99], then cols[0] to
      // cols[4].
      for (std::size_t k = 0; k < kSide; ++k)
        for (std::size_t shift = 0; shift < kDegree; ++shift)
          quoted[rows[k]].push_back(cols[(k + shift) % kSide]);
      break;
    }
  }
  // All 100 items together cost at most 400, less than one freight of 3000, so the cheapest answer
  // uses as few suppliers as possible.
  return build(rng, std::vector<std::uint64_t>(kSide, 1), std::vector<double>(kSide, 3000.0),
               quoted, 0, 4);
}

PurchaseOptimizeReq narrowBandRequest(std::uint64_t seed) {
  constexpr std::size_t kProducts = 200, kSuppliers = 60;
  Rng rng(seed);
  std::vector<double> freight(kSuppliers);
  for (double& f : freight) f = static_cast<double>(draw(rng, 200, 2000));
  std::vector<std::vector<std::size_t>> quoted(kSuppliers);
  for (auto& list : quoted)
    for (std::size_t j = 0; j < kProducts; ++j) list.push_back(j);
  return build(rng, std::vector<std::uint64_t>(kProducts, 1), freight, quoted, 100, 200);
}

PurchaseOptimizeReq sparseNarrowBandRequest(std::uint64_t seed, const NarrowBandShape& shape) {
  Rng rng(seed);
  std::vector<std::uint64_t> qty(shape.products);
  for (auto& q : qty) q = draw(rng, shape.qtyLo, shape.qtyHi);
  std::vector<double> freight(shape.suppliers);
  for (double& f : freight) f = static_cast<double>(draw(rng, shape.freightLo, shape.freightHi));
  std::vector<std::vector<std::size_t>> quoted(shape.suppliers);
  // One draw is spent per pair, quoted or not. At 40 percent, remainders 0 to 39 quote; at 0,
  // every product is left to coverEveryProduct.
  for (auto& list : quoted)
    for (std::size_t j = 0; j < shape.products; ++j)
      if (rng() % 100 < shape.quotePercent) list.push_back(j);
  coverEveryProduct(rng, shape.products, quoted);
  return build(rng, qty, freight, quoted, 100, 200);
}

PurchaseOptimizeReq largeRandomRequest(std::uint64_t seed) {
  constexpr std::size_t kProducts = 3000, kSuppliers = 300;
  Rng rng(seed);
  std::vector<std::uint64_t> qty(kProducts);
  for (auto& q : qty) q = draw(rng, 1, 20);
  std::vector<double> freight(kSuppliers);
  for (double& f : freight) f = static_cast<double>(draw(rng, 50, 500));
  std::vector<std::vector<std::size_t>> quoted(kSuppliers);
  // Remainders 0, 1 and 2 of ten give the 0.3 chance, about 900 products per supplier.
  for (auto& list : quoted)
    for (std::size_t j = 0; j < kProducts; ++j)
      if (rng() % 10 < 3) list.push_back(j);
  coverEveryProduct(rng, kProducts, quoted);
  return build(rng, qty, freight, quoted, 1, 100);
}

}  // namespace tarnwel::purchase::testing
