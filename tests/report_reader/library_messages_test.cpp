// libxml2 reports some problems on its own channel, which prints to stderr: what a user's
// terminal (or a window's log) would show beside the error row. Both readers keep it quiet;
// their Failure is the one word about a bad part.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "report_reader/document.hpp"
#include "table/xlsx.hpp"
#include "tests/support/docx_builder.hpp"
#include "tests/support/xlsx_builder.hpp"
#include "text/failure.hpp"

namespace quillmere::report_reader {
namespace {

using test::PackageFile;

using test::PACKAGE_RELATIONSHIPS_NS;
using test::RELATIONSHIPS_NS;
using test::SPREADSHEET_NS;

// A prolog declaring UTF-7, then a control character, which UTF-7 cannot carry: libxml2's
// converter fails on it without a parser to report to.
const std::string BAD_UTF7 = "<?xml version=\"1.0\" encoding=\"UTF-7\"?>";
const std::string UNCONVERTIBLE =
    "\x1f"
    "cka";

std::vector<PackageFile> workbook_with_bad_relationships() {
  return {
      {"_rels/.rels", "<Relationships xmlns=\"" + PACKAGE_RELATIONSHIPS_NS +
                          "\"><Relationship Id=\"rId1\" "
                          "Type=\"" +
                          RELATIONSHIPS_NS +
                          "/officeDocument\" Target=\"xl/workbook.xml\"/>"
                          "</Relationships>"},
      {"xl/workbook.xml", "<workbook xmlns=\"" + SPREADSHEET_NS + "\" xmlns:r=\"" +
                              RELATIONSHIPS_NS +
                              "\"><sheets><sheet name=\"Boilers\" sheetId=\"1\" r:id=\"rId1\"/>"
                              "</sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", BAD_UTF7 + "<Relationships xmlns=\"" +
                                         PACKAGE_RELATIONSHIPS_NS + "\">" + UNCONVERTIBLE +
                                         "</Relationships>"},
  };
}

TEST(LibraryMessages, NeitherReaderLetsLibxml2PrintToStderr) {
  test::TempDir dir;
  std::vector<PackageFile> report = test::docx_files(test::para("Boiler 1"));
  for (PackageFile& f : report) {
    if (f.name == "word/document.xml") f.content = BAD_UTF7 + f.content + UNCONVERTIBLE;
  }
  const auto docx = test::write_zip(dir.path() / "r.docx", report);
  const auto xlsx = test::write_zip(dir.path() / "w.xlsx", workbook_with_bad_relationships());

  const struct {
    const char* name;
    std::function<void()> read;
    FailureKind kind;
  } cases[] = {
      {"report", [&] { Document::open(docx); }, FailureKind::XMLSyntaxError},
      {"workbook", [&] { table::read_workbook(xlsx); }, FailureKind::WorkbookReadError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    std::optional<FailureKind> failed;
    try {
      c.read();
    } catch (const Failure& f) {
      failed = f.kind();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(failed, c.kind);
  }
}

}  // namespace
}  // namespace quillmere::report_reader
