/*
 * Holds searchAllocationsFast to a plain exhaustive search on random requests, then checks its
 * budget, its report and fastBasketSearch, the wrapper that adds logging and a stop flag. Quotes
 * go through buildSupplierTable into an index, and the demand and that index go to the search.
 * Where both searches run they receive the same index and must agree to the last bit, not just
 * roughly in cost. Random requests come from seeded generators, and where a budget has to run out
 * early a stepping clock replaces real time; the stop-flag tests do use real time, with wide
 * margins.
 */
#include "purchase/basket_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "purchase/builders.h"
#include "purchase/evaluate.h"
#include "purchase/names.h"
#include "purchase/supplier_table.h"
#include "support/exhaustive_basket.h"

namespace tarnwel::purchase {
namespace {

using testing::items;
using testing::quote;
using testing::searchAllocationsExhaustive;

// Compares representations: -0.0 and 0.0 differ, and a NaN equals a NaN with the same bits,
// neither of which == gives.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// prefix + decimal k (appended: GCC 12 warns falsely on "lit" + string at -O3).
std::string named(const char* prefix, int k) {
  std::string s = prefix;
  s += std::to_string(k);
  return s;
}

void expectSameResult(const std::optional<AllocationResult>& want,
                      const std::optional<AllocationResult>& got, const std::string& label) {
  // ASSERT leaves only this helper, not the test that called it, which is why the random loops
  // look at HasFailure() afterwards.
  ASSERT_EQ(want.has_value(), got.has_value()) << label;
  if (!want) return;
  EXPECT_EQ(want->Allocation, got->Allocation) << label;
  EXPECT_EQ(bits(want->ItemsCost), bits(got->ItemsCost))
      << label << " " << want->ItemsCost << " " << got->ItemsCost;
  EXPECT_EQ(bits(want->Freight), bits(got->Freight)) << label;
  EXPECT_EQ(bits(want->TotalCost), bits(got->TotalCost))
      << label << " " << want->TotalCost << " " << got->TotalCost;
  EXPECT_EQ(want->MaxDays, got->MaxDays) << label;
  EXPECT_EQ(want->SuppliersUsed, got->SuppliersUsed) << label;
}
// Random requests built from small pools, so that names repeat exactly and in
// other letter cases, suppliers repeat, quotes miss products or price nothing
// demanded, and totals tie exactly.
struct RequestMaker {
  // One generator serves all draws, so the seed and the order of calls fix the whole run. Adding
  // or moving a draw changes the requests that follow.
  std::mt19937_64 rng;
  int family;  // which price/freight distribution

  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
  }
  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng); }

  double price() {
    switch (family) {
      case 0:
        return uniform(0, 5);  // integers, many ties
      case 1:
        return uniform(-4, 6);  // negatives
      case 2:
        return uniform(0, 60) / 10.0;  // tenths: inexact sums
      case 3:
        // Two amounts of 1e308 already exceed the largest double, about 1.8e308, and sum to +inf.
        return chance(0.2) ? 1e308 : uniform(1, 4);  // overflow
      default:
        return std::uniform_real_distribution<double>(0, 10)(rng);
    }
  }
  double freight() {
    switch (family) {
      case 0:
        return uniform(0, 8);
      case 1:
        return uniform(-6, 8);
      case 2:
        return uniform(0, 90) / 10.0;
      case 3:
        // Two of these sum to -inf, and -inf added to a +inf items cost is NaN, so totals that
        // cannot be ordered can come up too.
        return chance(0.2) ? -1.7e308 : uniform(0, 5);
      default:
        return std::uniform_real_distribution<double>(0, 25)(rng);
    }
  }

  std::vector<PurchaseItem> demand() {
    // Some entries differ only in ASCII case, some in the case of accented letters, one by a
    // trailing space; the search and the reference must treat each pair alike.
    static const std::vector<std::string> names = {"cabo", "Cabo", "CABO",   "disjuntor", "Fita",
                                                   "ção",  "ÇÃO",  "tomada", "luva",      "cabo "};
    std::vector<PurchaseItem> out;
    const int lines = uniform(1, 7);
    for (int k = 0; k < lines; ++k) {
      // One line in ten has quantity 0; of the rest one in twenty, so 4.5 % overall, has 4e18,
      // which still fits in a signed 64-bit integer (limit about 9.2e18).
      const std::int64_t qty =
          chance(0.1) ? 0 : (chance(0.05) ? 4'000'000'000'000'000'000 : uniform(1, 3));
      out.push_back({pick(names), qty, ""});
    }
    return out;
  }

  std::vector<SupplierQuote> quotes(const std::vector<PurchaseItem>& demand) {
    // Alfa and alfa differ only in case, and the empty name can be drawn as well. With up to six
    // quotes drawn from six names, repeats are common.
    static const std::vector<std::string> suppliers = {"Alfa", "Beta", "Gama", "alfa", "Delta", ""};
    std::vector<SupplierQuote> out;
    const int count = uniform(1, 6);
    for (int k = 0; k < count; ++k) {
      SupplierQuote q;
      q.SupplierName = pick(suppliers);
      q.Freight = freight();
      q.DeliveryDays = uniform(-2, 9);
      if (!chance(0.1)) {
        const int lines = uniform(0, 6);
        for (int l = 0; l < lines; ++l) {
          // parafuso is absent from the demand pool, so about 15 % of quoted lines price something
          // nobody asked for. The pick needs a non-empty demand, which demand() ensures by drawing
          // at least one line.
          std::string name = chance(0.85) ? pick(demand).ProductName : std::string("parafuso");
          if (chance(0.3)) name = productKey(name);  // quoted in small letters
          q.Items.push_back({name, price(), 0, ""});
        }
      }
      out.push_back(std::move(q));
    }
    return out;
  }
};

