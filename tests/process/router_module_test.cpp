// The router side is a module the program loads the first time it needs a router. The windowed
// program, where the router routes are open, maps none of the router's libraries until the
// wizard posts, and then checks and logs in to a fake RouterOS through the module; a copy of the
// program without the module answers as for a router that does not answer, and says why once.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flows/gateways.h"
#include "router/routeros_fake_test.h"
#include "support/child_process.h"
#include "support/http_client.h"
#include "support/process_memory.h"
#include "support/scratch_folder.h"
#include "support/x_display.h"

namespace monitor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What only the router module maps in a windowed program (the web view maps libsecret itself).
const char* const routerLibraries[] = {"monitor-router.so", "libssl.so", "libcrypto.so",
                                       "libssh.so"};

// The program in its windowed mode on display x, its standard error joined to its output, with
// the port and prefix it serves under (found in its memory: it prints neither).
struct windowed {
  std::unique_ptr<childProcess> process;
  std::string host;
  std::string prefix;
  unsigned short port = 0;
};

windowed startWindowed(const std::string& program, const fs::path& folder, const xDisplay& x) {
  windowed w;
  w.process = std::make_unique<childProcess>(
      "/bin/sh", std::vector<std::string>{"-c", "exec '" + program + "' 2>&1"},
      std::vector<std::string>{"LOCALAPPDATA=" + (folder / "appdata").string(),
                               "TMPDIR=" + folder.string(),
                               "XDG_CONFIG_HOME=" + (folder / "config").string(),
                               // No session keyring: nothing is stored here anyway.
                               "DBUS_SESSION_BUS_ADDRESS=", x.env()});
  pid_t pid = w.process->pid();
  if (!xDisplay::waitFor([&] { return (w.port = listeningPort(pid)) != 0; }, 30s)) return w;
  w.host = "127.0.0.1:" + std::to_string(w.port);
  xDisplay::waitFor([&] { return !(w.prefix = prefixInMemory(pid, w.host)).empty(); }, 30s);
  // The window is up, so everything the program does at start has been done.
  xDisplay::waitFor([&] { return mapsOf(pid).find("monitor-window.so") != std::string::npos; },
                    30s);
  return w;
}

std::optional<httpReply> post(const windowed& w, const std::string& route, const std::string& body,
                              const std::string& origin = "") {
  testConnection conn(w.port);
  conn.sendRaw("POST " + w.prefix + route + " HTTP/1.1\r\nHost: " + w.host +
               "\r\nOrigin: " + (origin.empty() ? "http://" + w.host : origin) +
               "\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body);
  return conn.readReply(15s);
}

void expectMapped(pid_t pid, bool mapped, const std::string& when) {
  std::string maps = mapsOf(pid);
  ASSERT_NE(maps.find("libc.so"), std::string::npos) << "the map was read";
  for (const char* library : routerLibraries)
    EXPECT_EQ(maps.find(library) != std::string::npos, mapped) << library << " " << when;
}

TEST(RouterModule, LoadedForTheFirstRouterRouteAndLogsInThroughIt) {
  auto why = fake::inPrivateNetwork([] {
    fake::routerThread router;
    auto x = xDisplay::xvfb("1280x1024x24", true);
    ASSERT_TRUE(x->ok());
    scratchFolder folder("router-module");
    auto m = startWindowed(MONITOR_EXE, folder.path(), *x);
    ASSERT_FALSE(m.prefix.empty());
    expectMapped(m.process->pid(), false, "at start");

    const std::string port = std::to_string(router.server->port());
    auto check = post(m, "router-check",
                      R"({"IP":"192.168.88.1","Port":")" + port + R"(","Protocol":"api"})");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->status, 200);
    EXPECT_EQ(check->body,
              R"({"State":"ready","Error":"","LocalIP":")" + routeSource("192.168.88.1") + "\"}\n");
    expectMapped(m.process->pid(), true, "after the check");

    auto login = post(m, "router",
                      R"({"IP":"192.168.88.1","Port":")" + port +
                          R"(","User":"admin","Password":"module-login-5","Protocol":"api",)"
                          R"("AllowUnencrypted":true})");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200);
    EXPECT_TRUE(login->body.starts_with(R"({"Ticket":")")) << login->body;
    EXPECT_TRUE(login->body.ends_with(R"(","Error":""})"
                                      "\n"))
        << login->body;
    EXPECT_EQ(login->body.size(), std::string(R"({"Ticket":"","Error":""})").size() + 32 + 1)
        << "a ticket of 32 hexadecimal digits: " << login->body;
    EXPECT_EQ(router.read([&] { return router.device.commands.size(); }) > 1, true)
        << "logged in and read the router's tables";

    m.process->signal(SIGTERM);
    EXPECT_EQ(m.process->wait(15s), std::optional<int>(0));
  });
  if (!why.empty()) GTEST_SKIP() << why;
}

TEST(RouterModule, ACopyWithoutItAnswersAsARouterThatDoesNotAnswer) {
  auto x = xDisplay::xvfb();
  ASSERT_TRUE(x->ok());
  scratchFolder folder("router-nomodule");
  const fs::path bin = folder.path() / "bin";
  fs::create_directories(bin);
  fs::copy_file(MONITOR_EXE, bin / "monitor");
  fs::copy_file(fs::path(MONITOR_EXE).parent_path() / "monitor-window.so",
                bin / "monitor-window.so");
  auto m = startWindowed((bin / "monitor").string(), folder.path(), *x);
  ASSERT_FALSE(m.prefix.empty());

  const std::string local = routeSource("192.168.88.1");
  struct {
    std::string route, body, origin;
    int status;
    std::string answer;
  } cases[] = {
      {"router-check", R"({"IP":"192.168.88.1","Port":"8728","Protocol":"api"})", "", 200,
       R"({"State":"offline","Error":"Роутер не ответил на выбранном порту. Проверь адрес и )"
       R"(разреши доступ с этого ПК в WinBox.","LocalIP":")" +
           local + "\"}\n"},
      {"router-check", R"({"IP":"192.168.1.1","Port":"22","protocol":"openwrt"})", "", 200,
       R"({"Pin":"","Error":"OpenWrt не отвечает. Проверь адрес и порт SSH."})"
       "\n"},
      {"router", R"({"IP":"192.168.88.1","Port":"8729","User":"admin","Password":"gone-module-3"})",
       "", 200,
       R"({"Ticket":"","Error":"Нет связи с роутером. Проверь IP, порт и доступ с этого ПК."})"
       "\n"},
      {"router", R"({"IP":"192.168.88.1"})", "http://evil.example", 403, "Forbidden\n"},
      {"router-check", R"({"IP":)", "", 400, "Invalid input\n"},
  };
  for (const auto& c : cases) {
    auto reply = post(m, c.route, c.body, c.origin);
    ASSERT_TRUE(reply) << c.route << " " << c.body;
    EXPECT_EQ(reply->status, c.status) << c.body;
    EXPECT_EQ(reply->body, c.answer) << c.body;
  }
  expectMapped(m.process->pid(), false, "without the module");

  m.process->signal(SIGTERM);
  std::string out = m.process->readAll(15s);
  EXPECT_EQ(m.process->wait(15s), std::optional<int>(0));
  const std::string reason = "monitor-router.so not found in " + bin.string();
  auto first = out.find(reason);
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find(reason, first + 1), std::string::npos) << "said once: " << out;
}

}  // namespace
}  // namespace monitor::testing
