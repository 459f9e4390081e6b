#include "purchase/basket_solver.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace tarnwel::purchase {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kUnitRoundoff = 0x1p-53;

// Facility status inside the branch-and-bound.
enum : std::uint8_t { kFree = 0, kOpen = 1, kClosed = 2 };

// Where the incumbent lies relative to the subtree being walked: inside it,
// before all of it, or after all of it in the lexicographic order of choices.
enum class Rel : std::uint8_t { inside, before, after };

// full: Lagrangian bounds on the walk plus branch-and-bound over suppliers;
// lightOnly: Lagrangian bounds on the walk (negative freight, where opening a
// supplier without serving anyone would be a gain the real cost never has);
// enumerate: no bound is sound (infinities, sums near overflow).
enum class Mode { full, lightOnly, enumerate };

class Deadline {
 public:
  explicit Deadline(const basketBudget& b) : now_(b.now), end_(read() + b.limit) {}

  // Reads the clock on every 16th call: callers poll once per unit of work
  // that costs far less than the granularity that matters here.
  bool expired() {
    if (hit_) return true;
    if (++calls_ % 16 != 0) return false;
    hit_ = read() >= end_;
    return hit_;
  }
  bool hit() const { return hit_; }

 private:
  Clock::time_point read() const { return now_ ? now_() : Clock::now(); }
  std::function<Clock::time_point()> now_;
  Clock::time_point end_;
  std::uint32_t calls_ = 0;
  bool hit_ = false;
};

// Smallest k >= 0 such that v * 2^k is an integer (v finite).
int binaryScale(double v) {
  if (v == 0) return 0;
  int e = 0;
  const double fr = std::frexp(std::fabs(v), &e);
  const auto mant = static_cast<std::uint64_t>(std::ldexp(fr, 53));
  const int k = 53 - e - std::countr_zero(mant);
  return k > 0 ? k : 0;
}

class Search {
 public:
  Search(const basketProblem& p, const basketBudget& b) : p_(p), n_(p.customers), clock_(b) {}

  basketOutcome run() {
    basketOutcome out;
    if (n_ == 0) {
      out.found = true;
      out.total = 0.0 + 0.0;
      return out;
    }
    if (prepare()) {
      seed();
      if (mode_ == Mode::full) {
        lam_.assign(n_, 0.0);
        dualAscent(lam_.data());
        heavy(0, false, true);
        // The walk needs the root multipliers, which exist unless the budget
        // ran out before the root was bounded.
        if (!clock_.hit()) {
          prepareLight();
          walk(true, true);
        }
      } else if (mode_ == Mode::lightOnly) {
        rootLagrangian();
        prepareLight();
        walk(true, false);
      } else {
        walk(false, false);
      }
    }
    out.budgetReached = clock_.hit();
    if (hasInc_) {
      out.found = true;
      out.total = incT_;
      out.choice.resize(n_);
      for (std::size_t j = 0; j < n_; ++j) out.choice[j] = orig_[inc_[j]];
    }
    return out;
  }

 private:
  // ---------------------------------------------------------------- set-up

  // Calls f(customer, cost) for every quote of supplier i, in either layout.
  template <class F>
  void forQuotes(std::size_t i, F f) const {
    if (!p_.cost.empty()) {
      for (std::size_t j = 0; j < n_; ++j) {
        if (p_.quoted[i * n_ + j]) f(j, p_.cost[i * n_ + j]);
      }
      return;
    }
    for (std::uint32_t k = p_.quoteStart[i]; k < p_.quoteStart[i + 1]; ++k) f(p_.quoteCustomer[k], p_.quoteCost[k]);
  }

  static bool usableCost(double v) { return !std::isnan(v) && v != kInf; }

