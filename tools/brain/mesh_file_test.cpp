/*
 * Checks the encoder on small hand-made meshes, then the generated brain.bin itself, and last the
 * tool that writes it. The encoder tests compare exact bytes and look for refusals. The fixture
 * reads and decodes the generated file once, and its tests share that result to check layout,
 * geometry and light. The last test runs the tool twice and compares the outputs with each other
 * and with the built file.
 */
#include "mesh_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <set>

namespace brain {
namespace {

using bytes = std::vector<std::uint8_t>;

// A reader of its own, byte by byte, so a mistake shared with the writer's helpers shows.
struct decodedMesh {
  std::uint32_t count = 0;
  std::vector<vec3> positions, normals;
  std::vector<int> light;  // 0 … 255 as stored
  std::vector<std::array<std::uint16_t, 3>> triangles;
  std::size_t leftover = 0;  // index bytes that make no whole triangle
};

// Gives nothing when the bytes end before the header or the promised records do; a ragged index
// tail is only counted in leftover, for the test to judge.
std::optional<decodedMesh> decode(const bytes& b) {
  if (b.size() < 4) return std::nullopt;
  decodedMesh m;
  // The top byte is widened first because shifting 0x80 or more by 24 would not fit a signed int.
  m.count = b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  // 10ull makes the sum 64-bit, so a huge count in a damaged file cannot wrap round and pass.
  if (b.size() < 4 + 10ull * m.count) return std::nullopt;
  // The cast brings the sign back: bytes b4 e2 join to 58036, which becomes -7500.
  auto s16 = [&](std::size_t at) { return static_cast<std::int16_t>(b[at] | b[at + 1] << 8); };
  auto s8 = [&](std::size_t at) { return static_cast<std::int8_t>(b[at]); };
  for (std::size_t i = 0; i < m.count; ++i) {
    std::size_t at = 4 + 10 * i;
    m.positions.push_back({s16(at) / 30000.0, s16(at + 2) / 30000.0, s16(at + 4) / 30000.0});
    m.normals.push_back({s8(at + 6) / 127.0, s8(at + 7) / 127.0, s8(at + 8) / 127.0});
    m.light.push_back(b[at + 9]);
  }
  std::size_t at = 4 + 10ull * m.count;
  for (; at + 6 <= b.size(); at += 6) {
    auto u16 = [&](std::size_t k) { return static_cast<std::uint16_t>(b[k] | b[k + 1] << 8); };
    m.triangles.push_back({u16(at), u16(at + 2), u16(at + 4)});
  }
  m.leftover = b.size() - at;
  return m;
}

bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), {});
}

TEST(encodeMesh, recordsAreLittleEndianAtTheirOffsets) {
  mesh m;
  m.positions = {{0.5, -0.25, 1.0 / 3}, {-1, 1, 0}, {0, 0, 0}};
  m.triangles = {{0, 2, 1}};
  std::vector<vec3> normals = {{0.6, 0, -0.8}, {0, 1, 0}, {0, 0, -1}};
  std::vector<double> light = {0.5, 1, 0};
  bytes out;
  ASSERT_EQ(encodeMesh(m, normals, light, out), "");
  // By hand: 0.6 · 127 = 76.2 gives 76 (0x4c), and light 0.5 · 255 = 127.5 rounds away from zero
  // to 128 (0x80).
  const bytes want = {
      0x03, 0x00, 0x00, 0x00,                                      // 3 vertices
      0x98, 0x3a, 0xb4, 0xe2, 0x10, 0x27, 0x4c, 0x00, 0x9a, 0x80,  // 15000 -7500 10000
      0xd0, 0x8a, 0x30, 0x75, 0x00, 0x00, 0x00, 0x7f, 0x00, 0xff,  // -30000 30000 0
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x00,  // normal z -127
      0x00, 0x00, 0x02, 0x00, 0x01, 0x00,                          // triangle 0 2 1
  };
  EXPECT_EQ(out, want);
}

