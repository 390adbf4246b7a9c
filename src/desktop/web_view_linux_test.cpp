/*
 * Checks the two free functions of the web view that need no running engine: the search for a
 * render node, using plain files in a scratch folder, and the address comparison.
 */
#include "desktop/web_view_linux.h"

#include <gtest/gtest.h>
#include <fstream>

#include "support/scratch_folder.h"

namespace monitor {
namespace {

TEST(GpuRenderNode, OnlyAnOpenableRenderNodeCounts) {
  testing::scratchFolder dri("dri");
  EXPECT_FALSE(gpuRenderNode(dri.path())) << "empty";
  std::ofstream(dri.path() / "card0");
  EXPECT_FALSE(gpuRenderNode(dri.path())) << "a card node alone is for display, not rendering";
  std::ofstream(dri.path() / "renderD128");
  EXPECT_TRUE(gpuRenderNode(dri.path()));
  // A folder that can't be listed counts as having no render node instead of throwing.
  EXPECT_FALSE(gpuRenderNode(dri.path() / "missing"));
}

TEST(FromPage, OnlyTheExactAddress) {
  const std::string page = "http://127.0.0.1:4242/AbC/";
  EXPECT_TRUE(fromPage("http://127.0.0.1:4242/AbC/", page));
  // A missing slash, an added fragment, another letter case and another port must each be refused.
  for (const char* other : {"http://127.0.0.1:4242/AbC", "http://127.0.0.1:4242/AbC/#x",
                            "http://127.0.0.1:4242/abc/", "http://127.0.0.1:4243/AbC/", ""})
    EXPECT_FALSE(fromPage(other, page)) << other;
  EXPECT_FALSE(fromPage(nullptr, page));
}

}  // namespace
}  // namespace monitor
