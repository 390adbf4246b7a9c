#pragma once
// Plain 3D vectors and an indexed triangle mesh, all the brain generator works with.
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace brain {

struct vec3 {
  double x = 0, y = 0, z = 0;
};

inline vec3 operator+(vec3 a, vec3 b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline vec3 operator-(vec3 a, vec3 b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline vec3 operator*(vec3 a, double s) {
  return {a.x * s, a.y * s, a.z * s};
}
inline double dot(vec3 a, vec3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline vec3 cross(vec3 a, vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(vec3 a) {
  return std::sqrt(dot(a, a));
}
inline vec3 normalize(vec3 a) {
  double l = length(a);
  return l > 0 ? a * (1 / l) : vec3{0, 1, 0};
}

using triangle = std::array<std::uint32_t, 3>;

// Triangles wind counter-clockwise seen from outside.
struct mesh {
  std::vector<vec3> positions;
  std::vector<triangle> triangles;
};

// Appends b's vertices and triangles to a.
void append(mesh& a, const mesh& b);
// Area-weighted vertex normals, unit length.
std::vector<vec3> vertexNormals(const mesh& m);

}  // namespace brain
