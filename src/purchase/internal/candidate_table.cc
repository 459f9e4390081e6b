/*
 * Turns a basket problem into compact candidate lists per customer, then decides how they may be
 * searched. Two passes over the quotes build the lists: the first numbers the live suppliers and
 * counts quotes, the second writes them at offsets summed from those counts, so both must filter
 * alike. planSearch needs the finished lists and adds the dense costs and the price order to the
 * same table. FixedOrderTotal keeps a reference to that table, which must outlive it.
 */
#include "purchase/internal/candidate_table.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace tarnwel::purchase::internal {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Past these sizes the dense arrays of the bounds (cells) and the status
// arrays of the branch-and-bound (suppliers squared) are not worth their
// memory for one request.
constexpr double kMaxDenseCells = 1 << 22;
constexpr std::size_t kMaxBranchSuppliers = 2048;

// Minus infinity passes on purpose: scanValues flags it later and planSearch then enumerates.
bool usableCost(double v) { return !std::isnan(v) && v != kInf; }

// Calls f(customer, price) for every quote of problem supplier i.
template <class F>
void forQuotes(const BasketProblem& p, std::size_t i, F f) {
  for (std::uint32_t k = p.quoteStart[i]; k < p.quoteStart[i + 1]; ++k)
    f(p.quoteCustomer[k], p.quoteCost[k]);
}

// Numbers the live suppliers and counts each customer's usable quotes into
// table.first[j + 1]. Returns problem index -> live index (UINT32_MAX: dropped).
std::vector<std::uint32_t> numberLiveSuppliers(const BasketProblem& p, CandidateTable& table) {
  std::vector<std::uint32_t> liveIndex(p.suppliers, UINT32_MAX);
  // Counts go one slot to the right, so that the running sum in buildCandidateTable turns them
  // into start offsets while first[0] stays 0.
  table.first.assign(table.customers + 1, 0);
  for (std::size_t i = 0; i < p.suppliers; ++i) {
    const double fi = p.freight[i];
    // Skipping before any quote is counted keeps the counts equal to what fillCandidates writes,
    // since it visits live suppliers only.
    if (std::isnan(fi) || fi == kInf) continue;
    std::size_t count = 0;
    forQuotes(p, i, [&](std::size_t j, double v) {
      if (usableCost(v)) {
        ++table.first[j + 1];
        ++count;
      }
    });
    if (count == 0) continue;
    liveIndex[i] = static_cast<std::uint32_t>(table.problemSupplier.size());
    table.problemSupplier.push_back(static_cast<std::uint32_t>(i));
    table.quoteCount.push_back(count);
  }
  table.suppliers = table.problemSupplier.size();
  return liveIndex;
}

// Lists the candidates per customer in supplier order (a counting sort over
// the counts numberLiveSuppliers left in table.first).
void fillCandidates(const BasketProblem& p, CandidateTable& table) {
  const std::size_t n = table.customers;
  table.supplier.resize(table.first[n]);
  table.price.resize(table.first[n]);
  // A moving write position per customer; table.first itself must stay intact as the offsets.
  std::vector<std::uint32_t> fill(table.first.begin(), table.first.end() - 1);
  table.freight.resize(table.suppliers);
  for (std::size_t s = 0; s < table.suppliers; ++s) {
    table.freight[s] = p.freight[table.problemSupplier[s]];
    // Live suppliers come in ascending order, so each customer's list ends up sorted by supplier,
    // which the binary searches in cost() and isCandidate() rely on.
    forQuotes(p, table.problemSupplier[s], [&](std::size_t j, double v) {
      if (!usableCost(v)) return;
      table.supplier[fill[j]] = static_cast<std::uint32_t>(s);
      table.price[fill[j]++] = v;
    });
  }
}

// What planSearch needs to know about the values, in one pass.
struct ValueScan {
  bool negativeInfinity = false;
  bool negativeFreight = false;
  int scale = 0;  // largest binaryScale
  double magnitude = 0;
};

// A choice pays one price per customer, so only the largest counts: prices {3, -5} and {2} with
// freights 4 and 1 give a magnitude of 5 + 2 + 4 + 1 = 12.
ValueScan scanValues(const CandidateTable& table) {
  ValueScan scan;
  for (std::size_t j = 0; j < table.customers; ++j) {
    double big = 0;
    for (std::uint32_t k = table.first[j]; k < table.first[j + 1]; ++k) {
      const double v = table.price[k];
      if (v == -kInf) {
        scan.negativeInfinity = true;
        continue;
      }
      big = std::max(big, std::fabs(v));
      scan.scale = std::max(scan.scale, binaryScale(v));
    }
    scan.magnitude += big;
  }
  for (double f : table.freight) {
    if (f == -kInf) {
      scan.negativeInfinity = true;
      continue;
    }
    scan.negativeFreight = scan.negativeFreight || f < 0;
    scan.magnitude += std::fabs(f);
    scan.scale = std::max(scan.scale, binaryScale(f));
  }
  return scan;
}

void fillDenseCosts(CandidateTable& table) {
  const std::size_t n = table.customers;
  table.denseCost.assign(table.suppliers * n, kInf);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::uint32_t k = table.first[j]; k < table.first[j + 1]; ++k) {
      table.denseCost[table.supplier[k] * n + j] = table.price[k];
    }
  }
}

