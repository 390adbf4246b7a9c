// Writes brain.bin, the dashboard's brain model, to the path given. Everything is computed from
// fixed numbers, so every run writes the same bytes.
#include <cstdio>
#include <fstream>
#include <string>

#include "ambient.h"
#include "mesh_file.h"
#include "shape.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  brain::mesh m = brain::brainShape();
  auto normals = brain::vertexNormals(m);
  auto light = brain::ambientLight(m, normals);
  std::vector<std::uint8_t> bytes;
  if (auto error = brain::encodeMesh(m, normals, light, bytes); !error.empty()) {
    std::fprintf(stderr, "brain mesh: %s\n", error.c_str());
    return 1;
  }
  // Written beside the target and renamed, so an interrupted build leaves no half file behind.
  std::string target = argv[1], partial = target + ".part";
  {
    std::ofstream f(partial, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    if (!f.flush()) {
      std::fprintf(stderr, "brain mesh: cannot write %s\n", partial.c_str());
      return 1;
    }
  }
  if (std::rename(partial.c_str(), target.c_str()) != 0) {
    std::fprintf(stderr, "brain mesh: cannot rename to %s\n", target.c_str());
    return 1;
  }
  return 0;
}
