/*
 * Estimates work by adding up record counts and text lengths, without encoding anything. Rank and
 * score requests share one sum over technicians; a purchase combines its text with the cost of its
 * tables.
 */
#include "app/work_estimate.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tarnwel::app {
namespace {

constexpr std::uint64_t kEscapeFactor = 6;

std::uint64_t scoredWork(const std::vector<dispatch::DispatchTechnician>& technicians) {
  std::uint64_t work = 0;
  for (const dispatch::DispatchTechnician& t : technicians) {
    work += kScoredRecordBytes + kEscapeFactor * t.Name.size();
  }
  return work;
}

}  // namespace

std::uint64_t estimatedWork(const dispatch::DispatchRankReq& req) {
  return scoredWork(req.Technicians);
}

std::uint64_t estimatedWork(const dispatch::DispatchScoreReq& req) {
  return scoredWork(req.Technicians);
}

std::uint64_t estimatedWork(const purchase::PurchaseOptimizeReq& req) {
  std::uint64_t longestSupplier = 0;
  std::uint64_t supplierNames = 0;
  std::uint64_t quotedLines = 0;
  for (const purchase::SupplierQuote& q : req.SupplierQuotes) {
    longestSupplier = std::max<std::uint64_t>(longestSupplier, q.SupplierName.size());
    supplierNames += q.SupplierName.size();
    quotedLines += q.Items.size();
  }
  // Needs the supplier loop finished, since every demanded line is charged the longest supplier
  // name.
  std::uint64_t perStrategy = 0;
  for (const purchase::PurchaseItem& item : req.ItemsDemanded) {
    perStrategy +=
        kAllocationEntryBytes + kEscapeFactor * (item.ProductName.size() + longestSupplier);
  }
  const std::uint64_t lines = req.ItemsDemanded.size();
  // Two demanded lines with 10-byte names, suppliers of 20 and 5 bytes and three quoted lines give
  // 3 x 392 + 6 x 25 + 16 x 2 x 3 = 1422.
  return 3 * perStrategy + kEscapeFactor * supplierNames + kCellBytes * lines * quotedLines;
}

}  // namespace tarnwel::app
