// The scheduling priority of the calling thread, lowered for threads whose
// work is never urgent (long computations, freeing), so that the threads
// that answer clients win the CPU from them whenever both want it.
//
// lowerThreadPriority(niceness): adds niceness (0 to 19; more is held to
// 19) to the calling thread's nice value. Linux applies a nice value per
// thread, so the rest of the process keeps its own. Where it cannot be
// applied the thread keeps its priority; 0 or less changes nothing.
#pragma once

namespace tarnwel::runtime {

void lowerThreadPriority(int niceness) noexcept;

}  // namespace tarnwel::runtime
