#pragma once
// The request gate of the router routes, and their refusal of an unusable body.
#include <optional>

#include "core/http.h"

namespace monitor {

// nullopt when the request passes, else the refusal to send.
std::optional<httpAnswer> routerGate(const httpRequest& req);

httpAnswer invalidInput();

}  // namespace monitor
