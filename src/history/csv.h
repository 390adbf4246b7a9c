#pragma once
// A reader of comma-separated records with the usual quoting: a field that starts with a quote
// runs to the matching quote, doubled quotes stand for one, and line ends inside quotes belong
// to the field. Empty lines are skipped; CR before LF is dropped.
#include <string>
#include <string_view>
#include <vector>

namespace monitor {

class csvReader {
 public:
  enum class result { record, bad, end };

  csvReader(std::string_view data, std::size_t fields) : data_(data), fields_(fields) {}

  // The next record into out. bad = a record with the wrong field count or broken quoting;
  // reading goes on after it.
  result next(std::vector<std::string>& out);

 private:
  bool readLine(std::string_view& line);

  std::string_view data_;
  std::size_t pos_ = 0;
  std::size_t fields_;
};

}  // namespace monitor
