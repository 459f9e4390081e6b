#include "support/exhaustive_basket.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string_view>

#include "purchase/demand_index.h"
#include "purchase/evaluate.h"
#include "purchase/names.h"

namespace tarnwel::purchase::testing {
namespace {

struct Candidate {
  int supplier;  // index into supplierNames
  double price;  // first matching line of that supplier's quote
};

// One allocation entry: a distinct demanded name, in byte order of the names
// (the order in which evaluateAllocation sums), with the quantity of its
// first demanded line and the line whose choice stays in the allocation.
struct Term {
  double qty;
  std::size_t line;
};

}  // namespace

std::optional<AllocationResult> searchAllocationsExhaustive(const std::vector<PurchaseItem>& items,
                                                            const SupplierIndex& suppliers) {
  const std::size_t n = items.size();
  const std::size_t nSuppliers = suppliers.names.size();

  // Candidates per line, in supplierNames order, with their prices.
  const DemandIndex demand = indexDemand(items);
  QuoteLineSlots lineSlots(demand);
  std::vector<std::vector<Candidate>> cands(n);
  for (std::size_t s = 0; s < nSuppliers; ++s) {
    const SupplierQuote& quote = *suppliers.table.at(suppliers.names[s]);
    const std::vector<const QuoteItem*> first = matchQuoteLines(quote, lineSlots, LineRule::First);
    for (std::size_t k = 0; k < n; ++k) {
      const QuoteItem* line = first[static_cast<std::size_t>(demand.slotOfLine[k])];
      if (line != nullptr) cands[k].push_back({static_cast<int>(s), line->Price});
    }
  }
  for (const auto& c : cands) {
    if (c.empty()) return std::nullopt;
  }

  std::map<std::string_view, std::pair<std::int64_t, std::size_t>>
      byName;  // qty of first, last line
  for (std::size_t k = 0; k < n; ++k) {
    auto [it, inserted] = byName.try_emplace(items[k].ProductName, items[k].Qty, k);
    if (!inserted) it->second.second = k;
  }
  std::vector<Term> terms;
  terms.reserve(byName.size());
  for (const auto& [name, qtyLine] : byName) {
    terms.push_back({static_cast<double>(qtyLine.first), qtyLine.second});
  }

  // Suppliers ranked by byte order of their names: freight is summed in that
  // order, as evaluateAllocation sums it over SuppliersUsed.
  std::vector<int> order(nSuppliers);
  for (std::size_t s = 0; s < nSuppliers; ++s) order[s] = static_cast<int>(s);
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return suppliers.names[a] < suppliers.names[b]; });
  std::vector<int> rankOf(nSuppliers);
  std::vector<double> freightByRank(nSuppliers);
  for (std::size_t r = 0; r < nSuppliers; ++r) {
    const auto s = static_cast<std::size_t>(order[r]);
    rankOf[s] = static_cast<int>(r);
    const SupplierQuote& quote = *suppliers.table.at(suppliers.names[s]);
    freightByRank[r] = quote.Freight;
  }

  // Odometer over the choices: the last line turns fastest, which visits the
  // complete choices in the depth-first order (line 0 decided first).
  std::vector<std::size_t> pick(n, 0);
  std::vector<std::size_t> bestPick;
  bool found = false;
  double bestTotal = std::numeric_limits<double>::infinity();
  std::vector<int> used;
  used.reserve(terms.size());
  for (bool more = true; more;) {
    double itemsCost = 0.0;
    used.clear();
    for (const Term& t : terms) {
      const Candidate& c = cands[t.line][pick[t.line]];
      itemsCost += t.qty * c.price;
      used.push_back(rankOf[static_cast<std::size_t>(c.supplier)]);
    }
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    double freight = 0.0;
    for (int r : used) freight += freightByRank[static_cast<std::size_t>(r)];
    const double total = itemsCost + freight;
    if (total < bestTotal) {
      bestTotal = total;
      bestPick = pick;
      found = true;
    }

    more = false;
    for (std::size_t k = n; k-- > 0;) {
      if (++pick[k] < cands[k].size()) {
        more = true;
        break;
      }
      pick[k] = 0;
    }
  }
  if (!found) return std::nullopt;

  AllocationTable allocation;
  for (std::size_t k = 0; k < n; ++k) {
    allocation[items[k].ProductName] =
        suppliers.names[static_cast<std::size_t>(cands[k][bestPick[k]].supplier)];
  }
  return evaluateAllocation(allocation, items, suppliers.table);
}

double exhaustiveChoices(const std::vector<PurchaseItem>& items, const SupplierIndex& suppliers) {
  double total = 1;
  for (const PurchaseItem& line : items) {
    double k = 0;
    for (const std::string& name : suppliers.names) {
      for (const QuoteItem& q : suppliers.table.at(name)->Items) {
        if (productNamesMatch(q.ProductName, line.ProductName)) {
          ++k;
          break;
        }
      }
    }
    total *= k > 0 ? k : 1;
  }
  return total;
}

}  // namespace tarnwel::purchase::testing