TEST(FastBasketDifferential, SameWinnerAsExhaustiveSearch) {
  int compared = 0, found = 0;
  for (int family = 0; family < 5; ++family) {
    RequestMaker make{std::mt19937_64(1000 + family), family};
    for (int round = 0; round < 1500; ++round) {
      const std::vector<PurchaseItem> demand = make.demand();
      const std::vector<SupplierQuote> quotes = make.quotes(demand);
      const SupplierIndex index = buildSupplierTable(quotes);
      // The limit keeps the reference affordable. Skipped rounds are not counted, and the check
      // after the loops lets fewer than 1,500 of the 7,500 rounds go this way.
      if (testing::exhaustiveChoices(demand, index) > 10000) continue;
      const std::optional<AllocationResult> want = searchAllocationsExhaustive(demand, index);
      BasketSearchReport report;
      const std::optional<AllocationResult> got = searchAllocationsFast(demand, index, {}, &report);
      expectSameResult(want, got, named("family ", family) + named(" round ", round));
      // A search cut by its budget could differ from the reference without being wrong, so the
      // comparison only holds when this is false.
      EXPECT_FALSE(report.budgetReached);
      if (HasFailure()) return;
      ++compared;
      found += want.has_value() ? 1 : 0;
    }
  }
  // The pools must give both outcomes often, or the comparison proves little.
  EXPECT_GT(compared, 6000);
  EXPECT_GT(found, compared / 3);
  EXPECT_LT(found, compared);
}

// Larger requests where bounding does the work: many lines, several
// suppliers quoting nearly everything, still within the reference's reach.
TEST(FastBasketDifferential, SameWinnerOnWiderRequests) {
  std::mt19937_64 rng(42);
  for (int round = 0; round < 40; ++round) {
    const int lines = 9 + round % 4;
    std::vector<PurchaseItem> demand;
    for (int k = 0; k < lines; ++k) demand.push_back({named("item", k % 11), 1 + k % 3, ""});
    std::vector<SupplierQuote> quotes;
    for (int s = 0; s < 2 + round % 2; ++s) {
      SupplierQuote q;
      q.SupplierName = named("S", s);
      q.Freight = std::uniform_int_distribution<int>(0, round % 2 ? 40 : 6)(rng);
      for (int k = 0; k < 11; ++k) {
        if (std::bernoulli_distribution(0.9)(rng)) {
          const double price = round % 3 == 0 ? std::uniform_int_distribution<int>(1, 6)(rng)
                                              : std::uniform_real_distribution<double>(1, 9)(rng);
          q.Items.push_back({named("ITEM", k), price, 0, ""});
        }
      }
      quotes.push_back(std::move(q));
    }
    const SupplierIndex index = buildSupplierTable(quotes);
    if (testing::exhaustiveChoices(demand, index) > 300000) continue;
    expectSameResult(searchAllocationsExhaustive(demand, index),
                     searchAllocationsFast(demand, index), named("wide round ", round));
    if (HasFailure()) return;
  }
}

