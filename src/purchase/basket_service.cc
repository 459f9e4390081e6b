#include "purchase/basket_service.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <utility>

#include "purchase/demand_index.h"
#include "purchase/evaluate.h"
#include "purchase/stop_clock.h"
#include "text/keyed_hash.h"

namespace tarnwel::purchase {
namespace {

// The name pointers refer to strings inside the request's items and supplier index, so both must
// outlive this struct and stay unmodified.
struct ProblemNames {
  BasketProblem problem;
  std::vector<const std::string*> customerName;  // per customer
  std::vector<const std::string*> supplierName;  // per problem supplier
};

// How many suppliers buildProblem reads between two looks at the stop flag.
constexpr std::size_t kSuppliersPerStopCheck = 4096;

enum class Built { Whole, Abandoned, TooLarge };

// Returns Abandoned early when `stop` rises while the suppliers are read (a
// request of many suppliers spends a good part of its time here), and
// TooLarge before the quoted pairs would pass kMaxProblemPairs.
ProblemNames buildProblem(const std::vector<PurchaseItem>& items, const SupplierIndex& suppliers,
                          const std::atomic<bool>* stop, Built& built) {
  built = Built::Whole;
  ProblemNames d;

  // Customers: distinct exact names, in the order of their last line.
  text::TextViewMap<std::size_t> lastLine, firstLine;
  for (std::size_t k = 0; k < items.size(); ++k) {
    lastLine[items[k].ProductName] = k;
    firstLine.try_emplace(items[k].ProductName, k);
  }
  const DemandIndex demand = indexDemand(items);
  std::vector<int> slot;
  std::vector<double> qty;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (lastLine[items[k].ProductName] != k) continue;
    d.customerName.push_back(&items[k].ProductName);
    slot.push_back(demand.slotOfLine[k]);
    qty.push_back(static_cast<double>(items[firstLine[items[k].ProductName]].Qty));
  }
  const std::size_t n = d.customerName.size();

  // Suppliers in first-appearance order, each priced at its first matching
  // line. Only the quoted pairs are stored and only quote lines are walked,
  // since large requests are usually sparse.
  std::vector<std::vector<std::uint32_t>> customersOfSlot(static_cast<std::size_t>(demand.slots));
  for (std::size_t j = 0; j < n; ++j)
    customersOfSlot[static_cast<std::size_t>(slot[j])].push_back(static_cast<std::uint32_t>(j));
  std::vector<std::size_t> pricedBy(static_cast<std::size_t>(demand.slots), SIZE_MAX);
  BasketProblem& p = d.problem;
  p.customers = n;
  p.quoteStart.push_back(0);
  QuoteLineSlots lineSlots(demand);
  for (std::size_t i = 0; i < suppliers.names.size(); ++i) {
    if (stop != nullptr && i % kSuppliersPerStopCheck == kSuppliersPerStopCheck - 1 &&
        stop->load(std::memory_order_acquire)) {
      built = Built::Abandoned;
      return d;
    }
    const std::string& name = suppliers.names[i];
    const SupplierQuote& quote = *suppliers.table.at(name);
    const std::size_t before = p.quoteCustomer.size();
    for (const QuoteItem& line : quote.Items) {
      const int k = lineSlots.slotOf(line.ProductName);
      if (k < 0 || pricedBy[static_cast<std::size_t>(k)] == i)
        continue;  // the first matching line prices
      pricedBy[static_cast<std::size_t>(k)] = i;
      const std::vector<std::uint32_t>& served = customersOfSlot[static_cast<std::size_t>(k)];
      if (p.quoteCustomer.size() + served.size() > kMaxProblemPairs) {
        built = Built::TooLarge;
        return d;
      }
      for (std::uint32_t j : served) {
        p.quoteCustomer.push_back(j);
        // Multiplied as evaluateAllocation does: double(qty) * price.
        p.quoteCost.push_back(qty[j] * line.Price);
      }
    }
    if (p.quoteCustomer.size() == before) continue;  // quotes nothing demanded
    p.quoteStart.push_back(static_cast<std::uint32_t>(p.quoteCustomer.size()));
    p.freight.push_back(quote.Freight);
    d.supplierName.push_back(&name);
  }
  p.suppliers = d.supplierName.size();

