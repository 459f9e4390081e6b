/*
 * Wraps a handler so that each request runs under a memory account of its own. One shared record
 * serves all requests of a wrapped handler, while a state made per request carries the account
 * until finish() moves it into the request and calls the outer Done.
 */
#include "http/memory_charge.h"

#include <malloc.h>

#include <atomic>
#include <exception>
#include <utility>

#include "http/completion.h"
#include "http/recycling_allocator.h"

namespace tarnwel::http {
namespace {

struct ChargeShared {
  std::shared_ptr<runtime::MemoryCeiling> ceiling;
  std::shared_ptr<runtime::Reclaimer> trimmer;
  Handler next;
};

struct ChargeState {
  std::shared_ptr<runtime::RequestMemory> account;
  // Not owned; the ChargeShared that the handler holds keeps it alive.
  runtime::Reclaimer* trimmer;
  Request& r;
  Done done;
  std::atomic<bool> fired{false};

  void finish(std::exception_ptr e) {
    Done outer = std::move(done);
    // Must be read before the account is moved into the request below, which leaves this pointer
    // null.
    const bool large = account->taken() >= kTrimAfterBytes;
    // The reply is charged until it has been written.
    r.heldUntilSent = std::move(account);
    outer(std::move(e));
    if (!large) return;
    if (trimmer != nullptr) {
      trimmer->trimWhenQuiet();
    } else {
      ::malloc_trim(0);
    }
  }
};

}  // namespace

Layer chargeRequestMemory(std::shared_ptr<runtime::MemoryCeiling> ceiling,
                          std::shared_ptr<runtime::Reclaimer> trimmer) {
  return [ceiling = std::move(ceiling), trimmer = std::move(trimmer)](Handler next) -> Handler {
    if (!ceiling) return next;
    auto shared =
        std::make_shared<const ChargeShared>(ChargeShared{ceiling, trimmer, std::move(next)});
    return [shared](ResponseWriter& w, Request& r, Done done) {
      // Made per request: recycled blocks keep the warm path allocation-free.
      auto state = std::allocate_shared<ChargeState>(
          RecyclingAllocator<ChargeState>(),
          std::allocate_shared<runtime::RequestMemory>(RecyclingAllocator<runtime::RequestMemory>(),
                                                       shared->ceiling),
          shared->trimmer.get(), r, std::move(done));
      // Opened only after the state and the account have been allocated, and closed when this call
      // returns, so it covers just the part of next that runs on this thread.
      const runtime::MemoryScope charged(state->account);
      detail::runOnce(shared->next, w, r, std::move(state));
    };
  };
}

}  // namespace tarnwel::http
