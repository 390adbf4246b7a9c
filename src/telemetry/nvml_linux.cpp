// NVML on Linux: libnvidia-ml.so.1 from the system library path, else from the folders the
// NVIDIA driver packages install it to.
#include <dlfcn.h>

#include "telemetry/nvml.h"

namespace monitor {

std::vector<std::string> nvmlCandidates() {
  return {
      "libnvidia-ml.so.1",
      "/usr/lib/x86_64-linux-gnu/nvidia/current/libnvidia-ml.so.1",
      "/usr/lib/aarch64-linux-gnu/nvidia/current/libnvidia-ml.so.1",
      "/usr/lib64/nvidia/libnvidia-ml.so.1",
      "/usr/lib/nvidia/libnvidia-ml.so.1",
  };
}

void* loadLibrary(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates) {
    // A bare name goes through the loader's search; a path must be absolute so that the
    // working directory never decides what is loaded.
    bool bare = c.find('/') == std::string::npos;
    if (c.empty() || (!bare && c.front() != '/')) continue;
    if (void* lib = dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL)) return lib;
  }
  return nullptr;
}

void* librarySymbol(void* lib, const char* name) {
  return lib ? dlsym(lib, name) : nullptr;
}

void unloadLibrary(void* lib) {
  if (lib) dlclose(lib);
}

}  // namespace monitor
