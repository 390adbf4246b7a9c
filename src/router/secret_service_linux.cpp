// The router access key in the session's Secret Service, through libsecret. Only calls that
// never unlock are made, so no keyring prompt can appear; one cancellable, cancelled by a timer
// thread, bounds every D-Bus call of a lookup.
#include "router/secret_service_linux.h"

#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include "core/codec.h"

namespace monitor {

namespace {

constexpr const char* serviceName = "org.freedesktop.secrets";
constexpr const char* purposeName = "purpose";
constexpr const char* purposeValue = "stored router access";
// Shown by keyring managers beside the item.
constexpr const char* itemLabel = "MONITOR: ключ сохранённого доступа к роутеру";

const SecretSchema keySchema = {
    "monitor.RouterAccessKey",
    SECRET_SCHEMA_NONE,
    {{purposeName, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

struct unrefObject {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using ref = std::unique_ptr<T, unrefObject>;

struct unrefTable {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct unrefValue {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct freeItems {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using itemList = std::unique_ptr<GList, freeItems>;

// A failed call's error, freed with it; cancelled tells a stall (the deadline passed) apart.
struct failure {
  GError* error = nullptr;
  ~failure() {
    if (error) g_error_free(error);
  }
  bool cancelled() const { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }
};

// Cancels its cancellable once patience has run out, unless it is destroyed first.
class deadline {
 public:
  explicit deadline(std::chrono::milliseconds patience)
      : cancellable_(g_cancellable_new()),
        until_(std::chrono::steady_clock::now() + patience),
        timer_([this](std::stop_token stop) {
          std::mutex m;
          std::condition_variable_any wake;
          std::unique_lock lock(m);
          wake.wait_until(lock, stop, until_, [] { return false; });
          if (!stop.stop_requested()) g_cancellable_cancel(cancellable_.get());
        }) {}

  GCancellable* cancellable() const { return cancellable_.get(); }
  // What is left, for the calls that take a time-out of their own.
  int leftMs() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until_ - std::chrono::steady_clock::now());
    return left.count() > 1 ? static_cast<int>(left.count()) : 1;
  }

 private:
  ref<GCancellable> cancellable_;
  std::chrono::steady_clock::time_point until_;
  std::jthread timer_;
};

// Whether the session names a bus at all. Without one GLib would launch a bus for the X display
// (dbus-launch), a stray daemon left behind for nothing.
bool sessionBusNamed() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  auto bus = std::string(runtime) + "/bus";
  struct stat st {};
  return ::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Whether the bus has the service running, or can start it.
std::optional<bool> serviceOnBus(GDBusConnection* bus, const deadline& limit) {
  auto ask = [&](const char* method, GVariant* args, const char* type) -> GVariant* {
    failure f;
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(type),
                                       G_DBUS_CALL_FLAGS_NONE, limit.leftMs(), limit.cancellable(),
                                       &f.error);
  };
  GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", serviceName), "(b)");
  if (!owned) return std::nullopt;
  gboolean running = FALSE;
  g_variant_get(owned, "(b)", &running);
  g_variant_unref(owned);
  if (running) return true;
  GVariant* names = ask("ListActivatableNames", nullptr, "(as)");
  if (!names) return std::nullopt;
  GVariantIter* iter = nullptr;
  g_variant_get(names, "(as)", &iter);
  const gchar* name = nullptr;
  bool activatable = false;
  while (g_variant_iter_next(iter, "&s", &name))
    activatable = activatable || !std::strcmp(name, serviceName);
  g_variant_iter_free(iter);
  g_variant_unref(names);
  return activatable;
}

struct keptItems {
  itemList items;
  SecretItem* oldest = nullptr;  // of the right size; null when there is none
};

// Every kept key item, and the one all copies of the program agree on: the oldest of the right
// size (its path breaks a tie), so copies that made keys at once settle on the same one.
std::optional<keptItems> findKeys(SecretCollection* collection, GHashTable* attributes,
                                  std::size_t size, const deadline& limit) {
  failure f;
  itemList items(secret_collection_search_sync(
      collection, &keySchema, attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
      limit.cancellable(), &f.error));
  if (f.error) return std::nullopt;
  keptItems out{std::move(items)};
  for (GList* l = out.items.get(); l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    std::unique_ptr<SecretValue, unrefValue> value(secret_item_get_secret(item));
    gsize length = 0;
    if (!value || (secret_value_get(value.get(), &length), length != size)) continue;
    if (out.oldest) {
      auto a = secret_item_get_created(item), b = secret_item_get_created(out.oldest);
      const char* pa = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
      const char* pb = g_dbus_proxy_get_object_path(G_DBUS_PROXY(out.oldest));
      if (a > b || (a == b && std::strcmp(pa, pb) >= 0)) continue;
    }
    out.oldest = item;
  }
  return out;
}

std::string keyOf(SecretItem* item) {
  std::unique_ptr<SecretValue, unrefValue> value(secret_item_get_secret(item));
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::string(bytes, length);
}

// Drops the kept items of the wrong size and keeps adopt, or a fresh key.
bool makeKey(SecretCollection* collection, GHashTable* attributes, const keptItems& kept,
             std::size_t size, std::string_view adopt, const deadline& limit) {
  for (GList* l = kept.items.get(); l; l = l->next) {
    failure f;
    secret_item_delete_sync(static_cast<SecretItem*>(l->data), limit.cancellable(), &f.error);
    if (f.cancelled()) return false;
  }
  auto key = adopt.size() == size ? std::optional<std::string>(adopt) : randomBytes(size);
  if (!key) return false;
  std::unique_ptr<SecretValue, unrefValue> value(
      secret_value_new(key->data(), static_cast<gssize>(key->size()), "application/octet-stream"));
  wipe(*key);
  failure f;
  ref<SecretItem> item(secret_item_create_sync(collection, &keySchema, attributes, itemLabel,
                                               value.get(), SECRET_ITEM_CREATE_NONE,
                                               limit.cancellable(), &f.error));
  return item != nullptr;
}

}  // namespace

sessionKey secretServiceKey(std::size_t size, bool create, std::chrono::milliseconds patience,
                            std::string_view adopt) {
  sessionKey out;
  if (!sessionBusNamed()) return out;
  deadline limit(patience);
  failure connecting;
  ref<GDBusConnection> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, limit.cancellable(), &connecting.error));
  if (!bus) {
    // A bus that is named but not there is no bus; one that does not answer is stalled.
    if (connecting.cancelled()) out.where = sessionKey::store::unusable;
    return out;
  }
  auto present = serviceOnBus(bus.get(), limit);
  if (present && !*present) return out;
  out.where = sessionKey::store::unusable;
  if (!present) return out;

  failure f;
  ref<SecretService> service(secret_service_open_sync(
      SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, limit.cancellable(), &f.error));
  if (!service) return out;
  ref<SecretCollection> collection(
      secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                       SECRET_COLLECTION_NONE, limit.cancellable(), &f.error));
  // A locked collection stays locked: opening it would prompt for its password.
  if (!collection || secret_collection_get_locked(collection.get())) return out;

  std::unique_ptr<GHashTable, unrefTable> attributes(
      secret_attributes_build(&keySchema, purposeName, purposeValue, nullptr));
  auto kept = findKeys(collection.get(), attributes.get(), size, limit);
  if (kept && !kept->oldest && create) {
    if (!makeKey(collection.get(), attributes.get(), *kept, size, adopt, limit)) return out;
    kept = findKeys(collection.get(), attributes.get(), size, limit);
  }
  if (!kept) return out;
  if (!kept->oldest) {
    // Nothing kept yet: nothing sealed under this service can open.
    out.where = sessionKey::store::empty;
    return out;
  }
  out.key = keyOf(kept->oldest);
  out.where = sessionKey::store::ready;
  return out;
}

}  // namespace monitor
