// The program in its windowed mode, where the router routes are open: after logins that the gate
// refuses and logins that reach the route, no copy of the password is left in its memory.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/http_client.h"
#include "support/process_memory.h"
#include "support/read_file.h"
#include "support/scratch_folder.h"
#include "support/x_display.h"

namespace monitor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How often each text occurs there.
std::vector<std::size_t> countInMemory(pid_t pid, const std::vector<std::string>& texts) {
  std::vector<std::size_t> counts(texts.size(), 0);
  eachWritableMapping(pid, [&](const std::string& part) {
    for (std::size_t i = 0; i < texts.size(); ++i)
      for (auto at = part.find(texts[i]); at != std::string::npos; at = part.find(texts[i], at + 1))
        ++counts[i];
    return false;
  });
  return counts;
}

std::string chunked(const std::string& body) {
  std::ostringstream out;
  // Small chunks, so that a body that grows as it arrives grows many times.
  for (std::size_t at = 0; at < body.size(); at += 7) {
    auto piece = body.substr(at, 7);
    out << std::hex << piece.size() << "\r\n" << piece << "\r\n";
  }
  out << "0\r\n\r\n";
  return out.str();
}

TEST(RouterPassword, NoCopyIsLeftAfterRefusedAndAcceptedLogins) {
  auto x = xDisplay::xvfb();
  ASSERT_TRUE(x->ok());
  scratchFolder folder("router-password");
  childProcess m(
      MONITOR_EXE, {},
      {"LOCALAPPDATA=" + (folder.path() / "appdata").string(), "TMPDIR=" + folder.path().string(),
       "XDG_CONFIG_HOME=" + (folder.path() / "config").string(), x->env()});
  unsigned short port = 0;
  ASSERT_TRUE(xDisplay::waitFor([&] { return (port = listeningPort(m.pid())) != 0; }, 30s));
  const std::string host = "127.0.0.1:" + std::to_string(port);
  std::string prefix;
  ASSERT_TRUE(
      xDisplay::waitFor([&] { return !(prefix = prefixInMemory(m.pid(), host)).empty(); }, 30s));

  const std::string password = "Zq8-wiped-everywhere-41";
  // The password early and more after it: a body that grows as it arrives moves it many times.
  const std::string body =
      R"({"Password":")" + password +
      R"(","IP":"8.8.8.8","Port":"8729","User":"admin","Protocol":"api-ssl","Note":")" +
      std::string(600, 'n') + R"("})";
  struct {
    std::string name, host, origin, type;
    bool chunks;
    int status;
  } logins[] = {
      {"foreign Host", "localhost:" + std::to_string(port), "http://" + host, "application/json",
       true, 404},
      {"foreign Origin", host, "http://evil.example", "application/json", true, 403},
      {"wrong Content-Type", host, "http://" + host, "text/plain", true, 403},
      {"accepted, chunked", host, "http://" + host, "application/json", true, 200},
      {"accepted, sized", host, "http://" + host, "application/json", false, 200},
  };
  for (const auto& l : logins) {
    testConnection conn(port);
    std::string request = "POST " + prefix + "router HTTP/1.1\r\nHost: " + l.host +
                          "\r\nOrigin: " + l.origin + "\r\nContent-Type: " + l.type + "\r\n";
    if (l.chunks)
      request += "Transfer-Encoding: chunked\r\n\r\n" + chunked(body);
    else
      request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    conn.sendRaw(request);
    auto reply = conn.readReply(15s);
    ASSERT_TRUE(reply) << l.name;
    EXPECT_EQ(reply->status, l.status) << l.name << ": " << reply->body;
    // Looked for after every login: a later allocation may overwrite a copy left behind. Even
    // a part of the password would give it away.
    const std::vector<std::string> parts{password, password.substr(0, 12), password.substr(11)};
    auto found = countInMemory(m.pid(), {prefix, parts[0], parts[1], parts[2]});
    EXPECT_GT(found[0], 0u) << "the scan reads the program's memory";
    for (std::size_t i = 0; i < parts.size(); ++i)
      EXPECT_EQ(found[i + 1], 0u) << l.name << ": copies of " << parts[i] << " left behind";
  }

  m.signal(SIGTERM);
  EXPECT_EQ(m.wait(15s), std::optional<int>(0));
}

}  // namespace
}  // namespace monitor::testing