  // Builds the sanitised data. Choices and suppliers whose every use gives a
  // NaN or +infinity total are dropped: such a total never wins. Returns
  // false when some customer is left with no supplier.
  bool prepare() {
    const std::size_t mAll = p_.suppliers;
    std::vector<std::uint32_t> liveIndex(mAll, UINT32_MAX);
    candStart_.assign(n_ + 1, 0);
    for (std::size_t i = 0; i < mAll; ++i) {
      const double fi = p_.freight[i];
      if (std::isnan(fi) || fi == kInf) continue;
      std::size_t count = 0;
      forQuotes(i, [&](std::size_t j, double v) {
        if (usableCost(v)) {
          ++candStart_[j + 1];
          ++count;
        }
      });
      if (count == 0) continue;
      liveIndex[i] = static_cast<std::uint32_t>(orig_.size());
      orig_.push_back(static_cast<std::uint32_t>(i));
      quotesOf_.push_back(count);
    }
    m_ = orig_.size();
    for (std::size_t j = 0; j < n_; ++j) {
      if (candStart_[j + 1] == 0) return false;
      candStart_[j + 1] += candStart_[j];
    }
    // Candidates per customer in supplier order (a counting sort).
    candSup_.resize(candStart_[n_]);
    candCost_.resize(candStart_[n_]);
    std::vector<std::uint32_t> fill(candStart_.begin(), candStart_.end() - 1);
    f_.resize(m_);
    for (std::size_t s = 0; s < m_; ++s) {
      f_[s] = p_.freight[orig_[s]];
      forQuotes(orig_[s], [&](std::size_t j, double v) {
        if (!usableCost(v)) return;
        candSup_[fill[j]] = static_cast<std::uint32_t>(s);
        candCost_[fill[j]++] = v;
      });
    }
    for (std::uint32_t i : p_.freightOrder) {
      if (liveIndex[i] != UINT32_MAX) freightOrder_.push_back(liveIndex[i]);
    }
    leavesBelow_.assign(n_ + 1, 1.0);
    for (std::size_t j = n_; j-- > 0;) {
      leavesBelow_[j] = leavesBelow_[j + 1] * static_cast<double>(candCount(j));
    }

    // Magnitude of any allocation's terms, exactness and mode.
    bool negInf = false;
    bool negFreight = false;
    int scale = 0;
    double mag = 0;
    for (std::size_t j = 0; j < n_; ++j) {
      double big = 0;
      for (std::uint32_t k = candStart_[j]; k < candStart_[j + 1]; ++k) {
        const double v = candCost_[k];
        if (v == -kInf) {
          negInf = true;
          continue;
        }
        big = std::max(big, std::fabs(v));
        scale = std::max(scale, binaryScale(v));
      }
      mag += big;
    }
    for (std::size_t s = 0; s < m_; ++s) {
      if (f_[s] == -kInf) {
        negInf = true;
        continue;
      }
      negFreight = negFreight || f_[s] < 0;
      mag += std::fabs(f_[s]);
      scale = std::max(scale, binaryScale(f_[s]));
    }
    magS_ = mag;
    // Bounds work on dense arrays; past these sizes their memory is not
    // worth spending on one request.
    constexpr double kMaxCells = 1 << 22;
    constexpr std::size_t kMaxBranchSuppliers = 2048;
    dense_ = static_cast<double>(n_) * static_cast<double>(m_) <= kMaxCells;
    if (negInf || !(mag < 1e300) || !dense_) {
      mode_ = Mode::enumerate;
    } else {
      mode_ = negFreight || m_ > kMaxBranchSuppliers ? Mode::lightOnly : Mode::full;
      exact_ = scale < 1000 && std::ldexp(mag, scale) <= 0x1p53;
      grain_ = std::ldexp(1.0, -scale);
      deltaT_ = exact_ ? 0.0 : slack(mag);
    }
    if (dense_) {
      c_.assign(m_ * n_, kInf);
      for (std::size_t j = 0; j < n_; ++j) {
        for (std::uint32_t k = candStart_[j]; k < candStart_[j + 1]; ++k) c_[candSup_[k] * n_ + j] = candCost_[k];
      }
    }

    // Working storage, sized once.
    inc_.assign(n_, 0);
    path_.assign(n_, 0);
    work_.assign(n_, 0);
    usedMark_.assign(m_, 0);
    usedCnt_.assign(m_, 0);
    pos_.assign(n_ + 1, 0);
    relAt_.assign(n_ + 1, Rel::after);
    inY_.assign(m_, 0);
    if (mode_ == Mode::enumerate) return true;
    fp_.assign(m_, 0.0);
    rho_.assign(m_, 0.0);
    g_.assign(n_, 0.0);
    bestLam_.assign(n_, 0.0);
    best1_.assign(n_, 0.0);
    best2_.assign(n_, 0.0);
    who1_.assign(n_, 0);
    moveGain_.assign(m_, 0.0);
    if (mode_ == Mode::full) {
      statusPool_.assign((m_ + 2) * m_, kFree);
      lamPool_.assign((m_ + 2) * n_, 0.0);
    }
    return true;
  }

  std::uint32_t candCount(std::size_t j) const { return candStart_[j + 1] - candStart_[j]; }
  // Dense look-up where the bounds run; a search of the customer's sorted
  // candidates otherwise (the enumeration's totals only).
  double cost(std::size_t s, std::size_t j) const {
    if (dense_) return c_[s * n_ + j];
    const auto b = candSup_.begin() + candStart_[j];
    const auto e = candSup_.begin() + candStart_[j + 1];
    return candCost_[static_cast<std::size_t>(std::lower_bound(b, e, static_cast<std::uint32_t>(s)) - candSup_.begin())];
  }

  // ---------------------------------------------------------------- totals

