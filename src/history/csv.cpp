#include "history/csv.h"

namespace monitor {

// One physical line without its line end; false at the end of the data.
bool csvReader::readLine(std::string_view& line) {
  if (pos_ >= data_.size()) return false;
  std::size_t nl = data_.find('\n', pos_);
  std::size_t stop = nl == std::string_view::npos ? data_.size() : nl;
  line = data_.substr(pos_, stop - pos_);
  pos_ = nl == std::string_view::npos ? data_.size() : nl + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

csvReader::result csvReader::next(std::vector<std::string>& out) {
  std::string_view line;
  do {
    if (!readLine(line)) return result::end;
  } while (line.empty());

  out.clear();
  bool broken = false;
  std::size_t i = 0;
  while (true) {
    std::string field;
    if (i < line.size() && line[i] == '"') {
      ++i;
      bool closed = false;
      while (!closed) {
        if (i >= line.size()) {
          // The field goes on in the next line.
          if (!readLine(line)) {
            broken = true;
            break;
          }
          field += '\n';
          i = 0;
          continue;
        }
        char c = line[i++];
        if (c != '"') {
          field += c;
        } else if (i < line.size() && line[i] == '"') {
          field += '"';
          ++i;
        } else {
          closed = true;
        }
      }
      if (broken) break;
      if (i < line.size() && line[i] != ',') {
        broken = true;  // text after the closing quote
        break;
      }
    } else {
      std::size_t comma = line.find(',', i);
      std::size_t stop = comma == std::string_view::npos ? line.size() : comma;
      field.assign(line.substr(i, stop - i));
      if (field.find('"') != std::string::npos) broken = true;  // a bare quote
      i = stop;
    }
    out.push_back(std::move(field));
    if (i >= line.size()) break;
    ++i;  // the comma
    if (i == line.size()) {
      out.emplace_back();  // a trailing comma ends with an empty field
      break;
    }
  }
  if (broken || out.size() != fields_) return result::bad;
  return result::record;
}

}  // namespace monitor
