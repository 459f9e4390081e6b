// Counts every heap allocation the process makes through operator new, on
// every thread, for the allocation benchmark and its regression test.
//
// Linking counting_new.cc into an executable replaces the global operator
// new and delete (every form: sized, aligned, nothrow, array) with versions
// that count each allocation and then use malloc and free. Counting is one
// relaxed atomic increment, so it barely moves timings. Only one executable
// per process image may link it: it defines the global replacements.
#pragma once

#include <cstdint>

namespace tarnwel::testing {

// Allocations made through operator new since the process started.
std::uint64_t allocationCount();

}  // namespace tarnwel::testing
