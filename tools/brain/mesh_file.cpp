/*
 * Packs a mesh, its normals and its light into one byte vector. The checks run before the output
 * is cleared, so a refused mesh leaves the caller's bytes untouched. After that the count, the
 * vertex records and the indices are appended in that order, through small helpers that fix the
 * byte order whatever the machine's own is.
 */
#include "mesh_file.h"

#include <algorithm>
#include <cmath>

namespace brain {

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Rounds to the nearest step, so 1.0 / 3 becomes 10000; the clamp keeps the result within ±30000,
// which fits s16.
std::int16_t coordinate(double v) {
  return static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * coordinateScale));
}

// Rounds as a signed byte first: -0.8 gives -101.6, then -102, stored as 0x9a.
std::uint8_t normalComponent(double v) {
  auto s = static_cast<std::int8_t>(std::lround(std::clamp(v, -1.0, 1.0) * 127));
  return static_cast<std::uint8_t>(s);
}

}  // namespace

std::string encodeMesh(const mesh& m, const std::vector<vec3>& normals,
                       const std::vector<double>& light, std::vector<std::uint8_t>& out) {
  const auto n = m.positions.size();
  if (n > 0xffff) return "too many vertices for 16-bit indices: " + std::to_string(n);
  if (normals.size() != n || light.size() != n) return "normals or light do not match the vertices";
  for (auto p : m.positions)
    if (std::abs(p.x) > 1 || std::abs(p.y) > 1 || std::abs(p.z) > 1)
      return "a vertex lies outside the unit cube";
  out.clear();
  out.reserve(4 + vertexRecordSize * n + 6 * m.triangles.size());
  put32(out, static_cast<std::uint32_t>(n));
  for (size_t i = 0; i < n; ++i) {
    auto p = m.positions[i];
    for (double c : {p.x, p.y, p.z}) put16(out, static_cast<std::uint16_t>(coordinate(c)));
    auto q = normals[i];
    for (double c : {q.x, q.y, q.z}) out.push_back(normalComponent(c));
    out.push_back(static_cast<std::uint8_t>(std::lround(std::clamp(light[i], 0.0, 1.0) * 255)));
  }
  for (const auto& t : m.triangles)
    for (auto i : t) put16(out, static_cast<std::uint16_t>(i));
  return {};
}

}  // namespace brain
