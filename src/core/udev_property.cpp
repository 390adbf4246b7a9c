/*
 * Scans the record line by line and returns a view into it, so the result lives only as long as
 * the record's text.
 */
#include "core/udev_property.h"

namespace monitor {

std::optional<std::string_view> udevProperty(std::string_view record, std::string_view key) {
  while (!record.empty()) {
    auto end = record.find('\n');
    auto line = record.substr(0, end);
    record.remove_prefix(end == std::string_view::npos ? record.size() : end + 1);
    // The strict comparison demands at least one value character: for key "A", "E:A=b" gives "b"
    // while "E:A=" is passed over.
    if (line.size() > key.size() + 3 && line.starts_with("E:") &&
        line.substr(2, key.size()) == key && line[2 + key.size()] == '=')
      return line.substr(3 + key.size());
  }
  return std::nullopt;
}

}  // namespace monitor
