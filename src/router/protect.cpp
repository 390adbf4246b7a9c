/*
 * Turns a router login into a stored text and back, and decides which opened logins may be used.
 * Sealing goes from login to JSON to protectData to base64; opening runs the same path backwards
 * and wipes the plain JSON and its parsed copy on the way. readManualLogin also applies
 * acceptConfirmable, while unprotectRouter leaves the acceptance rule to its caller.
 */
#include "router/protect.h"

#include "core/codec.h"
#include "core/json.h"
#include "router/router_api.h"

namespace monitor {

namespace {

constexpr std::size_t hexPinLength = 64;

// Stops at the first field that fails, so out may be half filled when this returns false.
bool readWiFi(const json::document& v, wifiLogin& out) {
  if (!v.is_object()) return false;
  return json::readField(v, "IP", out.IP, true) && json::readField(v, "Port", out.Port, true) &&
         json::readField(v, "User", out.User, true) &&
         json::readField(v, "Password", out.Password, true);
}

// Every text of a parsed document, the passwords among them, is overwritten.
void wipeDocument(json::document& v) {
  if (v.is_string()) {
    wipe(v.get_ref<std::string&>());
  } else if (v.is_structured()) {
    // Iterating an object yields its values, so the keys are left as they are.
    for (auto& item : v) wipeDocument(item);
  }
}

}  // namespace

std::string encodeLogin(const routerLogin& l) {
  json::writer w;
  w.beginObject();
  if (l.WiFi) {
    w.key("WiFi")
        .beginObject()
        .field("IP", l.WiFi->IP)
        .field("Port", l.WiFi->Port)
        .field("User", l.WiFi->User)
        .field("Password", l.WiFi->Password)
        .endObject();
  }
  w.field("IP", l.IP)
      .field("Port", l.Port)
      .field("User", l.User)
      .field("Password", l.Password)
      .field("Pin", l.Pin)
      .field("Remember", l.Remember)
      .field("AllowUnencrypted", l.AllowUnencrypted)
      .field("SaveLocal", l.SaveLocal)
      .field("ResumeLocal", l.ResumeLocal)
      .field("Protocol", l.Protocol)
      .endObject();
  return w.take();
}

bool decodeLogin(const json::document& v, routerLogin& l, bool strict) {
  if (!v.is_object()) return false;
  if (strict) {
    for (auto& [key, value] : v.items()) {
      bool known = false;
      for (auto name : {"IP", "Port", "Pin", "Protocol"}) {
        std::string_view a = key, b = name;
        // The sizes are compared first because std::equal would otherwise read past the end of b.
        known = known || (a.size() == b.size() &&
                          std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                            // tolower is undefined for negative values, which a plain char above
                            // 0x7F can be.
                            return std::tolower(static_cast<unsigned char>(x)) ==
                                   std::tolower(static_cast<unsigned char>(y));
                          }));
      }
      if (!known) return false;
    }
  }
  // A null WiFi counts as an absent one. The object is read into a local first, so a failure never
  // leaves a half-read WiFi in l.
  if (auto* wifi = json::member(v, "WiFi", true); wifi && !wifi->is_null()) {
    wifiLogin w;
    if (!readWiFi(*wifi, w)) return false;
    l.WiFi = std::move(w);
  }
  // Fields go straight into l, so a failure can leave the earlier ones set, Password included;
  // unprotectRouter wipes it for that reason.
  return json::readField(v, "IP", l.IP, true) && json::readField(v, "Port", l.Port, true) &&
         json::readField(v, "User", l.User, true) &&
         json::readField(v, "Password", l.Password, true) &&
         json::readField(v, "Pin", l.Pin, true) &&
         json::readField(v, "Remember", l.Remember, true) &&
         json::readField(v, "AllowUnencrypted", l.AllowUnencrypted, true) &&
         json::readField(v, "SaveLocal", l.SaveLocal, true) &&
         json::readField(v, "ResumeLocal", l.ResumeLocal, true) &&
         json::readField(v, "Protocol", l.Protocol, true);
}

protectedText protectRouter(const std::optional<std::filesystem::path>& keyFolder,
                            const routerLogin& login) {
  protectedText out;
  auto plain = encodeLogin(login);
  std::optional<std::string> sealed;
  if (keyFolder) sealed = protectData(*keyFolder, plain);
  // Wiped before the result is checked, so a failed sealing leaves no plain JSON either.
  wipe(plain);
  if (!sealed) {
    out.error = errBadResponse;
    return out;
  }
  out.text = base64(*sealed);
  return out;
}

openedLogin unprotectRouter(const std::optional<std::filesystem::path>& keyFolder,
                            std::string_view text) {
  openedLogin out;
  // Set up front and cleared only at the end, so each early return reports a failure.
  out.error = errBadResponse;
  if (text.size() > maxStoredText) return out;
  auto sealed = unbase64(text);
  if (!sealed || sealed->empty()) return out;
  if (!keyFolder) return out;
  auto plain = unprotectData(*keyFolder, *sealed);
  if (!plain) return out;
  auto doc = json::parse(*plain);
  wipe(*plain);
  routerLogin login;
  bool ok = doc && decodeLogin(*doc, login);
  // Must come before the check of ok: a document that parsed but did not decode holds passwords
  // too.
  if (doc) wipeDocument(*doc);
  if (!ok) {
    wipe(login.Password);
    return out;
  }
  out.login = std::move(login);
  out.error = {};
  return out;
}

openedLogin readManualLogin(const std::optional<std::filesystem::path>& keyFolder,
                            std::string_view text) {
  openedLogin out;
  out.error = errBadResponse;
  if (!text.starts_with(confirmPrefix)) return out;
  auto opened = unprotectRouter(keyFolder, text.substr(confirmPrefix.size()));
  if (opened.error || !acceptConfirmable(opened.login)) {
    wipe(opened.login.Password);
    return out;
  }
  return opened;
}

bool acceptStored(const routerLogin& l) {
  // Only the length is tested here; a "SHA256:" Pin with 43 more characters has 50 and goes on to
  // the openwrt rule.
  if (l.Pin.size() == hexPinLength) return true;
  return l.Protocol == "openwrt" && !l.WiFi && l.Pin.starts_with("SHA256:");
}

// Two shapes pass: a remembered openwrt login with WiFi, and an api login with SaveLocal, no Pin
// and no Remember. AllowUnencrypted rules out both.
bool acceptConfirmable(const routerLogin& l) {
  if (l.Protocol == "openwrt")
    return l.WiFi && !l.AllowUnencrypted && l.Remember && l.Pin.starts_with("SHA256:");
  return l.Protocol == "api" && l.SaveLocal && !l.AllowUnencrypted && !l.Remember && l.Pin.empty();
}

}  // namespace monitor
