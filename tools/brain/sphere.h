#pragma once
// The unit sphere as a geodesic mesh: every icosahedron face cut into frequency² triangles.
#include "geometry.h"

namespace brain {

// 10 · frequency² + 2 vertices and 20 · frequency² triangles, wound outwards.
mesh geodesicSphere(int frequency);

}  // namespace brain
