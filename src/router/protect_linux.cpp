// Stored logins are sealed with AES-256-GCM under a random per-user key. The session's Secret
// Service keeps the key when it offers one; only a session without one falls back to a key file
// that only this user can read (mode 0600, in the settings folder made 0700).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <openssl/evp.h>

#include "core/codec.h"
#include "router/protect.h"
#include "router/secret_service_linux.h"
#include "settings/settings_path.h"

namespace monitor {

namespace {

constexpr std::size_t keySize = 32;
constexpr std::size_t nonceSize = 12;
constexpr std::size_t tagSize = 16;
constexpr const char* keyName = "router.key";
// Binds a sealed text to its purpose, so no other use of the key could be swapped in.
constexpr std::string_view purpose = "MONITOR stored router access v1";
// The longest a Remember or a restore waits for a Secret Service that does not answer.
constexpr std::chrono::milliseconds servicePatience{3000};

enum class keyFile { missing, usable, unusable };

// The key file's key; unusable when it is a link, not a regular file, another user's, readable
// by others or of the wrong size.
keyFile readKey(const std::filesystem::path& file, std::string& key) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? keyFile::missing : keyFile::unusable;
  struct stat st {};
  key.assign(keySize, '\0');
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) == 0 && st.st_size == static_cast<off_t>(keySize) &&
            ::read(fd, key.data(), keySize) == static_cast<ssize_t>(keySize);
  ::close(fd);
  if (ok) return keyFile::usable;
  wipe(key);
  key.clear();
  return keyFile::unusable;
}

// A fresh key in a new file of its own beside the key file; its path, or nullopt.
std::optional<std::filesystem::path> writeNewKey(const std::filesystem::path& folder) {
  auto key = randomBytes(keySize);
  if (!key) return std::nullopt;
  std::string temp = (folder / (std::string(keyName) + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) {
    wipe(*key);
    return std::nullopt;
  }
  bool ok = ::write(fd, key->data(), keySize) == static_cast<ssize_t>(keySize) && ::fsync(fd) == 0;
  ::close(fd);
  wipe(*key);
  if (!ok) {
    ::unlink(temp.c_str());
    return std::nullopt;
  }
  return temp;
}

// The key file's key. With create, a missing key file is made, and one that cannot be used is
// replaced: what was sealed under it is lost either way.
std::optional<std::string> fileKey(const std::filesystem::path& folder, bool create) {
  auto file = folder / keyName;
  std::string key;
  auto found = readKey(file, key);
  if (found == keyFile::usable) return key;
  if (!create || makePrivateDirs(folder)) return std::nullopt;
  auto temp = writeNewKey(folder);
  if (!temp) return std::nullopt;
  // A key made meanwhile by another copy of the program wins over a missing one; a link or a
  // bad file is replaced itself, never written through.
  bool ok = found == keyFile::missing ? ::link(temp->c_str(), file.c_str()) == 0 || errno == EEXIST
                                      : ::rename(temp->c_str(), file.c_str()) == 0;
  ::unlink(temp->c_str());
  if (!ok || readKey(file, key) != keyFile::usable) return std::nullopt;
  return key;
}

// The sealing key: the Secret Service's when the session has one (a locked or stalled one fails,
// with no file to fall back on), else the key file's. A key file from before the session had a
// service still opens what it sealed, and the service takes its key over at the next Remember,
// so an upgrade loses no stored access.
std::optional<std::string> loadKey(const std::filesystem::path& folder, bool create) {
  std::string earlier;
  if (readKey(folder / keyName, earlier) != keyFile::usable) earlier.clear();
  auto held = secretServiceKey(keySize, create, servicePatience, earlier);
  std::optional<std::string> out;
  switch (held.where) {
    case sessionKey::store::ready:
      // Kept by the service now: the file would only be a copy of the key beside the text.
      if (create) ::unlink((folder / keyName).c_str());
      out = std::move(held.key);
      break;
    case sessionKey::store::empty:
      if (!earlier.empty()) out = earlier;
      break;
    case sessionKey::store::unusable:
      break;
    case sessionKey::store::none:
      out = fileKey(folder, create);
      break;
  }
  wipe(earlier);
  return out;
}

struct cipher {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~cipher() { EVP_CIPHER_CTX_free(ctx); }
};

auto bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
auto bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::optional<std::string> protectData(const std::filesystem::path& folder,
                                       std::string_view plain) {
  auto key = loadKey(folder, true);
  auto nonce = randomBytes(nonceSize);
  if (!key || !nonce) return std::nullopt;
  cipher c;
  std::string out = *nonce;
  out.resize(nonceSize + plain.size() + tagSize);
  auto* body = reinterpret_cast<unsigned char*>(out.data() + nonceSize);
  int n = 0, tail = 0;
  bool ok =
      c.ctx &&
      EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, bytes(*key), bytes(*nonce)) == 1 &&
      EVP_EncryptUpdate(c.ctx, nullptr, &n, bytes(purpose), int(purpose.size())) == 1 &&
      EVP_EncryptUpdate(c.ctx, body, &n, bytes(plain), int(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(c.ctx, body + n, &tail) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, int(tagSize),
                          out.data() + nonceSize + plain.size()) == 1;
  wipe(*key);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::string> unprotectData(const std::filesystem::path& folder,
                                         std::string_view sealed) {
  if (sealed.size() < nonceSize + tagSize) return std::nullopt;
  auto key = loadKey(folder, false);
  if (!key) return std::nullopt;
  auto nonce = sealed.substr(0, nonceSize);
  auto body = sealed.substr(nonceSize, sealed.size() - nonceSize - tagSize);
  std::string tag(sealed.substr(sealed.size() - tagSize));
  cipher c;
  std::string out(body.size(), '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int n = 0, tail = 0;
  bool ok = c.ctx &&
            EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, bytes(*key), bytes(nonce)) == 1 &&
            EVP_DecryptUpdate(c.ctx, nullptr, &n, bytes(purpose), int(purpose.size())) == 1 &&
            EVP_DecryptUpdate(c.ctx, dst, &n, bytes(body), int(body.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, int(tagSize), tag.data()) == 1 &&
            EVP_DecryptFinal_ex(c.ctx, dst + n, &tail) == 1;
  wipe(*key);
  if (!ok) {
    wipe(out);
    return std::nullopt;
  }
  return out;
}

}  // namespace monitor
