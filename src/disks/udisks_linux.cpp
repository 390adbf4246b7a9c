/*
 * Asks udisks2 for a disk's SMART data in up to three calls: the block device's Drive property,
 * the drive's properties, and the attribute table if the service holds a reading. ata() and nvme()
 * keep one mutex for the whole sequence, as they share the connection and the quiet deadline. The
 * connection is opened on first use, kept between requests and replaced once closed. A call that
 * times out or a failed connect sets the deadline, and until it passes new requests return nothing
 * without using the bus.
 */
#include "disks/udisks_linux.h"

#include <gio/gio.h>

#include <memory>

namespace monitor {

namespace {

constexpr const char* service = "org.freedesktop.UDisks2";
constexpr const char* ataInterface = "org.freedesktop.UDisks2.Drive.Ata";
constexpr const char* nvmeInterface = "org.freedesktop.UDisks2.NVMe.Controller";

// Gives back one reference, so a variant may only wrap a reference the holder owns, such as those
// returned by the GLib lookup and child functions.
struct variantFree {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using variant = std::unique_ptr<GVariant, variantFree>;

struct errorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

// Waits for a new connection at most timeout: the handshake runs on a context of this call's own,
// and is cancelled when the time is up.
GDBusConnection* connectWithin(const std::string& address, std::chrono::milliseconds timeout) {
  // done is set when the attempt has reported, even if it failed, so bus can be null while done is
  // true. late says only that the timer fired.
  struct attempt {
    GDBusConnection* bus = nullptr;
    bool done = false;
    bool late = false;
  } a;
  GMainContext* context = g_main_context_new();
  // An asynchronous GLib call reports to the context that is the thread's default when it starts.
  // The push must therefore come before the connect, or the loop below would not see the result.
  g_main_context_push_thread_default(context);
  GCancellable* cancel = g_cancellable_new();
  g_dbus_connection_new_for_address(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* a = static_cast<attempt*>(data);
        a->bus = g_dbus_connection_new_for_address_finish(result, nullptr);
        a->done = true;
      },
      &a);
  GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
  g_source_set_callback(
      timer,
      [](gpointer data) {
        static_cast<attempt*>(data)->late = true;
        return G_SOURCE_REMOVE;
      },
      &a, nullptr);
  g_source_attach(timer, context);
  while (!a.done && !a.late) g_main_context_iteration(context, TRUE);
  if (!a.done) {
    g_cancellable_cancel(cancel);
    // The cancelled attempt still reports; bounded, as cancelling ends it at once.
    for (int i = 0; i < 1000 && !a.done; ++i) g_main_context_iteration(context, TRUE);
  }
  // Destroying takes the timer off the context; the unref then drops the reference held since its
  // creation.
  g_source_destroy(timer);
  g_source_unref(timer);
  g_object_unref(cancel);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  // Keeps GDBus from ending the process when the bus goes away.
  if (a.bus) g_dbus_connection_set_exit_on_close(a.bus, FALSE);
  return a.bus;
}

// A key that is missing or of another type leaves out as it was, so a field at its default can
// also mean that the service did not report it.
template <class T>
void take(GVariant* dict, const char* key, const GVariantType* type, T& out, T (*get)(GVariant*)) {
  variant v(g_variant_lookup_value(dict, key, type));
  if (v) out = get(v.get());
}

bool getBool(GVariant* v) {
  return g_variant_get_boolean(v);
}
std::uint64_t getU64(GVariant* v) {
  return g_variant_get_uint64(v);
}
double getDouble(GVariant* v) {
  return g_variant_get_double(v);
}
std::int32_t getI32(GVariant* v) {
  return g_variant_get_int32(v);
}
std::uint16_t getU16(GVariant* v) {
  return g_variant_get_uint16(v);
}

// An unsigned byte gives 0 to 255, and a missing key gives nullopt, which keeps a real 0 apart
// from an unknown value.
std::optional<std::int64_t> byteValue(GVariant* dict, const char* key) {
  variant v(g_variant_lookup_value(dict, key, G_VARIANT_TYPE_BYTE));
  if (!v) return std::nullopt;
  return g_variant_get_byte(v.get());
}

}  // namespace

udisksClient::udisksClient(std::string address, std::chrono::milliseconds timeout)
    : address_(std::move(address)), timeout_(timeout) {}

udisksClient::~udisksClient() {
  if (bus_) g_object_unref(bus_);
}

// Only a time-out starts the quiet period. An error that comes back promptly costs no waiting, so
// the next request may ask again.
void udisksClient::failed(bool timedOut) {
  if (!timedOut) return;
  quietUntil_ = std::chrono::steady_clock::now() + udisksQuiet;
}

GDBusConnection* udisksClient::connection() {
  if (bus_ && !g_dbus_connection_is_closed(bus_)) return bus_;
  // Our reference to a closed connection is dropped before a new one is made, and bus_ is null in
  // between, so a failed connect leaves no stale pointer.
  if (bus_) {
    g_object_unref(bus_);
    bus_ = nullptr;
  }
  std::string address = address_;
  if (address.empty()) {
    // Null on failure, which g_free accepts; the address then stays empty, no connect is tried and
    // the quiet period starts below.
    gchar* system = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (system) address = system;
    g_free(system);
  }
  if (!address.empty()) bus_ = connectWithin(address, timeout_);
  if (!bus_) quietUntil_ = std::chrono::steady_clock::now() + udisksQuiet;
  return bus_;
}

namespace {

// One call; the reply or null. timedOut tells a service that did not answer from one that said no.
variant call(GDBusConnection* bus, const std::string& path, const char* interface,
             const char* method, GVariant* args, const char* replyType,
             std::chrono::milliseconds timeout, bool& timedOut) {
  GError* raw = nullptr;
  // The call consumes the floating args, so the callers do not release them. A reply of another
  // type than replyType comes back as an error, which is why callers can take children by
  // position. The flag keeps the bus from starting the service.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, service, path.c_str(), interface, method, args, G_VARIANT_TYPE(replyType),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(timeout.count()), nullptr, &raw);
  std::unique_ptr<GError, errorFree> error(raw);
  timedOut = error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  return variant(reply);
}

// The element type is spelled out because an empty array has no element to take it from.
GVariant* noOptions() {
  return g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
}

}  // namespace

std::string udisksClient::drivePath(GDBusConnection* bus, const std::string& disk) {
  bool timedOut = false;
  auto reply = call(bus, "/org/freedesktop/UDisks2/block_devices/" + udisksPathElement(disk),
                    "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.freedesktop.UDisks2.Block", "Drive"), "(v)",
                    timeout_, timedOut);
  failed(timedOut);
  if (!reply) return "";
  // The reply is a tuple around a variant around the path, so two layers come off before the type
  // can be tested.
  variant inner(g_variant_get_child_value(reply.get(), 0));
  variant path(g_variant_get_variant(inner.get()));
  if (!g_variant_is_of_type(path.get(), G_VARIANT_TYPE_OBJECT_PATH)) return "";
  std::string drive = g_variant_get_string(path.get(), nullptr);
  // D-Bus has no null object path; "/" stands for a block device without a drive.
  return drive == "/" ? "" : drive;
}

