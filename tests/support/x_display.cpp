/*
 * Launches an X server as a child process and runs client programs against it. Both factories pass
 * "-displayfd 1", so the server writes the number it chose to its standard output, and displayName
 * waits for that line before the factory returns. Without a number name_ stays empty, so check
 * ok() before run() or start(), which build DISPLAY from it.
 */
#include "support/x_display.h"

#include <cstdio>
#include <fstream>

namespace monitor::testing {

namespace {

// The server writes its display number on the descriptor once it accepts clients.
std::string displayName(childProcess& server) {
  auto number = server.readLine(std::chrono::seconds(20));
  // "7" becomes ":7"; a missing or empty line becomes the empty name that ok() tests.
  return number && !number->empty() ? ":" + *number : std::string();
}

}  // namespace

std::unique_ptr<xDisplay> xDisplay::xvfb(const std::string& screen, bool inPrivateNetwork) {
  std::vector<std::string> args{"-displayfd", "1",   "-screen",  "0",          screen,
                                "-nolisten",  "tcp", "-noreset", "+extension", "RANDR"};
  // Each -nolisten names one transport, so this adds to the tcp one above.
  if (inPrivateNetwork) args.insert(args.end(), {"-nolisten", "unix"});
  auto d = std::unique_ptr<xDisplay>(new xDisplay);
  d->server_ = std::make_unique<childProcess>("/usr/bin/Xvfb", args);
  d->name_ = displayName(*d->server_);
  return d;
}

std::unique_ptr<xDisplay> xDisplay::dummyXorg(const std::filesystem::path& folder, int width,
                                              int height) {
  auto config = folder / "xorg.conf";
  // The temporary stream is closed at the end of this statement, so the config is complete on disk
  // before Xorg starts and reads it. Virtual sets the desktop's size: 2560 by 1024 has room for
  // two monitors of 1280 side by side.
  std::ofstream(config) << "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n"
                           "  VideoRam 256000\nEndSection\n"
                           "Section \"Monitor\"\n  Identifier \"m\"\n  HorizSync 5.0-1000.0\n"
                           "  VertRefresh 5.0-200.0\nEndSection\n"
                           "Section \"Screen\"\n  Identifier \"s\"\n  Device \"dummy\"\n"
                           "  Monitor \"m\"\n  DefaultDepth 24\n  SubSection \"Display\"\n"
                           "    Depth 24\n    Virtual "
                        << width << " " << height
                        << "\n  EndSubSection\nEndSection\n"
                           "Section \"ServerFlags\"\n  Option \"AutoAddDevices\" \"false\"\n"
                           "  Option \"DontVTSwitch\" \"true\"\nEndSection\n";
  auto d = std::unique_ptr<xDisplay>(new xDisplay);
  d->server_ = std::make_unique<childProcess>(
      "/usr/bin/Xorg",
      std::vector<std::string>{"-displayfd", "1", "-config", config.string(), "-logfile",
                               (folder / "xorg.log").string(), "-noreset", "-nolisten", "tcp",
                               "-novtswitch", "-sharevts"});
  d->name_ = displayName(*d->server_);
  return d;
}

xDisplay::~xDisplay() = default;

std::string xDisplay::run(const std::string& command) const {
  // The command goes into the shell line unquoted, so its own quotes and pipes work. In a pipeline
  // the assignment applies to the first command and the redirection to the last.
  std::string line = "DISPLAY=" + name_ + " " + command + " 2>/dev/null";
  FILE* p = popen(line.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // The exit status is dropped, so callers judge a command by its output alone.
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::unique_ptr<childProcess> xDisplay::start(const std::string& program,
                                              const std::vector<std::string>& args) const {
  return std::make_unique<childProcess>(program, args, std::vector<std::string>{env()});
}

}  // namespace monitor::testing