  // The fixed-order float total: the bits that decide.
  double total(const std::uint32_t* choice) {
    double items = 0.0;
    for (std::uint32_t j : p_.itemsOrder) items += cost(choice[j], j);
    for (std::size_t j = 0; j < n_; ++j) usedMark_[choice[j]] = 1;
    double freight = 0.0;
    for (std::uint32_t s : freightOrder_) {
      if (usedMark_[s]) freight += f_[s];
    }
    for (std::size_t j = 0; j < n_; ++j) usedMark_[choice[j]] = 0;
    return items + freight;
  }

  bool lexLess(const std::uint32_t* a, const std::uint32_t* b) const {
    return std::lexicographical_compare(a, a + n_, b, b + n_);
  }

  void takeIncumbent(const std::uint32_t* choice, double t) {
    std::copy(choice, choice + n_, inc_.begin());
    incT_ = t;
    hasInc_ = true;
    ++incVersion_;
  }

  // A heuristic choice: kept when cheaper, or as cheap and earlier.
  void offer(const std::uint32_t* choice) {
    const double t = total(choice);
    if (t < incT_ || (hasInc_ && t == incT_ && lexLess(choice, inc_.data()))) takeIncumbent(choice, t);
  }

  // ---------------------------------------------------------------- bounds

  // Bound on the rounding of a float sum, or of a difference of such sums,
  // whose terms have absolute values adding up to at most `mag` (each sum
  // here has fewer than n + m + 8 terms per nesting level).
  double slack(double mag) const {
    return 2.0 * static_cast<double>(n_ + m_ + 8) * kUnitRoundoff * mag;
  }

  // From a computed lower bound on the real cost to a lower bound on the
  // float total of every choice it covers.
  double lowerT(double lb, double mag) const {
    const double v = lb - slack(mag);
    if (exact_) return std::ceil(v / grain_) * grain_;
    return v - deltaT_;
  }

  // A part whose float totals are all >= lbT cannot hold the winner when
  // lbT exceeds the incumbent, or equals it and the part lies after it.
  bool prunes(double lbT, bool tieWanted) const {
    if (lbT > incT_) return true;
    return lbT >= incT_ && (!tieWanted || !hasInc_);
  }

  bool improves(double t, bool tieWanted) const {
    return t < incT_ || (hasInc_ && tieWanted && t == incT_);
  }

  // L(lam) for customers [k0, n) and the suppliers not closed in st:
  //   sum lam_j + sum_i g_i(rho_i),  rho_i = fp_i + sum_j min(0, c_ij - lam_j),
  // g_i = identity for open suppliers, min(0, .) for free ones. A lower bound
  // on the real cost of every choice of the subproblem, whatever the signs.
  // `mag` receives the magnitude that bounds its rounding.
  double lagrange(std::size_t k0, const std::uint8_t* st, const double* fp, const double* lam,
                  double* rho, double& mag) const {
    double sumLam = 0;
    double mg = 0;
    for (std::size_t j = k0; j < n_; ++j) {
      sumLam += lam[j];
      mg += std::fabs(lam[j]);
    }
    double l = sumLam;
    for (std::size_t s = 0; s < m_; ++s) {
      if (st[s] == kClosed) continue;
      const double* row = &c_[s * n_];
      double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
      std::size_t j = k0;
      for (; j + 4 <= n_; j += 4) {
        a0 += std::min(0.0, row[j] - lam[j]);
        a1 += std::min(0.0, row[j + 1] - lam[j + 1]);
        a2 += std::min(0.0, row[j + 2] - lam[j + 2]);
        a3 += std::min(0.0, row[j + 3] - lam[j + 3]);
      }
      for (; j < n_; ++j) a0 += std::min(0.0, row[j] - lam[j]);
      const double sum = (a0 + a1) + (a2 + a3);
      const double r = fp[s] + sum;
      rho[s] = r;
      mg += std::fabs(fp[s]) - sum;
      l += st[s] == kOpen ? r : std::min(0.0, r);
    }
    mag = mg;
    return l;
  }