bool udisksClient::driveProperties(const std::string& disk, const char* interface,
                                   std::string& drive, GVariant*& properties) {
  // Tested before connection(), so a bus that could not be reached is not tried again during the
  // quiet period either.
  if (std::chrono::steady_clock::now() < quietUntil_) return false;
  GDBusConnection* bus = connection();
  if (!bus) return false;
  drive = drivePath(bus, disk);
  if (drive.empty()) return false;
  bool timedOut = false;
  // A drive without the interface (an older service has no NVMe one) fails at once.
  auto props = call(bus, drive, "org.freedesktop.DBus.Properties", "GetAll",
                    g_variant_new("(s)", interface), "(a{sv})", timeout_, timedOut);
  failed(timedOut);
  if (!props) return false;
  // The child is a reference of its own and outlives props; it passes to the caller.
  properties = g_variant_get_child_value(props.get(), 0);
  return true;
}

// Uses bus_ as it stands, so it may run only after driveProperties() has succeeded under the same
// lock. A time-out here starts the quiet period, yet the caller still returns the properties it
// already has.
GVariant* udisksClient::smartAttributes(const std::string& drive, const char* interface,
                                        const char* replyType) {
  bool timedOut = false;
  auto reply = call(bus_, drive, interface, "SmartGetAttributes", noOptions(), replyType, timeout_,
                    timedOut);
  failed(timedOut);
  if (!reply) return nullptr;
  return g_variant_get_child_value(reply.get(), 0);
}

