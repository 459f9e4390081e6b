// The exact basket search on every OR-Library facility location instance.
//
//   basket_bench [benchmark flags]
//     FastBasket/<name>   records -> problem -> solver -> costed result, as
//                         the service runs it
//     Solve/<name>        the solver alone, on the instance's matrix
//     ExhaustivePerChoice/<name>
//                         the exhaustive reference on the instance restricted
//                         so that only its first lines keep every supplier
//                         (the others keep their optimal one): the time per
//                         complete choice at the instance's full width is
//                         1 / items_per_second; the reference would need
//                         10^log10_choices_full times that for all m^n.
//   basket_bench --solve <instance.txt>
//     one timed solve, printed as "<seconds> <total>" (for bench/uflp scripts)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "purchase/basket_service.h"
#include "purchase/basket_solver.h"
#include "purchase/supplier_table.h"
#include "support/dense_basket.h"
#include "support/exhaustive_basket.h"
#include "support/orlib_instance.h"

namespace {

using namespace tarnwel::purchase;

const std::string kDir = std::string(TARNWEL_DATA_DIR) + "/uflp";

void fastBasket(benchmark::State& state, const orlib::Instance& in) {
  const PurchaseOptimizeReq req = orlib::request(in);
  const SupplierIndex index = buildSupplierTable(req.SupplierQuotes);
  for (auto _ : state) {
    auto best = searchAllocationsFast(req.ItemsDemanded, index);
    benchmark::DoNotOptimize(best);
  }
}

void solve(benchmark::State& state, const orlib::Instance& in) {
  const BasketProblem p = testing::sparseProblem(orlib::denseBasket(in));
  for (auto _ : state) {
    auto out = solveBasket(p);
    benchmark::DoNotOptimize(out);
  }
}

// Keeps every supplier on the first `wide` lines and only the optimal one
// (from the solver) on the others, so the reference costs m^wide
// complete choices of full-width allocations.
void exhaustivePerChoice(benchmark::State& state, const orlib::Instance& in) {
  const BasketOutcome best = solveBasket(testing::sparseProblem(orlib::denseBasket(in)));
  const std::size_t wide = in.n >= 1000 ? 2 : 3;
  PurchaseOptimizeReq req = orlib::request(in);
  for (std::size_t i = 0; i < in.m; ++i) {
    std::vector<QuoteItem> kept;
    for (std::size_t j = 0; j < in.n; ++j) {
      if (j < wide || best.choice[j] == i) kept.push_back(req.SupplierQuotes[i].Items[j]);
    }
    req.SupplierQuotes[i].Items = std::move(kept);
  }
  const SupplierIndex index = buildSupplierTable(req.SupplierQuotes);
  const double choices = std::pow(static_cast<double>(in.m), static_cast<double>(wide));
  for (auto _ : state) {
    auto r = testing::searchAllocationsExhaustive(req.ItemsDemanded, index);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * choices));
  state.counters["choices_per_run"] = choices;
  state.counters["log10_choices_full"] =
      static_cast<double>(in.n) * std::log10(static_cast<double>(in.m));
}

int solveOnce(const char* path) {
  std::string name = path;
  const orlib::Instance in = orlib::readInstance(path, name);
  const PurchaseOptimizeReq req = orlib::request(in);
  const SupplierIndex index = buildSupplierTable(req.SupplierQuotes);
  const auto start = std::chrono::steady_clock::now();
  BasketSearchReport report;
  const auto best = searchAllocationsFast(req.ItemsDemanded, index, {}, &report);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.6f %.17g%s\n", seconds, best ? best->TotalCost : std::nan(""),
              report.budgetReached ? " budget" : "");
  return best ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--solve") == 0) return solveOnce(argv[2]);
  static std::map<std::string, orlib::Instance> instances;
  for (const auto& [name, optimum] : orlib::readOptima(kDir)) {
    instances.emplace(name, orlib::readInstance(kDir + "/" + name + ".txt", name));
  }
  auto title = [](const char* kind, const std::string& name) {
    std::string t = kind;
    t += '/';
    t += name;
    return t;
  };
  for (const auto& [name, in] : instances) {
    const orlib::Instance* p = &in;
    benchmark::RegisterBenchmark(title("FastBasket", name).c_str(), [p](benchmark::State& s) {
      fastBasket(s, *p);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(title("Solve", name).c_str(), [p](benchmark::State& s) {
      solve(s, *p);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(title("ExhaustivePerChoice", name).c_str(),
                                 [p](benchmark::State& s) { exhaustivePerChoice(s, *p); })
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