  // Subgradient ascent on lam (Polyak steps towards the incumbent, halving
  // the step after five iterations without progress). Leaves the best lam
  // found in `lam` and its rho in rho_; returns its L and magnitude. Stops
  // early once base + L prunes.
  double ascend(std::size_t k0, const std::uint8_t* st, const double* fp, double* lam, int iters,
                double base, double baseMag, bool tieWanted, double& magOut) {
    double bestL = -kInf;
    double bestMag = 0;
    double theta = 1.0;
    int still = 0;
    bool lastIsBest = false;
    for (int it = 0; it < iters; ++it) {
      double mag = 0;
      const double l = lagrange(k0, st, fp, lam, rho_.data(), mag);
      lastIsBest = false;
      if (l > bestL) {
        bestL = l;
        bestMag = mag;
        std::copy(lam + k0, lam + n_, bestLam_.begin() + static_cast<std::ptrdiff_t>(k0));
        lastIsBest = true;
        still = 0;
      } else if (++still >= 5) {
        theta *= 0.5;
        still = 0;
      }
      if (prunes(lowerT(base + bestL, baseMag + bestMag), tieWanted)) break;
      if (theta < 1e-4 || clock_.expired()) break;

      std::fill(g_.begin() + static_cast<std::ptrdiff_t>(k0), g_.end(), 1.0);
      for (std::size_t s = 0; s < m_; ++s) {
        if (st[s] == kClosed || (st[s] == kFree && rho_[s] >= 0)) continue;
        const double* row = &c_[s * n_];
        for (std::size_t j = k0; j < n_; ++j) g_[j] -= row[j] < lam[j] ? 1.0 : 0.0;
      }
      double norm = 0;
      for (std::size_t j = k0; j < n_; ++j) norm += g_[j] * g_[j];
      if (norm == 0) break;  // the relaxed choice serves everyone once: L is the optimum
      const double target = incT_ < kInf ? incT_ - base : l + 0.1 * (1.0 + std::fabs(l));
      const double gap = std::max(target - l, 1e-7 * (1.0 + std::fabs(l)));
      const double step = theta * gap / norm;
      for (std::size_t j = k0; j < n_; ++j) lam[j] += step * g_[j];
    }
    std::copy(bestLam_.begin() + static_cast<std::ptrdiff_t>(k0), bestLam_.end(), lam + k0);
    if (!lastIsBest) {
      double mag = 0;
      bestL = lagrange(k0, st, fp, lam, rho_.data(), mag);
      bestMag = mag;
    }
    magOut = bestMag;
    return bestL;
  }

  // Erlenkotter's dual ascent from lam_j = cheapest price, freights >= 0:
  // raises each customer's lam one price level at a time while the freight
  // of every supplier it would draw on still covers the raise.
  void dualAscent(double* lam) {
    std::vector<double> slackOf(f_);
    std::vector<double> levels(candSup_.size());
    std::vector<std::uint32_t> next(n_);
    for (std::size_t j = 0; j < n_; ++j) {
      const auto b = levels.begin() + candStart_[j];
      const auto e = levels.begin() + candStart_[j + 1];
      for (std::uint32_t k = candStart_[j]; k < candStart_[j + 1]; ++k) {
        levels[k] = cost(candSup_[k], j);
      }
      std::sort(b, e);
      lam[j] = *b;
      next[j] = candStart_[j];
      while (next[j] < candStart_[j + 1] && levels[next[j]] <= lam[j]) ++next[j];
    }
    for (int pass = 0; pass < 200; ++pass) {
      bool changed = false;
      for (std::size_t j = 0; j < n_; ++j) {
        double room = kInf;
        for (std::uint32_t k = candStart_[j]; k < candStart_[j + 1]; ++k) {
          const std::uint32_t s = candSup_[k];
          if (cost(s, j) <= lam[j]) room = std::min(room, slackOf[s]);
        }
        if (!(room > 0)) continue;
        const double to = next[j] < candStart_[j + 1] ? levels[next[j]] : kInf;
        const double raise = std::min(room, to - lam[j]);
        if (!(raise > 0) || raise == kInf) continue;
        for (std::uint32_t k = candStart_[j]; k < candStart_[j + 1]; ++k) {
          const std::uint32_t s = candSup_[k];
          if (cost(s, j) <= lam[j]) slackOf[s] -= raise;
        }
        lam[j] += raise;
        while (next[j] < candStart_[j + 1] && levels[next[j]] <= lam[j]) ++next[j];
        changed = true;
      }
      if (!changed || clock_.expired()) break;
    }
  }

  // ---------------------------------------------------------------- heuristics

  // Serves each customer of [k0, n) from the cheapest supplier of inY_ (the
  // lowest index among equal prices); a customer with none there gets its
  // cheapest supplier not closed, which joins inY_.
  void assign(std::size_t k0, const std::uint8_t* st, std::uint32_t* choice) {
    for (std::size_t j = k0; j < n_; ++j) {
      double best = kInf;
      std::uint32_t who = UINT32_MAX;
      for (std::uint32_t k = candStart_[j]; k < candStart_[j + 1]; ++k) {
        const std::uint32_t s = candSup_[k];
        if (inY_[s] && candCost_[k] < best) {
          best = candCost_[k];
          who = s;
        }
      }
      if (who == UINT32_MAX) {
        for (std::uint32_t k = candStart_[j]; k < candStart_[j + 1]; ++k) {
          const std::uint32_t s = candSup_[k];
          if (st[s] != kClosed && (who == UINT32_MAX || candCost_[k] < best)) {
            best = candCost_[k];
            who = s;
          }
        }
        inY_[who] = 1;
      }
      choice[j] = who;
    }
  }

