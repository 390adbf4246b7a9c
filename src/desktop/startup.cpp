/*
 * Switches the start-at-login entry on or off through a startupStore and supplies the error
 * category for the failures. setStartup checks the command, reads the entry, changes it only when
 * it is absent or already holds the command, and reads it back. The entry lives in the store, so
 * nothing is remembered here between calls.
 */
#include "desktop/startup.h"

#include "core/text.h"

namespace monitor {

namespace {

class startupCategoryImpl : public std::error_category {
 public:
  const char* name() const noexcept override { return "startup"; }
  std::string message(int e) const override {
    switch (static_cast<startupErrc>(e)) {
      case startupErrc::invalidCommand:
        return "invalid command";
      case startupErrc::differentLocation:
        return "different startup location";
      case startupErrc::verification:
        return "startup verification";
    }
    return "startup error";
  }
};

// UTF-16 units of a UTF-8 text; nullopt when it is not valid UTF-8.
std::optional<std::size_t> utf16Units(std::string_view s) {
  auto points = codePoints(s);
  if (!points) return std::nullopt;
  std::size_t n = 0;
  // Code points above U+FFFF take a surrogate pair: "😀" counts 2, "ж" counts 1.
  for (char32_t c : *points) n += c > 0xFFFF ? 2 : 1;
  return n;
}

}  // namespace

const std::error_category& startupCategory() {
  // Error categories compare by address, so there must be one shared instance.
  static const startupCategoryImpl category;
  return category;
}

std::error_code make_error_code(startupErrc e) {
  return {static_cast<int>(e), startupCategory()};
}

std::string startupCommand(const std::filesystem::path& exe) {
  if (exe.empty()) return "";
  return "\"" + exe.string() + "\"";
}

startupValue startupEntry(startupStore& store) {
  return store.read();
}

bool startupIsOurs(const startupValue& entry, std::string_view command) {
  return !entry.error && !command.empty() && entry.value == command;
}

std::error_code setStartup(startupStore& store, std::string_view command, bool on) {
  auto units = utf16Units(command);
  if (command.empty() || !units || *units + 1 > maxStartupCommand)
    return startupErrc::invalidCommand;
  auto entry = store.read();
  if (entry.error) return entry.error;
  // An empty value passes even when switching off; remove() then decides the result.
  if (!entry.value.empty() && entry.value != command) return startupErrc::differentLocation;
  if (auto e = on ? store.write(command) : store.remove()) return e;
  // The store may report success although nothing changed.
  auto check = store.read();
  if (check.error || check.value != (on ? command : std::string_view()))
    return startupErrc::verification;
  return {};
}

}  // namespace monitor
