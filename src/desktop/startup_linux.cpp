/*
 * Keeps the start-at-login entry as a file in the XDG autostart folder and finds the running
 * executable. autostartFolder chooses the folder from environment values, and autostartStore works
 * on one file inside the folder it is given. Reading returns the value autostartValue takes from
 * the file's text; writing replaces the file with what autostartText makes of the value.
 */
#include "desktop/startup_linux.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "desktop/autostart.h"
#include "settings/file_replace.h"

namespace monitor {

namespace {

// A desktop entry is a few lines; anything far larger is not ours to read.
constexpr std::uintmax_t maxEntryFile = 64 * 1024;

std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

std::error_code noFolder() {
  return std::make_error_code(std::errc::no_such_file_or_directory);
}

}  // namespace

std::optional<std::filesystem::path> autostartFolder(std::string_view xdgConfigHome,
                                                     std::string_view home) {
  // A relative XDG_CONFIG_HOME is ignored, so "relative" with HOME "/home/u" gives
  // /home/u/.config/autostart.
  if (!xdgConfigHome.empty() && std::filesystem::path(xdgConfigHome).is_absolute())
    return std::filesystem::path(xdgConfigHome) / "autostart";
  if (!home.empty()) return std::filesystem::path(home) / ".config" / "autostart";
  return std::nullopt;
}

std::optional<std::filesystem::path> autostartFolder() {
  return autostartFolder(env("XDG_CONFIG_HOME"), env("HOME"));
}

autostartStore::autostartStore(std::optional<std::filesystem::path> folder)
    : folder_(std::move(folder)) {}

startupValue autostartStore::read() {
  if (!folder_) return {"", noFolder()};
  auto file = *folder_ / autostartFileName;
  std::error_code e;
  auto status = std::filesystem::status(file, e);
  // A missing file can set e as well, so this test must come before the one on e; otherwise "no
  // entry" would turn into an error.
  if (status.type() == std::filesystem::file_type::not_found) return {};
  if (e) return {"", e};
  auto size = std::filesystem::file_size(file, e);
  if (e) return {"", e};
  if (size > maxEntryFile) return {"", std::make_error_code(std::errc::file_too_large)};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {"", std::make_error_code(std::errc::permission_denied)};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {"", std::make_error_code(std::errc::io_error)};
  return {autostartValue(text), {}};
}

std::error_code autostartStore::write(std::string_view value) {
  if (!folder_) return noFolder();
  std::error_code e;
  std::filesystem::create_directories(*folder_, e);
  if (e) return e;
  auto file = *folder_ / autostartFileName;
  auto temp = file;
  temp += ".tmp";
  return replaceFile(file, temp, autostartText(value), 0644);
}

std::error_code autostartStore::remove() {
  if (!folder_) return noFolder();
  std::error_code e;
  // Deleting a missing file returns false without setting e; that case is turned into an error
  // here.
  if (!std::filesystem::remove(*folder_ / autostartFileName, e) && !e)
    return std::make_error_code(std::errc::no_such_file_or_directory);
  return e;
}

std::filesystem::path executablePath() {
  std::error_code e;
  // On failure the empty path makes startupCommand return "", which setStartup rejects as an
  // invalid command.
  auto p = std::filesystem::read_symlink("/proc/self/exe", e);
  return e ? std::filesystem::path() : p;
}

}  // namespace monitor
