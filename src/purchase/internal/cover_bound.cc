/*
 * Sums the cheapest prices and then the smallest freights, keeping a parallel sum of absolute
 * values so the margin gets both.
 */
#include "purchase/internal/cover_bound.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tarnwel::purchase::internal {

double coverLowerTotal(const CandidateTable& table, const RoundingMargin& margin,
                       std::size_t leastSuppliers) {
  if (leastSuppliers == 0 || leastSuppliers > table.suppliers)
    return -std::numeric_limits<double>::infinity();
  double value = 0, magnitude = 0;
  for (std::size_t j = 0; j < table.customers; ++j) {
    const auto b = table.price.begin() + table.first[j];
    // Dereferencing the minimum needs a non-empty range, which holds once buildCandidateTable has
    // returned true.
    const double cheapest = *std::min_element(b, table.price.begin() + table.first[j + 1]);
    value += cheapest;
    magnitude += std::fabs(cheapest);
  }
  std::vector<double> freight(table.freight);
  // The guard above keeps the middle iterator within the vector. Freights 9, 4, 6 with
  // leastSuppliers 2 put 4, 6 in front, adding 10.
  std::partial_sort(freight.begin(), freight.begin() + static_cast<std::ptrdiff_t>(leastSuppliers),
                    freight.end());
  for (std::size_t k = 0; k < leastSuppliers; ++k) {
    value += freight[k];
    // No fabs is needed, since freights are required to be non-negative.
    magnitude += freight[k];
  }
  return margin.lowerTotal(value, magnitude);
}

}  // namespace tarnwel::purchase::internal
