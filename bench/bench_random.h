#pragma once
// A small deterministic generator for the benchmarks' synthetic texts.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace zaltrin::bench {

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}

  // The next number of a linear congruential sequence (31 bits).
  uint64_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_ >> 33;
  }

  // A rank in [0, n) with probability falling roughly as 1 / (rank + 1): a few words very often, most rarely.
  size_t zipf(size_t n) {
    const double u = static_cast<double>(next() % 1'000'000) / 1'000'000.0;
    const auto rank = static_cast<size_t>(std::exp(u * std::log(static_cast<double>(n) + 1.0))) - 1;
    return std::min(rank, n - 1);
  }

 private:
  uint64_t state_;
};

}  // namespace zaltrin::bench