  // Add / drop / swap local search on the set inY_ for customers [k0, n),
  // in real arithmetic (a heuristic: only its result is costed exactly).
  // Open suppliers stay in, closed ones stay out.
  void localSearch(std::size_t k0, const std::uint8_t* st, const double* fp, bool swaps) {
    const double unserved = 2 * magS_ + 1;
    const double tol = 1e-12 * (1 + magS_);
    for (std::size_t round = 0; round < 4 * m_ + 16; ++round) {
      if (clock_.expired()) return;
      for (std::size_t j = k0; j < n_; ++j) {
        double b1 = unserved, b2 = unserved;
        std::uint32_t w = UINT32_MAX;
        for (std::uint32_t k = candStart_[j]; k < candStart_[j + 1]; ++k) {
          const std::uint32_t s = candSup_[k];
          if (!inY_[s]) continue;
          const double v = cost(s, j);
          if (v < b1) {
            b2 = b1;
            b1 = v;
            w = s;
          } else if (v < b2) {
            b2 = v;
          }
        }
        best1_[j] = b1;
        best2_[j] = b2;
        who1_[j] = w;
      }
      double bestGain = -tol;
      std::uint32_t moveIn = UINT32_MAX, moveOut = UINT32_MAX;
      // Drop.
      std::fill(moveGain_.begin(), moveGain_.end(), 0.0);
      for (std::size_t j = k0; j < n_; ++j) {
        if (who1_[j] != UINT32_MAX) moveGain_[who1_[j]] += best2_[j] - best1_[j];
      }
      for (std::size_t s = 0; s < m_; ++s) {
        if (!inY_[s] || st[s] != kFree) continue;
        const double gain = moveGain_[s] - fp[s];
        if (gain < bestGain) {
          bestGain = gain;
          moveOut = static_cast<std::uint32_t>(s);
          moveIn = UINT32_MAX;
        }
      }
      // Add.
      for (std::size_t s = 0; s < m_; ++s) {
        if (inY_[s] || st[s] == kClosed) continue;
        const double* row = &c_[s * n_];
        double gain = fp[s];
        for (std::size_t j = k0; j < n_; ++j) gain += std::min(0.0, row[j] - best1_[j]);
        if (gain < bestGain) {
          bestGain = gain;
          moveIn = static_cast<std::uint32_t>(s);
          moveOut = UINT32_MAX;
        }
      }
      // Swap.
      if (swaps) {
        for (std::size_t out = 0; out < m_; ++out) {
          if (!inY_[out] || st[out] != kFree) continue;
          for (std::size_t in = 0; in < m_; ++in) {
            if (inY_[in] || st[in] == kClosed) continue;
            const double* row = &c_[in * n_];
            double gain = fp[in] - fp[out];
            for (std::size_t j = k0; j < n_; ++j) {
              const double keep = who1_[j] == out ? best2_[j] : best1_[j];
              gain += std::min(row[j], keep) - best1_[j];
            }
            if (gain < bestGain) {
              bestGain = gain;
              moveIn = static_cast<std::uint32_t>(in);
              moveOut = static_cast<std::uint32_t>(out);
            }
          }
        }
      }
      if (moveIn == UINT32_MAX && moveOut == UINT32_MAX) return;
      if (moveIn != UINT32_MAX) inY_[moveIn] = 1;
      if (moveOut != UINT32_MAX) inY_[moveOut] = 0;
    }
  }

  // Starting choices: everything from one supplier (each that quotes every
  // customer), the cheapest supplier per customer, and, where bounds are
  // sound, greedy plus local search.
  void seed() {
    for (std::size_t s = 0; s < m_; ++s) {
      if (quotesOf_[s] != n_) continue;
      std::fill(work_.begin(), work_.end(), static_cast<std::uint32_t>(s));
      offer(work_.data());
    }
    std::fill(inY_.begin(), inY_.end(), 1);
    statusPoolRoot_.assign(m_, kFree);
    assign(0, statusPoolRoot_.data(), work_.data());
    offer(work_.data());
    if (mode_ == Mode::enumerate) return;
    std::copy(f_.begin(), f_.end(), fp_.begin());
    std::fill(inY_.begin(), inY_.end(), 0);
    localSearch(0, statusPoolRoot_.data(), fp_.data(), true);
    assign(0, statusPoolRoot_.data(), work_.data());
    offer(work_.data());
  }

  // ---------------------------------------------------------------- branch and bound

  bool feasible(std::size_t k0, const std::uint8_t* st) const {
    for (std::size_t j = k0; j < n_; ++j) {
      bool any = false;
      for (std::uint32_t k = candStart_[j]; k < candStart_[j + 1] && !any; ++k) {
        any = st[candSup_[k]] != kClosed;
      }
      if (!any) return false;
    }
    return true;
  }

