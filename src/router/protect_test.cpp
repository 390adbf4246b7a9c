/*
 * Exercises sealing, opening and the acceptance rules through the public functions, with real
 * files in a scratch folder, and checks the results from outside: error codes, file modes and the
 * bytes on disk. The tests that look at router.key need a session without a Secret Service, since
 * a service that is ready keeps the key itself and the file is removed. The JSON test at the end
 * needs no folder.
 */
#include "router/protect.h"
#include "support/folder_bytes.h"
#include "support/scratch_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "core/codec.h"

namespace monitor {
namespace {

namespace fs = std::filesystem;

// A settings folder of its own for every test, the key's folder.
struct protectTest : ::testing::Test {
  testing::scratchFolder folder{"owprotect"};
  // Initialised from folder, so folder has to stay declared before it.
  const fs::path& base = folder.path();

  // An openwrt login with WiFi, the kind acceptConfirmable takes. Both passwords contain "secret",
  // so one search for that word covers the two.
  static routerLogin sample() {
    routerLogin l;
    l.WiFi = wifiLogin{"192.168.1.2", "8728", "ap-admin", "ap-secret-7"};
    l.IP = "192.168.1.1";
    l.Port = "22";
    l.User = "root";
    l.Password = "gateway-secret-5";
    l.Pin = "SHA256:" + std::string(43, 'k');
    l.Remember = true;
    l.Protocol = "openwrt";
    return l;
  }

