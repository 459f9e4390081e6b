// Seeded purchase requests built to be hard for bound-based search, for
// tests and benchmarks.
//
// gapRequest(kind, seed): 100 suppliers, 100 demanded products, quantity 1,
// every freight 3000, each quote priced at a whole number drawn from 0..4.
// Which pairs are quoted depends on the kind:
//   A: each product is quoted by 10 suppliers drawn at random;
//   B: each supplier quotes 10 products drawn at random (a product nobody
//      draws is then quoted by one supplier drawn at random, so that every
//      request has an answer);
//   C: each product quoted by exactly 10 suppliers and each supplier quoting
//      exactly 10 products (10 shifted, shuffled matchings).
// Cheap prices against a large freight leave the Lagrangian bound far below
// the optimum, which is what makes these hard.
//
// narrowBandRequest(seed): 200 products (quantity 1) and 60 suppliers, each
// quoting every product at a whole price from 100..200, freight a whole
// number from 200..2000. Prices this close make many splits nearly equal.
//
// sparseNarrowBandRequest(seed, shape): the narrow band with partial
// coverage, the shape of the request that took seconds to prove: 200
// products and 60 suppliers by default; each supplier quotes each product
// with probability shape.quotePercent / 100 (a product nobody drew is quoted
// by one supplier drawn at random) at a whole unit price from 100..200;
// quantities a whole number from shape.qtyLo..qtyHi; freight a whole number
// from shape.freightLo..freightHi, comparable to a few lines' cost, so that
// which suppliers to use is a real trade-off against the prices.
//
// largeRandomRequest(seed): 300 suppliers and 3000 products (quantity 1..20);
// each supplier quotes each product with probability 0.3 at a whole price
// from 1..100, freight a whole number from 50..500 (a product nobody drew is
// quoted by one supplier drawn at random).
//
// Products are "P<k>" and suppliers "S<i>" (from 1); delivery days are 1.
// The draws use std::mt19937_64 reduced by modulo, so a seed gives the same
// request with every standard library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "purchase/records.h"

namespace tarnwel::purchase::testing {

enum class GapKind { A, B, C };

PurchaseOptimizeReq gapRequest(GapKind kind, std::uint64_t seed);
PurchaseOptimizeReq narrowBandRequest(std::uint64_t seed);

struct NarrowBandShape {
  std::size_t products = 200;
  std::size_t suppliers = 60;
  std::uint64_t quotePercent = 40;
  std::uint64_t qtyLo = 1, qtyHi = 10;
  std::uint64_t freightLo = 1000, freightHi = 4000;
};

PurchaseOptimizeReq sparseNarrowBandRequest(std::uint64_t seed, const NarrowBandShape& shape = {});
PurchaseOptimizeReq largeRandomRequest(std::uint64_t seed);

}  // namespace tarnwel::purchase::testing
