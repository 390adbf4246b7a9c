#pragma once
// OpenWrt routers over SSH: a pinned host key, password login, and one fixed read-only shell
// snapshot per reading whose line-oriented output becomes the same rows a RouterOS reading has,
// so the RouterOS measuring step builds the flow view for both kinds.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/context.h"
#include "flows/edge_view.h"
#include "router/login.h"
#include "router/router_api.h"
#include "router/router_stats.h"
#include "router/ssh.h"

namespace monitor {

// The snapshot command, one fixed text. Nothing from a login or a request is ever put into it.
extern const std::string_view snapshotScript;

inline constexpr std::size_t owMaxNames = 4096;
inline constexpr std::size_t owMaxRows = 16384;
inline constexpr std::size_t owMaxLine = 65536;

namespace owText {
inline constexpr std::string_view badAddress = "Укажи локальный IPv4 и порт SSH от 1 до 65535.";
inline constexpr std::string_view noTCP = "OpenWrt не отвечает. Проверь адрес и порт SSH.";
inline constexpr std::string_view noSSH = "SSH не ответил. Проверь адрес и порт OpenWrt.";
inline constexpr std::string_view loginFailed =
    "Вход SSH не выполнен. Проверь учётную запись и доступ по паролю.";
inline constexpr std::string_view keyChanged =
    "Ключ SSH изменился. Пароль не отправлен. Сверь отпечаток ключа роутера.";
inline constexpr std::string_view cancelled = "Проверка SSH отменена.";
inline constexpr std::string_view badLogin = "Проверь данные для входа SSH и подтверждение ключа.";
inline constexpr std::string_view badAccessPoint =
    "Для точки доступа укажи другой локальный IP, порт API и отдельные данные входа.";
inline constexpr std::string_view noSnapshot =
    "SSH доступен, но нет снимка OpenWrt. Проверь систему, права на чтение и наличие awk.";
inline constexpr std::string_view gatewayOnly =
    ". Для входа только на шлюз отключи добавление точки Wi-Fi.";
inline constexpr std::string_view connectCancelled = "Подключение отменено.";
inline constexpr std::string_view noteLimit =
    "Слишком много соединений для полной карты. Доступны показатели шлюза.";
inline constexpr std::string_view noteAccounting =
    "Учёт байтов для новых соединений выключен на OpenWrt.";
inline constexpr std::string_view noteUnpaired =
    "OpenWrt вернул IPv4-соединения без парных счётчиков байтов. Скорости устройств недоступны.";
inline constexpr std::string_view noteNoTable =
    "OpenWrt не отдал таблицу conntrack. Проверь доступ к /proc/net/nf_conntrack или утилите "
    "conntrack.";
inline constexpr std::string_view wifiAnswers = "MikroTik · Wi-Fi";
}  // namespace owText

// A station of the Wi-Fi access point.
struct radio {
  std::int64_t signal = 0;  // dBm
  std::string band;
};

// The OpenWrt side of a routerSession: the SSH connection and what readings carry over.
struct openWrtState : openWrtSide {
  openWrtState();
  ~openWrtState() override;

  asio::awaitable<std::error_code> read(routerSession& session, edgeView& view) override;
  void close() override;

  // The TCP connection and the authenticated SSH client over it; closing it ends everything.
  std::shared_ptr<sshConnection> conn;
  std::uint64_t cpu = 0;   // processor time total of the previous snapshot (0 before the first)
  std::uint64_t idle = 0;  // idle time of the previous snapshot
  std::shared_ptr<routerSession> ap;  // the Wi-Fi access point, or none
  std::string apError;                // its last error message, empty when it answers
  std::optional<std::map<std::string, radio>> radios;  // by normalised MAC; absent when lost
  std::chrono::steady_clock::time_point lastRadio{};

  // libssh calls block; each SSH connection gets one thread of its own, so a slow router holds
  // up nothing else and the client is only ever used from one thread.
  std::shared_ptr<asio::thread_pool> worker;
};

// IP ":" Port when that is a valid private source address; otherwise empty.
std::string sshAddress(const routerLogin& login);

struct sshHandshakeResult {
  bool up = false;  // an authenticated client (never for a probe)
  std::string fingerprint;
  std::string message;
};
// Key exchange (and, unless probing, password authentication) over a dialled connection. The
// host key is accepted only when its fingerprint equals Pin byte for byte; a probe stops right
// after the key exchange, so no user name or password is ever sent. Blocks.
sshHandshakeResult sshHandshake(sshConnection& conn, bool probe, const routerLogin& login);

struct openSSHResult {
  std::shared_ptr<openWrtState> state;
  std::string fingerprint;
  std::string message;
};
asio::awaitable<openSSHResult> openSSH(contextPtr ctx, bool probe, routerLogin login);

// One reading of an OpenWrt router into view (called by routerSession::sample).
asio::awaitable<std::error_code> readOpenWrt(routerSession& session, openWrtState& ow,
                                             edgeView& view);

// Decodes one snapshot output taken at now into view, updating the session's metadata and the
// processor counters of ow.
std::error_code decodeOpenWrt(routerSession& session, openWrtState& ow,
                              std::chrono::steady_clock::time_point now, std::string_view output,
                              edgeView& view);

// The MAC as six lower-case two-digit groups joined by ":"; empty for anything that is not a
// 6-byte MAC (":" or "-" separated), a group address, or all zeros.
std::string normalizeMAC(std::string_view text);

// "%dд %dч %dм" of whole seconds.
std::string uptimeText(std::uint64_t seconds);

// "SHA256:" and the unpadded standard base64 of a host key's SHA-256 digest.
std::string sshFingerprint(std::string_view digest);

// Dotted IPv4 text to host order; nullopt when it is not exactly that.
std::optional<std::uint32_t> parseIPv4(std::string_view text);

// What one snapshot said, read line by line; the raw material of decodeOpenWrt.
struct owScan {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> cpu;  // total, idle
  std::optional<std::int64_t> memory;                          // percent in use
  std::optional<std::string> uptime;                           // display text
  std::optional<std::int64_t> count;                           // tracked connections
  bool acctOff = false;
  std::vector<rosRow> interfaces;  // "wan" lines as interface rows
  std::set<std::string, std::less<>> wan;
  std::set<std::string, std::less<>> self;  // starts with the session's own address
  std::vector<ipv4Prefix> networks;
  std::map<std::string, std::string, std::less<>> names;  // device IP -> display name
  std::map<std::string, std::string, std::less<>> macs;   // device IP -> normalised MAC
  std::vector<rosRow> connections;
  bool paired = false;  // some row had both byte counts readable
  bool limit = false;
  bool complete = false;
};

// Reads the whole snapshot output. errBadResponse when the marker or the end line is missing
// or a line is longer than owMaxLine; values that do not parse are skipped.
std::error_code scanOpenWrt(std::string_view output, const std::string& address, owScan& out);

}  // namespace monitor
