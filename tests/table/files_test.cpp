#include "table/files.hpp"

#include <gtest/gtest.h>

#include "tests/support/docx_builder.hpp"

namespace quillmere::table {
namespace {

namespace fs = std::filesystem;

// Whatever spelling or link leads to an input, it is found; a file with the same bytes is
// another file.
TEST(FindSameFile, SeesThroughSpellingsAndLinks) {
  test::TempDir dir;
  const fs::path a = test::write_file(dir.path() / "a.docx", "report");
  const fs::path b = test::write_file(dir.path() / "b.docx", "report");
  fs::create_directory(dir.path() / "sub");
  fs::create_symlink(a, dir.path() / "link.docx");
  fs::create_hard_link(a, dir.path() / "hard.docx");
  const std::vector<fs::path> inputs = {b, a};
  const struct {
    const char* name;
    fs::path path;
    std::optional<fs::path> found;
  } cases[] = {
      {"the path itself", a, a},
      {"another spelling", dir.path() / "sub" / ".." / "." / "a.docx", a},
      {"a symbolic link", dir.path() / "link.docx", a},
      {"a hard link", dir.path() / "hard.docx", a},
      {"the same bytes in another file", test::write_file(dir.path() / "c.docx", "report"),
       std::nullopt},
      {"nothing there", dir.path() / "none.xlsx", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_same_file(c.path, inputs), c.found) << c.name;
  EXPECT_EQ(find_same_file(a, {}), std::nullopt);
}

}  // namespace
}  // namespace quillmere::table
