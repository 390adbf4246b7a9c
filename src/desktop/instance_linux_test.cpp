/*
 * Exercises the per-folder lock and its "show" socket with real files and sockets, both copies
 * living in one process. The onShow callback runs only while the default GLib context is iterated,
 * so tests that expect a wake-up first send the request and then turn the context until their
 * counter moves.
 */
#include "desktop/instance_linux.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <chrono>
#include <cstring>
#include <fstream>

#include "support/scratch_folder.h"

namespace monitor {
namespace {

namespace fs = std::filesystem;
using testing::scratchFolder;

// Runs the default main context until done() or about 2 s have passed.
template <class F>
void spinUntil(F done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // The iteration does not block, so the 2 ms sleep keeps the wait from spinning at full speed.
  while (!done() && std::chrono::steady_clock::now() < until)
    g_main_context_iteration(nullptr, FALSE), usleep(2000);
}

TEST(InstanceLock, OnlyOneHolderPerFolderUntilItGoes) {
  scratchFolder a, b;
  auto first = std::make_unique<instanceLock>(a.path());
  EXPECT_TRUE(first->owner());
  {
    instanceLock second(a.path());
    EXPECT_FALSE(second.owner());
    EXPECT_FALSE(second.listen([] {}));
  }
  instanceLock elsewhere(b.path());
  EXPECT_TRUE(elsewhere.owner()) << "another settings folder is another instance";
  // Destroying the holder is what frees the folder; `again` could not become owner otherwise.
  first.reset();
  instanceLock again(a.path());
  EXPECT_TRUE(again.owner());
}

TEST(InstanceLock, ALaterCopyWakesTheFirst) {
  scratchFolder f;
  // A socket file left by a copy that died must not stop the next one from listening.
  std::ofstream(f.path() / "instance.sock") << "stale";
  instanceLock first(f.path());
  int shows = 0;
  ASSERT_TRUE(first.listen([&] { ++shows; }));
  EXPECT_TRUE(askToShow(f.path(), std::chrono::milliseconds(500)));
  spinUntil([&] { return shows == 1; });
  EXPECT_EQ(shows, 1);
  // A second request shows that the listener survives the first one.
  EXPECT_TRUE(askToShow(f.path(), std::chrono::milliseconds(500)));
  spinUntil([&] { return shows == 2; });
  EXPECT_EQ(shows, 2);
}

TEST(InstanceLock, OtherWordsWakeNobody) {
  scratchFolder f;
  instanceLock first(f.path());
  int shows = 0;
  ASSERT_TRUE(first.listen([&] { ++shows; }));
  // Each word misses the request in one way: another verb, no newline before the close, too long,
  // wrong case.
  for (std::string word : {"hide\n", "show", "showshowshowshowshow\n", "SHOW\n"}) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    auto path = instanceSocketPath(f.path(), "");
    // The address was zeroed, so the path copied without its terminator still ends in a zero byte.
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(write(fd, word.data(), word.size()), static_cast<ssize_t>(word.size()));
    close(fd);
  }
  // A real request after them proves the bad ones were read and dropped, not left pending.
  ASSERT_TRUE(askToShow(f.path(), std::chrono::milliseconds(500)));
  spinUntil([&] { return shows > 0; });
  // Extra turns give a late, unwanted wake-up the chance to push the count past 1.
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(shows, 1);
}

TEST(InstanceLock, NobodyListeningMeansNoAnswer) {
  scratchFolder f;
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(askToShow(f.path(), std::chrono::milliseconds(100)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(InstanceLock, LongFoldersUseTheRuntimeFolder) {
  fs::path shortFolder = "/tmp/m";
  EXPECT_EQ(instanceSocketPath(shortFolder, "/run/user/1"), shortFolder / "instance.sock");
  // This path has 125 bytes and the next 124, both over the 108 that sun_path holds on Linux, so
  // both move to the runtime folder and must get different names there.
  fs::path longFolder = "/tmp/" + std::string(120, 'x');
  fs::path other = "/tmp/" + std::string(119, 'x');
  auto p = instanceSocketPath(longFolder, "/run/user/1");
  EXPECT_EQ(p.parent_path(), "/run/user/1");
  EXPECT_NE(p, instanceSocketPath(other, "/run/user/1"));
}

}  // namespace
}  // namespace monitor
