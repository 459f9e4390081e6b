#include "purchase/internal/cover_proof.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "purchase/internal/cover_bound.h"
#include "purchase/internal/cover_search.h"
#include "purchase/internal/local_search.h"

namespace tarnwel::purchase::internal {
namespace {

// Nodes between two looks at the clock: well under a millisecond of search.
constexpr std::size_t kNodesPerLook = 4096;

// How long covers of the incumbent's own size are priced before the climb.
constexpr std::chrono::milliseconds kOwnSizeLook{10};

std::size_t suppliersUsed(const CandidateTable& t, const std::vector<std::uint32_t>& choice) {
  std::vector<std::uint8_t> used(t.suppliers, 0);
  std::size_t count = 0;
  for (std::uint32_t s : choice) {
    if (used[s] == 0) ++count;
    used[s] = 1;
  }
  return count;
}

// Whether no choice using more than `size` suppliers can win or tie.
bool dominatedAbove(const SearchShared& shared, std::size_t size) {
  return coverLowerTotal(shared.table, shared.plan.margin, size + 1) > shared.incumbent.total();
}

// The first choice in tie order among those of least float total that
// serve every customer from the cover `open`: each customer from its
// cheapest supplier there, the lowest of equal prices (LocalSearch::assign),
// then the earlier ties.
class CoverPricer {
 public:
  CoverPricer(const SearchShared& shared, LocalSearch& local)
      : s_(shared),
        local_(local),
        allFree_(shared.table.suppliers, kFree),
        choice_(shared.table.customers, 0) {}

  void offerBest(const std::vector<std::uint8_t>& open) {
    local_.openSet() = open;
    local_.assign(0, allFree_.data(), choice_.data());
    const double total = s_.totals.of(choice_.data());
    takeEarlierTies(open, total);
    s_.incumbent.offer(choice_.data(), total);
  }

 private:
  // A lower supplier at a higher price ties only where the rounding of the
  // total swallows the difference; each such candidate is tried whole.
  void takeEarlierTies(const std::vector<std::uint8_t>& open, double total) {
    const CandidateTable& t = s_.table;
    const std::uint64_t work = t.customers + t.suppliers;
    for (std::size_t j = 0; j < t.customers; ++j) {
      const std::uint32_t kept = choice_[j];
      for (std::uint32_t q = t.first[j]; q < t.first[j + 1] && t.supplier[q] < kept; ++q) {
        if (open[t.supplier[q]] == 0) continue;
        choice_[j] = t.supplier[q];
        if (s_.totals.of(choice_.data()) == total) break;
        choice_[j] = kept;
        if (s_.deadline.expiredAfter(work)) return;
      }
    }
  }

  SearchShared s_;
  LocalSearch& local_;
  std::vector<std::uint8_t> allFree_;  // per supplier
  std::vector<std::uint32_t> choice_;
};

// Prices covers of at most the incumbent's size for a moment before the
// climb: where freight dominates, one of them often prices below the
// start-up split at once, while the climb to the least size takes a while
// to meet its first cover. Proves nothing.
void lookAtOwnSize(const SearchShared& shared, CoverSearch& search, CoverPricer& pricer,
                   std::size_t used, Deadline::Clock::time_point until) {
  const auto offer = [&](const std::vector<std::uint8_t>& open) { pricer.offerBest(open); };
  search.restart(used);
  bool ranOut = false;
  while (!ranOut && !shared.deadline.hit() && shared.deadline.now() < until) {
    std::size_t nodes = kNodesPerLook;
    ranOut = search.run(nodes, offer);
  }
}

}  // namespace

bool proveByCovers(const SearchShared& shared, LocalSearch& local,
                   Deadline::Clock::time_point until, std::size_t& leastCoverSize) {
  const CandidateTable& t = shared.table;
  leastCoverSize = 0;
  if (!shared.incumbent.has()) return false;
  const std::size_t used = suppliersUsed(t, shared.incumbent.choice());
  if (!dominatedAbove(shared, used)) return false;
  CoverSearch search(shared);
  CoverPricer pricer(shared, local);
  bool metOne = false;
  const auto met = [&](const std::vector<std::uint8_t>& open) {
    metOne = true;
    pricer.offerBest(open);
  };
  lookAtOwnSize(shared, search, pricer, used,
                std::min(until, shared.deadline.now() + kOwnSizeLook));
  // Limits below the least cover size run out without a cover, most of them
  // at the root; the first limit that meets one is that size, and the same
  // run goes on to meet every cover of it.
  std::size_t limit = 1;
  search.restart(limit);
  while (!shared.deadline.hit() && shared.deadline.now() < until) {
    std::size_t nodes = kNodesPerLook;
    if (!search.run(nodes, met)) continue;
    // A cover priced as the budget ended may not have had its ties settled.
    if (metOne) {
      // Every cover of this size was met and priced: a winner not yet met
      // uses more suppliers.
      if (!shared.deadline.hit()) leastCoverSize = limit + 1;
      return dominatedAbove(shared, limit) && !shared.deadline.hit();
    }
    leastCoverSize = limit + 1;
    if (++limit > used) return false;  // the incumbent's own suppliers cover
    search.restart(limit);
  }
  return false;
}

}  // namespace tarnwel::purchase::internal
