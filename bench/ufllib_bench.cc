// The exact basket search on Kochetov's hard facility location families
// (bench/data/ufllib): one search per instance at the service's budget, and
// a table of how close it came and what it proved.
//
//   ufllib_bench [--budget SECONDS] [--optima optima.tsv] INSTANCE.txt...
//   ufllib_bench [--budget SECONDS] --korkel-ghosh N CLASS SEED...
//
// --workers W (either form, default 1) lets W - 1 helper threads search
// beside each search (BasketBudget::helpers).
//
// The second form generates the requests from Körkel and Ghosh's published
// recipe instead (n = m = N, assignment costs uniform in [1000, 2000],
// opening costs uniform in [100, 200] for class a, [1000, 2000] for b,
// [10000, 20000] for c; whole numbers from a fixed generator per seed); no
// optimum is known, so excess is left empty.
//
// For each instance (read as the service reads the request made from it:
// qty 1, price = assignment cost, freight = opening cost) one solveBasket
// call with the budget (default 10 s), printed as one tab-separated row:
//   instance family optimum answer excess_% bound gap_% final_s proof_s
// excess over the published optimum (optima.tsv, default beside the
// instances' folder); gap as the budget notice computes it,
// (answer - bound) / answer; final_s the time the last improvement of the
// answer was found; proof_s the time the search finished (the optimum
// proven), "-" when the budget stopped it. Self-timed, not a Google
// Benchmark: every run takes its budget, and one run is the figure.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "purchase/basket_solver.h"
#include "support/dense_basket.h"
#include "support/helper_threads.h"
#include "support/orlib_instance.h"

namespace {

using namespace tarnwel::purchase;
using Clock = std::chrono::steady_clock;

struct Known {
  std::string family;
  double optimum = std::nan("");
};

std::map<std::string, Known> readOptima(const std::string& path) {
  std::map<std::string, Known> out;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string name, family, m, n, optimum;
    if (!std::getline(row, name, '\t') || !std::getline(row, family, '\t') ||
        !std::getline(row, m, '\t') || !std::getline(row, n, '\t') ||
        !std::getline(row, optimum, '\t'))
      continue;
    out[name] = {family, std::strtod(optimum.c_str(), nullptr)};
  }
  return out;
}

std::string stem(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

orlib::Instance korkelGhosh(std::size_t n, char cls, unsigned seed) {
  orlib::Instance in;
  in.name = "kg" + std::to_string(n) + cls + "-" + std::to_string(seed);
  in.m = in.n = n;
  std::mt19937_64 rng(seed * 1000003u + n * 31u + static_cast<unsigned>(cls));
  const int low = cls == 'a' ? 100 : cls == 'b' ? 1000 : 10000;
  std::uniform_int_distribution<int> opening(low, 2 * low), assignment(1000, 2000);
  for (std::size_t i = 0; i < n; ++i) in.fixed.push_back(opening(rng));
  for (std::size_t k = 0; k < n * n; ++k) in.cost.push_back(assignment(rng));
  return in;
}

void runOne(const orlib::Instance& in, const std::map<std::string, Known>& optima, double budget,
            unsigned workers) {
  const std::string& name = in.name;
  const BasketProblem problem = testing::sparseProblem(orlib::denseBasket(in));
  const auto start = Clock::now();
  double lastImproved = 0;
  BasketBudget b;
  b.limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(budget));
  if (workers > 1) {
    b.helpers = testing::threadHelpers();
    b.mostHelpers = workers - 1;
  }
  b.improved = [&](double) {
    lastImproved = std::chrono::duration<double>(Clock::now() - start).count();
  };
  const BasketOutcome out = solveBasket(problem, b);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const auto known = optima.find(name);
  const Known k = known == optima.end() ? Known{"?", std::nan("")} : known->second;
  const double excess = (out.total - k.optimum) / k.optimum * 100.0;
  const double gap =
      out.total > 0 ? std::max(0.0, (out.total - out.lowerBound) / out.total * 100.0) : 0.0;
  char proof[32] = "-";
  if (!out.budgetReached) std::snprintf(proof, sizeof proof, "%.3f", elapsed);
  std::printf("%s\t%s\t%.10g\t%.10g\t%.4f\t%.10g\t%.4f\t%.3f\t%s\n", name.c_str(), k.family.c_str(),
              k.optimum, out.found ? out.total : std::nan(""), excess, out.lowerBound, gap,
              lastImproved, proof);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  double budget = 10;
  unsigned workers = 1;
  std::string optimaPath;
  std::vector<std::string> paths;
  std::vector<orlib::Instance> generated;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--budget") == 0 && i + 1 < argc) {
      budget = std::strtod(argv[++i], nullptr);
    } else if (std::strcmp(argv[i], "--korkel-ghosh") == 0 && i + 3 < argc) {
      const auto n = static_cast<std::size_t>(std::strtoul(argv[i + 1], nullptr, 10));
      const char cls = argv[i + 2][0];
      generated.push_back(
          korkelGhosh(n, cls, static_cast<unsigned>(std::strtoul(argv[i + 3], nullptr, 10))));
      i += 3;
    } else if (std::strcmp(argv[i], "--workers") == 0 && i + 1 < argc) {
      workers = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--optima") == 0 && i + 1 < argc) {
      optimaPath = argv[++i];
    } else {
      paths.emplace_back(argv[i]);
    }
  }
  if ((paths.empty() && generated.empty()) || !(budget > 0) || workers == 0) {
    std::fprintf(
        stderr,
        "usage: ufllib_bench [--budget S] [--workers W] [--optima optima.tsv] INSTANCE...\n"
        "       ufllib_bench [--budget S] [--workers W] --korkel-ghosh N a|b|c SEED...\n");
    return 2;
  }
  if (optimaPath.empty() && !paths.empty())
    optimaPath = folderOf(folderOf(paths[0])) + "/optima.tsv";
  const std::map<std::string, Known> optima =
      optimaPath.empty() ? std::map<std::string, Known>{} : readOptima(optimaPath);
  std::printf("instance\tfamily\toptimum\tanswer\texcess_%%\tbound\tgap_%%\tfinal_s\tproof_s\n");
  for (const std::string& p : paths)
    runOne(orlib::readInstance(p, stem(p)), optima, budget, workers);
  for (const orlib::Instance& in : generated) runOne(in, optima, budget, workers);
  return 0;
}
