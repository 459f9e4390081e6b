/*
 * Fills a 64-bit seed from two std::random_device draws and holds it in a function-local static,
 * which concurrent first callers initialise just once.
 */
#include "text/keyed_hash.h"

#include <random>

namespace tarnwel::text {
namespace {

std::uint64_t drawSeed() {
  std::random_device device;
  std::uint64_t seed = 0;
  for (int i = 0; i < 2; ++i) seed = (seed << 32) ^ device();
  return seed;
}

}  // namespace

std::uint64_t processHashSeed() {
  static const std::uint64_t seed = drawSeed();
  return seed;
}

}  // namespace tarnwel::text
