#include "geometry.h"

namespace brain {

void append(mesh& a, const mesh& b) {
  auto base = static_cast<std::uint32_t>(a.positions.size());
  a.positions.insert(a.positions.end(), b.positions.begin(), b.positions.end());
  for (auto t : b.triangles) a.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
}

std::vector<vec3> vertexNormals(const mesh& m) {
  std::vector<vec3> sum(m.positions.size());
  for (const auto& t : m.triangles) {
    const auto& p = m.positions;
    // The cross product's length is twice the area, which weights large faces more.
    vec3 n = cross(p[t[1]] - p[t[0]], p[t[2]] - p[t[0]]);
    for (auto i : t) sum[i] = sum[i] + n;
  }
  for (auto& n : sum) n = normalize(n);
  return sum;
}

}  // namespace brain
