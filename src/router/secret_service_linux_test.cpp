#include "router/secret_service_linux.h"
#include "support/child_process.h"
#include "support/scratch_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "router/protect.h"

namespace monitor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// No test of this program may reach the user's own session bus and keyring: every test seals
// without one, and the tests below bring a private bus of their own.
struct noSessionBus : ::testing::Environment {
  void SetUp() override {
    if (!std::getenv("KEYRING_DAEMON"))
      ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  }
};
const auto* const withoutSessionBus = ::testing::AddGlobalTestEnvironment(new noSessionBus);

// One login session: a private bus from dbus-run-session with gnome-keyring-daemon on it,
// unlocked with the password on its standard input or left locked, and in it one inKeyring test
// of this program run again, so that no state of GLib's outlives the bus it was made for.
constexpr const char* sessionScript = R"(
if [ "$1" = unlock ]; then
  printf %s "$KEYRING_PASSWORD" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
else
  gnome-keyring-daemon --foreground --components=secrets </dev/null >/dev/null 2>&1 &
fi
keyring=$!
i=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
  i=$((i + 1)); [ $i -lt 100 ] || { kill $keyring; exit 90; }; sleep 0.1
done
KEYRING_DAEMON=$keyring "$2" --gtest_filter="inKeyring.$3" 2>&1
status=$?
kill -CONT $keyring; kill $keyring; wait $keyring
exit $status
)";

bool onPath(const char* program) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::istringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
  return false;
}

std::string ownExecutable() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

routerLogin sample() {
  routerLogin l;
  l.IP = "192.168.88.1";
  l.Port = "8729";
  l.User = "admin";
  l.Password = "keyring-secret-3";
  l.Pin = std::string(64, 'c');
  l.Remember = true;
  return l;
}

// What the sessions of one test share: the user's home with its keyrings and settings folder,
// and the sealed text handed from one session to the next.
struct keyringUser {
  fs::path home, settings, sealedFile;
  static std::optional<keyringUser> fromEnvironment() {
    const char* home = std::getenv("HOME");
    if (!std::getenv("KEYRING_DAEMON") || !home) return std::nullopt;
    keyringUser u;
    u.home = home;
    u.settings = u.home / ".local/share/settings";
    u.sealedFile = u.home / "sealed.txt";
    return u;
  }
  std::string sealed() const {
    std::ifstream in(sealedFile);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void keep(const std::string& text) const { std::ofstream(sealedFile) << text; }
  bool keyFileThere() const { return fs::exists(fs::symlink_status(settings / "router.key")); }
};

// Locks the default collection through the service, as a keyring manager would; it asks nothing.
bool lockDefaultCollection() {
  testing::childProcess lock("/bin/sh",
                             {"-c",
                              "dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                              "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                              "array:objpath:/org/freedesktop/secrets/aliases/default"});
  auto reply = lock.readAll(10s);
  return lock.wait(10s) == 0 &&
         reply.find("object path \"/org/freedesktop/secrets/") != std::string::npos;
}

struct secretServiceTest : ::testing::Test {
  void SetUp() override {
    if (!onPath("gnome-keyring-daemon") || !onPath("dbus-run-session") || !onPath("dbus-send"))
      GTEST_SKIP() << "gnome-keyring-daemon, dbus-run-session or dbus-send is missing "
                      "(scripts/setup installs gnome-keyring and dbus-bin)";
    fs::create_directories(user.home / ".local/share");
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    std::ofstream(folder / "session.sh") << sessionScript;
  }

  // Runs inKeyring.<phase> in a new login session; its output when it fails.
  void session(bool unlock, const std::string& phase) {
    testing::childProcess child(
        "/bin/sh",
        {"-c", "exec dbus-run-session -- /bin/sh \"$0\" \"$1\" \"$2\" \"$3\"",
         (folder / "session.sh").string(), unlock ? "unlock" : "locked", ownExecutable(), phase},
        {"HOME=" + user.home.string(), "XDG_DATA_HOME=" + (user.home / ".local/share").string(),
         "XDG_CONFIG_HOME=" + (user.home / ".config").string(),
         "XDG_RUNTIME_DIR=" + runtime.string(), "KEYRING_PASSWORD=test-login-password"});
    auto output = child.readAll(60s);
    EXPECT_EQ(child.wait(10s), 0) << phase << ":\n" << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << phase << ":\n" << output;
  }

