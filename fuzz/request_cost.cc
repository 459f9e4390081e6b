// Purchase and ranking requests of extreme shapes, their sizes scaled up
// from the input, with every phase of serving them timed against a bound
// linear in the request: decoding, the single-supplier strategy, the
// supplier table, the cheapest-split search (beyond its own budget), the
// fastest strategy and encoding for a purchase; decoding, scoring, ranking
// and encoding for a ranking. A phase over its bound aborts with the shape
// and the phase, so that a quadratic path (a table flooded by one name, a
// walk over every supplier per supplier, a ticket's skill list sorted per
// technician) shows up as a finding.
//
// The input picks, for a purchase: how many demanded lines, suppliers and
// lines per quote (up to kMaxUnits quote lines in all), and whether names
// are distinct, all one, letter-case variants of one or drawn from a small
// pool; whether prices, freight and days are all equal, from a few values,
// or spread. For a ranking: the ticket's skill ids, the technicians and
// their skill ids, and a long deadline text.
//
// One shape is known to cost more than linear and is kept small here
// (demanded lines times suppliers at most kMaxUnits): one product spelt in
// many letter cases, each spelling a customer of the split search that every
// quoting supplier serves, so the search's problem grows with their product
// up to kMaxProblemPairs (basket_service.h).
//
// The bound is kFixedSeconds plus kSecondsPerUnit per unit (a demanded line,
// a quote, a quote line, a technician, a skill id), generous enough for the
// sanitizers and a busy machine, and far below what a quadratic path costs
// at these sizes.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dispatch/dispatch_codec.h"
#include "dispatch/rank.h"
#include "dispatch/score.h"
#include "json/reader.h"
#include "json/writer.h"
#include "purchase/basket_service.h"
#include "purchase/best_cost.h"
#include "purchase/fastest.h"
#include "purchase/purchase_codec.h"
#include "purchase/single_supplier.h"
#include "purchase/supplier_table.h"