  // Searches the subtree of the walk at depth d (customers [0, d) fixed as on
  // path_) with a branch-and-bound over open/closed suppliers, taking every
  // choice it meets that improves the incumbent (or ties it, when tieWanted:
  // the subtree then lies wholly before the incumbent). Returns false only
  // when it proved that the subtree holds nothing that could win.
  bool heavy(std::size_t d, bool tieWanted, bool rootCall) {
    double pc = 0.0, pcMag = 0.0;
    for (std::size_t j = 0; j < d; ++j) {
      const double v = cost(path_[j], j);
      pc += v;
      pcMag += std::fabs(v);
    }
    std::uint8_t* st0 = &statusPool_[0];
    for (std::size_t s = 0; s < m_; ++s) {
      fp_[s] = f_[s];
      st0[s] = kClosed;
      if (usedCnt_[s] > 0) {
        pc += f_[s];
        pcMag += std::fabs(f_[s]);
        fp_[s] = 0.0;
        st0[s] = kOpen;
      }
    }
    for (std::size_t j = d; j < n_; ++j) {
      for (std::uint32_t k = candStart_[j]; k < candStart_[j + 1]; ++k) {
        if (st0[candSup_[k]] == kClosed) st0[candSup_[k]] = kFree;
      }
    }
    // Successive checks of the walk differ in a few fixed customers only, so
    // the multipliers the last one ended with are the best start.
    const std::vector<double>& start = rootCall ? lam_ : lamWarm_;
    std::copy(start.begin() + static_cast<std::ptrdiff_t>(d), start.end(),
              lamPool_.begin() + static_cast<std::ptrdiff_t>(d));

    bool found = false, undecided = false, first = true;
    std::size_t top = 1;
    while (top > 0) {
      if (clock_.expired()) return true;
      --top;
      std::uint8_t* st = &statusPool_[top * m_];
      double* lam = &lamPool_[top * n_];
      if (!feasible(d, st)) continue;
      bool leaf = std::none_of(st, st + m_, [](std::uint8_t v) { return v == kFree; });
      double l = 0, mag = 0;
      if (leaf) {
        // Every supplier decided: the cheapest service from the open ones is
        // a lower bound (exact when it uses them all).
        for (std::size_t s = 0; s < m_; ++s) {
          if (st[s] == kOpen) {
            l += fp_[s];
            mag += std::fabs(fp_[s]);
          }
        }
        for (std::size_t j = d; j < n_; ++j) {
          double best = kInf;
          for (std::uint32_t k = candStart_[j]; k < candStart_[j + 1]; ++k) {
            if (st[candSup_[k]] == kOpen) best = std::min(best, cost(candSup_[k], j));
          }
          l += best;
          mag += std::fabs(best);
        }
      } else {
        l = ascend(d, st, fp_.data(), lam, first ? (rootCall ? 400 : 120) : 40, pc, pcMag, tieWanted, mag);
        if (rootCall && first) {
          std::copy(lam, lam + n_, lam_.begin());
          lamWarm_ = lam_;
          rootL_ = l;
          rootMag_ = mag;
          rootRho_.assign(rho_.begin(), rho_.end());
        } else if (first) {
          std::copy(lam + d, lam + n_, lamWarm_.begin() + static_cast<std::ptrdiff_t>(d));
        }
      }
      const double lbT = lowerT(pc + l, pcMag + mag);
      if (prunes(lbT, tieWanted)) {
        first = false;
        continue;
      }

      // A choice from this node: the open suppliers and those the bound
      // would open, polished by local search at the subtree's root.
      for (std::size_t s = 0; s < m_; ++s) {
        inY_[s] = st[s] == kOpen || (!leaf && st[s] == kFree && rho_[s] < 0);
      }
      if (first) localSearch(d, st, fp_.data(), true);
      first = false;
      std::copy(path_.begin(), path_.begin() + static_cast<std::ptrdiff_t>(d), work_.begin());
      assign(d, st, work_.data());
      const double t = total(work_.data());
      if (improves(t, tieWanted)) {
        takeIncumbent(work_.data(), t);
        found = true;
        tieWanted = false;
      }
      if (prunes(lbT, tieWanted)) continue;
      if (leaf) {
        // Only rounding separates this node's best real cost from the
        // incumbent: the walk settles it choice by choice.
        undecided = true;
        continue;
      }

      // Reduced-cost fixing: opening s costs at least rho_s more, closing it
      // at least -rho_s more, with the same multipliers.
      std::uint32_t pick = UINT32_MAX;
      for (std::size_t s = 0; s < m_; ++s) {
        if (st[s] != kFree) continue;
        const double r = rho_[s];
        const double rmag = pcMag + mag + std::fabs(r);
        if (r >= 0 && prunes(lowerT(pc + l + r, rmag), tieWanted)) {
          st[s] = kClosed;
        } else if (r < 0 && prunes(lowerT(pc + l - r, rmag), tieWanted)) {
          st[s] = kOpen;
        } else if (pick == UINT32_MAX || std::fabs(r) < std::fabs(rho_[pick])) {
          pick = static_cast<std::uint32_t>(s);
        }
      }
      if (pick == UINT32_MAX) {
        ++top;  // all decided now: evaluate it as a leaf
        continue;
      }
      const bool openFirst = rho_[pick] < 0;
      std::copy(st, st + m_, &statusPool_[(top + 1) * m_]);
      std::copy(lam + d, lam + n_, &lamPool_[(top + 1) * n_ + d]);
      st[pick] = openFirst ? kClosed : kOpen;
      statusPool_[(top + 1) * m_ + pick] = openFirst ? kOpen : kClosed;
      top += 2;
    }
    return found || undecided;
  }

