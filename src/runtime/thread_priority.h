// The scheduling priority of the calling thread, lowered for threads whose
// work is never urgent (long computations, freeing), so that the threads
// that answer clients win the CPU from them whenever both want it.
//
// lowerThreadPriority(niceness): adds niceness (0 to 19; more is held to
// 19) to the calling thread's nice value. Linux applies a nice value per
// thread, so the rest of the process keeps its own. Where it cannot be
// applied the thread keeps its priority; 0 or less changes nothing.
//
// A lowered thread also asks for the shortest time slice the scheduler
// grants (kLoweredSlice), where the kernel lets a thread choose one. Its
// nice value only decides its share of the CPU: once it holds the CPU, a
// connection thread that wakes up can still wait for the rest of its slice,
// which is some milliseconds by default on a machine with several cores.
#pragma once

#include <chrono>

namespace tarnwel::runtime {

inline constexpr std::chrono::microseconds kLoweredSlice{100};

void lowerThreadPriority(int niceness) noexcept;

// The calling thread's time slice as the kernel reports it; zero where it
// reports none.
std::chrono::nanoseconds threadSlice() noexcept;

}  // namespace tarnwel::runtime
