// Whether a file could be written now, found by making the temporary that replace_file
// would make, and the temporaries that a killed writer left.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/files.hpp"
#include "tests/support/docx_builder.hpp"
#include "text/text.hpp"

namespace quillmere::host {
namespace {

namespace fs = std::filesystem;

std::size_t entries(const fs::path& folder) {
  return static_cast<std::size_t>(
      std::distance(fs::recursive_directory_iterator(folder), fs::recursive_directory_iterator()));
}

TEST(WhyNotWritable, ProbesLeavingNothingBehind) {
  test::TempDir dir;
  test::write_file(dir.path() / "a_file", "x");
  EXPECT_EQ(why_not_writable(dir.path() / "book.xlsx"), std::nullopt);
  EXPECT_EQ(entries(dir.path()), 1u) << "the probe was left behind";
  EXPECT_NE(why_not_writable(dir.path() / "a_file" / "book.xlsx"), std::nullopt);
#if defined(__linux__)
  // A folder that takes no file from anyone, the administrator included.
  if (fs::is_directory("/proc")) {
    EXPECT_EQ(why_not_writable("/proc/book.xlsx"), "No such file or directory");
  }
#endif
}

#if !defined(_WIN32)
// A linked file is replaced where it leads: that folder is probed, and its temporaries go.
TEST(LeftoverTemporaries, AreThoseBesideTheFileALinkLeadsTo) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "kept");
  fs::create_directories(dir.path() / "out");
  test::write_file(dir.path() / "kept" / "book.xlsx", "the workbook");
  fs::create_symlink(dir.path() / "kept" / "book.xlsx", dir.path() / "out" / "link.xlsx");
  const fs::path leftover = dir.path() / "kept" / ".book.xlsx.00000000000000ff.tmp";
  test::write_file(leftover, "half written");
  const fs::path beside_link = dir.path() / "out" / ".link.xlsx.00000000000000ff.tmp";
  test::write_file(beside_link, "not this file's");
  EXPECT_EQ(remove_leftover_temporaries(dir.path() / "out" / "link.xlsx"),
            std::vector<fs::path>{leftover});
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(beside_link));
  EXPECT_EQ(test::read_file(dir.path() / "kept" / "book.xlsx"), "the workbook");
}
#endif

}  // namespace
}  // namespace quillmere::host
