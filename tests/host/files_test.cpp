#include "host/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>
#if defined(_WIN32)
#include <windows.h>
#undef ReplaceFile  // the Windows API's, not the test suite's
#endif

#include "tests/support/docx_builder.hpp"

namespace quillmere::host {
namespace {

namespace fs = std::filesystem;

// A symbolic link to `target` at `link`, where the host lets this user make one (Windows
// asks for a privilege or developer mode, and Wine has none); false where it does not.
bool make_symlink(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  return !ec;
}

// Whatever spelling or link leads to an input, it is found; a file with the same bytes is
// another file.
TEST(FindSameFile, SeesThroughSpellingsAndLinks) {
  test::TempDir dir;
  const fs::path a = test::write_file(dir.path() / "a.docx", "report");
  const fs::path b = test::write_file(dir.path() / "b.docx", "report");
  fs::create_directory(dir.path() / "sub");
  fs::create_hard_link(a, dir.path() / "hard.docx");
  const std::vector<fs::path> inputs = {b, a};
  struct Case {
    const char* name;
    fs::path path;
    std::optional<fs::path> found;
  };
  std::vector<Case> cases = {
      {"the path itself", a, a},
      {"another spelling", dir.path() / "sub" / ".." / "." / "a.docx", a},
      {"a hard link", dir.path() / "hard.docx", a},
      {"the same bytes in another file", test::write_file(dir.path() / "c.docx", "report"),
       std::nullopt},
      {"nothing there", dir.path() / "none.xlsx", std::nullopt},
  };
  if (make_symlink(a, dir.path() / "link.docx")) {
    cases.push_back({"a symbolic link", dir.path() / "link.docx", a});
  }
  for (const auto& c : cases) EXPECT_EQ(find_same_file(c.path, inputs), c.found) << c.name;
  EXPECT_EQ(find_same_file(a, {}), std::nullopt);
  // One look at the inputs answers every path sought, in any order.
  SameFiles same(inputs);
  for (auto c = cases.rbegin(); c != cases.rend(); ++c) {
    EXPECT_EQ(same.find(c->path), c->found) << c->name;
  }
}

// A folder's entries, by name alone, each with whether it is a folder: a link counts as what
// it leads to, one that leads nowhere as no folder; a folder that cannot be listed says why.
TEST(ListFolder, NamesEachEntryAndWhetherItIsAFolder) {
  test::TempDir dir;
  const fs::path folder = dir.path() / "batch";
  fs::create_directories(folder / "sub");
  test::write_file(folder / "a.docx", "x");
  test::write_file(folder / ".hidden", "x");
  std::vector<std::pair<std::string, bool>> expected = {
      {".hidden", false}, {"a.docx", false}, {"sub", true}};
  if (make_symlink(folder / "sub", folder / "to sub") &&
      make_symlink(folder / "a.docx", folder / "to a.docx") &&
      make_symlink(folder / "gone", folder / "to nothing")) {
    expected.insert(expected.end(), {{"to a.docx", false}, {"to nothing", false}, {"to sub", true}});
  }
  std::error_code ec;
  std::vector<std::pair<std::string, bool>> listed;
  for (const FolderEntry& entry : list_folder(folder, ec)) {
    listed.emplace_back(entry.name.string(), entry.is_folder);
  }
  EXPECT_FALSE(ec) << ec.message();
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);

  EXPECT_TRUE(list_folder(dir.path() / "missing", ec).empty());
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  EXPECT_TRUE(list_folder(folder / "a.docx", ec).empty());
  EXPECT_TRUE(ec);
}

// A replaced file keeps its permissions (on Windows, what is left of them: read and write),
// and a link keeps leading to it.
TEST(ReplaceFile, KeepsPermissionsAndWritesThroughALink) {
  test::TempDir dir;
  fs::create_directory(dir.path() / "shared");
  const fs::path real = test::write_file(dir.path() / "shared" / "master.xlsx", "old");
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::group_write);
  const fs::perms mode = fs::status(real).permissions();
  const fs::path link = dir.path() / "master.xlsx";
  if (!make_symlink(real, link)) GTEST_SKIP() << "this host makes no symbolic links here";

  replace_file(link, [](const fs::path& temp) { test::write_file(temp, "new"); });

  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test::read_file(real), "new");
  EXPECT_EQ(fs::status(real).permissions(), mode);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "shared"), {}), 1);
}

// Whether Explorer shows `path`: Windows hides what has the hidden attribute, other hosts
// what begins with a dot.
bool shown_in_listings(const fs::path& path) {
#if defined(_WIN32)
  const DWORD attributes = GetFileAttributesW(path.c_str());
  EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << path;
  return !(attributes & FILE_ATTRIBUTE_HIDDEN);
#else
  return path.filename().string().front() != '.';
#endif
}

// A user watching the folder sees the file being replaced and nothing else: neither the
// temporary while it is written, nor the lock, nor anything left after.
TEST(ReplaceFile, TheTemporaryAndTheLockAreHidden) {
  test::TempDir dir;
  const fs::path target = test::write_file(dir.path() / "master.xlsx", "old");
  const auto lock = FileLock::try_acquire(dir.path() / ".master.xlsx.lock");
  ASSERT_TRUE(lock.has_value());
  EXPECT_FALSE(shown_in_listings(dir.path() / ".master.xlsx.lock"));

  fs::path seen;
  replace_file(target, [&](const fs::path& temp) {
    test::write_file(temp, "new");
    seen = temp;
    EXPECT_FALSE(shown_in_listings(temp.parent_path() == dir.path() ? temp : temp.parent_path()));
  });

  EXPECT_EQ(test::read_file(target), "new");
  EXPECT_TRUE(shown_in_listings(target));
  EXPECT_FALSE(fs::exists(seen));
  std::vector<fs::path> shown;
  std::vector<fs::path> all;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (shown_in_listings(entry.path())) shown.push_back(entry.path().filename());
    all.push_back(entry.path().filename());
  }
  EXPECT_EQ(shown, std::vector<fs::path>{"master.xlsx"});
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<fs::path>{".master.xlsx.lock", "master.xlsx"}));
}

// A copy lands over a file that exists, as every copy into a temporary of replace_file
// does; a source that is not there is an error, not an empty copy.
TEST(CopyOver, ReplacesWhatIsThereAndSaysWhyItCannot) {
  test::TempDir dir;
  const fs::path from = test::write_file(dir.path() / "master.xlsx", "the master");
  const fs::path to = test::write_file(dir.path() / "copy.xlsx", "an older, longer copy");
  std::error_code ec;
  copy_over(from, to, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(test::read_file(to), "the master");

  copy_over(dir.path() / "gone.xlsx", to, ec);
  EXPECT_TRUE(ec);
  EXPECT_EQ(test::read_file(to), "the master");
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
#if defined(_WIN32)
  // Windows keeps no group or other bits: a file anyone may write reads as writable by all.
  constexpr fs::perms EXPECTED = fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::group_write |
                                 fs::perms::others_read | fs::perms::others_write;
#else
  constexpr fs::perms EXPECTED = fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::group_write |
                                 fs::perms::others_read;
#endif
  EXPECT_EQ(fs::status(dir.path() / ".lock").permissions() & fs::perms::all, EXPECTED);
  EXPECT_TRUE(FileLock::try_acquire(dir.path() / ".lock").has_value());
}

}  // namespace
}  // namespace quillmere::host