  // Multipliers for the walk when only the walk is bounded.
  void rootLagrangian() {
    lam_.assign(n_, 0.0);
    for (std::size_t j = 0; j < n_; ++j) {
      double best = kInf;
      for (std::uint32_t k = candStart_[j]; k < candStart_[j + 1]; ++k) {
        best = std::min(best, cost(candSup_[k], j));
      }
      lam_[j] = best;
    }
    std::vector<std::uint8_t> st(m_, kFree);
    double mag = 0;
    rootL_ = ascend(0, st.data(), f_.data(), lam_.data(), 400, 0.0, 0.0, false, mag);
    rootMag_ = mag;
    rootRho_.assign(rho_.begin(), rho_.end());
  }

  // ---------------------------------------------------------------- the walk

  // With the root multipliers, the real cost of a complete choice x is
  //   L + sum_i t_i(x),  every t_i >= 0:
  //   used i:   max(0, rho_i) + sum_{j->i} max(0, c_ij - lam_j)
  //                           + sum_{j not->i} max(0, lam_j - c_ij)
  //   unused i: max(0, -rho_i).
  // On a prefix, a used supplier's terms from the prefix are known; an unused
  // one contributes at least min(max(0,-rho), max(0,rho) + its prefix terms);
  // each later customer at least its least max(0, c_ij - lam_j).
  void prepareLight() {
    pfx_.assign((n_ + 1) * m_, 0.0);
    for (std::size_t j = 0; j < n_; ++j) {
      for (std::size_t s = 0; s < m_; ++s) {
        pfx_[(j + 1) * m_ + s] = pfx_[j * m_ + s] + std::max(0.0, lam_[j] - cost(s, j));
      }
    }
    suffixH_.assign(n_ + 1, 0.0);
    double amax = 0;
    for (std::size_t j = n_; j-- > 0;) {
      double h = kInf;
      for (std::uint32_t k = candStart_[j]; k < candStart_[j + 1]; ++k) {
        const double over = std::max(0.0, cost(candSup_[k], j) - lam_[j]);
        h = std::min(h, over);
        amax += over;
      }
      suffixH_[j] = suffixH_[j + 1] + h;
    }
    double mag = rootMag_ + amax + suffixH_[0];
    for (std::size_t s = 0; s < m_; ++s) mag += std::fabs(rootRho_[s]) + pfx_[n_ * m_ + s];
    lightMag_ = mag;
    a_.assign(m_, 0.0);
    bc_.assign(m_, 0.0);
    saveA_.assign(n_, 0.0);
    saveB_.assign(n_, 0.0);
  }

  double lightLowerT(std::size_t d) const {
    double lb = rootL_ + suffixH_[d];
    const double* pre = &pfx_[d * m_];
    for (std::size_t s = 0; s < m_; ++s) {
      const double r = rootRho_[s];
      if (usedCnt_[s] > 0) {
        lb += std::max(0.0, r) + a_[s] + (pre[s] - bc_[s]);
      } else {
        lb += std::min(std::max(0.0, -r), std::max(0.0, r) + pre[s]);
      }
    }
    return lowerT(lb, lightMag_);
  }

  void push(std::size_t d, std::uint32_t s, bool bounded) {
    path_[d] = s;
    ++usedCnt_[s];
    if (bounded) {
      saveA_[d] = a_[s];
      saveB_[d] = bc_[s];
      const double v = cost(s, d);
      a_[s] += std::max(0.0, v - lam_[d]);
      bc_[s] += std::max(0.0, lam_[d] - v);
    }
  }

  void pop(std::size_t d, bool bounded) {
    const std::uint32_t s = path_[d];
    --usedCnt_[s];
    if (bounded) {
      a_[s] = saveA_[d];
      bc_[s] = saveB_[d];
    }
  }

  void markInside(std::size_t depth) {
    for (std::size_t k = 0; k <= depth; ++k) relAt_[k] = Rel::inside;
  }

