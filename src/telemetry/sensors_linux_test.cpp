#include "telemetry/sensors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "support/scratch_folder.h"
#include "telemetry/instruments.h"
#include "telemetry/sensor_export_test.h"

namespace monitor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::exportWriter;

void writeFile(const fs::path& p, const std::vector<std::byte>& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::byte> freshAfterburner(double fps) {
  exportWriter ab{false};
  ab.time = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  ab.rows = {{"framerate", "fps", fps}};
  return ab.bytes();
}

// Runs `work` on its own thread; false when it has not finished within the deadline. The FIFOs
// in `fifos` are then opened for writing again and again, which frees a reader stuck in its open
// each time, so a failing test ends instead of hanging.
bool finishesWithin(std::function<void()> work, milliseconds deadline,
                    const std::vector<fs::path>& fifos = {}) {
  auto done = std::async(std::launch::async, std::move(work));
  if (done.wait_for(deadline) == std::future_status::ready) return true;
  for (int i = 0; i < 500 && done.wait_for(milliseconds(10)) != std::future_status::ready; ++i)
    for (const auto& f : fifos) {
      int w = ::open(f.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
    }
  return false;
}

TEST(readExport, copiesASharedMemoryObject) {
  std::string name = "monitor-test-export-" + std::to_string(getpid());
  exportWriter ab{false};
  ab.time = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  ab.rows = {{"framerate", "fps", 75}, {"cpu package", "c", 48}};
  auto bytes = ab.bytes();
  int fd = shm_open(("/" + name).c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));

  sensorScratch s;
  readExport(s, "/dev/shm", name.c_str(), false, system_clock::now());
  EXPECT_EQ(s.FPS, 75);
  EXPECT_EQ(s.Temp, 48);

  // The object shrinks below what its header claims: the copy comes up short, nothing counts.
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes.size() - 10)), 0);
  s = {};
  readExport(s, "/dev/shm", name.c_str(), false, system_clock::now());
  EXPECT_FALSE(s.FPS || s.Temp);
  close(fd);
  shm_unlink(("/" + name).c_str());

  s = {};
  readExport(s, "/dev/shm", name.c_str(), false, system_clock::now());  // gone
  EXPECT_FALSE(s.FPS);
}

TEST(openExport, onlyRegularFilesOfThisUserOrRoot) {
  testing::scratchFolder shm("monitor-shm");
  auto good = freshAfterburner(75);
  writeFile(shm.path() / "regular", good);
  ASSERT_EQ(mkfifo((shm.path() / "fifo").c_str(), 0666), 0);
  fs::create_symlink(shm.path() / "regular", shm.path() / "link");
  fs::create_directory(shm.path() / "folder");
  {
    std::ofstream(shm.path() / "huge");
    fs::resize_file(shm.path() / "huge", maxExportBytes + 1);  // sparse: no real bytes written
  }
  writeFile(shm.path() / "stranger", good);
  bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((shm.path() / "stranger").c_str(), 65534, 65534), 0);
  }

  struct {
    const char* name;
    bool accepted;
  } cases[] = {{"regular", true}, {"fifo", false},   {"link", false},    {"folder", false},
               {"huge", false},   {"absent", false}, {"stranger", !root}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = -2;
    ASSERT_TRUE(finishesWithin([&] { fd = openExport(shm.path().string(), c.name); }, seconds(3),
                               {shm.path() / "fifo"}));
    EXPECT_EQ(fd >= 0, c.accepted);
    if (fd >= 0) ::close(fd);
  }
}

// Hostile objects at both export names: the sampler goes on ticking with the platform sensors,
// and an export put back as a plain file is read again at the next refresh.
TEST(sensorReader, samplingGoesOnPastHostileExports) {
  testing::scratchFolder root("monitor-sensors");
  fs::path sys = root.path() / "sys", shm = root.path() / "shm";
  fs::create_directories(sys / "class/hwmon/hwmon0");
  std::ofstream(sys / "class/hwmon/hwmon0/name") << "k10temp\n";
  std::ofstream(sys / "class/hwmon/hwmon0/temp1_input") << "63500\n";
  std::ofstream(sys / "class/hwmon/hwmon0/temp1_label") << "Tctl\n";
  writeFile(root.path() / "elsewhere", freshAfterburner(90));
  fs::create_directories(shm);
  ASSERT_EQ(mkfifo((shm / hwinfoMapping).c_str(), 0666), 0);
  fs::create_symlink(root.path() / "elsewhere", shm / afterburnerMapping);

  auto reader = std::make_shared<sensorReader>(sys.string(), shm.string());
  auto t = steady_clock::time_point{} + hours(1);
  instrumentSources src;
  src.sensors = [reader](sensorScratch& s, system_clock::time_point now) { reader->read(s, now); };
  src.now = [&t] { return t; };
  src.wall = [] { return system_clock::now(); };
  instrumentState state("Proc", 4, src);

  std::vector<sample> ticks(5);
  ASSERT_TRUE(finishesWithin(
      [&] {
        for (auto& s : ticks) {
          addInstruments(state, s);
          t += seconds(1);
        }
      },
      seconds(5), {shm / hwinfoMapping}));
  for (const auto& s : ticks) {
    EXPECT_EQ(s.info.Temp, 63.5);
    EXPECT_FALSE(s.info.FPS);  // the link's target is never read
  }

  fs::remove(shm / afterburnerMapping);
  writeFile(shm / afterburnerMapping, freshAfterburner(60));
  sample next;
  ASSERT_TRUE(
      finishesWithin([&] { addInstruments(state, next); }, seconds(5), {shm / hwinfoMapping}));
  EXPECT_EQ(next.info.FPS, 60);
}

