// Stored logins are sealed with AES-256-GCM under a random key that only this user can read:
// the key file sits in the settings folder with mode 0600 and is made on first use.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <openssl/evp.h>

#include "core/codec.h"
#include "router/protect.h"

namespace monitor {

namespace {

constexpr std::size_t keySize = 32;
constexpr std::size_t nonceSize = 12;
constexpr std::size_t tagSize = 16;
constexpr const char* keyName = "router.key";
// Binds a sealed text to its purpose, so no other use of the key could be swapped in.
constexpr std::string_view purpose = "MONITOR stored router access v1";

std::optional<std::string> readKey(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string key(keySize, '\0');
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) == 0 && st.st_size == static_cast<off_t>(keySize) &&
            ::read(fd, key.data(), keySize) == static_cast<ssize_t>(keySize);
  ::close(fd);
  if (!ok) {
    wipe(key);
    return std::nullopt;
  }
  return key;
}

// The existing key, or a new one when there is none yet.
std::optional<std::string> loadKey(const std::filesystem::path& folder, bool create) {
  auto file = folder / keyName;
  if (auto key = readKey(file)) return key;
  if (!create) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  auto key = randomBytes(keySize);
  if (!key) return std::nullopt;
  auto temp = folder / (std::string(keyName) + ".new");
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  bool ok = ::write(fd, key->data(), keySize) == static_cast<ssize_t>(keySize) && ::fsync(fd) == 0;
  ::close(fd);
  // A key made meanwhile by another copy of the program wins; ours is dropped.
  ok = ok && ::link(temp.c_str(), file.c_str()) == 0;
  ::unlink(temp.c_str());
  wipe(*key);
  if (!ok && errno != EEXIST) return std::nullopt;
  return readKey(file);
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