TEST(encodeMesh, refusesWhatTheFormatCannotHold) {
  // Normals and light are zero-filled, as just their lengths matter here; each refusal below
  // breaks one rule at a time.
  auto attempt = [](mesh m, std::size_t normals, std::size_t light) {
    bytes out;
    return encodeMesh(m, std::vector<vec3>(normals), std::vector<double>(light), out);
  };
  mesh outside;
  outside.positions = {{0, 1.01, 0}};
  EXPECT_NE(attempt(outside, 1, 1), "");
  mesh tooMany;
  tooMany.positions.resize(65536);
  EXPECT_NE(attempt(tooMany, 65536, 65536), "");
  mesh most;
  most.positions.resize(65535);
  EXPECT_EQ(attempt(most, 65535, 65535), "");
  EXPECT_NE(attempt(most, 65534, 65535), "");
  EXPECT_NE(attempt(most, 65535, 1), "");
}

// The page's regions: 6 below the base line, else 0 / 4 above y' = 0.015 and 1 / 5 below it,
// left / right of x' = 0.
int region(vec3 p) {
  double x = p.x + 0.044 * std::sin(9 * p.y + 5 * p.z);
  double y = p.y + 0.09 * std::cos(6 * p.x - 2 * p.z);
  // Tested first, so it wins on both sides; the border sinks away from the midline, from y = -0.29
  // at x = 0 to -0.345 at x = ±0.5.
  if (y + 0.11 * std::abs(x) < -0.29) return 6;
  if (y > 0.015) return x < 0 ? 0 : 4;
  return x < 0 ? 1 : 5;
}

// Triangles joined through shared vertices.
std::vector<std::uint32_t> components(const decodedMesh& m) {
  // Union-find: each vertex starts as its own root, and every triangle hangs the roots of its
  // second and third corners under the first's. Indices must be below m.count.
  std::vector<std::uint32_t> parent(m.count);
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](std::uint32_t v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  for (auto t : m.triangles) {
    parent[find(t[1])] = find(t[0]);
    parent[find(t[2])] = find(t[0]);
  }
  std::vector<std::uint32_t> out(m.count);
  for (std::uint32_t v = 0; v < m.count; ++v) out[v] = find(v);
  return out;
}

// Loads the file once for the whole suite. A file that does not decode leaves the optional empty,
// so each test asserts it before reading.
class generatedFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    raw = readFile(MONITOR_BRAIN_BIN);
    file = decode(raw);
  }
  static inline bytes raw;
  static inline std::optional<decodedMesh> file;
};

TEST_F(generatedFile, layoutCountsAndIndices) {
  ASSERT_TRUE(file) << MONITOR_BRAIN_BIN << " holds " << raw.size() << " bytes";
  EXPECT_GE(file->count, 1000u);
  EXPECT_LE(file->count, 65535u);
  EXPECT_EQ(file->leftover, 0u);
  EXPECT_EQ(raw.size(), 4 + 10ull * file->count + 6 * file->triangles.size());
  EXPECT_GT(file->triangles.size(), file->count);  // closed surfaces: about two per vertex
  std::vector<bool> used(file->count);
  for (auto t : file->triangles) {
    for (auto i : t) {
      // Must stop the test here: a larger index would write past the end of used.
      ASSERT_LT(i, file->count);
      used[i] = true;
    }
    EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[0] != t[2]);
  }
  EXPECT_EQ(std::count(used.begin(), used.end(), false), 0) << "vertices no triangle uses";
}

TEST_F(generatedFile, fitsTheUnitSphereWithUnitNormalsFacingOut) {
  ASSERT_TRUE(file);
  const auto& m = *file;
  // Face normals from the stored positions, summed per vertex, must agree with the stored ones.
  std::vector<vec3> faces(m.count);
  for (auto t : m.triangles) {
    // The cross product's length is twice the triangle's area, so large faces weigh more in the
    // sum.
    vec3 n = cross(m.positions[t[1]] - m.positions[t[0]], m.positions[t[2]] - m.positions[t[0]]);
    for (auto i : t) faces[i] = faces[i] + n;
  }
  std::size_t disagree = 0;
  for (std::uint32_t i = 0; i < m.count; ++i) {
    EXPECT_LE(length(m.positions[i]), 1.0);
    // Rounding to 1/127 steps moves each component by at most 0.004, so the length by about 0.007;
    // the tolerance leaves room for that.
    ASSERT_NEAR(length(m.normals[i]), 1.0, 0.015) << "vertex " << i;
    // Below 0.5 means more than about 60° apart.
    if (dot(normalize(faces[i]), m.normals[i]) < 0.5) ++disagree;
  }
  EXPECT_LT(disagree, m.count / 200) << "normals that disagree with the winding";

  // Each closed part winds outwards: its signed volume is positive.
  auto part = components(m);
  // A sixth of the triple product is the signed volume of the tetrahedron from the origin; over a
  // closed part these add up to its volume, negative if wound inwards.
  std::map<std::uint32_t, double> volume;
  for (auto t : m.triangles)
    volume[part[t[0]]] += dot(m.positions[t[0]], cross(m.positions[t[1]], m.positions[t[2]])) / 6;
  for (auto [root, v] : volume) EXPECT_GT(v, 0.005) << "part of vertex " << root;
}