std::optional<udisksAta> udisksClient::ata(const std::string& disk) {
  std::lock_guard lock(mutex_);
  std::string drive;
  GVariant* raw = nullptr;
  if (!driveProperties(disk, ataInterface, drive, raw)) return std::nullopt;
  // Takes over the reference at once, so that each return below releases it.
  variant dict(raw);
  udisksAta r;
  take(dict.get(), "SmartSupported", G_VARIANT_TYPE_BOOLEAN, r.supported, getBool);
  take(dict.get(), "SmartEnabled", G_VARIANT_TYPE_BOOLEAN, r.enabled, getBool);
  take(dict.get(), "SmartUpdated", G_VARIANT_TYPE_UINT64, r.updated, getU64);
  take(dict.get(), "SmartFailing", G_VARIANT_TYPE_BOOLEAN, r.failing, getBool);
  take(dict.get(), "SmartPowerOnSeconds", G_VARIANT_TYPE_UINT64, r.powerOnSeconds, getU64);
  take(dict.get(), "SmartTemperature", G_VARIANT_TYPE_DOUBLE, r.temperature, getDouble);
  take(dict.get(), "SmartNumAttributesFailing", G_VARIANT_TYPE_INT32, r.failingAttributes, getI32);
  if (!r.supported || !r.enabled || r.updated == 0) return r;  // nothing to ask for

  // Without the table the properties still tell the main values.
  variant rows(smartAttributes(drive, ataInterface, "(a(ysqiiixia{sv}))"));
  if (!rows) return r;
  const gsize n = g_variant_n_children(rows.get());
  // Attribute ids are one byte, so 256 rows leave room for each possible id once.
  for (gsize i = 0; i < n && i < 256; ++i) {
    variant row(g_variant_get_child_value(rows.get(), i));
    guchar id = 0;
    gint64 pretty = 0;
    gint32 unit = 0;
    // The format has to match the row type asked for above. Null skips a field, and the & and @
    // forms avoid copies, so nothing needs freeing here.
    g_variant_get(row.get(), "(y&sqiiixi@a{sv})", &id, nullptr, nullptr, nullptr, nullptr, nullptr,
                  &pretty, &unit, nullptr);
    r.attributes.push_back({id, pretty, unit});
  }
  return r;
}

std::optional<udisksNvme> udisksClient::nvme(const std::string& disk) {
  std::lock_guard lock(mutex_);
  std::string drive;
  GVariant* raw = nullptr;
  if (!driveProperties(disk, nvmeInterface, drive, raw)) return std::nullopt;
  variant dict(raw);
  udisksNvme r;
  take(dict.get(), "SmartUpdated", G_VARIANT_TYPE_UINT64, r.updated, getU64);
  take(dict.get(), "SmartPowerOnHours", G_VARIANT_TYPE_UINT64, r.powerOnHours, getU64);
  take(dict.get(), "SmartTemperature", G_VARIANT_TYPE_UINT16, r.temperature, getU16);
  // No array leaves criticalWarning empty, which serviceNvme() reads as no warning.
  if (variant warnings{g_variant_lookup_value(dict.get(), "SmartCriticalWarning",
                                              G_VARIANT_TYPE_STRING_ARRAY)}) {
    const gsize n = g_variant_n_children(warnings.get());
    for (gsize i = 0; i < n && i < 64; ++i) {
      variant w(g_variant_get_child_value(warnings.get(), i));
      r.criticalWarning.emplace_back(g_variant_get_string(w.get(), nullptr));
    }
  }
  // Without a reading the table is not asked for; serviceNvme() turns such a result down.
  if (r.updated == 0) return r;

  variant values(smartAttributes(drive, nvmeInterface, "(a{sv})"));
  if (!values) return r;
  r.percentUsed = byteValue(values.get(), "percent_used");
  r.availableSpare = byteValue(values.get(), "avail_spare");
  // Without this key mediaErrors stays unset, and serviceNvme() then leaves the health field alone
  // instead of writing 0.
  if (variant media{g_variant_lookup_value(values.get(), "media_errors", G_VARIANT_TYPE_UINT64)}) {
    r.mediaErrors = g_variant_get_uint64(media.get());
  }
  return r;
}

}  // namespace monitor
