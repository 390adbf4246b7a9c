#pragma once
// The per-user key of the stored router access, kept by the session's Secret Service (GNOME
// Keyring, KWallet) in its default collection. Nothing here ever asks the user anything: a
// locked collection is a failure, never an unlock prompt.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace monitor {

struct sessionKey {
  enum class store {
    none,      // the session has no Secret Service: no session bus, or no service on it
    ready,     // key holds the key
    empty,     // a usable service that keeps no key yet (asked without create)
    unusable,  // a service is there but locked, without a default collection, failing or stalled
  };
  store where = store::none;
  std::string key;
};

// The key of `size` bytes from the Secret Service; with create, one is made when none is kept
// yet (and kept ones of another size are dropped): adopt when it has `size` bytes, else a fresh
// one. Every call to the service together takes at most patience: a service that stalls past it
// is unusable.
sessionKey secretServiceKey(std::size_t size, bool create, std::chrono::milliseconds patience,
                            std::string_view adopt = {});

}  // namespace monitor