TEST_F(generatedFile, twoMirroredHemispheresAndEveryRegion) {
  ASSERT_TRUE(file);
  const auto& m = *file;
  auto part = components(m);
  std::map<std::uint32_t, std::pair<vec3, std::size_t>> parts;  // root -> (sum, vertices)
  for (std::uint32_t i = 0; i < m.count; ++i) {
    auto& [sum, n] = parts[part[i]];
    sum = sum + m.positions[i];
    ++n;
  }
  std::vector<std::pair<double, std::size_t>> sides;  // centre x and size of off-centre parts
  for (auto& [root, p] : parts) {
    double x = p.first.x / p.second;
    // Parts centred near the midline drop out, so that just the two hemispheres should remain.
    if (std::abs(x) > 0.15) sides.push_back({x, p.second});
  }
  ASSERT_EQ(sides.size(), 2u) << "hemispheres";
  std::sort(sides.begin(), sides.end());
  EXPECT_LT(sides[0].first, -0.15);
  EXPECT_GT(sides[1].first, 0.15);
  EXPECT_EQ(sides[0].second, sides[1].second);
  EXPECT_GT(sides[0].second, m.count / 4);

  std::map<int, std::size_t> regions;
  for (auto p : m.positions) ++regions[region(p)];
  for (int r : {0, 1, 4, 5, 6}) EXPECT_GT(regions[r], 1000u) << "region " << r;
}

TEST_F(generatedFile, ambientLightComesFromTheGeometry) {
  ASSERT_TRUE(file);
  const auto& m = *file;
  // The page picks its glowing points among vertices brighter than 0.48.
  auto bright = std::count_if(m.light.begin(), m.light.end(), [](int l) { return l > 0.48 * 255; });
  EXPECT_GT(bright, m.count / 2);
  auto dark = std::count_if(m.light.begin(), m.light.end(), [](int l) { return l < 0.6 * 255; });
  EXPECT_GT(dark, m.count / 50) << "folds and the inner faces must be shaded";
  // The inner faces look at each other across the narrow midline gap; the outermost sides
  // look into the open.
  double inner = 0, outer = 0;
  std::size_t ni = 0, no = 0;
  for (std::uint32_t i = 0; i < m.count; ++i) {
    vec3 p = m.positions[i], n = m.normals[i];
    // Opposite signs of x in position and normal mean the surface looks back at x = 0.
    bool facingMidline = p.x * n.x < 0 && std::abs(n.x) > 0.9;
    if (std::abs(p.x) < 0.05 && p.y > 0 && facingMidline) inner += m.light[i], ++ni;
    if (std::abs(p.x) > 0.6 && p.x * n.x > 0 && std::abs(n.x) > 0.9) outer += m.light[i], ++no;
  }
  // Enough samples for a fair mean, and no division by zero below.
  ASSERT_GT(ni, 100u);
  ASSERT_GT(no, 100u);
  EXPECT_LT(inner / ni, 0.75 * (outer / no)) << inner / ni << " vs " << outer / no;
}

TEST(brainMesh, everyRunWritesTheSameBytes) {
  namespace fs = std::filesystem;
  // The process id keeps runs going on at the same time out of each other's files.
  fs::path dir = fs::path(::testing::TempDir()) / ("brain-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<bytes> runs;
  for (const char* name : {"a.bin", "b.bin"}) {
    std::string out = (dir / name).string();
    std::string command = std::string("'") + MONITOR_BRAIN_TOOL + "' '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    runs.push_back(readFile(out));
  }
  fs::remove_all(dir);
  EXPECT_FALSE(runs[0].empty());
  EXPECT_TRUE(runs[0] == runs[1]);
  EXPECT_TRUE(runs[0] == readFile(MONITOR_BRAIN_BIN)) << "the build's brain.bin is stale";
}

}  // namespace
}  // namespace brain
