#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <regex>

#include "table/detail/xlsx_write.hpp"
#include "table/files.hpp"
#include "table/xlsx.hpp"
#include "tests/support/docx_builder.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::table {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using ::testing::HasSubstr;

std::string zip_entry(const fs::path& package, const std::string& name) {
  int error = 0;
  // libzip takes file names in UTF-8 on every host (path::c_str() is UTF-16 on Windows).
  const std::u8string utf8_name = package.u8string();
  zip_t* za = zip_open(reinterpret_cast<const char*>(utf8_name.c_str()), ZIP_RDONLY, &error);
  if (za == nullptr) return "<not a zip>";
  std::string out;
  if (zip_file_t* f = zip_fopen(za, name.c_str(), 0)) {
    char buf[4096];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    zip_fclose(f);
  } else {
    out = "<missing>";
  }
  zip_discard(za);
  return out;
}

// What a spreadsheet application shows for a stored cell text: XML entities resolved, then
// every _xHHHH_ escape decoded.
std::string as_shown(const std::string& stored) {
  std::string xml = std::regex_replace(stored, std::regex("&lt;"), "<");
  xml = std::regex_replace(xml, std::regex("&gt;"), ">");
  xml = std::regex_replace(xml, std::regex("&quot;"), "\"");
  xml = std::regex_replace(xml, std::regex("&amp;"), "&");
  std::string out;
  const std::regex escape("^_x([0-9A-Fa-f]{4})_");
  for (std::size_t i = 0; i < xml.size();) {
    std::smatch m;
    const std::string rest = xml.substr(i, 7);
    if (std::regex_search(rest, m, escape)) {
      const auto cp = static_cast<char32_t>(std::stoul(m[1].str(), nullptr, 16));
      text::append_utf8(out, cp);
      i += 7;
    } else {
      out += xml[i++];
    }
  }
  return out;
}

// The texts of the inline-string cells of a sheet, in order.
std::vector<std::string> cell_texts(const std::string& sheet_xml) {
  std::vector<std::string> out;
  const std::regex cell(R"(<is><t(?: xml:space="preserve")?>([^<]*)</t></is>)");
  for (auto it = std::sregex_iterator(sheet_xml.begin(), sheet_xml.end(), cell);
       it != std::sregex_iterator(); ++it) {
    out.push_back(as_shown((*it)[1].str()));
  }
  return out;
}

// Every file under `folder` but `keep`: a temporary left anywhere, also in the folder that
// holds the temporaries on Windows (which stays, empty).
std::vector<std::string> leftovers(const fs::path& folder, const std::string& keep) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_directory() && e.path().filename() != keep) {
      out.push_back(e.path().lexically_relative(folder).string());
    }
  }
  return out;
}

TEST(XlsxWriter, EveryTextReadsBackAsWritten) {
  const std::vector<std::string> texts = {
      "_x0041_", "a_x00e9_b",     "a\x01z",       "\r\n",       "  lead",
      "trail  ", "x & <y> \"z\"", "\xEF\xBF\xBE", "two\nlines", "caf\xC3\xA9",
  };
  SheetTable t;
  t.columns = {"Text"};
  for (const auto& s : texts) t.rows.push_back({s});
  TempDir dir;
  const fs::path out = dir.path() / "t.xlsx";
  write_workbook(out, {{"S", &t}});

  std::vector<std::string> expected = {"Text"};
  expected.insert(expected.end(), texts.begin(), texts.end());
  EXPECT_EQ(cell_texts(zip_entry(out, "xl/worksheets/sheet1.xml")), expected);
}

TEST(XlsxWriter, AZip64PackageIsWrittenAndReadsBack) {
  // Large masters are written with ZIP64 extensions; the check after writing must accept
  // them (it once refused every such package, so no large master could be written).
  SheetTable t;
  t.columns = {"A", "B"};
  for (int i = 0; i < 100; ++i) t.rows.push_back({std::to_string(i), "x"});
  TempDir dir;
  const fs::path out = dir.path() / "big.xlsx";
  detail::write_workbook(out, {{"S", &t}}, 0);
  const auto sheets = read_workbook(out);
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].table.rows.size(), 100u);
  EXPECT_EQ(sheets[0].table.rows[99], (std::vector<SheetTable::Cell>{"99", "x"}));
}