  // The costing's summation orders: product names, supplier names, by bytes.
  auto byName = [](const std::vector<const std::string*>& names) {
    std::vector<std::uint32_t> order(names.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<std::uint32_t>(k);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return *names[a] < *names[b]; });
    return order;
  };
  p.itemsOrder = byName(d.customerName);
  p.freightOrder = byName(d.supplierName);
  return d;
}

// The shortest decimal that reads back as v.
std::string shortest(double v) {
  char text[32];
  // to_chars writes no terminating zero, so the string is built up to the returned end.
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  return std::string(text, end);
}

// A lower bound stays one when rounded down; cents are as fine as a reader
// of the log needs. Values too large for cents keep their own digits.
double downToCents(double v) {
  if (std::fabs(v) > 1e13) return v;
  const double cents = std::floor(v * 100.0) / 100.0;
  // The product v * 100 can round up past a whole cent and put the result above v; one cent less
  // is taken then. Negative values also move down: -20.001 becomes -20.01.
  return cents <= v ? cents : std::floor(v * 100.0 - 1.0) / 100.0;
}

}  // namespace

std::optional<AllocationResult> searchAllocationsFast(const std::vector<PurchaseItem>& items,
                                                      const SupplierIndex& suppliers,
                                                      const BasketBudget& budget,
                                                      BasketSearchReport* report,
                                                      const std::atomic<bool>* stop) {
  Built built = Built::Whole;
  const ProblemNames d = buildProblem(items, suppliers, stop, built);
  if (report != nullptr) {
    report->lines = items.size();
    report->suppliers = suppliers.names.size();
    report->tooLarge = built == Built::TooLarge;
  }
  if (built != Built::Whole) return std::nullopt;
  const BasketOutcome out = solveBasket(d.problem, budget);
  if (report != nullptr) {
    report->budgetReached = out.budgetReached;
    report->found = out.found;
    report->best = out.total;
    report->bound = out.lowerBound;
    report->start = out.startTotal;
  }
  if (!out.found) return std::nullopt;
  AllocationTable allocation;
  for (std::size_t j = 0; j < d.customerName.size(); ++j) {
    allocation[*d.customerName[j]] = *d.supplierName[out.choice[j]];
  }
  return evaluateAllocation(allocation, items, suppliers.table);
}

std::string budgetMessage(std::chrono::seconds budget, const BasketSearchReport& report) {
  std::string m = "purchase search stopped at its " + std::to_string(budget.count()) +
                  "s budget: " + std::to_string(report.lines) + " lines, " +
                  std::to_string(report.suppliers) + " suppliers; ";
  if (!report.found || !std::isfinite(report.best)) return m + "no split found";
  m += "best " + shortest(report.best);
  if (!std::isfinite(report.bound)) return m + ", no bound";
  m += ", bound " + shortest(downToCents(report.bound));
  if (!(report.best > 0)) return m;
  // Uses the unrounded bound. With best 39120 and bound 35210 this is 3910 / 39120 * 100, about
  // 9.995, printed as 10.0.
  const double gap = std::max(0.0, (report.best - report.bound) / report.best * 100.0);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", gap);
  return m + ", gap " + text + " %";
}

std::string tooLargeMessage(const BasketSearchReport& report) {
  return "purchase search not run: " + std::to_string(report.lines) + " lines, " +
         std::to_string(report.suppliers) + " suppliers quote more than " +
         std::to_string(kMaxProblemPairs) + " product-supplier pairs; no split found";
}

BasketSearch fastBasketSearch(std::chrono::seconds limit, std::function<void(std::string_view)> log,
                              std::shared_ptr<const std::atomic<bool>> stop, LendHelpers helpers,
                              unsigned mostHelpers) {
  return [limit, log = std::move(log), stop = std::move(stop), helpers = std::move(helpers),
          mostHelpers](const std::vector<PurchaseItem>& items, const SupplierIndex& suppliers) {
    BasketSearchReport report;
    BasketBudget budget;
    budget.limit = limit;
    budget.now = stoppableClock(stop, budget.limit);
    budget.helpers = helpers;
    budget.mostHelpers = mostHelpers;
    std::optional<AllocationResult> best =
        searchAllocationsFast(items, suppliers, budget, &report, stop.get());
    const bool stopped = stop && stop->load(std::memory_order_acquire);
    if (report.budgetReached && !stopped && log) log(budgetMessage(limit, report));
    if (report.tooLarge && !stopped && log) log(tooLargeMessage(report));
    return best;
  };
}

}  // namespace tarnwel::purchase
