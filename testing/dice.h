#pragma once

// A tiny, fast generator (xorshift) for fuzz targets and benchmarks: sizes and choices that
// follow from a seed alone, so that a fuzz input or a benchmark run always does the same.
// Header-only.

#include <cstdint>

namespace test_support {

class Dice {
 public:
  explicit Dice(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
  std::uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  std::uint32_t state_;
};

}  // namespace test_support
