#pragma once
// Ambient light baked per vertex: the share of short rays over the vertex's outer hemisphere
// that leave the surface without striking it again.
#include <vector>

#include "geometry.h"

namespace brain {

struct ambientOptions {
  int rays = 48;       // cosine-weighted directions per vertex
  double reach = 0.3;  // rays longer than this count as open
  int cells = 48;      // grid cells per axis for the ray search
};

// 0 = every ray blocked, 1 = every ray open; one value per vertex of m.
std::vector<double> ambientLight(const mesh& m, const std::vector<vec3>& normals,
                                 const ambientOptions& options = {});

}  // namespace brain
