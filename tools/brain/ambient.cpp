#include "ambient.h"

#include <algorithm>
#include <cmath>

namespace brain {

namespace {

// Triangles sorted into a uniform grid over the mesh's bounding box.
class triangleGrid {
 public:
  triangleGrid(const mesh& m, int cells) : m_(m), n_(cells) {
    vec3 hi = lo_ = m.positions.front();
    for (auto p : m.positions) {
      lo_ = {std::min(lo_.x, p.x), std::min(lo_.y, p.y), std::min(lo_.z, p.z)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    vec3 pad = {1e-6, 1e-6, 1e-6};
    lo_ = lo_ - pad;
    hi = hi + pad;
    size_ = {(hi.x - lo_.x) / n_, (hi.y - lo_.y) / n_, (hi.z - lo_.z) / n_};
    cells_.resize(static_cast<size_t>(n_) * n_ * n_);
    for (std::uint32_t t = 0; t < m.triangles.size(); ++t) {
      const auto& tri = m.triangles[t];
      vec3 a = m.positions[tri[0]], b = m.positions[tri[1]], c = m.positions[tri[2]];
      auto c0 =
          cellOf({std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::min({a.z, b.z, c.z})});
      auto c1 =
          cellOf({std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}), std::max({a.z, b.z, c.z})});
      for (int i = c0[0]; i <= c1[0]; ++i)
        for (int j = c0[1]; j <= c1[1]; ++j)
          for (int k = c0[2]; k <= c1[2]; ++k) cells_[index(i, j, k)].push_back(t);
    }
  }

  // Whether the ray from o along unit d meets a triangle not touching vertex `skip` within
  // reach. The search steps through the grid cell by cell (Amanatides and Woo).
  bool blocked(vec3 o, vec3 d, double reach, std::uint32_t skip) const {
    auto c = cellOf(o);
    double od[3] = {o.x, o.y, o.z}, dd[3] = {d.x, d.y, d.z}, lo[3] = {lo_.x, lo_.y, lo_.z},
           sz[3] = {size_.x, size_.y, size_.z};
    int step[3];
    double next[3], delta[3];
    for (int a = 0; a < 3; ++a) {
      step[a] = dd[a] > 0 ? 1 : -1;
      double edge = lo[a] + (c[a] + (dd[a] > 0 ? 1 : 0)) * sz[a];
      next[a] = dd[a] != 0 ? (edge - od[a]) / dd[a] : HUGE_VAL;
      delta[a] = dd[a] != 0 ? sz[a] / std::abs(dd[a]) : HUGE_VAL;
    }
    double t = 0;
    while (t <= reach) {
      for (auto tri : cells_[index(c[0], c[1], c[2])])
        if (hits(tri, o, d, reach, skip)) return true;
      int a = next[0] < next[1] ? (next[0] < next[2] ? 0 : 2) : (next[1] < next[2] ? 1 : 2);
      t = next[a];
      next[a] += delta[a];
      c[a] += step[a];
      if (c[a] < 0 || c[a] >= n_) return false;
    }
    return false;
  }

 private:
  std::array<int, 3> cellOf(vec3 p) const {
    auto one = [&](double v, double lo, double size) {
      return std::clamp(static_cast<int>((v - lo) / size), 0, n_ - 1);
    };
    return {one(p.x, lo_.x, size_.x), one(p.y, lo_.y, size_.y), one(p.z, lo_.z, size_.z)};
  }
  size_t index(int i, int j, int k) const { return (static_cast<size_t>(i) * n_ + j) * n_ + k; }

  // Möller–Trumbore, both faces: a ray may meet the inside of a neighbouring fold.
  bool hits(std::uint32_t t, vec3 o, vec3 d, double reach, std::uint32_t skip) const {
    const auto& tri = m_.triangles[t];
    if (tri[0] == skip || tri[1] == skip || tri[2] == skip) return false;
    vec3 a = m_.positions[tri[0]];
    vec3 e1 = m_.positions[tri[1]] - a, e2 = m_.positions[tri[2]] - a;
    vec3 p = cross(d, e2);
    double det = dot(e1, p);
    if (std::abs(det) < 1e-14) return false;
    double inv = 1 / det;
    vec3 s = o - a;
    double u = dot(s, p) * inv;
    if (u < 0 || u > 1) return false;
    vec3 q = cross(s, e1);
    double v = dot(d, q) * inv;
    if (v < 0 || u + v > 1) return false;
    double along = dot(e2, q) * inv;
    return along > 1e-7 && along <= reach;
  }

  const mesh& m_;
  int n_;
  vec3 lo_, size_;  // the grid's lowest corner and one cell's extent
  std::vector<std::vector<std::uint32_t>> cells_;
};

// Directions spread evenly over the upper hemisphere (z up), denser towards the pole so each
// one stands for an equal share of cosine-weighted light.
std::vector<vec3> hemisphereDirections(int count) {
  const double golden = 3.14159265358979323846 * (3 - std::sqrt(5.0));
  std::vector<vec3> out;
  for (int i = 0; i < count; ++i) {
    double r = std::sqrt((i + 0.5) / count);
    double a = golden * i;
    out.push_back({r * std::cos(a), r * std::sin(a), std::sqrt(std::max(0.0, 1 - r * r))});
  }
  return out;
}

// Two tangents completing n to an orthonormal frame (Duff et al., branch on the sign only).
std::array<vec3, 2> tangents(vec3 n) {
  double sign = n.z >= 0 ? 1.0 : -1.0;
  double a = -1 / (sign + n.z);
  double b = n.x * n.y * a;
  return {{{1 + sign * n.x * n.x * a, sign * b, -sign * n.x}, {b, sign + n.y * n.y * a, -n.y}}};
}

}  // namespace

std::vector<double> ambientLight(const mesh& m, const std::vector<vec3>& normals,
                                 const ambientOptions& options) {
  triangleGrid grid(m, options.cells);
  auto directions = hemisphereDirections(options.rays);
  std::vector<double> light(m.positions.size());
  for (std::uint32_t i = 0; i < m.positions.size(); ++i) {
    vec3 n = normals[i];
    auto [t, b] = tangents(n);
    vec3 origin = m.positions[i] + n * 1e-5;
    int open = 0;
    for (auto d : directions) {
      vec3 ray = t * d.x + b * d.y + n * d.z;
      if (!grid.blocked(origin, ray, options.reach, i)) ++open;
    }
    light[i] = static_cast<double>(open) / options.rays;
  }
  return light;
}

}  // namespace brain
