#pragma once
// Router login: profile validation, address and TLS settings with certificate pinning, dialing,
// the TLS handshake, the RouterOS "/login" and the first reading; and the wizard's pre-check of
// a port and its certificate. The password leaves only after the transport was accepted.
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "core/context.h"
#include "router/router_api.h"
#include "router/router_stats.h"

namespace monitor {

// The MikroTik Wi-Fi access point read beside an OpenWrt gateway (always plain API).
struct wifiLogin {
  std::string IP;
  std::string Port;
  std::string User;
  std::string Password;
};

// A login profile as the wizard posts it and as it is stored (fields in their JSON order).
struct routerLogin {
  std::optional<wifiLogin> WiFi;
  std::string IP;
  std::string Port;
  std::string User;
  std::string Password;
  std::string Pin;
  bool Remember = false;
  bool AllowUnencrypted = false;
  bool SaveLocal = false;
  bool ResumeLocal = false;
  std::string Protocol;
};

// Result of the wizard's pre-check: "input", "offline", "ready", "certificate" or "tls".
struct routerCheck {
  std::string State;
  std::string Error;
};

using pinBytes = std::array<unsigned char, 32>;

// TLS client settings of an API-SSL login.
struct tlsSettings {
  std::string serverName;  // the IP text
  // With a pin the chain and name checks are replaced by the pin check.
  std::optional<pinBytes> pin;
};

struct routerAddress {
  std::string address;             // "IP:Port"
  std::optional<tlsSettings> tls;  // API-SSL only
  std::string message;             // empty on success, else the user-facing reason
};

// The user-facing texts of logins and checks.
namespace routerText {
inline constexpr std::string_view badCredentials = "Проверь логин и пароль.";
inline constexpr std::string_view badKind = "Неверный тип подключения.";
inline constexpr std::string_view needConsent =
    "Для обычного API подтверди передачу пароля без шифрования.";
inline constexpr std::string_view badAddress = "Проверь локальный IPv4 и порт от 1 до 65535.";
inline constexpr std::string_view plainOptions =
    "Для обычного API выбери порт службы api. Сохранение входа и сертификат доступны только для "
    "API-SSL.";
inline constexpr std::string_view badProtocol = "Выбери API или API-SSL.";
inline constexpr std::string_view badPin =
    "Ожидается отпечаток SHA-256 сертификата из 64 шестнадцатеричных цифр.";
inline constexpr std::string_view badProfile = "Недопустимый профиль.";
inline constexpr std::string_view noRoute =
    "Нет связи с роутером. Проверь IP, порт и доступ с этого ПК.";
inline constexpr std::string_view plainRecheck = "Проверь параметры обычного API.";
inline constexpr std::string_view noTLSSettings = "Не задана защита соединения.";
inline constexpr std::string_view tlsFailed =
    "Не удалось проверить TLS. Проверь порт API-SSL, сертификат и его срок действия. Пароль не "
    "отправлен.";
inline constexpr std::string_view loginFailed =
    "Вход не выполнен. Проверь логин, пароль и право api.";
inline constexpr std::string_view readFailed =
    "Не удалось прочитать статистику RouterOS 7. Проверь право read и доступ к таблице "
    "соединений.";
inline constexpr std::string_view cancelled = "Проверка отменена.";
inline constexpr std::string_view offline =
    "Роутер не ответил на выбранном порту. Проверь адрес и разреши доступ с этого ПК в WinBox.";
inline constexpr std::string_view expired =
    "Сертификат ещё не действует или истёк. Проверь часы и срок действия сертификата.";
inline constexpr std::string_view untrusted =
    "Не удалось подтвердить сертификат роутера. Сверь отпечаток с администратором перед входом.";
inline constexpr std::string_view noSecureChannel =
    "Порт отвечает, но защищённое соединение установить не удалось. Проверь, что у API-SSL "
    "назначен сертификат.";
}  // namespace routerText

// 64 hexadecimal digits, optionally grouped with ":" or " ", either case.
std::optional<pinBytes> parsePin(std::string_view text);
// Private IPv4 (10/8, 172.16/12, 192.168/16) in dotted form.
bool privateIPv4(std::string_view text);

// Full validation of a profile, credentials included.
routerAddress endpoint(const routerLogin& login);
// Address, port, protocol and pin only (the pre-check has no credentials yet).
routerAddress routerEndpoint(const routerLogin& login);

// A TLS client connection over a connected TCP stream, usable as a wire's connection once the
// handshake succeeded. Kept as its own type so the handshake can be bound to a context by
// closing the connection from the context's hook.
class tlsConn : public rosConn {
 public:
  static std::shared_ptr<tlsConn> make(beast::tcp_stream stream, const tlsSettings& tls);
  // errBadResponse when the pin check refused the certificate; otherwise the TLS error.
  virtual asio::awaitable<std::error_code> handshake() = 0;
  // Ordinary verification found the current time outside a certificate's validity.
  virtual bool expired() const = 0;
  // Ordinary verification refused the certificate for any reason.
  virtual bool refused() const = 0;
};

// Dials IPv4 "IP:Port" within timeout; an ending context aborts the attempt.
asio::awaitable<std::optional<beast::tcp_stream>> dialRouter(contextPtr ctx,
                                                             std::string_view address,
                                                             std::chrono::milliseconds timeout);

// A router session or the user-facing reason why there is none.
struct routerLoginResult {
  std::shared_ptr<routerSession> session;
  std::string message;
};

// The entry point of every router login (RouterOS, OpenWrt).
asio::awaitable<routerLoginResult> connectRouter(contextPtr ctx, routerLogin login);
// RouterOS login over an open connection: transport, "/login", first reading.
asio::awaitable<routerLoginResult> loginRouter(contextPtr ctx, beast::tcp_stream conn,
                                               std::optional<tlsSettings> tls,
                                               const routerLogin& login);
// Defined beside the OpenWrt reader: SSH login and first reading of an OpenWrt router.
asio::awaitable<routerLoginResult> connectOpenWrt(contextPtr ctx, routerLogin login);

// Pre-check of the wizard: can the port be reached, and does its certificate pass.
asio::awaitable<routerCheck> checkRouter(contextPtr ctx, routerLogin login);
asio::awaitable<routerCheck> checkTLS(contextPtr ctx, beast::tcp_stream conn,
                                      const tlsSettings& tls, bool pinGiven);

}  // namespace monitor