TEST(FastBasket, ExampleSplitAndRepeatedLines) {
  const auto q = testing::exampleQuotes();
  const SupplierIndex index = buildSupplierTable(q);
  const auto best = searchAllocationsFast(testing::exampleItems(), index);
  ASSERT_TRUE(best);
  EXPECT_EQ(best->TotalCost, 115);
  EXPECT_EQ(best->Allocation, (AllocationTable{{"Cabo", "Gama"}, {"Disjuntor", "Beta"}}));

  // A name on two lines: costed once at the first line's quantity; the last
  // line's supplier stays.
  const auto twice =
      searchAllocationsFast(items({{"Cabo", 10}, {"Disjuntor", 2}, {"Cabo", 99}}), index);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->ItemsCost, 100);
  EXPECT_EQ(twice->Allocation.at("Cabo"), "Gama");

  // Nobody quotes Fita: no basket.
  EXPECT_FALSE(searchAllocationsFast(items({{"Cabo", 1}, {"Fita", 1}}), index));
}

// A clock that moves one second each time it is read.
struct SteppingClock {
  // Shared, so that copies of the clock made along with the budget go on from the same time
  // instead of each keeping its own.
  std::shared_ptr<std::chrono::steady_clock::time_point> t =
      std::make_shared<std::chrono::steady_clock::time_point>();
  std::chrono::steady_clock::time_point operator()() const { return *t += std::chrono::seconds(1); }
};

TEST(FastBasket, BudgetIsReportedWithCounts) {
  std::vector<PurchaseItem> demand;
  for (int k = 0; k < 40; ++k) demand.push_back({named("p", k), 1, ""});
  std::vector<SupplierQuote> quotes;
  std::mt19937_64 rng(9);
  for (int s = 0; s < 8; ++s) {
    std::vector<testing::Priced> lines;
    for (int k = 0; k < 40; ++k)
      lines.push_back({named("P", k), std::uniform_real_distribution<double>(1, 50)(rng)});
    quotes.push_back(quote(named("S", s), 60, 1, lines));
  }
  quotes.push_back(quote("S0", 55, 1, {}));  // a repeated name: one supplier fewer than quotes
  const SupplierIndex index = buildSupplierTable(quotes);
  BasketBudget budget;
  // At one second per reading this runs out after a few readings, on a fast machine as on a slow
  // one.
  budget.limit = std::chrono::seconds(2);
  budget.now = SteppingClock{};
  BasketSearchReport report;
  const auto cut = searchAllocationsFast(demand, index, budget, &report);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(report.budgetReached);
  EXPECT_EQ(report.lines, 40u);
  EXPECT_EQ(report.suppliers, 8u);
  EXPECT_TRUE(report.found);
  EXPECT_EQ(report.best, cut->TotalCost);
  EXPECT_TRUE(std::isfinite(report.bound)) << report.bound;
  EXPECT_LE(report.bound, report.best);
  // Never worse than buying everything from any supplier that quotes it all.
  for (int s = 1; s < 8; ++s) {
    AllocationTable all;
    for (const PurchaseItem& line : demand) all[line.ProductName] = named("S", s);
    EXPECT_LE(cut->TotalCost, evaluateAllocation(all, demand, index.table).TotalCost) << s;
  }
}

