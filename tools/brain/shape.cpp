#include "shape.h"

#include <algorithm>
#include <cmath>

#include "noise.h"
#include "sphere.h"

namespace brain {

namespace {

double smoothstep(double e0, double e1, double x) {
  double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

double bell(double x, double centre, double width) {
  double d = (x - centre) / width;
  return std::exp(-d * d);
}

// The smooth hemisphere before folding, from a unit-sphere point whose x points away from the
// midline. Lengths are in model units; the whole brain is scaled at the end.
vec3 hemisphereBase(vec3 q) {
  const double gap = 0.014, rx = 0.47, ry = 0.56, rz = 0.86;
  double u = q.x, v = q.y, w = q.z;
  // Quadratics that stay monotonic on -1 … 1: a flatter inner face and a flatter base.
  double a = 0.7 * u + 0.3 * u * u;
  double b = 0.85 * v + 0.15 * v * v;
  double widen = 1 + 0.06 * w - 0.1 * w * w;
  double x = gap + rx * widen * (a + 0.4);
  double y = ry * b * (1 - 0.08 * w);
  double z = rz * w;
  // The temporal lobe hangs below the outer front half.
  double temporal = bell(w, 0.2, 0.32) * smoothstep(0.0, 0.75, u) * smoothstep(0.25, -0.7, v);
  y -= 0.1 * temporal;
  return {x, y, z};
}

// How far (model units) the surface sinks at a base point: the two long sulci every brain
// shows, and a net of shorter ones along the zero lines of a warped noise.
double foldDepth(vec3 p, int side, const gradientNoise& noise) {
  vec3 o = side > 0 ? vec3{0, 0, 0} : vec3{17.3, 5.1, 9.7};
  vec3 m = {std::abs(p.x), p.y, p.z};
  vec3 s = m * 1.7 + o;
  vec3 warp = {noise(s + vec3{3.1, 0, 0}), noise(s + vec3{0, 7.7, 0}), noise(s + vec3{0, 0, 5.3})};
  double n = noise(m * 6.4 + warp * 1.1 + o);
  double minor = 0.028 * std::exp(-(n / 0.14) * (n / 0.14));
  // Lateral fissure: rises from the front of the temporal lobe towards the back.
  double lateral = smoothstep(0.25, 0.5, m.x);
  double fissureY = -0.1 + 0.42 * (0.35 - p.z);
  double fissure = 0.06 * bell(p.y, fissureY, 0.03) * lateral * smoothstep(-0.35, -0.1, p.z) *
                   smoothstep(0.7, 0.45, p.z) * smoothstep(-0.35, -0.2, p.y);
  // Central sulcus: from the top of the midline down the outer face, leaning forwards.
  double centralZ = -0.08 + 0.22 * smoothstep(0.0, 0.6, m.x) - 0.1 * p.y;
  double central = 0.05 * bell(p.z, centralZ, 0.025) * smoothstep(-0.05, 0.15, p.y);
  return std::max({minor, fissure, central});
}

}  // namespace

mesh hemisphere(int side, int frequency) {
  mesh m = geodesicSphere(frequency);
  for (auto& p : m.positions) {
    vec3 b = hemisphereBase(p);
    p = {side * b.x, b.y, b.z};
  }
  // Mirroring turns the winding inside out.
  if (side < 0)
    for (auto& t : m.triangles) std::swap(t[1], t[2]);
  gradientNoise noise(side > 0 ? 0x5eed1 : 0x5eed2);
  auto normals = vertexNormals(m);
  for (size_t i = 0; i < m.positions.size(); ++i) {
    double d = foldDepth(m.positions[i], side, noise);
    m.positions[i] = m.positions[i] - normals[i] * d;
  }
  return m;
}

mesh cerebellum(int frequency) {
  const double pi = 3.14159265358979323846;
  mesh m = geodesicSphere(frequency);
  auto normals = m.positions;  // on the unit sphere the point is its own normal
  for (size_t i = 0; i < m.positions.size(); ++i) {
    vec3 q = m.positions[i];
    // Two lobes either side of a shallow middle notch, finely grooved along its width.
    double notch = 0.05 * bell(q.x, 0, 0.18) * smoothstep(-0.2, 0.6, -q.z);
    double folia = std::pow(0.5 + 0.5 * std::cos(2 * pi * (5.5 * q.y + 1.2 * q.z * q.z)), 10);
    double r = 1 - 0.05 * folia;
    vec3 p = {0.44 * q.x * r, 0.21 * q.y * r, 0.27 * q.z * r};
    p.y -= 0.06 * q.x * q.x;  // the outer ends droop
    m.positions[i] = p + vec3{0, -0.36, -0.56} - normals[i] * notch;
  }
  return m;
}

mesh stem(int rings, int segments) {
  const double pi = 3.14159265358979323846;
  mesh m;
  auto centre = [](double t) { return vec3{0, -0.12 - 0.72 * t, -0.1 - 0.08 * t - 0.1 * t * t}; };
  for (int r = 0; r < rings; ++r) {
    double t = static_cast<double>(r) / (rings - 1);
    vec3 c = centre(t);
    double radius = 0.16 - 0.06 * t;
    double pons = 0.07 * bell(t, 0.32, 0.13);
    for (int s = 0; s < segments; ++s) {
      double angle = 2 * pi * s / segments;
      double cx = std::cos(angle), sz = std::sin(angle);
      double front = std::max(0.0, sz);
      m.positions.push_back(c + vec3{1.15 * radius * cx, 0, (0.9 * radius + pons * front) * sz});
    }
  }
  auto at = [&](int r, int s) { return static_cast<std::uint32_t>(r * segments + s % segments); };
  for (int r = 0; r + 1 < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      m.triangles.push_back({at(r, s), at(r + 1, s + 1), at(r + 1, s)});
      m.triangles.push_back({at(r, s), at(r, s + 1), at(r + 1, s + 1)});
    }
  }
  // Caps: a fan round a centre vertex at each end.
  auto top = static_cast<std::uint32_t>(m.positions.size());
  m.positions.push_back(centre(0) + vec3{0, 0.02, 0});
  auto bottom = top + 1;
  m.positions.push_back(centre(1) - vec3{0, 0.03, 0});
  for (int s = 0; s < segments; ++s) {
    m.triangles.push_back({top, at(0, s + 1), at(0, s)});
    m.triangles.push_back({bottom, at(rings - 1, s), at(rings - 1, s + 1)});
  }
  return m;
}

mesh brainShape(const shapeOptions& o) {
  mesh m = hemisphere(+1, o.frequency);
  append(m, hemisphere(-1, o.frequency));
  append(m, cerebellum(o.cerebellumFrequency));
  append(m, stem(o.rings, o.segments));
  double farthest = 0;
  for (auto p : m.positions) farthest = std::max(farthest, length(p));
  for (auto& p : m.positions) p = p * (o.radius / farthest);
  return m;
}

}  // namespace brain