  testing::scratchFolder folder{"owkeyring"};
  fs::path runtime = folder / "run";
  keyringUser user{folder / "home", folder / "home/.local/share/settings",
                   folder / "home/sealed.txt"};
};

TEST_F(secretServiceTest, theKeyLivesInTheUnlockedKeyringAndOutlivesTheSession) {
  session(true, "sealsWithTheKeyringsKey");
  // Without the keyring the settings folder alone (a backup of it) opens nothing.
  EXPECT_EQ(unprotectRouter(user.settings, user.sealed()).error, errBadResponse);
  EXPECT_FALSE(user.keyFileThere()) << "an open never makes a key file";
  session(true, "opensWithTheKeyringsKey");
}

TEST_F(secretServiceTest, aLockedKeyringFailsWithoutPromptingOrFallingBackToAFile) {
  session(true, "locksAndRefuses");
  session(false, "neverUnlockedRefuses");
  EXPECT_FALSE(user.keyFileThere()) << "a locked keyring is no reason to keep the key in a file";
  session(true, "opensWithTheKeyringsKey");
}

// Access remembered before the session had a keyring: it still opens, and the keyring takes the
// key over at the next Remember, so the file beside the sealed text goes.
TEST_F(secretServiceTest, anEarlierKeyFilesAccessOpensAndMovesIntoTheKeyring) {
  auto earlier = protectRouter(user.settings, sample());  // no bus here: the key file
  ASSERT_FALSE(earlier.error);
  user.keep(earlier.text);
  ASSERT_TRUE(user.keyFileThere());
  session(true, "adoptsTheEarlierKeyFile");
  EXPECT_FALSE(user.keyFileThere());
  session(true, "opensWithTheKeyringsKey");
}

TEST_F(secretServiceTest, aStalledKeyringCannotHoldTheCaller) {
  session(true, "stalledServiceGivesUp");
}

TEST(secretServiceAbsent, aBusAddressLeadingNowhereMeansNoService) {
  // The environment of this program: the key file is the only place left.
  EXPECT_EQ(secretServiceKey(32, true, 3s).where, sessionKey::store::none);
}

// The phases, each run inside a session above (skipped when run on their own).
struct inKeyring : ::testing::Test {
  void SetUp() override {
    auto found = keyringUser::fromEnvironment();
    if (!found) GTEST_SKIP() << "runs only inside the private login session of its outer test";
    user = *found;
    // The bus of the session, not the stand-in of this program's environment.
    ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  }
  keyringUser user;
};

TEST_F(inKeyring, sealsWithTheKeyringsKey) {
  // A key file left from a session without the keyring goes with the first Remember.
  fs::create_directories(user.settings);
  std::ofstream(user.settings / "router.key") << std::string(32, 'k');
  fs::permissions(user.settings / "router.key", fs::perms(0600));

  auto made = protectRouter(user.settings, sample());
  ASSERT_FALSE(made.error);
  user.keep(made.text);
  EXPECT_FALSE(user.keyFileThere()) << "with a keyring, no key sits beside the sealed text";
  auto opened = unprotectRouter(user.settings, made.text);
  ASSERT_FALSE(opened.error);
  EXPECT_EQ(encodeLogin(opened.login), encodeLogin(sample()));

  // One key for the user: a second Remember reuses it, from any settings folder.
  auto again = protectRouter(user.home / "elsewhere", sample());
  ASSERT_FALSE(again.error);
  EXPECT_FALSE(unprotectRouter(user.settings, again.text).error);
  auto kept = secretServiceKey(32, false, 3s);
  EXPECT_EQ(kept.where, sessionKey::store::ready);
  EXPECT_EQ(kept.key.size(), 32u);
}

TEST_F(inKeyring, adoptsTheEarlierKeyFile) {
  EXPECT_EQ(secretServiceKey(32, false, 3s).where, sessionKey::store::empty);
  auto opened = unprotectRouter(user.settings, user.sealed());
  ASSERT_FALSE(opened.error) << "the key file still opens what it sealed";
  EXPECT_EQ(opened.login.Password, "keyring-secret-3");
  ASSERT_FALSE(protectRouter(user.settings, sample()).error);
  EXPECT_FALSE(user.keyFileThere());
  EXPECT_FALSE(unprotectRouter(user.settings, user.sealed()).error) << "under the kept key";
}

TEST_F(inKeyring, opensWithTheKeyringsKey) {
  auto opened = unprotectRouter(user.settings, user.sealed());
  ASSERT_FALSE(opened.error);
  EXPECT_EQ(opened.login.Password, "keyring-secret-3");
}

TEST_F(inKeyring, locksAndRefuses) {
  auto made = protectRouter(user.settings, sample());
  ASSERT_FALSE(made.error);
  user.keep(made.text);
  ASSERT_TRUE(lockDefaultCollection());
  EXPECT_EQ(protectRouter(user.settings, sample()).error, errBadResponse);
  EXPECT_EQ(unprotectRouter(user.settings, made.text).error, errBadResponse);
  EXPECT_EQ(secretServiceKey(32, true, 3s).where, sessionKey::store::unusable);
}

TEST_F(inKeyring, neverUnlockedRefuses) {
  // The login keyring exists but nobody unlocked it at login.
  EXPECT_EQ(protectRouter(user.settings, sample()).error, errBadResponse);
  EXPECT_EQ(unprotectRouter(user.settings, user.sealed()).error, errBadResponse);
}

TEST_F(inKeyring, stalledServiceGivesUp) {
  auto made = protectRouter(user.settings, sample());
  ASSERT_FALSE(made.error);
  // The service keeps its name on the bus but answers nothing.
  pid_t daemon = std::atoi(std::getenv("KEYRING_DAEMON"));
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(protectRouter(user.settings, sample()).error, errBadResponse);
  EXPECT_EQ(unprotectRouter(user.settings, made.text).error, errBadResponse);
  auto waited = std::chrono::steady_clock::now() - started;
  ::kill(daemon, SIGCONT);
  // D-Bus alone would wait 25 s for each call; these give up after their few seconds.
  EXPECT_LT(waited, 20s);
  EXPECT_FALSE(user.keyFileThere());
  EXPECT_FALSE(unprotectRouter(user.settings, made.text).error) << "and open again once it answers";
}

}  // namespace
}  // namespace monitor
