// Finding the debug sections of a Windows executable: the DWARF sections a GNU build leaves in
// it under long names (in the image's string table), none in a stripped image, nothing in what
// is no PE image, and no reading past the end of a cut or lying one.
#include "tools/publish/debug_sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/tools/pe_image.h"

namespace morvane::publish {
namespace {

using pe_image::MakeImage;
using pe_image::PutLe;
using pe_image::Section;

TEST(DebugSections, NamedAndCountedInTheImage) {
  struct Case {
    const char* what;
    std::vector<Section> sections;
    std::vector<std::string> names;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {"stripped", {{".text", 4096}, {".rdata", 512}, {".rsrc", 100}}, {}, 0},
      {"GNU debug sections",
       {{".text", 4096},
        {".debug_info", 30000},
        {".rsrc", 100},
        {".debug_line", 7000},
        {".zdebug_str", 5}},
       {".debug_info", ".debug_line", ".zdebug_str"},
       37005},
      {"a short name", {{".debug_a", 10}}, {".debug_a"}, 10},
      {"the debug link names a file, it is no debug section", {{".gnu_debuglink", 32}}, {}, 0},
  };
  for (const Case& c : cases) {
    const DebugSections found = FindDebugSections(platform::ByteView(MakeImage(c.sections)));
    EXPECT_EQ(found.names, c.names) << c.what;
    EXPECT_EQ(found.bytes, c.bytes) << c.what;
  }
}

TEST(DebugSections, NothingInWhatIsNoImageAndNoReadingPastTheEnd) {
  const std::vector<std::uint8_t> image = MakeImage({{".text", 1}, {".debug_info", 9}});
  ASSERT_EQ(FindDebugSections(platform::ByteView(image)).names.size(), 1u);

  // Cut anywhere: never more than the whole image, and no read past the end (the sanitizers
  // of the native runs watch that).
  for (std::size_t size = 0; size < image.size(); ++size) {
    const DebugSections found = FindDebugSections(platform::ByteView(image.data(), size));
    EXPECT_LE(found.names.size(), 1u) << size;
  }
  // A section count far beyond the file, a string-table offset beyond it, a PE offset beyond it.
  std::vector<std::uint8_t> lying = image;
  PutLe(lying, 0x46, 0xFFFF, 2);
  EXPECT_EQ(FindDebugSections(platform::ByteView(lying)).names.size(), 1u);
  lying = image;
  lying[0x58 + 40 + 1] = '9';
  lying[0x58 + 40 + 2] = '9';
  lying[0x58 + 40 + 3] = '9';
  EXPECT_TRUE(FindDebugSections(platform::ByteView(lying)).names.empty());
  lying = image;
  PutLe(lying, 0x3C, 0xFFFFFFF0u, 4);
  EXPECT_TRUE(FindDebugSections(platform::ByteView(lying)).names.empty());

  const std::string elf =
      "\x7F"
      "ELF and the rest of an ELF file, which has .debug_info too";
  EXPECT_TRUE(FindDebugSections(platform::AsBytes(elf)).names.empty());
  test::TempDir tmp;
  EXPECT_TRUE(FindDebugSections(tmp / "missing.exe").names.empty());
}

#ifdef MORVANE_LAUNCHER_EXE
// What the build makes: the launcher without debug sections, its debug file beside it with them.
TEST(DebugSections, TheBuiltLauncherIsStrippedAndItsDebugFileKeepsThem) {
  const std::filesystem::path exe = MORVANE_LAUNCHER_EXE;
  EXPECT_TRUE(FindDebugSections(exe).names.empty());
  std::filesystem::path debugFile = exe;
  debugFile += ".debug";
  const DebugSections kept = FindDebugSections(debugFile);
  EXPECT_NE(std::find(kept.names.begin(), kept.names.end(), ".debug_info"), kept.names.end());
  EXPECT_LT(std::filesystem::file_size(exe), 16u * 1024 * 1024);
}
#endif

}  // namespace
}  // namespace morvane::publish
