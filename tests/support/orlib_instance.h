// OR-Library uncapacitated warehouse location instances (the files under
// tests/data/uflp), read for tests and benchmarks.
//
// File layout, as whitespace-separated tokens: m n; then per warehouse
// "capacity fixed_cost" (the capacity may be the word "capacity"; ignored);
// then per customer "demand" and the m costs of serving all of it from
// warehouse 1..m (the demand is ignored). Numbers such as "7500." or
// ".00000" are read with from_chars, which gives the correctly rounded double
// of the text, the same double as any correct decimal reader.
//
// The purchase request made from an instance: customer j is the demanded line
// "P<j+1>" with qty 1; warehouse i is the quote "S<i+1>" with freight = fixed
// cost, delivery_days 1, and a line for every customer priced at the cost.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "purchase/records.h"
#include "support/dense_basket.h"

namespace tarnwel::purchase::orlib {

struct Instance {
  std::string name;
  std::size_t m = 0, n = 0;
  std::vector<double> fixed;  // per warehouse
  std::vector<double> cost;   // [i * n + j]
};

inline double parseNumber(const std::string& tok) {
  double v = 0;
  const char* b = tok.data();
  const char* e = b + tok.size();
  auto [p, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || p != e) throw std::runtime_error("bad number: " + tok);
  return v;
}

inline Instance readInstance(const std::string& path, const std::string& name) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<std::string> tok{std::istream_iterator<std::string>(in),
                               std::istream_iterator<std::string>()};
  Instance r;
  r.name = name;
  std::size_t p = 0;
  auto next = [&]() -> const std::string& {
    if (p >= tok.size()) throw std::runtime_error(path + ": too few tokens");
    return tok[p++];
  };
  r.m = static_cast<std::size_t>(parseNumber(next()));
  r.n = static_cast<std::size_t>(parseNumber(next()));
  r.fixed.resize(r.m);
  r.cost.resize(r.m * r.n);
  for (std::size_t i = 0; i < r.m; ++i) {
    next();  // capacity
    r.fixed[i] = parseNumber(next());
  }
  for (std::size_t j = 0; j < r.n; ++j) {
    next();  // demand
    for (std::size_t i = 0; i < r.m; ++i) r.cost[i * r.n + j] = parseNumber(next());
  }
  if (p != tok.size()) throw std::runtime_error(path + ": trailing tokens");
  return r;
}

// Instance names and published optima from optima.tsv, in file order.
inline std::map<std::string, double> readOptima(const std::string& dir) {
  std::ifstream in(dir + "/optima.tsv");
  if (!in) throw std::runtime_error("cannot open " + dir + "/optima.tsv");
  std::map<std::string, double> out;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, m, n, opt;
    std::getline(fields, name, '\t');
    std::getline(fields, m, '\t');
    std::getline(fields, n, '\t');
    std::getline(fields, opt, '\t');
    if (!name.empty()) out[name] = parseNumber(opt);
  }
  return out;
}

// The instance's request as the solver sees it, written as a full matrix
// (turn it into the solver's problem with testing::sparseProblem): customers
// in request order, suppliers in request order, and the summation orders of
// the costing (product and supplier names in byte order: P1, P10, P100, ...).
inline testing::DenseBasket denseBasket(const Instance& in) {
  testing::DenseBasket p;
  p.customers = in.n;
  p.suppliers = in.m;
  p.cost = in.cost;
  p.quoted.assign(in.m * in.n, 1);
  p.freight = in.fixed;
  auto byName = [](std::size_t count) {
    std::vector<std::pair<std::string, std::uint32_t>> names;
    for (std::size_t k = 0; k < count; ++k)
      names.emplace_back(std::to_string(k + 1), static_cast<std::uint32_t>(k));
    std::sort(names.begin(), names.end());
    std::vector<std::uint32_t> order;
    for (auto& nm : names) order.push_back(nm.second);
    return order;
  };
  p.itemsOrder = byName(in.n);
  p.freightOrder = byName(in.m);
  return p;
}

// "P7", "S12": built by appending (GCC 12 warns falsely on "P" + string at -O3).
inline std::string label(char prefix, std::size_t k) {
  std::string s(1, prefix);
  s += std::to_string(k);
  return s;
}

inline std::string shortest(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  return std::string(buf, end);
}

inline PurchaseOptimizeReq request(const Instance& in) {
  PurchaseOptimizeReq req;
  for (std::size_t j = 0; j < in.n; ++j) req.ItemsDemanded.push_back({label('P', j + 1), 1, ""});
  for (std::size_t i = 0; i < in.m; ++i) {
    SupplierQuote q;
    q.SupplierName = label('S', i + 1);
    q.Freight = in.fixed[i];
    q.DeliveryDays = 1;
    for (std::size_t j = 0; j < in.n; ++j) {
      q.Items.push_back({label('P', j + 1), in.cost[i * in.n + j], 0, ""});
    }
    req.SupplierQuotes.push_back(std::move(q));
  }
  return req;
}

// The same request as a JSON body, numbers in their shortest round-trip form.
inline std::string requestBody(const Instance& in) {
  std::string b = "{\"items_demanded\":[";
  for (std::size_t j = 0; j < in.n; ++j) {
    if (j) b += ',';
    b += "{\"product_name\":\"";
    b += label('P', j + 1);
    b += "\",\"qty\":1}";
  }
  b += "],\"supplier_quotes\":[";
  for (std::size_t i = 0; i < in.m; ++i) {
    if (i) b += ',';
    b += "{\"supplier_name\":\"";
    b += label('S', i + 1);
    b += "\",\"freight\":";
    b += shortest(in.fixed[i]);
    b += ",\"delivery_days\":1,\"items\":[";
    for (std::size_t j = 0; j < in.n; ++j) {
      if (j) b += ',';
      b += "{\"product_name\":\"";
      b += label('P', j + 1);
      b += "\",\"price\":";
      b += shortest(in.cost[i * in.n + j]);
      b += '}';
    }
    b += "]}";
  }
  b += "]}";
  return b;
}

}  // namespace tarnwel::purchase::orlib
