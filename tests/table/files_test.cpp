#include "table/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

// A replaced file keeps its permissions, and a link keeps leading to it.
TEST(ReplaceFile, KeepsPermissionsAndWritesThroughALink) {
  test::TempDir dir;
  fs::create_directory(dir.path() / "shared");
  const fs::path real = test::write_file(dir.path() / "shared" / "master.xlsx", "old");
  const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                    fs::perms::group_write;
  fs::permissions(real, mode);
  const fs::path link = dir.path() / "master.xlsx";
  fs::create_symlink(real, link);

  replace_file(link, [](const fs::path& temp) { test::write_file(temp, "new"); });

  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test::read_file(real), "new");
  EXPECT_EQ(fs::status(real).permissions(), mode);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "shared"), {}), 1);
}

// Everyone the umask lets write the folder can take the lock later, whoever made the file.
TEST(FileLock, TheLockFileIsAsWritableAsTheUmaskAllows) {
  test::TempDir dir;
  const ::mode_t before = ::umask(002);
  {
    const auto lock = FileLock::try_acquire(dir.path() / ".lock");
    EXPECT_TRUE(lock.has_value());
    EXPECT_FALSE(FileLock::try_acquire(dir.path() / ".lock").has_value());
  }
  ::umask(before);
  EXPECT_EQ(fs::status(dir.path() / ".lock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::group_write | fs::perms::others_read);
  EXPECT_TRUE(FileLock::try_acquire(dir.path() / ".lock").has_value());
}

}  // namespace
}  // namespace quillmere::table
