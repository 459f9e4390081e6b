#include "http/done.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tarnwel::http {
namespace {

// A callable of the shape the server and the layers pass (a shared_ptr and a
// sequence number), plus padding to pick the inline or the heap store.
template <std::size_t Pad>
struct Probe {
  std::shared_ptr<std::vector<std::uint64_t>> calls;
  std::uint64_t seq;
  std::array<char, Pad> pad{};
  void operator()(std::exception_ptr e) const { calls->push_back(e ? seq + 1000 : seq); }
};

template <class Callable>
void checkCopiesMovesAndLifetime() {
  auto calls = std::make_shared<std::vector<std::uint64_t>>();
  {
    Done a = Callable{calls, 7};
    EXPECT_EQ(calls.use_count(), 2);
    Done b = a;  // copies the callable and its captures
    EXPECT_EQ(calls.use_count(), 3);
    Done c = std::move(a);  // takes it over
    EXPECT_FALSE(a);
    EXPECT_EQ(calls.use_count(), 3);
    b(nullptr);
    c(std::make_exception_ptr(std::runtime_error("x")));
    b = c;  // the old callable is destroyed, the new one copied
    EXPECT_EQ(calls.use_count(), 3);
    c = nullptr;
    EXPECT_EQ(calls.use_count(), 2);
    b(nullptr);
  }
  EXPECT_EQ(calls.use_count(), 1) << "every copy destroyed its callable";
  EXPECT_EQ(*calls, (std::vector<std::uint64_t>{7, 1007, 7}));
}

TEST(Done, CallsCopiesAndDestroysTheCallableItHolds) {
  static_assert(sizeof(Probe<8>) <= Done::kInlineBytes);
  static_assert(sizeof(Probe<256>) > Done::kInlineBytes);
  checkCopiesMovesAndLifetime<Probe<8>>();    // kept inline
  checkCopiesMovesAndLifetime<Probe<256>>();  // kept on the heap
}

TEST(Done, AnEmptyOneThrowsLikeStdFunction) {
  Done empty;
  EXPECT_FALSE(empty);
  EXPECT_THROW(empty(nullptr), std::bad_function_call);
  Done none = nullptr;
  EXPECT_THROW(none(nullptr), std::bad_function_call);
}

}  // namespace
}  // namespace tarnwel::http
