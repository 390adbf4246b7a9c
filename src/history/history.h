#pragma once
// The daily CSV history: one row per minute of the main telemetry values, one file per UTC day,
// files older than the chosen number of days removed. One store serves the whole process: the
// history task writes, the window host configures, the route `history` reads.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/context.h"
#include "core/json.h"
#include "core/sample.h"
#include "settings/placement.h"
#include "settings/settings_path.h"

namespace monitor {

using sysTime = std::chrono::system_clock::time_point;

inline constexpr std::string_view historyHeader =
    "utc,cpu_pct,ram_gib,gpu_pct,vram_gib,rx_mbps,tx_mbps,read_Bps,write_Bps,monitor_cpu_pct,"
    "monitor_ram_mib\n";
inline constexpr std::size_t historyColumns = 11;
inline constexpr std::size_t historyReadLimit = 1 << 20;
inline constexpr std::size_t historyRowLimit = 1500;
inline constexpr auto historyTick = std::chrono::seconds(2);
inline constexpr std::int64_t historyFreshMs = 5000;

inline constexpr std::string_view errHistoryWrite = "Ошибка записи статистики";
inline constexpr std::string_view errHistoryForeign = "Файл статистики занят другими данными";
inline constexpr std::string_view errHistoryList = "Не удалось прочитать папку статистики";
inline constexpr std::string_view errHistoryDelete = "Не удалось удалить истёкшие записи";
inline constexpr std::string_view errHistoryOpen = "Не удалось открыть историю";

struct historySummary {
  std::vector<std::string> Days;               // newest first; empty is written as null
  std::vector<std::vector<std::string>> Rows;  // empty is written as null
  std::string Error;
};

void encode(json::writer& w, const historySummary& s);
std::string toJSON(const historySummary& s);

// The 11 cells of one row; a cell is empty exactly when its value is missing.
std::array<std::string, historyColumns> historyRow(const sample& s);
// A regular file (not a link) whose first bytes are the header.
bool historyFile(const std::filesystem::path& path);

// "YYYY-MM-DD" of a moment, in UTC.
std::string utcDate(sysTime t);
// True for "YYYY-MM-DD" naming a real calendar day.
bool validDate(std::string_view s);

// The history store. One per program, built by its composition root.
class historyDB {
 public:
  // Takes only Record and Days of the options; a change clears the failure and the last minute
  // and cleans at once.
  void configure(const std::filesystem::path& root, const viewOptions& options,
                 sysTime now = std::chrono::system_clock::now());
  // The history task: every 2 s records the latest published sample, until ctx ends. Run it on
  // a strand.
  boost::asio::awaitable<void> run(contextPtr ctx, const publishedSample& current);
  void record(sysTime now, const sample& s);
  void clean(sysTime now);
  historySummary summary(std::string_view day, sysTime now);

 private:
  void cleanLocked(sysTime now);
  void readRows(const std::filesystem::path& path, const std::string& date, historySummary& out);

  std::mutex mu;
  std::filesystem::path dir;  // empty until configured
  bool enabled = false;
  int days = 7;
  std::int64_t last = 0;     // minute number of the last written row
  std::int64_t cleaned = 0;  // Unix seconds of the last clean-up
  std::string failure;
};

// Platform edge. Appends line to path, creating it owner-only when missing; an empty file gets
// header first, in the same write. Never follows a link at path. A write that fails part way
// leaves the file at its length before the call; a row left cut short by a process that died
// while writing it is cut off before this one is added.
std::error_code appendHistory(const std::filesystem::path& path, std::string_view header,
                              std::string_view line);

}  // namespace monitor
