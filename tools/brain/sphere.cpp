/*
 * Builds a geodesic sphere from a fixed table of 12 corners and 20 faces. Each face is walked as a
 * triangular grid; a grid point gets a key, a map turns the key into one shared vertex index, and
 * each triangle is turned outwards before it is stored. A frequency of zero or less gives an empty
 * mesh.
 */
#include "sphere.h"

#include <algorithm>
#include <map>
#include <utility>

namespace brain {

namespace {

const double phi = (1 + std::sqrt(5.0)) / 2;

const std::array<vec3, 12> corners = {{{-1, phi, 0},
                                       {1, phi, 0},
                                       {-1, -phi, 0},
                                       {1, -phi, 0},
                                       {0, -1, phi},
                                       {0, 1, phi},
                                       {0, -1, -phi},
                                       {0, 1, -phi},
                                       {phi, 0, -1},
                                       {phi, 0, 1},
                                       {-phi, 0, -1},
                                       {-phi, 0, 1}}};

const std::array<std::array<int, 3>, 20> faces = {
    {{0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
     {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
     {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}}};

// A grid point named by its corners and integer weights, sorted by corner: the same point on
// two faces' shared edge gets the same name, so it becomes one vertex.
using pointKey = std::array<std::pair<int, int>, 3>;

// Zero weights become the same filler pair. At frequency 4, weights {3, 0, 1} on face {0, 11, 5}
// and {3, 1, 0} on face {0, 5, 1} both give {0, 3}, {5, 1}, {99, 0}.
pointKey keyOf(std::array<int, 3> face, std::array<int, 3> weights) {
  pointKey k{};
  for (int c = 0; c < 3; ++c) k[c] = weights[c] ? std::pair{face[c], weights[c]} : std::pair{99, 0};
  std::sort(k.begin(), k.end());
  return k;
}

vec3 pointOf(const pointKey& k) {
  vec3 p;
  // The filler's 99 is no corner, so its zero weight must keep it from being looked up.
  for (auto [corner, weight] : k)
    if (weight) p = p + corners[corner] * weight;
  return normalize(p);
}

}  // namespace

mesh geodesicSphere(int frequency) {
  mesh m;
  std::map<pointKey, std::uint32_t> index;
  auto vertex = [&](std::array<int, 3> face, int i, int j) {
    auto k = keyOf(face, {frequency - i - j, i, j});
    // A new key is stored with the index its point is about to take.
    auto [it, fresh] = index.try_emplace(k, static_cast<std::uint32_t>(m.positions.size()));
    if (fresh) m.positions.push_back(pointOf(k));
    return it->second;
  };
  auto add = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    const auto& p = m.positions;
    vec3 n = cross(p[b] - p[a], p[c] - p[a]);
    if (dot(n, p[a] + p[b] + p[c]) < 0) std::swap(b, c);
    m.triangles.push_back({a, b, c});
  };
  for (const auto& f : faces) {
    for (int i = 0; i < frequency; ++i) {
      for (int j = 0; i + j < frequency; ++j) {
        add(vertex(f, i, j), vertex(f, i + 1, j), vertex(f, i, j + 1));
        // The inverted triangle exists just where its far corner is still on the face: frequency 2
        // gives 3 upright and 1 inverted.
        if (i + j + 2 <= frequency)
          add(vertex(f, i + 1, j), vertex(f, i + 1, j + 1), vertex(f, i, j + 1));
      }
    }
  }
  return m;
}

}  // namespace brain