namespace {

using namespace tarnwel;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxUnits = 60000;
constexpr double kFixedSeconds = 0.25;
constexpr double kSecondsPerUnit = 40e-6;
constexpr auto kSearchBudget = std::chrono::milliseconds(300);

enum class Names { Distinct, One, CaseVariants, Pool };
enum class Amounts { Equal, Few, Spread };

struct Shape {
  const char* kind;
  std::size_t units = 0;
};

[[noreturn]] void tooSlow(const Shape& shape, const char* phase, double seconds, double bound) {
  std::fprintf(stderr, "%s: phase %s took %.3fs, bound %.3fs for %zu units\n", shape.kind, phase,
               seconds, bound, shape.units);
  std::abort();
}

// Times f and aborts when it takes longer than the linear bound (plus
// `allowance`, the time the phase may spend by its own budget).
template <class F>
void timed(const Shape& shape, const char* phase, F&& f, double allowance = 0) {
  const auto start = Clock::now();
  f();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double bound =
      allowance + kFixedSeconds + kSecondsPerUnit * static_cast<double>(shape.units);
  if (seconds > bound) tooSlow(shape, phase, seconds, bound);
}

// A count of up to `max`, drawn so that large counts are as likely as small.
std::size_t scaled(FuzzedDataProvider& in, std::size_t max) {
  const int bits = in.ConsumeIntegralInRange<int>(0, 16);
  const std::size_t v = (std::size_t{1} << bits) + in.ConsumeIntegralInRange<std::size_t>(0, 255);
  return std::max<std::size_t>(1, std::min(v, max));
}

std::string caseVariant(std::size_t v) {
  std::string s = "produto-cabo-flexivel";
  for (std::size_t i = 0; i < s.size() && i < 64; ++i) {
    if ((v >> i) & 1 && s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 'a' + 'A');
  }
  return s;
}

std::string nameOf(Names mode, std::size_t i, const char* stem) {
  switch (mode) {
    case Names::Distinct:
      return stem + std::to_string(i);
    case Names::One:
      return stem;
    case Names::CaseVariants:
      return caseVariant(i);
    case Names::Pool:
      return stem + std::to_string(i % 5);
  }
  return stem;
}

double amountOf(Amounts mode, std::size_t i, double base) {
  switch (mode) {
    case Amounts::Equal:
      return base;
    case Amounts::Few:
      return base + static_cast<double>(i % 3);
    case Amounts::Spread:
      return base + static_cast<double>((i * 7919) % 1009) / 8;
  }
  return base;
}

void purchaseCase(FuzzedDataProvider& in) {
  const auto products = static_cast<Names>(in.ConsumeIntegralInRange<int>(0, 3));
  const auto suppliersNamed = static_cast<Names>(in.ConsumeIntegralInRange<int>(0, 3));
  const auto prices = static_cast<Amounts>(in.ConsumeIntegralInRange<int>(0, 2));
  const auto freights = static_cast<Amounts>(in.ConsumeIntegralInRange<int>(0, 2));
  const auto days = static_cast<Amounts>(in.ConsumeIntegralInRange<int>(0, 2));
  const bool quoteEveryProduct = in.ConsumeBool();
  std::size_t lines = scaled(in, kMaxUnits);
  std::size_t suppliers = scaled(in, kMaxUnits);
  std::size_t perQuote = quoteEveryProduct ? lines : scaled(in, kMaxUnits);
  // Keep the quote lines within kMaxUnits, shrinking the largest count.
  while (suppliers * perQuote > kMaxUnits) {
    if (suppliers >= perQuote) {
      suppliers = std::max<std::size_t>(1, suppliers / 2);
    } else {
      perQuote = std::max<std::size_t>(1, perQuote / 2);
    }
  }
  if (quoteEveryProduct) lines = std::min(lines, perQuote);
  if (products == Names::CaseVariants)
    lines = std::max<std::size_t>(1, std::min(lines, kMaxUnits / suppliers));

  purchase::PurchaseOptimizeReq req;
  for (std::size_t j = 0; j < lines; ++j)
    req.ItemsDemanded.push_back(
        {nameOf(products, j, "Item "), static_cast<std::int64_t>(1 + j % 4), ""});
  for (std::size_t s = 0; s < suppliers; ++s) {
    purchase::SupplierQuote q;
    q.SupplierName = nameOf(suppliersNamed, s, "Fornecedor ");
    q.Freight = amountOf(freights, s, 10);
    q.DeliveryDays = static_cast<std::int64_t>(amountOf(days, s, 3));
    for (std::size_t k = 0; k < perQuote; ++k) {
      const std::size_t product = quoteEveryProduct ? k : (s + k * 31) % lines;
      q.Items.push_back({nameOf(products, product, "item "), amountOf(prices, s + k, 2), 0, ""});
    }
    req.SupplierQuotes.push_back(std::move(q));
  }
  std::string body;
  json::encode(body, req);
  const Shape shape{"purchase", lines + suppliers * (1 + perQuote)};
  std::fprintf(stderr, "purchase: %zu lines, %zu suppliers x %zu lines, %zu bytes\n", lines,
               suppliers, perQuote, body.size());

  purchase::PurchaseOptimizeReq read;
  timed(shape, "decode", [&] {
    if (json::readBody(body, read) != json::ReadError::None) std::abort();
  });
  purchase::PurchaseOptimizeResult result;
  timed(shape, "single supplier", [&] {
    result.Consolidated = purchase::singleSupplierStrategy(read.ItemsDemanded, read.SupplierQuotes);
  });
  purchase::SupplierIndex index;
  timed(shape, "supplier table",
        [&] { index = purchase::buildSupplierTable(read.SupplierQuotes); });
  purchase::BasketBudget budget;
  budget.limit = kSearchBudget;
  timed(
      shape, "search",
      [&] {
        result.BestCost = purchase::assembleBestCost(
            purchase::searchAllocationsFast(read.ItemsDemanded, index, budget),
            result.Consolidated);
      },
      std::chrono::duration<double>(kSearchBudget).count());
  timed(shape, "fastest",
        [&] { result.Speedy = purchase::fastestDeliveryStrategy(read.ItemsDemanded, index); });
  std::string reply;
  timed(shape, "encode", [&] { json::encode(reply, result); });
}

void rankCase(FuzzedDataProvider& in) {
  const std::size_t ticketSkills = scaled(in, kMaxUnits);
  std::size_t technicians = scaled(in, kMaxUnits);
  std::size_t perTechnician = scaled(in, kMaxUnits);
  while (technicians * perTechnician > kMaxUnits) {
    if (technicians >= perTechnician) {
      technicians = std::max<std::size_t>(1, technicians / 2);
    } else {
      perTechnician = std::max<std::size_t>(1, perTechnician / 2);
    }
  }
  const bool sameIds = in.ConsumeBool();
  const std::size_t deadlineLength = in.ConsumeBool() ? scaled(in, kMaxUnits) : 0;

  dispatch::DispatchRankReq req;
  req.Ticket.Priority = in.ConsumeBool() ? "High" : "normal";
  for (std::size_t k = 0; k < ticketSkills; ++k)
    req.Ticket.CategorySkillIDs.push_back(static_cast<std::int64_t>(k) << 20);
  req.Ticket.LocationLatitude = -23.55;
  req.Ticket.LocationLongitude = -46.63;
  req.Ticket.SLAResponseDeadline = "2099-01-01 10:00:00" + std::string(deadlineLength, '0');
  for (std::size_t t = 0; t < technicians; ++t) {
    dispatch::DispatchTechnician tech;
    tech.ID = sameIds ? 7 : static_cast<std::int64_t>(t) << 20;
    tech.Name = "Técnico";
    for (std::size_t k = 0; k < perTechnician; ++k)
      tech.SkillIDs.push_back(static_cast<std::int64_t>((t + k) % (ticketSkills + 1)) << 20);
    tech.CurrentLatitude = -23.5;
    tech.CurrentLongitude = -46.6;
    tech.Load = static_cast<std::int64_t>(t % 3);
    req.Technicians.push_back(std::move(tech));
  }
  std::string body;
  json::encode(body, req);
  const Shape shape{"rank", ticketSkills + deadlineLength + technicians * (1 + perTechnician)};
  std::fprintf(stderr, "rank: %zu ticket skills, %zu technicians x %zu skills, %zu bytes\n",
               ticketSkills, technicians, perTechnician, body.size());

  dispatch::DispatchRankReq read;
  timed(shape, "decode", [&] {
    if (json::readBody(body, read) != json::ReadError::None) std::abort();
  });
  std::vector<dispatch::ScoredTechnician> scored;
  const dispatch::Clock clock = [] { return std::chrono::system_clock::time_point{}; };
  timed(shape, "score",
        [&] { scored = dispatch::scoreTechnicians(read.Ticket, read.Technicians, clock); });
  dispatch::DispatchRankResult result;
  timed(shape, "rank", [&] {
    result =
        dispatch::DispatchRankResult{dispatch::rankTechnicians(scored, read.Ticket, read.Config)};
  });
  std::string reply;
  timed(shape, "encode", [&] { json::encode(reply, result); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    purchaseCase(in);
  } else {
    rankCase(in);
  }
  return 0;
}