  // Depth-first over customers in order, suppliers in index order: the order
  // of the plain enumeration, cut wherever a bound shows that nothing below
  // can beat the incumbent (or tie it from an earlier position).
  void walk(bool bounded, bool useHeavy) {
    // Below this many complete choices a subtree is cheaper walked than
    // bounded by branch-and-bound.
    constexpr double kHeavyLeaves = 64;
    relAt_[0] = hasInc_ ? Rel::inside : Rel::after;
    pos_[0] = 0;
    std::size_t d = 0;
    while (!clock_.expired()) {
      if (pos_[d] == candCount(d)) {
        if (d == 0) return;
        --d;
        pop(d, bounded);
        continue;
      }
      const std::uint32_t s = candSup_[candStart_[d] + pos_[d]++];
      push(d, s, bounded);
      Rel rel = relAt_[d];
      if (rel == Rel::inside) rel = inc_[d] == s ? Rel::inside : (inc_[d] < s ? Rel::before : Rel::after);
      // Nothing is below -infinity: after such an incumbent nothing can win.
      if (rel == Rel::before && incT_ == -kInf) {
        pop(d, bounded);
        continue;
      }
      if (d + 1 == n_) {
        const double t = total(path_.data());
        if (t < incT_ || (hasInc_ && t == incT_ && rel == Rel::after)) {
          takeIncumbent(path_.data(), t);
          markInside(d);
        }
        pop(d, bounded);
        continue;
      }
      if (bounded) {
        // A subtree holding the incumbent may hold an earlier choice of the
        // same total too; only one lying wholly after it cannot win a tie.
        if (prunes(lightLowerT(d + 1), rel != Rel::before)) {
          pop(d, bounded);
          continue;
        }
        if (useHeavy && rel != Rel::inside && leavesBelow_[d + 1] > kHeavyLeaves) {
          const std::uint64_t version = incVersion_;
          if (!heavy(d + 1, rel == Rel::after, false)) {
            pop(d, bounded);
            continue;
          }
          if (incVersion_ != version) {
            markInside(d);
            rel = Rel::inside;
          }
        }
      }
      relAt_[d + 1] = rel;
      pos_[d + 1] = 0;
      ++d;
    }
  }

  // ---------------------------------------------------------------- state

  const basketProblem& p_;
  const std::size_t n_;
  std::size_t m_ = 0;
  Deadline clock_;

  std::vector<std::uint32_t> orig_;  // live supplier -> problem index (ascending)
  std::vector<double> c_;            // live supplier * customer; +inf where unusable
  std::vector<double> f_;
  std::vector<std::uint32_t> freightOrder_;
  std::vector<std::uint32_t> candStart_, candSup_;  // per customer, ascending supplier
  std::vector<double> candCost_;                    // aligned with candSup_
  std::vector<std::size_t> quotesOf_;               // usable quotes per supplier
  bool dense_ = false;
  std::vector<double> leavesBelow_;

  Mode mode_ = Mode::enumerate;
  bool exact_ = false;
  double grain_ = 1;
  double deltaT_ = 0;
  double magS_ = 0;

  std::vector<std::uint32_t> inc_;
  double incT_ = kInf;
  bool hasInc_ = false;
  std::uint64_t incVersion_ = 0;

  std::vector<std::uint32_t> path_, work_;
  std::vector<std::uint8_t> usedMark_;
  std::vector<std::uint32_t> usedCnt_;
  std::vector<std::uint32_t> pos_;
  std::vector<Rel> relAt_;

  // Lagrangian and heuristics scratch.
  std::vector<double> lam_, lamWarm_, rootRho_;
  double rootL_ = 0, rootMag_ = 0;
  std::vector<std::uint8_t> inY_, statusPoolRoot_;
  std::vector<double> fp_, rho_, g_, bestLam_, best1_, best2_, moveGain_;
  std::vector<std::uint32_t> who1_;
  std::vector<std::uint8_t> statusPool_;
  std::vector<double> lamPool_;

  // Walk bound state.
  std::vector<double> pfx_, suffixH_, a_, bc_, saveA_, saveB_;
  double lightMag_ = 0;
};

}  // namespace

basketOutcome solveBasket(const basketProblem& problem, const basketBudget& budget) {
  return Search(problem, budget).run();
}

double basketTotal(const basketProblem& problem, const std::vector<std::uint32_t>& choice) {
  const std::size_t n = problem.customers;
  std::vector<std::uint8_t> used(problem.suppliers, 0);
  auto costOf = [&](std::uint32_t s, std::uint32_t j) {
    if (!problem.cost.empty()) return problem.cost[s * n + j];
    for (std::uint32_t k = problem.quoteStart[s]; k < problem.quoteStart[s + 1]; ++k) {
      if (problem.quoteCustomer[k] == j) return problem.quoteCost[k];
    }
    return std::nan("");
  };
  double items = 0.0;
  for (std::uint32_t j : problem.itemsOrder) items += costOf(choice[j], j);
  for (std::uint32_t s : choice) used[s] = 1;
  double freight = 0.0;
  for (std::uint32_t s : problem.freightOrder) {
    if (used[s]) freight += problem.freight[s];
  }
  return items + freight;
}

}  // namespace tarnwel::purchase