  std::string everything() const { return testing::folderBytes(base); }
};

TEST_F(protectTest, roundTripKeepsTheLoginAndStoresNoSecretInClear) {
  auto sealed = protectRouter(base, sample());
  ASSERT_FALSE(sealed.error);
  EXPECT_TRUE(unbase64(sealed.text)) << "standard base64";
  EXPECT_EQ(sealed.text.size() % 4, 0u) << "with its = fill";
  EXPECT_EQ(sealed.text.find("secret"), std::string::npos);

  auto opened = unprotectRouter(base, sealed.text);
  ASSERT_FALSE(opened.error);
  // Comparing the JSON checks all the fields in one go, the nested WiFi among them.
  EXPECT_EQ(encodeLogin(opened.login), encodeLogin(sample()));

  auto key = base / "router.key";
  // The word struct is needed because a function named stat exists as well.
  struct stat st {};
  ASSERT_EQ(stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto files = everything();
  EXPECT_EQ(files.find("secret"), std::string::npos);

  // Two sealings of the same login differ (fresh nonce) and both open.
  auto again = protectRouter(base, sample());
  EXPECT_NE(again.text, sealed.text);
  EXPECT_FALSE(unprotectRouter(base, again.text).error);
}

TEST_F(protectTest, refusesWhatIsNotAnIntactSealedText) {
  auto sealed = protectRouter(base, sample()).text;
  auto bytes = *unbase64(sealed);
  // Flips one bit in the middle. The first 12 bytes are the nonce and the last 16 the tag, so the
  // change lands in the encrypted JSON and the tag no longer matches.
  bytes[bytes.size() / 2] ^= 1;
  std::string flipped = base64(bytes);
  // The texts fail at different steps: 10 bytes are fewer than the 28 that nonce and tag take, and
  // 32,772 characters are still a multiple of 4, so the size limit is what stops them.
  std::string cases[] = {
      "", "not base64!", flipped, base64(std::string(10, 'x')), std::string(maxStoredText + 4, 'A'),
  };
  for (auto& c : cases)
    EXPECT_EQ(unprotectRouter(base, c).error, errBadResponse) << c.substr(0, 20);

  // The key stays in its folder: another folder, or none, opens nothing.
  EXPECT_EQ(unprotectRouter(base / "elsewhere", sealed).error, errBadResponse);
  EXPECT_EQ(unprotectRouter(std::nullopt, sealed).error, errBadResponse);
  EXPECT_EQ(protectRouter(std::nullopt, sample()).error, errBadResponse);

  // Another user's key (or a readable one) opens nothing.
  auto key = base / "router.key";
  // readKey refuses a key file with any group or other permission bit set. Opening never replaces
  // the key, so restoring the mode below makes the same text open again.
  fs::permissions(key, fs::perms(0644));
  EXPECT_EQ(unprotectRouter(base, sealed).error, errBadResponse);
  fs::permissions(key, fs::perms(0600));
  EXPECT_FALSE(unprotectRouter(base, sealed).error);
  fs::remove(key);
  EXPECT_EQ(unprotectRouter(base, sealed).error, errBadResponse)
      << "a lost key is not remade on open";
}

TEST_F(protectTest, withoutAKeyringTheKeyFileIsPrivateToTheUser) {
  auto settings = base / "settings";
  // The settings folder does not exist yet; sealing has to create it on the way to making the key.
  ASSERT_FALSE(protectRouter(settings, sample()).error);
  struct stat st {};
  ASSERT_EQ(stat(settings.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the settings folder is made for this user alone";
  // lstat does not follow links, so this looks at the entry itself and would notice a link in its
  // place.
  ASSERT_EQ(lstat((settings / "router.key").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  // The key is first written to a temporary file beside router.key, which has to be gone once the
  // key is in place.
  for (auto& entry : fs::directory_iterator(settings))
    EXPECT_EQ(entry.path().filename(), "router.key") << "no temporary key is left behind";
}

// Each round seals with a usable key, spoils the key file in one way, checks that opening fails,
// and seals again. That second sealing puts a good key back, which the next round starts from.
TEST_F(protectTest, aKeyFileThatCannotBeTrustedIsReplacedOnTheNextRemember) {
  auto key = base / "router.key";
  auto decoy = base / "decoy";
  struct badKey {
    const char* name;
    std::function<void()> spoil;
  };
  // Each case breaks a single condition of readKey. The short and long files, 31 and 33 bytes,
  // keep mode 0600, so only their size is wrong.
  std::vector<badKey> cases = {
      {"too short", [&] { std::ofstream(key, std::ios::trunc) << std::string(31, 'x'); }},
      {"too long", [&] { std::ofstream(key, std::ios::app) << "x"; }},
      {"readable by others", [&] { fs::permissions(key, fs::perms(0640)); }},
      {"a link to a key-sized file",
       [&] {
         // The decoy has the right bytes, size, mode and owner, so being reached through a link is
         // the only thing wrong with it.
         fs::copy_file(key, decoy, fs::copy_options::overwrite_existing);
         fs::permissions(decoy, fs::perms(0600));
         fs::remove(key);
         fs::create_symlink(decoy, key);
       }},
  };
  // Only root may give a file to another user, so this case is left out for others.
  if (::geteuid() == 0)
    cases.push_back({"another user's", [&] { ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0); }});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = protectRouter(base, sample());
    ASSERT_FALSE(before.error);
    c.spoil();
    auto readDecoy = [&] {
      std::ifstream in(decoy);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Read after spoiling and before the next sealing, to show afterwards that replacing the link
    // left its target alone. Only the link case creates a decoy.
    std::string decoyBytes = fs::exists(decoy) ? readDecoy() : "";
    EXPECT_EQ(unprotectRouter(base, before.text).error, errBadResponse)
        << "an untrusted key opens nothing";
    auto after = protectRouter(base, sample());
    ASSERT_FALSE(after.error) << "the next Remember replaces the key";
    EXPECT_FALSE(unprotectRouter(base, after.text).error);
    EXPECT_EQ(unprotectRouter(base, before.text).error, errBadResponse)
        << "what the old key sealed is dropped";
    struct stat st {};
    ASSERT_EQ(lstat(key.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    if (!decoyBytes.empty()) {
      EXPECT_EQ(readDecoy(), decoyBytes) << "the link's target is never written through";
      fs::remove(decoy);
    }
  }
}

// The two rules split the four kinds between them: acceptStored takes apiSSL and openwrt,
// acceptConfirmable takes plain and withAP. The variants change one field each, to show that this
// field alone decides.
TEST_F(protectTest, acceptanceRulesOfTheFourStoredKinds) {
  routerLogin apiSSL;
  apiSSL.Pin = std::string(64, 'a');
  apiSSL.Remember = true;
  routerLogin plain;
  plain.Protocol = "api";
  plain.SaveLocal = true;
  routerLogin openwrt = sample();
  openwrt.WiFi.reset();
  routerLogin withAP = sample();

  EXPECT_TRUE(acceptStored(apiSSL));
  EXPECT_TRUE(acceptStored(openwrt));
  EXPECT_FALSE(acceptStored(withAP));
  EXPECT_FALSE(acceptStored(plain));
  auto shortPin = apiSSL;
  // Leaves 63 characters, one short of the length acceptStored asks for.
  shortPin.Pin.pop_back();
  EXPECT_FALSE(acceptStored(shortPin));

  EXPECT_TRUE(acceptConfirmable(plain));
  EXPECT_TRUE(acceptConfirmable(withAP));
  EXPECT_FALSE(acceptConfirmable(openwrt));
  EXPECT_FALSE(acceptConfirmable(apiSSL));
  auto consent = plain;
  consent.AllowUnencrypted = true;
  EXPECT_FALSE(acceptConfirmable(consent));
  auto remembered = plain;
  remembered.Remember = true;
  EXPECT_FALSE(acceptConfirmable(remembered));
  auto forgotten = withAP;
  forgotten.Remember = false;
  EXPECT_FALSE(acceptConfirmable(forgotten));

  auto confirmable = std::string(confirmPrefix) + protectRouter(base, withAP).text;
  EXPECT_FALSE(readManualLogin(base, confirmable).error);
  EXPECT_EQ(readManualLogin(base, confirmable.substr(confirmPrefix.size())).error, errBadResponse);
  // This text opens without trouble; it is refused because an openwrt login without WiFi is not
  // confirmable.
  auto notConfirmable = std::string(confirmPrefix) + protectRouter(base, openwrt).text;
  EXPECT_EQ(readManualLogin(base, notConfirmable).error, errBadResponse);
}

TEST(loginJSON, keysInOrderAndCaselessReading) {
  routerLogin l;
  l.IP = "192.168.88.1";
  l.Port = "8729";
  // Comparing the whole string fixes the key order, the defaults and the absence of WiFi.
  EXPECT_EQ(encodeLogin(l),
            R"({"IP":"192.168.88.1","Port":"8729","User":"","Password":"","Pin":"",)"
            R"("Remember":false,"AllowUnencrypted":false,"SaveLocal":false,"ResumeLocal":false,)"
            R"("Protocol":""})");
  routerLogin r;
  auto doc = json::parse(R"({"ip":"10.0.0.1","PORT":"22","Extra":1,"Remember":true})");
  EXPECT_TRUE(decodeLogin(*doc, r));
  EXPECT_EQ(r.IP, "10.0.0.1");
  EXPECT_EQ(r.Port, "22");
  EXPECT_TRUE(r.Remember);
  // Remember is outside the four strict keys too, so it would be refused even without Extra.
  EXPECT_FALSE(decodeLogin(*doc, r, true)) << "strict reading refuses Extra";
  EXPECT_TRUE(decodeLogin(*json::parse(R"({"ip":"1","Pin":"","protocol":"api"})"), r, true));
  EXPECT_FALSE(decodeLogin(*json::parse(R"({"User":"a"})"), r, true));
  EXPECT_FALSE(decodeLogin(*json::parse(R"({"Remember":"yes"})"), r));
  EXPECT_FALSE(decodeLogin(*json::parse(R"([1])"), r));
  // A WiFi that is present has to be an object; only null or a missing key is passed over.
  EXPECT_FALSE(decodeLogin(*json::parse(R"({"WiFi":"x"})"), r));
}

}  // namespace
}  // namespace monitor
