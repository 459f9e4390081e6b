#include "runtime/cpu_limit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarnwel::runtime {
namespace {

const std::string kFixtures = std::string(TARNWEL_SOURCE_DIR) + "/tests/runtime/cgroups/";

TEST(CpuLimit, ParsesQuotaTexts) {
  struct Case {
    const char* cpuMax;
    std::optional<double> want;
  } cases[] = {
      {"max 100000\n", std::nullopt}, {"150000 100000\n", 1.5},   {"50000 100000", 0.5},
      {"  200000 50000  ", 4.0},      {"0 100000", std::nullopt},  // not a usable quota
      {"100000", std::nullopt},                                    // no period
      {"abc 100000", std::nullopt},   {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseCpuMax(c.cpuMax), c.want) << c.cpuMax;

  EXPECT_EQ(parseCfsQuota("-1\n", "100000\n"), std::nullopt);
  EXPECT_EQ(parseCfsQuota("250000\n", "100000\n"), 2.5);
  EXPECT_EQ(parseCfsQuota("250000", "0"), std::nullopt);
  EXPECT_EQ(parseCfsQuota("x", "100000"), std::nullopt);
}

TEST(CpuLimit, ReadsTheTightestQuotaOfTheCgroupAndItsAncestors) {
  struct Case {
    const char* tree;
    std::optional<double> want;
  } cases[] = {
      // a hybrid v1 host (cpu mounted alone, v2 unified without cpu.max):
      // no quota anywhere
      {"v1_unlimited", std::nullopt},
      // v1, cpu and cpuacct mounted together: the container's 2.5 is
      // tighter than its pod's 4
      {"v1_pod", 2.5},
      // v2 inside a cgroup namespace: the mount's root is the container
      {"v2_container", 0.5},
      // v2 on a host: the service says max, its parent slice 0.75
      {"v2_nested", 0.75},
      // nothing to read
      {"missing", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cgroupCpuQuota(kFixtures + c.tree), c.want) << c.tree;
}

TEST(CpuLimit, UsableCpusRoundsTheQuotaUpAndKeepsAtLeastOne) {
  struct Case {
    unsigned affinity;
    std::optional<double> quota;
    unsigned want;
  } cases[] = {
      {64, std::nullopt, 64}, {64, 1.0, 1}, {64, 1.5, 2}, {64, 0.5, 1}, {2, 8.0, 2},
      {0, std::nullopt, 1},   {4, 3.01, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(usableCpus(c.affinity, c.quota), c.want) << c.affinity << " " << c.quota.value_or(-1);
  }
}

TEST(CpuLimit, LiveReadingIsConsistent) {
  const CpuLimit limit = readCpuLimit();
  EXPECT_GE(limit.affinity, 1u);
  EXPECT_EQ(limit.usable, usableCpus(limit.affinity, limit.quota));
}

}  // namespace
}  // namespace tarnwel::runtime