TEST(FastBasket, BudgetMessageSaysHowGoodTheAnswerIs) {
  constexpr double kNone = -std::numeric_limits<double>::infinity();
  const std::string head = "purchase search stopped at its 10s budget: 100 lines, 100 suppliers; ";
  // The gap is (best - bound) / best: 39120 and 35210 give 3910 / 39120, shown as 10.0 %, and 10
  // against -5.25 gives 152.5 %. It is left out when best is zero or less, where the ratio would
  // mean nothing. An infinite best reads as no split found.
  struct Case {
    const char* name;
    bool found;
    // The bound is printed rounded down to cents, 99.999 as 99.99, so the text does not claim more
    // than was proven; the gap there is 0.501 / 100.5, or 0.5 %.
    double best, bound;
    const char* tail;
  } cases[] = {
      {"gap", true, 39120, 35210, "best 39120, bound 35210, gap 10.0 %"},
      {"gap rounds to one decimal", true, 3, 2, "best 3, bound 2, gap 33.3 %"},
      {"proven", true, 36134, 36134, "best 36134, bound 36134, gap 0.0 %"},
      {"bound down to cents", true, 100.5, 99.999, "best 100.5, bound 99.99, gap 0.5 %"},
      {"negative bound", true, 10, -5.25, "best 10, bound -5.25, gap 152.5 %"},
      {"no gap when best is not above zero", true, -12.5, -20, "best -12.5, bound -20"},
      {"no gap at zero", true, 0, -1, "best 0, bound -1"},
      {"nothing proven", true, 39120, kNone, "best 39120, no bound"},
      {"NaN bound", true, 39120, std::nan(""), "best 39120, no bound"},
      {"nothing found", false, 0, kNone, "no split found"},
      {"infinite best", true, std::numeric_limits<double>::infinity(), kNone, "no split found"},
  };
  for (const Case& c : cases) {
    BasketSearchReport report;
    report.budgetReached = true;
    report.lines = 100;
    report.suppliers = 100;
    report.found = c.found;
    report.best = c.best;
    report.bound = c.bound;
    EXPECT_EQ(budgetMessage(std::chrono::seconds(10), report), head + c.tail) << c.name;
  }
  // budgetReached is left at its default here and the text keeps the same wording. The budget
  // stays in seconds, 3600s and not an hour.
  BasketSearchReport small;
  small.lines = 3;
  small.suppliers = 2;
  small.found = true;
  small.best = 7;
  small.bound = 7;
  EXPECT_EQ(budgetMessage(std::chrono::seconds(3600), small),
            "purchase search stopped at its 3600s budget: 3 lines, 2 suppliers; best 7, bound 7, "
            "gap 0.0 %");
}

TEST(FastBasket, ServingSearchLogsOnlyWhenCut) {
  std::vector<std::string> logged;
  const BasketSearch search =
      fastBasketSearch(kDefaultSearchBudget, [&](std::string_view m) { logged.emplace_back(m); });
  const auto q = testing::exampleQuotes();
  const auto best = search(testing::exampleItems(), buildSupplierTable(q));
  ASSERT_TRUE(best);
  EXPECT_EQ(best->TotalCost, 115);
  EXPECT_TRUE(logged.empty());
}

// A client that has gone: the serving search over a problem that would run
// to its 10-second budget (amounts near the top of the double range, so
// 3^40 choices are enumerated) ends promptly, whether the flag was up before
// it started or rose during it, and logs no budget notice.
TEST(FastBasket, ServingSearchStopsSilentlyWhenItsClientHasGone) {
  std::vector<PurchaseItem> demand;
  std::vector<SupplierQuote> quotes;
  for (int j = 0; j < 40; ++j) demand.push_back({named("p", j), 1, ""});
  for (int s = 0; s < 3; ++s) {
    // Prices run from 1e299 to 5e299: item 1 at supplier 2 costs (1 + 13 % 5) * 1e299 = 4e299.
    // Forty of them reach at most 2e301, so the totals are huge but finite.
    std::vector<testing::Priced> lines;
    for (int j = 0; j < 40; ++j)
      lines.push_back({named("p", j), (1 + (j * 7 + s * 3) % 5) * 1e299});
    quotes.push_back(quote(named("S", s), 1e290, 1, lines));
  }
  const SupplierIndex index = buildSupplierTable(quotes);
  for (const int raiseAfterMs : {-1, 200}) {
    std::vector<std::string> logged;
    auto gone = std::make_shared<std::atomic<bool>>(raiseAfterMs < 0);
    const BasketSearch search = fastBasketSearch(
        kDefaultSearchBudget, [&](std::string_view m) { logged.emplace_back(m); }, gone);
    std::thread raiser([&] {
      if (raiseAfterMs < 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(raiseAfterMs));
      gone->store(true);
    });
    const auto start = std::chrono::steady_clock::now();
    const auto best = search(demand, index);
    const auto took = std::chrono::steady_clock::now() - start;
    // Joined before the checks: the thread uses this pass's locals, and a std::thread destroyed
    // while joinable ends the program.
    raiser.join();
    EXPECT_TRUE(best) << raiseAfterMs;  // what it had, for the caller to drop
    EXPECT_LT(took, std::chrono::seconds(3)) << raiseAfterMs;
    EXPECT_TRUE(logged.empty()) << raiseAfterMs;
  }
}

