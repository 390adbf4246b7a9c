#pragma once
// brain.bin, little-endian throughout: the vertex count (u32), then 10-byte vertex records
// (x, y, z as s16 of value / 30000; the normal as three s8 of value / 127; ambient light as u8
// of value / 255), then u16 triangle indices, three per triangle.
#include <cstdint>
#include <string>
#include <vector>

#include "geometry.h"

namespace brain {

inline constexpr double coordinateScale = 30000;
inline constexpr std::size_t vertexRecordSize = 10;

// Errors are the returned text; empty on success. Positions must lie within ±1 and the
// vertex count must fit the 16-bit indices.
std::string encodeMesh(const mesh& m, const std::vector<vec3>& normals,
                       const std::vector<double>& light, std::vector<std::uint8_t>& out);

}  // namespace brain
