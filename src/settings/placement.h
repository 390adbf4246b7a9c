#pragma once
// The window.json record: everything the program remembers between runs. Decoding follows the
// rules of the file's original writer: keys match without regard to case, unknown keys are
// ignored, null leaves a value at its default, and a value of the wrong type (or an integer out
// of range or with a fraction) makes the whole file unusable.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/json_read.h"
#include "core/sample.h"

namespace monitor {

// The page's view options. Stored as the page sent them; `valid` decides whether they are used.
struct viewOptions {
  static constexpr std::size_t sceneCount = 6;
  static constexpr std::size_t panelCount = 11;

  bool Configured = false;
  std::int64_t Scene = 0;  // -1 = automatic rotation
  std::string Mode;
  std::array<std::uint16_t, sceneCount> Masks{};
  std::array<std::uint8_t, sceneCount> Palettes{};
  // [0, 0] = default place, otherwise 1 + position in ten-thousandths of the viewport.
  std::array<std::array<std::uint16_t, 2>, panelCount> PanelPositions{};
  bool Paused = false;
  bool Points = false;
  bool Record = false;
  bool DNS = false;
  bool ShowIdle = false;
  std::int64_t Days = 0;

  bool valid() const;
  bool operator==(const viewOptions&) const = default;
};

struct placement {
  bool FlowPC = false;  // omitted when false
  viewOptions View;
  std::string InterfaceLabels;  // omitted when empty
  std::string RouterAccess;     // omitted when empty
  bool FlowSphere = false;
  std::uint16_t HiddenLayers = 0;
  std::string FlowHost;
  std::string RecentSource;
  aiConfig AI;
  std::string Drives;
  std::uint8_t ClusterColor = 0;
  std::string Device;
  std::int32_t X = 0;
  std::int32_t Y = 0;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  bool Maximized = false;
  bool Full = false;
  bool Instruments = false;
  bool Classic = false;

  bool operator==(const placement&) const = default;
};

// Reads a value into out; false on a wrong type (out may then be partly filled).
bool decode(const json::document& v, viewOptions& out);
bool decode(const json::document& v, aiConfig& out);
bool decode(const json::document& v, placement& out);

// Bounds of a usable window.json: far above anything the program writes, low enough that a
// hostile file cannot cost much memory or time at start.
inline constexpr std::size_t maxSettingsFile = 1u << 20;
inline constexpr std::size_t maxSettingsDepth = 32;

// The record in a whole window.json text; nullopt when the text is not usable (also when it is
// larger or nests deeper than the bounds above).
std::optional<placement> decodePlacement(std::string_view text);

void encode(json::writer& w, const viewOptions& v);
void encode(json::writer& w, const placement& p);
// The file's text: two-space indentation, no line feed after the closing brace.
std::string encodePlacement(const placement& p);

}  // namespace monitor