// Each customer's candidate positions by ascending price, equal prices in
// list order (by ascending supplier).
void sortByPrice(CandidateTable& table) {
  table.byPrice.resize(table.price.size());
  for (std::size_t j = 0; j < table.customers; ++j) {
    const auto b = table.byPrice.begin() + table.first[j];
    const auto e = table.byPrice.begin() + table.first[j + 1];
    // These are positions in the whole price array, not offsets within the customer's own list.
    std::iota(b, e, table.first[j]);
    // Breaking ties by position leaves no two entries equal, so the result is fixed although
    // std::sort is not stable.
    std::sort(b, e, [&table](std::uint32_t x, std::uint32_t y) {
      return table.price[x] < table.price[y] || (table.price[x] == table.price[y] && x < y);
    });
  }
}

}  // namespace

// Expects a fresh table, because several lists are appended to without being cleared. After a
// false return the table is only partly built.
bool buildCandidateTable(const BasketProblem& problem, CandidateTable& table) {
  const std::size_t n = problem.customers;
  table.customers = n;
  const std::vector<std::uint32_t> liveIndex = numberLiveSuppliers(problem, table);
  for (std::size_t j = 0; j < n; ++j) {
    // Must be tested before the sum below, which would hide a zero count. Counts 2 and 3 become
    // offsets 0, 2, 5.
    if (table.first[j + 1] == 0) return false;
    table.first[j + 1] += table.first[j];
  }
  fillCandidates(problem, table);
  table.itemsOrder = problem.itemsOrder;
  for (std::uint32_t i : problem.freightOrder) {
    if (liveIndex[i] != UINT32_MAX) table.freightOrder.push_back(liveIndex[i]);
  }
  table.leavesBelow.assign(n + 1, 1.0);
  // Built from the last customer back: candidate counts 2, 3, 4 give 24, 12, 4, 1. As a double, a
  // huge product loses precision or becomes infinity instead of wrapping round.
  for (std::size_t j = n; j-- > 0;) {
    table.leavesBelow[j] = table.leavesBelow[j + 1] * static_cast<double>(table.candidateCount(j));
  }
  return true;
}

void indexCustomersBySupplier(const CandidateTable& table, std::vector<std::uint32_t>& start,
                              std::vector<std::uint32_t>& customers) {
  start.assign(table.suppliers + 1, 0);
  customers.assign(table.supplier.size(), 0);
  for (std::uint32_t s : table.supplier) ++start[s + 1];
  for (std::size_t s = 0; s < table.suppliers; ++s) start[s + 1] += start[s];
  std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
  // Walking customers in ascending order is what leaves each supplier's customers ascending.
  for (std::size_t j = 0; j < table.customers; ++j) {
    for (std::uint32_t q = table.first[j]; q < table.first[j + 1]; ++q)
      customers[next[table.supplier[q]]++] = static_cast<std::uint32_t>(j);
  }
}

FixedOrderTotal::FixedOrderTotal(const CandidateTable& table)
    : table_(table), used_(table.suppliers, 0), rank_(table.suppliers, 0) {
  for (std::size_t r = 0; r < table.freightOrder.size(); ++r)
    rank_[table.freightOrder[r]] = static_cast<std::uint32_t>(r);
}

double FixedOrderTotal::usedFreight() {
  double freight = 0.0;
  const double u = static_cast<double>(usedList_.size());
  // Compares the estimated cost of sorting the used suppliers with a walk over all live ones. With
  // 3 used the estimate is 3 * (2 + 1) = 9, so up to 9 live suppliers are walked and from 10 on
  // the used ones are sorted. Both ways add the same freights in the same order, so the bits
  // agree.
  if (u * (std::log2(u + 1) + 1) >= static_cast<double>(table_.suppliers)) {
    for (std::uint32_t s : table_.freightOrder) {
      if (used_[s]) freight += table_.freight[s];
    }
    return freight;
  }
  // Reordering usedList_ does no harm: of() afterwards needs it only to clear the marks.
  std::sort(usedList_.begin(), usedList_.end(),
            [this](std::uint32_t a, std::uint32_t b) { return rank_[a] < rank_[b]; });
  for (std::uint32_t s : usedList_) freight += table_.freight[s];
  return freight;
}

SearchPlan planSearch(CandidateTable& table) {
  const ValueScan scan = scanValues(table);
  SearchPlan plan;
  plan.magnitude = scan.magnitude;
  // Multiplied as doubles, so that a large product cannot wrap round and pass the test.
  table.dense =
      static_cast<double>(table.customers) * static_cast<double>(table.suppliers) <= kMaxDenseCells;
  // Written as a negated less-than so that a NaN magnitude would also lead to enumeration, as an
  // infinite one does.
  if (scan.negativeInfinity || !(scan.magnitude < 1e300) || !table.dense) {
    plan.mode = SearchMode::Enumerate;
  } else {
    plan.mode = scan.negativeFreight || table.suppliers > kMaxBranchSuppliers
                    ? SearchMode::WalkBoundsOnly
                    : SearchMode::Full;
    plan.margin = RoundingMargin(table.customers, table.suppliers, scan.scale, scan.magnitude);
  }
  // Needed even when enumerating, because cost() reads denseCost whenever dense is set.
  if (table.dense) {
    fillDenseCosts(table);
    sortByPrice(table);
  }
  return plan;
}

}  // namespace tarnwel::purchase::internal