TEST(XlsxWriter, TheWrittenSheetCheckCountsTagsAcrossPieces) {
  // A written sheet is checked in pieces as it inflates; a tag cut by a piece boundary must
  // count once, whatever the piece size.
  const std::string xml =
      R"(<?xml version="1.0"?><worksheet><cols><col min="1"/></cols><sheetData>)"
      R"(<row r="1"><c r="A1" t="inlineStr"><is><t>a &lt;c b</t></is></c></row>)"
      R"(<row r="2"><c r="A2"><v>1</v></c><c r="B2"><v>2</v></c></row></sheetData>)"
      R"(</worksheet>)";
  for (std::size_t piece = 1; piece <= xml.size(); ++piece) {
    SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
    detail::SheetScan scan;
    std::string carry;
    for (std::size_t at = 0; at < xml.size(); at += piece) {
      detail::scan_sheet_bytes(std::string_view(xml).substr(at, piece), carry, scan);
    }
    detail::scan_sheet_bytes({}, carry, scan);
    EXPECT_EQ(scan.rows, 2u);
    EXPECT_EQ(scan.cells, 3u);
    EXPECT_EQ(scan.opening, scan.closing);
    EXPECT_TRUE(scan.tail.ends_with("</worksheet>"));
  }
}

TEST(XlsxWriter, InvalidUtf8IsMadeValidBeforeWriting) {
  SheetTable t;
  t.columns = {"Source File"};
  t.rows.push_back({std::string("r\xFF.docx")});
  TempDir dir;
  write_workbook(dir.path() / "t.xlsx", {{"S", &t}});
  EXPECT_EQ(cell_texts(zip_entry(dir.path() / "t.xlsx", "xl/worksheets/sheet1.xml")),
            (std::vector<std::string>{"Source File", "r\xEF\xBF\xBD.docx"}));
}

