#pragma once
// The brain's shape: two folded hemispheres beside the midline, the cerebellum behind and below
// them, and the stem.
#include "geometry.h"

namespace brain {

// side +1 is the hemisphere at positive x, -1 its mirror; frequency sets the vertex density.
mesh hemisphere(int side, int frequency);
// The cerebellum: a grooved, notched ellipsoid low at the back.
mesh cerebellum(int frequency);
// A closed tube from inside the hemispheres down and back, rings × segments vertices plus caps.
mesh stem(int rings, int segments);
struct shapeOptions {
  int frequency = 50;  // each hemisphere: 10 · frequency² + 2 vertices
  int cerebellumFrequency = 24;
  int rings = 36, segments = 40;  // the stem
  double radius = 0.99;           // of the farthest vertex, so the model fits the unit sphere
};

// All parts in one mesh, scaled to the radius.
mesh brainShape(const shapeOptions& options = {});

}  // namespace brain