// Sets the folder's modification time `ago` into the past, as if nothing had changed there since.
void ageFolder(const fs::path& dir, seconds ago) {
  auto t = system_clock::now() - ago;
  timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = system_clock::to_time_t(t);
  times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
}

// While neither export is there and the folder has not changed since the last look, the
// exports are not looked for; any change to the folder brings the next look.
TEST(sensorReader, looksForExportsAgainWhenTheFolderChanges) {
  testing::scratchFolder root("monitor-sensors");
  fs::path shm = root.path() / "shm";
  fs::create_directories(shm);
  ageFolder(shm, seconds(60));
  sensorReader reader((root.path() / "sys").string(), shm.string());
  sensorScratch s;
  reader.read(s, system_clock::now());
  EXPECT_FALSE(s.FPS);

  // Put there behind the folder's back: the time still stands, so the look is spared.
  writeFile(shm / afterburnerMapping, freshAfterburner(90));
  ageFolder(shm, seconds(60));
  reader.read(s, system_clock::now());
  EXPECT_FALSE(s.FPS);

  ageFolder(shm, seconds(30));  // the folder changed
  reader.read(s, system_clock::now());
  EXPECT_EQ(s.FPS, 90);
  fs::remove(shm / afterburnerMapping);
  reader.read(s, system_clock::now());
  EXPECT_FALSE(s.FPS);  // gone at the next refresh, as before

  // An object that is there but refused (too large) counts as there: it may become readable
  // without the folder changing.
  writeFile(shm / afterburnerMapping, std::vector<std::byte>(maxExportBytes + 1));
  ageFolder(shm, seconds(60));
  reader.read(s, system_clock::now());
  EXPECT_FALSE(s.FPS);
  auto bytes = freshAfterburner(75);
  {
    std::ofstream out(shm / afterburnerMapping, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  ageFolder(shm, seconds(60));
  reader.read(s, system_clock::now());
  EXPECT_EQ(s.FPS, 75);
}

// An export made just after a look is seen at the next one, however coarse the folder's clock.
TEST(sensorReader, exportMadeRightAfterALookIsSeen) {
  testing::scratchFolder root("monitor-sensors");
  fs::path shm = root.path() / "shm";
  fs::create_directories(shm);
  sensorReader reader((root.path() / "sys").string(), shm.string());
  sensorScratch s;
  std::ofstream(shm / "unrelated") << "x";  // a change just now
  reader.read(s, system_clock::now());
  EXPECT_FALSE(s.FPS);
  auto seen = fs::last_write_time(shm);
  writeFile(shm / afterburnerMapping, freshAfterburner(50));
  fs::last_write_time(shm, seen);  // as if made in the same step of the folder's clock
  reader.read(s, system_clock::now());
  EXPECT_EQ(s.FPS, 50);
}

// A board's Super I/O chip gives the processor fan without labels; other chips' unlabelled fans
// stay out.
TEST(sensorReader, superIOFanWithoutLabels) {
  testing::scratchFolder root("monitor-sensors");
  fs::path sys = root.path() / "sys", hw = sys / "class/hwmon";
  fs::create_directories(hw / "hwmon1");
  fs::create_directories(hw / "hwmon2");
  std::ofstream(hw / "hwmon1/name") << "amdgpu\n";
  std::ofstream(hw / "hwmon1/fan1_input") << "3000\n";
  std::ofstream(hw / "hwmon2/name") << "nct6798\n";
  std::ofstream(hw / "hwmon2/fan1_input") << "640\n";
  std::ofstream(hw / "hwmon2/fan2_input") << "1210\n";
  sensorReader reader(sys.string(), (root.path() / "shm").string());
  sensorScratch s;
  reader.read(s, system_clock::now());
  EXPECT_EQ(s.RPM, 1210);
}

}  // namespace
}  // namespace monitor
