// The layer that charges what each request allocates to the process-wide
// request memory ceiling (runtime/request_memory.h).
//
// chargeRequestMemory(ceiling) opens an account on `ceiling` for each request
// and makes it the current one of the calling thread while next runs there;
// work that next hands to a WorkerPool keeps it (WorkerPool charges a job to
// the account of the thread that submitted it). When next completes the
// account is left in r.heldUntilSent: it closes, and what it took goes back
// to the ceiling, once the reply has been written to the client (or the
// connection closed), since until then the reply still holds its memory. An allocation that
// the ceiling refuses throws runtime::MemoryCeilingReached out of the
// handler, which the recoverer (outside this layer) answers with 503.
//
// A request whose account took at least kTrimAfterBytes asks `trimmer` to
// trim the heap once large requests have stopped for a while
// (Reclaimer::trimWhenQuiet), so that the heap pages their records and
// replies used go back to the system instead of staying resident while the
// process idles; a null trimmer trims at once, on the thread that completed
// the request.
//
// A null ceiling returns next unchanged.
#pragma once

#include <cstddef>
#include <memory>

#include "http/exchange.h"
#include "runtime/reclaimer.h"
#include "runtime/request_memory.h"

namespace tarnwel::http {

inline constexpr std::size_t kTrimAfterBytes = 8 << 20;

Layer chargeRequestMemory(std::shared_ptr<runtime::MemoryCeiling> ceiling,
                          std::shared_ptr<runtime::Reclaimer> trimmer = nullptr);

}  // namespace tarnwel::http
