#include "router/gate.h"

#include <string>

namespace monitor {

std::optional<httpAnswer> routerGate(const httpRequest& req) {
  if (req.method != "POST" || req.header("Content-Type") != "application/json" ||
      req.header("Origin") != "http://" + std::string(req.header("Host")) ||
      req.header("Host").empty())
    return httpAnswer::text(403, "Forbidden");
  return std::nullopt;
}

httpAnswer invalidInput() {
  return httpAnswer::text(400, "Invalid input");
}

}  // namespace monitor
