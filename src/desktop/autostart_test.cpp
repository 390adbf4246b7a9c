/*
 * Checks autostartText and autostartValue as a pair and then each alone. The first test fixes the
 * exact file text, the second writes awkward paths and reads them back, and the third reads
 * entries that autostartText would not have produced.
 */
#include "desktop/autostart.h"

#include <gtest/gtest.h>

namespace monitor {
namespace {

TEST(Autostart, EntryTextForACommand) {
  EXPECT_EQ(autostartText("\"/opt/monitor/monitor\""),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=KESTO Monitor\n"
            "Exec=\"/opt/monitor/monitor\"\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

// What is written reads back as the same command, whatever the path holds.
TEST(Autostart, CommandsRoundTrip) {
  // Each path strains one layer. A backslash is doubled by the argument quoting and again by the
  // value escaping, so one becomes four in the file; a tab becomes \t; the leading space needs no
  // escape because the opening quote stands before it.
  const char* paths[] = {
      "/opt/monitor/monitor",   "/home/u/my monitor/monitor", "/tmp/a\"b/monitor",
      "/tmp/$HOME/`x`/monitor", "/tmp/back\\slash/monitor",   "/tmp/100%/%f/monitor",
      "/tmp/tab\there/monitor", "/tmp/Мониторинг/monitor",    " /leading space",
  };
  for (const char* path : paths) {
    std::string command = std::string("\"") + path + "\"";
    std::string text = autostartText(command);
    EXPECT_EQ(autostartValue(text), command) << text;
    // Exactly one line holds the command, so nothing in the path adds a key.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << path;
  }
  // The expected offset is the length of the three lines before Exec, so this proves both the
  // doubled percent sign and its place in the file.
  EXPECT_EQ(autostartText("\"/tmp/100%/monitor\"").find("Exec=\"/tmp/100%%/monitor\""),
            std::string("[Desktop Entry]\nType=Application\nName=KESTO Monitor\n").size());
}

TEST(Autostart, ValueOfFilesWrittenByOthers) {
  // Where Exec is not exactly one quoted argument, as with trailing arguments or a missing closing
  // quote, the unescaped text comes back unchanged.
  struct row {
    const char* name;
    const char* text;
    const char* value;
  } rows[] = {
      {"unquoted", "[Desktop Entry]\nExec=/usr/bin/monitor\n", "/usr/bin/monitor"},
      {"with arguments", "[Desktop Entry]\nExec=\"/usr/bin/monitor\" --x\n",
       "\"/usr/bin/monitor\" --x"},
      {"spaces around =", "[Desktop Entry]\nExec = \"/a/monitor\"\n", "\"/a/monitor\""},
      {"CRLF lines", "[Desktop Entry]\r\nExec=\"/a/monitor\"\r\n", "\"/a/monitor\""},
      {"no Exec", "[Desktop Entry]\nName=x\n", ""},
      {"Exec in another group", "[Desktop Action x]\nExec=/bin/x\n", ""},
      {"hidden entry counts as none", "[Desktop Entry]\nExec=\"/a/m\"\nHidden=true\n", ""},
      {"localised key is not Exec", "[Desktop Entry]\nExec[de]=/x\nExec=\"/a/m\"\n", "\"/a/m\""},
      {"first Exec wins", "[Desktop Entry]\nExec=\"/a/m\"\nExec=\"/b/m\"\n", "\"/a/m\""},
      {"unterminated quote", "[Desktop Entry]\nExec=\"/a/m\n", "\"/a/m"},
      {"empty file", "", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(autostartValue(r.text), r.value) << r.name;
}

}  // namespace
}  // namespace monitor
