// The digest a master keeps of its rows: what master_digest_xml writes, read_master_digest
// reads back to the text, whatever a cell's text holds; anything else is not read, with a
// reason; and SheetDigester counts the rows as a reader gets them back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/detail/master_digest.hpp"
#include "table/xlsx.hpp"
#include "tests/support/docx_builder.hpp"
#include "tests/support/master_digest_read.hpp"

namespace quillmere::pipeline::detail {
namespace {

namespace fs = std::filesystem;
using Cell = table::SheetTable::Cell;

TEST(MasterDigest, ReadsBackWhatItWroteWhateverTheTextsHold) {
  MasterDigest digest;
  digest.sheets["Boilers"] = {
      {"Source File", "Make & <Model>", "\"quoted\"", "_x0041_ kept"}, 500'009, 364'011'929};
  digest.sheets["Errors"] = {{}, 0, 0};
  digest.join = {{}, 7, 99};
  digest.reports = {"a.docx",        "tab\there.docx", "line\nbreak.docx",  "cr\r.docx",
                    "bell\x07.docx", "_x000D_.docx",   "\xEF\xBF\xBE.docx", "  spaced  .docx",
                    "ü.docx",        "&amp;.docx"};
  const std::string xml = master_digest_xml(digest);
  std::string why;
  const auto read = read_master_digest(xml, why);
  ASSERT_TRUE(read.has_value()) << why;
  EXPECT_EQ(*read, digest);
  // More names join the digest's own, each once, in order.
  const std::vector<std::string_view> more = {"b.docx", "a.docx", "b.docx"};
  const auto merged = read_master_digest(master_digest_xml(digest, more), why);
  ASSERT_TRUE(merged.has_value()) << why;
  std::set<std::string, std::less<>> want = digest.reports;
  want.insert("b.docx");
  EXPECT_EQ(merged->reports, want);
}

TEST(MasterDigest, ReadsNoOtherFormAndSaysWhy) {
  const std::string ns = "xmlns=\"" + std::string(MASTER_DIGEST_NAMESPACE) + "\"";
  const std::string join = "<join rows=\"1\" text=\"2\"/>";
  struct Case {
    std::string xml;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"<masterDigest " + ns + " version=\"2\">" + join + "</masterDigest>",
       "it is of version 2, which this version does not read"},
      {"<masterDigest " + ns + ">" + join + "</masterDigest>", "it names no version"},
      {"<masterDigest xmlns=\"urn:other\" version=\"1\">" + join + "</masterDigest>",
       "an element of another namespace"},
      {"<other " + ns + " version=\"1\"/>", "it is no digest of a master"},
      {"<masterDigest " + ns + " version=\"1\"/>", "it is no digest of a master"},
      {"<masterDigest " + ns + " version=\"1\">" + join + join + "</masterDigest>",
       "the join sheet twice"},
      {"<masterDigest " + ns + " version=\"1\"><join rows=\"-1\" text=\"2\"/></masterDigest>",
       "a sheet without its counts"},
      {"<masterDigest " + ns + " version=\"1\">" + join +
           "<report>a</report><report>a</report></masterDigest>",
       "a report twice"},
      {"<masterDigest " + ns + " version=\"1\">" + join + "<sheet rows=\"1\" text=\"1\"/>" +
           "</masterDigest>",
       "a sheet without a name"},
      {"<masterDigest " + ns + " version=\"1\">" + join + "<surprise/></masterDigest>",
       "an element it does not hold"},
      {"<masterDigest " + ns + " version=\"1\">" + join, "it is not XML that this version reads"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(read_master_digest(c.xml, why).has_value()) << c.xml;
    EXPECT_EQ(why, c.why) << c.xml;
  }
}

// The digester counts what a reader of the written sheet gets: rows without a text are not
// read, an empty text is missing, a NUL ends a text, invalid UTF-8 is made valid.
TEST(MasterDigest, CountsTheRowsAsTheyReadBack) {
  test::TempDir dir;
  table::SheetTable boilers;
  boilers.columns = {"Make", "Source File"};
  boilers.rows = {{Cell("M1"), Cell("a.docx")},
                  {Cell(), Cell()},
                  {Cell(""), Cell("a.docx")},
                  {Cell(std::string("cut\0here", 8)), Cell(std::string("\0gone", 5))},
                  {Cell("bad \xFF byte"), Cell("b\xC3.docx")},
                  {Cell("x"), Cell("a.docx")}};
  const fs::path path = dir.path() / "digested.xlsx";
  table::write_workbook(path, {{"Boilers", &boilers}});
  const MasterDigest as_read = test::digest_as_read(path);

  SheetDigest counted;
  SheetDigester digester(counted);
  for (const auto& row : boilers.rows) digester.add(row);
  counted.columns = boilers.columns;
  EXPECT_EQ(counted, as_read.sheet("Boilers"));
  EXPECT_EQ(counted.rows, 5u);  // the row without a text aside
}

}  // namespace
}  // namespace quillmere::pipeline::detail
