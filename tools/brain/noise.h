#pragma once
// Gradient noise with a fixed seed: the same folds on every build and every machine.
#include <array>
#include <cstdint>

#include "geometry.h"

namespace brain {

class gradientNoise {
 public:
  explicit gradientNoise(std::uint32_t seed);
  // Smooth, roughly within -1 … 1, zero on every lattice point.
  double operator()(vec3 p) const;

 private:
  std::array<std::uint8_t, 512> perm_{};
};

}  // namespace brain
