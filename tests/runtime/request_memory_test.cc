// The request memory accounts against their process-wide ceiling: what is
// charged, refused and given back, the small-block overdraft, the thread's
// current account, and a WorkerPool job keeping its submitter's account.
// allocateCharged/freeCharged are called directly here: this executable
// keeps the standard operator new.
#include "runtime/request_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/worker_pool.h"

namespace tarnwel::runtime {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;

TEST(RequestMemory, ChargesInStepsAndGivesEverythingBackWhenClosed) {
  auto ceiling = std::make_shared<MemoryCeiling>(4 * kMiB);
  {
    auto account = std::make_shared<RequestMemory>(ceiling);
    EXPECT_TRUE(account->charge(1000));
    EXPECT_EQ(ceiling->held(), kChargeStep);  // one step, not 1,000 bytes
    // The 1,000 bytes already charged leave too little of the first step, so this charge spills
    // into a second.
    EXPECT_TRUE(account->charge(kChargeStep));
    EXPECT_EQ(ceiling->held(), 2 * kChargeStep);
    // Freed memory is credited, but the account keeps its highest total.
    account->credit(kChargeStep + 1000);
    EXPECT_EQ(ceiling->held(), 2 * kChargeStep);
    // The credit brought the amount in use back to zero, so two full steps fit exactly in the
    // total already taken and the ceiling is asked for nothing more.
    EXPECT_TRUE(account->charge(2 * kChargeStep));
    EXPECT_EQ(ceiling->held(), 2 * kChargeStep);
    EXPECT_EQ(account->taken(), 2 * kChargeStep);
  }
  EXPECT_EQ(ceiling->held(), 0u);
}

TEST(RequestMemory, RefusesALargeBlockOverTheCeilingAcrossAccounts) {
  auto ceiling = std::make_shared<MemoryCeiling>(4 * kMiB);
  auto first = std::make_shared<RequestMemory>(ceiling);
  auto second = std::make_shared<RequestMemory>(ceiling);
  EXPECT_TRUE(first->charge(3 * kMiB));
  // 3 MiB held plus 2 MiB would make 5 of 4, and a refused charge must leave both the account and
  // the ceiling unchanged.
  EXPECT_FALSE(second->charge(2 * kMiB));
  EXPECT_EQ(second->taken(), 0u);
  EXPECT_EQ(ceiling->held(), 3 * kMiB);
  EXPECT_TRUE(second->charge(kMiB));  // what is left still fits
  // This drops the only reference, so the account closes and returns its 3 MiB; the second account
  // can then grow from 1 MiB to 3.
  first.reset();
  EXPECT_TRUE(second->charge(2 * kMiB));
}

TEST(RequestMemory, SmallBlocksGoOnTheOverdraftUntilItIsSpent) {
  auto ceiling = std::make_shared<MemoryCeiling>(kChargeStep);
  {
    auto account = std::make_shared<RequestMemory>(ceiling);
    // Fills the ceiling completely, so whatever is charged after this can come only from the
    // overdraft.
    ASSERT_TRUE(account->charge(kChargeStep));
    // The small-block limit is exclusive: kSmallBlockBytes itself is large, one byte less is
    // small.
    EXPECT_FALSE(account->charge(kSmallBlockBytes));  // large: refused at once
    std::uint64_t let = 0;
    while (account->charge(kSmallBlockBytes - 1)) let += kSmallBlockBytes - 1;
    EXPECT_LE(let, kSmallOverdraft);
    // The loop ends when one more block no longer fits, so less than one block of the overdraft is
    // left unused.
    EXPECT_GT(let, kSmallOverdraft - kSmallBlockBytes);
    // Overdraft charges count in held() byte for byte, not in steps, and take it above the
    // ceiling's limit.
    EXPECT_EQ(ceiling->held(), kChargeStep + let);
  }
  EXPECT_EQ(ceiling->held(), 0u);
}

TEST(RequestMemory, ConcurrentChargesNeverTakeTheCeilingOverItsLimit) {
  constexpr std::uint64_t kLimit = 64 * kMiB;
  auto ceiling = std::make_shared<MemoryCeiling>(kLimit);
  std::atomic<std::uint64_t> highest{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        auto account = std::make_shared<RequestMemory>(ceiling);
        // Charges until refused, then closes the account at the end of the round, so the threads
        // keep filling and draining the ceiling together. The blocks must not count as small, or
        // the overdraft would carry held() past kLimit.
        while (account->charge(64 << 10)) {
          std::uint64_t seen = highest.load();
          const std::uint64_t now = ceiling->held();
          // A failed exchange reloads `seen`, so the loop ends once another thread has recorded a
          // value at least as high.
          while (now > seen && !highest.compare_exchange_weak(seen, now)) {
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(highest.load(), kLimit);
  EXPECT_GT(highest.load(), kLimit - 4 * kChargeStep);
  EXPECT_EQ(ceiling->held(), 0u);
}

TEST(RequestMemory, AllocationsChargeTheCurrentAccountAndThrowAtTheCeiling) {
  auto ceiling = std::make_shared<MemoryCeiling>(kMiB);
  auto account = std::make_shared<RequestMemory>(ceiling);
  EXPECT_EQ(currentRequestMemory(), nullptr);
  // Twice the ceiling, yet it succeeds because no account is current on this thread.
  void* outside = allocateCharged(2 * kMiB, 0, false);  // no account: not charged
  EXPECT_EQ(ceiling->held(), 0u);
  {
    const MemoryScope scope(account);
    EXPECT_EQ(currentRequestMemory(), account.get());
    void* block = allocateCharged(512 << 10, 64, false);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u);
    EXPECT_GE(ceiling->held(), std::uint64_t{512} << 10);
    // With 512 KiB in use another 1 MiB cannot fit; the last argument chooses between throwing and
    // returning null.
    EXPECT_THROW(allocateCharged(kMiB, 0, false), MemoryCeilingReached);
    EXPECT_EQ(allocateCharged(kMiB, 0, true), nullptr);
    freeCharged(block);
    {
      const MemoryScope none(nullptr);
      EXPECT_EQ(currentRequestMemory(), nullptr);
    }
    EXPECT_EQ(currentRequestMemory(), account.get());
  }
  EXPECT_EQ(currentRequestMemory(), nullptr);
  freeCharged(outside);
  // Freeing the block only credits the account, which keeps its highest total until it closes.
  account.reset();
  EXPECT_EQ(ceiling->held(), 0u);
}

TEST(RequestMemory, AWorkerPoolJobRunsWithItsSubmittersAccount) {
  auto ceiling = std::make_shared<MemoryCeiling>(64 * kMiB);
  auto account = std::make_shared<RequestMemory>(ceiling);
  WorkerPool pool(1);
  std::atomic<RequestMemory*> seenBounded{nullptr};
  std::atomic<RequestMemory*> seenPlain{nullptr};
  std::atomic<int> ran{0};
  {
    // The scope may end before the worker starts either job, so the account has to be picked up at
    // submission.
    const MemoryScope scope(account);
    WorkerPool::Job job;
    job.run = [&] {
      seenBounded = currentRequestMemory();
      freeCharged(allocateCharged(kMiB, 0, false));
      ++ran;
    };
    ASSERT_TRUE(pool.submit(std::move(job), 10));
    pool.submit([&] {
      seenPlain = currentRequestMemory();
      ++ran;
    });
  }
  pool.submit([] {});  // submitted outside any account
  while (ran.load() < 2) std::this_thread::yield();
  // Each job increments `ran` last, so once it reads 2 both pointers have been stored.
  EXPECT_EQ(seenBounded.load(), account.get());
  EXPECT_EQ(seenPlain.load(), account.get());
  // The job has already freed its block, but taken() still shows the 1 MiB charged from the
  // worker's thread.
  EXPECT_GE(account->taken(), kMiB);
}

}  // namespace
}  // namespace tarnwel::runtime
