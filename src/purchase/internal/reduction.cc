#include "purchase/internal/reduction.h"

#include <algorithm>
#include <cmath>

namespace tarnwel::purchase::internal {

bool rulesOut(const RoundingMargin& margin, const Incumbent& incumbent, BoundedSum side) {
  const double lowest = margin.lowerTotal(side.value, side.magnitude);
  // Strict: a side that may hold a choice equal to the incumbent's total may
  // hold the tie's winner.
  return incumbent.prunes(lowest, /*tieWanted=*/true);
}

RootReduction::RootReduction(const SearchShared& shared, LagrangianBounds& bounds,
                             std::uint64_t probeCells)
    : s_(shared),
      bounds_(bounds),
      probeCells_(probeCells),
      statuses_(shared.table.suppliers, kFree),
      rootRho_(shared.table.suppliers, 0.0),
      probeLam_(shared.table.customers, 0.0) {}

void RootReduction::reduce(const RootBound& root) {
  if (!s_.incumbent.has()) return;
  const std::vector<double>& rootLam = root.lam;
  const BoundedSum rootBound{root.value, root.magnitude};
  rootRho_ = root.rho;
  std::vector<std::uint32_t> toProbe;
  fixByReducedFreight(rootBound, toProbe);
  // The suppliers whose forced side came nearest to the incumbent first.
  std::sort(toProbe.begin(), toProbe.end(), [&](std::uint32_t a, std::uint32_t b) {
    return std::fabs(rootRho_[a]) > std::fabs(rootRho_[b]);
  });
  probe(rootLam, toProbe);
}

void RootReduction::fixByReducedFreight(BoundedSum rootBound, std::vector<std::uint32_t>& toProbe) {
  const double gap = s_.incumbent.total() - rootBound.value;
  for (std::size_t s = 0; s < s_.table.suppliers; ++s) {
    if (statuses_[s] != kFree) continue;
    const double r = rootRho_[s];
    const BoundedSum forced{rootBound.value + std::fabs(r), rootBound.magnitude + std::fabs(r)};
    if (rulesOut(s_.plan.margin, s_.incumbent, forced)) {
      statuses_[s] = r >= 0 ? kClosed : kOpen;
    } else if (std::fabs(r) >= kProbeReach * gap) {
      toProbe.push_back(static_cast<std::uint32_t>(s));
    }
  }
}

// Each probe forces one supplier to the side the root relaxation does not
// take, ascends briefly, and decides the supplier when that side is ruled
// out. The decisions so far stay applied, so later probes start stronger.
void RootReduction::probe(const std::vector<double>& rootLam,
                          const std::vector<std::uint32_t>& toProbe) {
  const std::size_t n = s_.table.customers;
  const std::uint64_t perProbe =
      static_cast<std::uint64_t>(2 * kProbeIterations) * s_.table.suppliers * n;
  std::uint64_t swept = 0;
  std::vector<std::uint8_t> st(statuses_);
  for (std::uint32_t s : toProbe) {
    if (swept + perProbe > probeCells_ || s_.deadline.expired()) return;
    swept += perProbe;
    const bool openSide = rootRho_[s] >= 0;
    st[s] = openSide ? kOpen : kClosed;
    std::copy(rootLam.begin(), rootLam.end(), probeLam_.begin());
    const BoundedSum forced = bounds_.ascend(0, st.data(), s_.table.freight.data(),
                                             probeLam_.data(), kProbeIterations, {0.0, 0.0},
                                             /*tieWanted=*/true, /*giveUpWhenStalled=*/true);
    if (rulesOut(s_.plan.margin, s_.incumbent, forced)) {
      statuses_[s] = openSide ? kClosed : kOpen;
    }
    st[s] = statuses_[s];
  }
}

}  // namespace tarnwel::purchase::internal
