#include "report_reader/file_pattern.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/platform.hpp"
#include "tests/support/docx_builder.hpp"
#include "text/text.hpp"

namespace quillmere::report_reader {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr bool IGNORE_CASE = platform::FILE_NAMES_IGNORE_CASE;

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const fs::path& path : paths) out.push_back(text::path_to_utf8(path));
  return out;
}

TEST(FilePatternMatch, FollowsTheWildcardRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool expected;
  };
  const Case cases[] = {
      {"*.docx", "a.docx", true},
      {"*.docx", "a.docx.bak", false},
      {"*ab", "aab", true},  // the star must give back what it took
      {"a*b*c", "axbyc", true},
      {"a*b*c", "axbyd", false},
      {"?.docx", "\xC3\xA9.docx", true},  // "é" is two bytes but one character
      {"??.docx", "\xC3\xA9.docx", false},
      {"a?c", "ac", false},
      {"[abc].docx", "b.docx", true},
      {"[abc].docx", "d.docx", false},
      {"[!abc].docx", "d.docx", true},
      {"[!abc].docx", "a.docx", false},
      {"[a-c]1", "b1", true},
      {"[a-c]1", "d1", false},
      {"[\xC3\xA0-\xC3\xBC]", "\xC3\xA9", true},  // "à"-"ü" holds "é" by code point
      {"[a-]", "-", true},
      {"[]a]x", "]x", true},
      {"[!]a]x", "]x", false},
      {"[!]a]x", "bx", true},
      {"[ab", "[ab", true},  // never closed: a literal "["
      {"[ab", "a", false},
      {"[]", "[]", true},
      {"**.docx", "a.docx", true},
      {"a**", "a", true},
      {"*.docx", ".a.docx", false},
      {"?a", ".a", false},
      {"[.]a", ".a", false},
      {".*", ".a.docx", true},
      {"*.DOCX", "a.docx", IGNORE_CASE},
      {"[A-C].docx", "b.docx", IGNORE_CASE},
      {"[!a]x", "Ax", !IGNORE_CASE},
      {"A.docx", "a.docx", IGNORE_CASE},
      {"*.docx", ".docx", false},
      {"*.docx", "docx", false},
      {"*x", "\xE2x", true},            // a broken sequence is one character, "x" another
      {"*\xC3\xA9", "a\xC3\xA9", true},  // a star and a character past ASCII
      {"*", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_name(c.pattern, c.name), c.expected)
        << "pattern " << c.pattern << ", name " << c.name;
  }
}

TEST(FilePatternMatch, OnePatternReadOnceAnswersEachNameOfAListing) {
  const NamePattern pattern("*.doc[xm]");
  const std::pair<const char*, bool> names[] = {
      {"a.docx", true},           {".a.docx", false},     {"a.docm", true},
      {"a.doc", false},           {"a.docx.bak", false},  {"\xC3\xA9.docm", true},
      {"b.docx.docx", true},      {"~$a.docx", true},     {"", false},
  };
  for (const auto& [name, expected] : names) EXPECT_EQ(pattern.matches(name), expected) << name;
}

// Runs a test inside `folder` and goes back afterwards, so patterns can be relative.
class InFolder {
 public:
  explicit InFolder(const fs::path& folder) : previous_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~InFolder() { fs::current_path(previous_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  fs::path previous_;
};

class FilePatternExpand : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file :
         {"flat/B.docx", "flat/a.docx", "flat/\xC3\xA9.docx", "flat/.h.docx", "flat/notes.txt",
          "flat/sub/x.docx", "data/top.docx", "data/site1/one.docx", "data/site1/reports/a.docx",
          "data/site1/reports/b.txt", "data/site2/reports/c.docx", "data/site2/reports/deep/d.docx",
          "data/.cache/reports/z.docx"}) {
      const fs::path path = dir_.path() / text::path_from_utf8(file);
      fs::create_directories(path.parent_path());
      test::write_file(path, "x");
    }
  }
  TempDir dir_;
};

TEST_F(FilePatternExpand, ListsMatchesAsSpelledAndSorted) {
  struct Case {
    const char* pattern;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> flat_docx = {"flat/B.docx", "flat/a.docx", "flat/\xC3\xA9.docx"};
  const Case cases[] = {
      {"data/*/reports/*.docx", {"data/site1/reports/a.docx", "data/site2/reports/c.docx"}},
      {"data/**/*.docx", {"data/site1/one.docx"}},  // one level, never recursive
      {"data/.*/reports/*.docx", {"data/.cache/reports/z.docx"}},
      {"data/*/", {"data/site1/", "data/site2/"}},
      {"flat/a.docx", {"flat/a.docx"}},
      {"flat/sub", {"flat/sub"}},
      {"flat/zzz.docx", {}},
      {"missing/*.docx", {}},
      {"missing/*/a.docx", {}},
      {"flat/a.docx/*", {}},
      {"./flat/a*", {"./flat/a.docx"}},
      {"flat//?.docx", {"flat//B.docx", "flat//a.docx", "flat//\xC3\xA9.docx"}},
      {"flat/*.docx", flat_docx},
      {"flat/*",
       {"flat/B.docx", "flat/a.docx", "flat/notes.txt", "flat/sub", "flat/\xC3\xA9.docx"}},
      {"flat/.*", {"flat/.h.docx"}},
      {"flat/*.DOCX", IGNORE_CASE ? flat_docx : std::vector<std::string>{}},
  };
  InFolder in_folder(dir_.path());
  for (const Case& c : cases) {
    EXPECT_EQ(texts(expand_pattern(c.pattern)), c.expected) << "pattern " << c.pattern;
  }
}

TEST_F(FilePatternExpand, KeepsAnAbsoluteFolderAsSpelled) {
  const std::string root = text::path_to_utf8(dir_.path());
  EXPECT_EQ(texts(expand_pattern(root + "/data/*/reports/c.*")),
            std::vector<std::string>{root + "/data/site2/reports/c.docx"});
  EXPECT_EQ(texts(expand_pattern(root + "/flat")), std::vector<std::string>{root + "/flat"});
}

TEST(FilePatternSort, OrdersByCodePoint) {
  // U+FF71 sorts before U+1D49C by code point, though not by UTF-16 code unit.
  std::vector<fs::path> paths;
  for (const char* name : {"\xF0\x9D\x92\x9C.docx", "\xEF\xBD\xB1.docx", "\xC3\xA9.docx", "a.docx",
                           "a b.docx", "B.docx"}) {
    paths.push_back(text::path_from_utf8(name));
  }
  sort_paths(paths);
  EXPECT_EQ(texts(paths), (std::vector<std::string>{"B.docx", "a b.docx", "a.docx", "\xC3\xA9.docx",
                                                    "\xEF\xBD\xB1.docx", "\xF0\x9D\x92\x9C.docx"}));
}

}  // namespace
}  // namespace quillmere::report_reader