TEST(XlsxWriter, SheetsInOrderWithHeaderRowFrozenAndFiltered) {
  SheetTable boilers;
  boilers.columns = {"Factory Name", "Boiler #", "Make"};
  boilers.rows = {{"Acme", "Boiler 1", std::nullopt}, {"Acme", "Boiler 2", "Alder"}};
  const SheetTable empty;
  TempDir dir;
  const fs::path out = dir.path() / "book.xlsx";
  write_workbook(out, {{"Boilers", &boilers}, {"Operators", &empty}});

  const std::string workbook = zip_entry(out, "xl/workbook.xml");
  EXPECT_THAT(workbook, HasSubstr(R"(<sheet name="Boilers" sheetId="1")"));
  EXPECT_THAT(workbook, HasSubstr(R"(<sheet name="Operators" sheetId="2")"));
  EXPECT_LT(workbook.find("Boilers"), workbook.find("Operators"));

  const std::string sheet = zip_entry(out, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(cell_texts(sheet), (std::vector<std::string>{"Factory Name", "Boiler #", "Make", "Acme",
                                                         "Boiler 1", "Acme", "Boiler 2", "Alder"}));
  EXPECT_THAT(sheet, HasSubstr(R"(ySplit="1")"));
  EXPECT_THAT(sheet, HasSubstr(R"(state="frozen")"));
  EXPECT_THAT(sheet, HasSubstr(R"(<autoFilter ref="A1:C3"/>)"));
  EXPECT_THAT(sheet, HasSubstr(R"(<col min="1" max="1" width=)"));
  // The header cells carry a style of their own (the bold one); data cells do not.
  EXPECT_THAT(sheet, HasSubstr(R"(<c r="A1" s="1" t="inlineStr">)"));
  EXPECT_THAT(sheet, HasSubstr(R"(<c r="A2" t="inlineStr">)"));
  EXPECT_THAT(zip_entry(out, "xl/styles.xml"), HasSubstr("<b/>"));
  // A table without columns gives a sheet without rows.
  EXPECT_THAT(zip_entry(out, "xl/worksheets/sheet2.xml"), HasSubstr("<sheetData/>"));
}

TEST(XlsxWriter, LimitsFailBeforeAnythingIsReplaced) {
  struct Case {
    const char* name;
    SheetTable table;
    const char* message;
  };
  SheetTable long_cell;
  long_cell.columns = {"A", "B", "C"};
  long_cell.rows = {{"x", "y", "z"}, {"x", "y", std::string(CELL_MAX_CHARACTERS + 1, 'q')}};
  SheetTable wide;
  wide.columns.resize(SHEET_MAX_COLUMNS + 1, "c");
  SheetTable tall;
  tall.columns = {"A"};
  tall.rows.resize(SHEET_MAX_ROWS);  // with the header, one row too many
  SheetTable astral;                 // 16,384 characters of two UTF-16 units each
  astral.columns = {"A"};
  std::string emoji;
  for (int i = 0; i < 16'384; ++i) emoji += "\xF0\x9F\x94\xA5";
  astral.rows = {{emoji}};

  const Case cases[] = {
      {"long cell", long_cell, "sheet 'Boilers', cell C3 would hold 32768 characters"},
      {"too many columns", wide, "sheet 'Boilers' would have 16385 columns"},
      {"too many rows", tall, "sheet 'Boilers' would have 1048577 rows"},
      {"long in UTF-16 units", astral, "sheet 'Boilers', cell A2 would hold 32768 characters"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path out = test::write_file(dir.path() / "book.xlsx", "earlier workbook");
    try {
      write_workbook(out, {{"Boilers", &c.table}});
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), FailureKind::WorkbookWriteError) << c.name;
      EXPECT_THAT(f.what(), HasSubstr(c.message)) << c.name;
    }
    EXPECT_EQ(test::read_file(out), "earlier workbook") << c.name;
    EXPECT_TRUE(leftovers(dir.path(), "book.xlsx").empty()) << c.name;
  }
}

TEST(XlsxWriter, UnwritableTargetsNameThePathAndTheReason) {
  TempDir dir;
  const SheetTable t;
  const struct {
    fs::path target;
    const char* reason;
  } cases[] = {
      {dir.path() / "missing" / "book.xlsx", "does not exist"},
      {dir.path(), "it is a folder"},
  };
  for (const auto& c : cases) {
    try {
      write_workbook(c.target, {{"S", &t}});
      ADD_FAILURE() << c.target << ": no failure";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), FailureKind::WorkbookWriteError);
      EXPECT_THAT(f.what(), HasSubstr(c.target.string()));
      EXPECT_THAT(f.what(), HasSubstr(c.reason));
    }
  }
  EXPECT_TRUE(fs::is_directory(dir.path()));
}

TEST(ReplaceFile, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
  TempDir dir;
  const fs::path target = test::write_file(dir.path() / "master.xlsx", "old");
  EXPECT_THROW(replace_file(target,
                            [](const fs::path& temp) {
                              test::write_file(temp, "half");
                              throw std::runtime_error("disk full");
                            }),
               std::runtime_error);
  EXPECT_EQ(test::read_file(target), "old");
  EXPECT_TRUE(leftovers(dir.path(), "master.xlsx").empty());

  replace_file(target, [&](const fs::path& temp) {
    // On the target's volume, so that the rename is one step.
#if defined(_WIN32)
    EXPECT_EQ(temp.parent_path(), target.parent_path() / ".quillmere-temporary");
#else
    EXPECT_EQ(temp.parent_path(), target.parent_path());
#endif
    test::write_file(temp, "new");
  });
  EXPECT_EQ(test::read_file(target), "new");
  EXPECT_TRUE(leftovers(dir.path(), "master.xlsx").empty());
}

}  // namespace
}  // namespace quillmere::table