// A client that leaves while the suppliers of a wide purchase are read into
// the problem gets no search at all: nothing is built past the next 4096
// suppliers and nothing is returned. A client that stays gets its answer.
TEST(FastBasket, WideSearchReturnsNothingOnceItsClientHasGone) {
  const std::vector<PurchaseItem> demand{{"cabo", 2, ""}};
  std::vector<SupplierQuote> quotes;
  for (int s = 0; s < 20000; ++s)
    quotes.push_back(quote(named("S", s), 5 + s % 7, 1, {{"Cabo", 3.0 + s % 11}}));
  const SupplierIndex index = buildSupplierTable(quotes);
  for (const bool gone : {false, true}) {
    auto flag = std::make_shared<std::atomic<bool>>(gone);
    const auto best = fastBasketSearch(kDefaultSearchBudget, nullptr, flag)(demand, index);
    // Unlike the test above, a raised flag here leaves no basket: it is seen while suppliers are
    // still being read in, before any answer exists.
    EXPECT_EQ(best.has_value(), !gone) << gone;
  }
}

// One product spelt in 2,100 letter cases (2,100 customers) quoted by 2,100
// suppliers makes 4,410,000 pairs from 4,200 lines: the search is not built
// and says why; a problem just under the limit is searched.
TEST(FastBasket, ProblemOfTooManyPairsIsNotSearched) {
  auto spelling = [](int v) {
    std::string s = "caboflexivel";
    // Bit i of v makes letter i a capital, so v = 5 gives CaBoflexivel. Twelve letters allow 4,096
    // spellings, which keeps the 2,100 used here distinct.
    for (int i = 0; i < 12; ++i)
      if ((v >> i) & 1) s[static_cast<std::size_t>(i)] -= 32;  // to the capital
    return s;
  };
  // 1,900 x 2,100 = 3,990,000 pairs, under the limit of 4,194,304 that 2,100 x 2,100 exceeds.
  for (const int suppliers : {2100, 1900}) {
    std::vector<PurchaseItem> demand;
    for (int v = 0; v < 2100; ++v) demand.push_back({spelling(v), 1, ""});
    std::vector<SupplierQuote> quotes;
    for (int s = 0; s < suppliers; ++s)
      quotes.push_back(quote(named("S", s), 5, 1, {{"caboflexivel", 3.0 + s % 5}}));
    const SupplierIndex index = buildSupplierTable(quotes);
    if (suppliers == 2100) {
      std::vector<std::string> logged;
      const auto best = fastBasketSearch(
          kDefaultSearchBudget, [&](std::string_view m) { logged.emplace_back(m); })(demand, index);
      EXPECT_FALSE(best);
      EXPECT_EQ(logged, std::vector<std::string>{
                            "purchase search not run: 2100 lines, 2100 suppliers quote more than "
                            "4194304 product-supplier pairs; no split found"});
    } else {
      BasketBudget budget;
      // What matters here is that the problem is searched, so the run may be cut: the checks ask
      // for some basket and tooLarge unset, not for the optimum.
      budget.limit = std::chrono::milliseconds(200);
      BasketSearchReport report;
      EXPECT_TRUE(searchAllocationsFast(demand, index, budget, &report));
      EXPECT_FALSE(report.tooLarge);
    }
  }
}

}  // namespace
}  // namespace tarnwel::purchase
