#pragma once
// The parts of a model server's JSON replies that the probe reads. Keys match without regard to
// case, other keys are ignored, null leaves a field unset, and a wrong type makes the whole reply
// unusable.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace monitor {

// GET "/health" of Brenik and Solvar.
struct healthReply {
  std::string Service;
  std::string Model;
  std::string Status;
  bool Loaded = false;
  bool Loading = false;
  bool api_key = false;
};

// GET "/metrics" of Brenik and Solvar.
struct metricsReply {
  struct live {
    std::string State;
    std::optional<double> tok_s;
  };
  live Live;
};

// GET "/api/version" of Ollama.
struct versionReply {
  std::string Version;
};

// GET "/api/ps" of Ollama.
struct psReply {
  struct model {
    std::string Name;
    std::string Model;
    std::optional<std::uint64_t> size_vram;
  };
  std::optional<std::vector<model>> Models;  // nullopt when absent or null
};

bool decodeReply(std::string_view text, healthReply& out);
bool decodeReply(std::string_view text, metricsReply& out);
bool decodeReply(std::string_view text, versionReply& out);
bool decodeReply(std::string_view text, psReply& out);

}  // namespace monitor
