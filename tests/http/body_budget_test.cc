/*
 * Covers a byte counter with a ceiling that several threads share, and the reservation object that
 * owns a share of it. A take that would pass the limit is refused and leaves the total alone.
 * BodyReservation takes and gives on its owner's behalf, so that its share goes back once, whether
 * by release, by assignment or by destruction.
 */
#include "http/body_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tarnwel::http {
namespace {

TEST(BodyBudget, TakesWhileTheTotalStaysWithinTheLimit) {
  // One budget of 100 bytes through a sequence of takes (+) and gives (-).
  struct Step {
    const char* name;
    std::int64_t bytes;  // > 0 takes, < 0 gives
    bool taken;
    std::uint64_t held;  // after the step
  } steps[] = {
      {"first take", 60, true, 60},
      {"over by one", 41, false, 60},
      {"exactly to the limit", 40, true, 100},
      {"nothing left", 1, false, 100},
      {"zero fits even when full", 0, true, 100},
      {"give some back", -30, true, 70},
      {"fits again", 30, true, 100},
      {"give all back", -100, true, 0},
      {"more than the limit at once", 101, false, 0},
  };
  BodyBudget budget(100);
  for (const auto& s : steps) {
    // Zero belongs to the take branch: the step with a full budget expects take(0) to succeed.
    if (s.bytes >= 0) {
      EXPECT_EQ(budget.take(static_cast<std::uint64_t>(s.bytes)), s.taken) << s.name;
    } else {
      budget.give(static_cast<std::uint64_t>(-s.bytes));
    }
    EXPECT_EQ(budget.held(), s.held) << s.name;
  }
}

// The first two takes bring the total to exactly UINT64_MAX. One more byte would wrap a plain
// 64-bit sum round to 0, which looks like it fits, so the last refusal shows that the limit check
// survives overflow.
TEST(BodyBudget, NoLimitTakesAnything) {
  BodyBudget budget(UINT64_MAX);
  EXPECT_TRUE(budget.take(UINT64_MAX - 1));
  EXPECT_TRUE(budget.take(1));
  EXPECT_FALSE(budget.take(1));
}

TEST(BodyBudget, ConcurrentTakersNeverExceedTheLimit) {
  constexpr std::uint64_t kLimit = 1000;
  BodyBudget budget(kLimit);
  std::atomic<std::uint64_t> overLimit{0};
  std::atomic<std::uint64_t> granted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::uint64_t bytes = 100 + 70 * static_cast<std::uint64_t>(t);
      for (int i = 0; i < 20000; ++i) {
        if (!budget.take(bytes)) continue;
        ++granted;
        // Read while this thread's own bytes are still out, so the total seen here includes at
        // least one live grant.
        if (budget.held() > kLimit) ++overLimit;
        budget.give(bytes);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overLimit.load(), 0u);
  // Without a grant the check inside the loop would not have run, and zero overruns would prove
  // nothing.
  EXPECT_GT(granted.load(), 0u);
  EXPECT_EQ(budget.held(), 0u);
}

// growTo and shrinkTo name the wanted size of the share, not a difference. Growing from 30 to 101
// asks for 71 more with 70 free, so it is refused; shrinking from 30 to 10 gives 20 back.
TEST(BodyReservation, GivesBackExactlyOnce) {
  auto budget = std::make_shared<BodyBudget>(100);
  {
    BodyReservation r(budget);
    ASSERT_TRUE(r.growTo(30));
    ASSERT_TRUE(r.growTo(20));  // already covered: no change
    EXPECT_EQ(r.bytes(), 30u);
    EXPECT_EQ(budget->held(), 30u);
    EXPECT_FALSE(r.growTo(101));  // refused: the share stays as it was
    EXPECT_EQ(r.bytes(), 30u);
    EXPECT_EQ(budget->held(), 30u);
    r.shrinkTo(10);
    EXPECT_EQ(budget->held(), 10u);
    r.shrinkTo(40);  // not a growth
    EXPECT_EQ(budget->held(), 10u);
    r.release();
    r.release();
    EXPECT_EQ(budget->held(), 0u);
    ASSERT_TRUE(r.growTo(50));  // usable again after a release
    EXPECT_EQ(budget->held(), 50u);
  }  // the destructor gives back what is still held
  EXPECT_EQ(budget->held(), 0u);
}

TEST(BodyReservation, MovingMovesTheShare) {
  auto budget = std::make_shared<BodyBudget>(100);
  BodyReservation a(budget);
  ASSERT_TRUE(a.growTo(40));
  BodyReservation b(std::move(a));
  EXPECT_EQ(a.bytes(), 0u);
  EXPECT_EQ(b.bytes(), 40u);
  a.release();  // holds nothing: gives nothing back
  EXPECT_EQ(budget->held(), 40u);

  BodyReservation c(budget);
  ASSERT_TRUE(c.growTo(25));
  // Before this line the budget holds 40 + 25 = 65 bytes. Overwriting c without giving back its 25
  // would leave them held with no owner.
  c = std::move(b);  // c's own 25 bytes go back; b's 40 move over
  EXPECT_EQ(c.bytes(), 40u);
  EXPECT_EQ(budget->held(), 40u);
  c.release();
  EXPECT_EQ(budget->held(), 0u);
}

TEST(BodyReservation, WithoutABudgetGrowsOnlyToZero) {
  BodyReservation r;
  EXPECT_TRUE(r.growTo(0));
  EXPECT_FALSE(r.growTo(1));
  EXPECT_EQ(r.bytes(), 0u);
}

}  // namespace
}  // namespace tarnwel::http
