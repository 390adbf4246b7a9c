/*
 * Shuffles 0 … 255 by the seed into a table, then evaluates a point by hashing the eight corners
 * of its lattice cell through that table and blending their gradients' contributions. The table
 * does not change after construction, and the pattern repeats every 256 units along each axis.
 */
#include "noise.h"

#include <cmath>
#include <numeric>
#include <utility>

namespace brain {

namespace {

// Slope and curvature are zero at 0 and 1, so neighbouring cells join without a crease.
double fade(double t) {
  return t * t * t * (t * (t * 6 - 15) + 10);
}
double lerp(double a, double b, double t) {
  return a + (b - a) * t;
}

// One of the twelve cube-edge gradients, picked by the hash's low bits.
double grad(std::uint8_t hash, double x, double y, double z) {
  int h = hash & 15;
  double u = h < 8 ? x : y;
  double v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
  return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
}

}  // namespace

gradientNoise::gradientNoise(std::uint32_t seed) {
  std::array<std::uint8_t, 256> p{};
  std::iota(p.begin(), p.end(), 0);
  // Fisher–Yates with a linear congruential generator: no library shuffle, whose order may
  // differ between standard libraries.
  std::uint32_t s = seed;
  for (int i = 255; i > 0; --i) {
    s = s * 1664525u + 1013904223u;
    // The low bits of such a generator repeat soonest, so the index comes from the higher ones.
    int j = static_cast<int>((s >> 8) % static_cast<std::uint32_t>(i + 1));
    std::swap(p[i], p[j]);
  }
  // Two copies, so sums such as 255 + 255 + 1 = 511 need no wrapping.
  for (int i = 0; i < 512; ++i) perm_[i] = p[i & 255];
}

double gradientNoise::operator()(vec3 q) const {
  double fx = std::floor(q.x), fy = std::floor(q.y), fz = std::floor(q.z);
  int X = static_cast<int>(fx) & 255, Y = static_cast<int>(fy) & 255,
      Z = static_cast<int>(fz) & 255;
  double x = q.x - fx, y = q.y - fy, z = q.z - fz;
  double u = fade(x), v = fade(y), w = fade(z);
  const auto& P = perm_;
  int A = P[X] + Y, AA = P[A] + Z, AB = P[A + 1] + Z;
  int B = P[X + 1] + Y, BA = P[B] + Z, BB = P[B + 1] + Z;
  return lerp(
      lerp(lerp(grad(P[AA], x, y, z), grad(P[BA], x - 1, y, z), u),
           lerp(grad(P[AB], x, y - 1, z), grad(P[BB], x - 1, y - 1, z), u), v),
      lerp(lerp(grad(P[AA + 1], x, y, z - 1), grad(P[BA + 1], x - 1, y, z - 1), u),
           lerp(grad(P[AB + 1], x, y - 1, z - 1), grad(P[BB + 1], x - 1, y - 1, z - 1), u), v),
      w);
}

}  // namespace brain
