#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <random>
#include <regex>

#if defined(__linux__)
#include <sys/resource.h>
#endif

#include "host/files.hpp"
#include "ooxml/zip_writer.hpp"
#include "table/detail/xlsx_write.hpp"
#include "table/xlsx.hpp"
#include "tests/support/docx_builder.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::table {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::zip_entries;
using ::testing::HasSubstr;
using ::testing::Not;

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

// `size` bytes drawn from a generator seeded with `seed`: a part that does not compress.
std::string noise_of(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string noise(size, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  return noise;
}

// `count` empty rows numbered from 0: a part that deflates well.
std::string empty_rows(int count) {
  std::string rows;
  for (int i = 0; i < count; ++i) rows += "<row r=\"" + std::to_string(i) + "\"/>";
  return rows;
}

// The content of XML text `stored`: its entities resolved.
std::string entities_resolved(const std::string& stored) {
  std::string xml = std::regex_replace(stored, std::regex("&lt;"), "<");
  xml = std::regex_replace(xml, std::regex("&gt;"), ">");
  xml = std::regex_replace(xml, std::regex("&quot;"), "\"");
  return std::regex_replace(xml, std::regex("&amp;"), "&");
}

// What a spreadsheet application shows for a stored cell text: XML entities resolved, then
// every _xHHHH_ escape decoded.
std::string as_shown(const std::string& stored) {
  const std::string xml = entities_resolved(stored);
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

// The texts of the inline-string cells of a sheet, in order, as stored.
std::vector<std::string> stored_texts(const std::string& sheet_xml) {
  std::vector<std::string> out;
  const std::regex cell(R"(<is><t(?: xml:space="preserve")?>([^<]*)</t></is>)");
  for (auto it = std::sregex_iterator(sheet_xml.begin(), sheet_xml.end(), cell);
       it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1].str());
  }
  return out;
}

// The texts of the inline-string cells of a sheet, in order, as shown.
std::vector<std::string> cell_texts(const std::string& sheet_xml) {
  std::vector<std::string> out = stored_texts(sheet_xml);
  for (std::string& text : out) text = as_shown(text);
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

  SheetTable long_stored;  // 32,767 characters that are 37,448 once "_x" is escaped
  long_stored.columns = {"A"};
  std::string escapes;
  for (int i = 0; i < 4681; ++i) escapes += "_x0041_";
  long_stored.rows = {{escapes}};

  const Case cases[] = {
      {"long cell", long_cell, "sheet 'Boilers', cell C3 would hold 32768 characters"},
      {"long once stored", long_stored,
       "sheet 'Boilers', cell A2: String exceeds Excel's limit of 32,767 characters."},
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

TEST(XlsxWriter, TextsAtEveryEdgeReadBackThroughTheReader) {
  // Blanks at the ends (kept only when marked), control characters (escaped), literal
  // escapes, the XML specials, an empty header name (a blank cell), a text longer than the
  // writer's buffer, and enough rows to cross its buffers many times.
  const std::vector<std::string> texts = {
      "\ttab",        "tab\t",       "\nline",
      "line\n",       " ",           "\r",
      "a\x01\x1f z",  "\v\f",        "_x0041_",
      "_x005F_",      "_X0041_",     "&amp; <t> \"'",
      "]]>",          "caf\xC3\xA9", "\xF0\x9F\x94\xA5",
      "\xEF\xBF\xBF", "x_y",         std::string(CELL_MAX_CHARACTERS, 'w'),
  };
  SheetTable t;
  t.columns = {"Text", "", " Padded "};
  for (const auto& s : texts) t.rows.push_back({s, std::nullopt, s});
  for (int i = 0; i < 20'000; ++i)
    t.rows.push_back({"row " + std::to_string(i), "x", std::nullopt});
  TempDir dir;
  const fs::path out = dir.path() / "t.xlsx";
  write_workbook(out, {{"S", &t}});

  const auto sheets = read_workbook(out);
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].table.columns, t.columns);
  ASSERT_EQ(sheets[0].table.rows.size(), t.rows.size());
  for (std::size_t r = 0; r < t.rows.size(); ++r) {
    ASSERT_EQ(sheets[0].table.rows[r], t.rows[r]) << "row " << r;
  }
}

TEST(XlsxWriter, TextsAreStoredAsSpreadsheetApplicationsReadThem) {
  // What a reader that keeps every blank cannot show: blanks at the ends are kept only when
  // marked, and what XML cannot hold as it is goes as an escape.
  const struct {
    const char* text;
    const char* stored;  // the cell's <is> element
  } cases[] = {
      {" lead", R"(<t xml:space="preserve"> lead</t>)"},
      {"trail\t", "<t xml:space=\"preserve\">trail\t</t>"},
      {"\nline", "<t xml:space=\"preserve\">\nline</t>"},
      {"in side", "<t>in side</t>"},
      {"\rcr", "<t>_x000D_cr</t>"},
      {"a\x01z\x1f", "<t>a_x0001_z_x001F_</t>"},
      {"x & <y> \"z\"", "<t>x &amp; &lt;y&gt; \"z\"</t>"},
      {"_x0041_", "<t>_x005F_x0041_</t>"},
      {"caf\xC3\xA9 & co", "<t>caf\xC3\xA9 &amp; co</t>"},
  };
  SheetTable t;
  t.columns = {"Text"};
  for (const auto& c : cases) t.rows.push_back({std::string(c.text)});
  TempDir dir;
  write_workbook(dir.path() / "t.xlsx", {{"S", &t}});
  const std::string sheet = zip_entry(dir.path() / "t.xlsx", "xl/worksheets/sheet1.xml");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_THAT(sheet, HasSubstr("<c r=\"A" + std::to_string(i + 2) + "\" t=\"inlineStr\"><is>" +
                                 cases[i].stored + "</is></c>"))
        << cases[i].stored;
  }
}

// A text stored in an application's own XML part is stored as the sheet writer stores it in
// a cell (but for '"', escaped there for attribute values), and reads back as the cell does.
TEST(XlsxWriter, ATextStoredForAnApplicationIsStoredAndReadAsACellIs) {
  const std::vector<std::string> texts = {
      "plain",
      " lead",
      "trail\t",
      "\rcr",
      "a\x01z\x1f",
      "x & <y> \"z\"",
      "_x0041_",
      "_x0041\r",
      "caf\xC3",
      "\xEF\xBF\xBE",
      std::string("cut\0off", 7),
      std::string("\0gone", 5),
  };
  SheetTable t;
  t.columns = {"Text"};
  for (const auto& text : texts) t.rows.push_back({text});
  TempDir dir;
  write_workbook(dir.path() / "t.xlsx", {{"S", &t}});
  const std::string sheet = zip_entry(dir.path() / "t.xlsx", "xl/worksheets/sheet1.xml");
  const auto read = read_workbook(dir.path() / "t.xlsx");
  ASSERT_EQ(read.size(), 1u);
  // The last text, cut to nothing, leaves its row out.
  const std::vector<std::vector<SheetTable::Cell>>& rows = read[0].table.rows;
  ASSERT_EQ(rows.size(), texts.size() - 1);
  // The stored text of each cell, by its row; a text cut to nothing has no cell.
  std::map<std::size_t, std::string> cells;
  const std::regex cell("<c r=\"A(\\d+)\" t=\"inlineStr\"><is><t[^>]*>([^<]*)</t>");
  for (std::sregex_iterator m(sheet.begin(), sheet.end(), cell), end; m != end; ++m) {
    cells[std::stoul((*m)[1].str())] = (*m)[2].str();
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string stored = stored_text_xml(texts[i]);
    const SheetTable::Cell back = cell_read_back(texts[i]);
    EXPECT_EQ(back, i < rows.size() ? rows[i][0] : SheetTable::Cell{});
    EXPECT_EQ(stored_text_read(entities_resolved(stored)), back.value_or(""));
    const auto written = cells.find(i + 2);
    ASSERT_EQ(written != cells.end(), back.has_value());
    if (back) {
      EXPECT_EQ(std::regex_replace(stored, std::regex("&quot;"), "\""), written->second);
    }
  }
}

TEST(XlsxWriter, ALiteralEscapeIsEscapedWhereverAReaderWouldDecodeIt) {
  // A reader decodes "_xHHHH_" from the start of the stored text, so a literal "_xHHHH"
  // reads as an escape before anything stored starting with "_": an underscore, and a
  // control character or non-character, stored as an escape themselves.
  const struct {
    const char* text;
    const char* stored;  // the cell's <t> text
  } cases[] = {
      {"_x0041_", "_x005F_x0041_"},
      {"Total_x0041\rend", "Total_x005F_x0041_x000D_end"},
      {"_x0041\x01", "_x005F_x0041_x0001_"},
      {"\r_x0041_", "_x000D__x005F_x0041_"},
      {"a_x0041\x1f", "a_x005F_x0041_x001F_"},
      {"end_x0041", "end_x0041"},
      {"_x005F_x0041_", "_x005F_x005F_x005F_x0041_"},
      {"_x005F\r", "_x005F_x005F_x000D_"},
      {"__x0041\r", "__x005F_x0041_x000D_"},
      {"_x00e9\r", "_x005F_x00e9_x000D_"},
      {"_x00Ab\v", "_x005F_x00Ab_x000B_"},
      {"_x00G1\r", "_x00G1_x000D_"},
      {"_X0041\r", "_X0041_x000D_"},
      {"_x041\r", "_x041_x000D_"},
      {"_x0041\t", "_x0041\t"},
      {"_x0041\n", "_x0041\n"},
      {"_x0041&", "_x0041&amp;"},
      {"_x0041\xEF\xBF\xBE", "_x005F_x0041_xFFFE_"},
      {"_x000D\r\r", "_x005F_x000D_x000D__x000D_"},
  };
  SheetTable t;
  t.columns = {"Text"};
  for (const auto& c : cases) t.rows.push_back({std::string(c.text)});
  TempDir dir;
  const fs::path out = dir.path() / "t.xlsx";
  write_workbook(out, {{"S", &t}});

  const std::string sheet = zip_entry(out, "xl/worksheets/sheet1.xml");
  const std::vector<std::string> stored = stored_texts(sheet);
  const auto read = read_workbook(out);
  ASSERT_EQ(read.size(), 1u);
  ASSERT_EQ(read[0].table.rows.size(), std::size(cases));
  ASSERT_EQ(stored.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].stored);
    EXPECT_EQ(stored[i + 1], cases[i].stored);
    EXPECT_EQ(as_shown(stored[i + 1]), cases[i].text);  // as a spreadsheet application decodes it
    EXPECT_EQ(read[0].table.rows[i][0], std::string(cases[i].text));  // as this program reads it
  }
}

TEST(XlsxWriter, FilterNamesQuoteSheetNamesAndComeInOrder) {
  // Each autofilter is a hidden defined name whose formula names its sheet, quoted where
  // a formula needs it; a one-cell range is one cell; a sheet without columns has none.
  SheetTable two;
  two.columns = {"A", "B"};
  two.rows = {{"1", "2"}, {"3", "4"}};
  SheetTable header;
  header.columns = {"Only"};
  const SheetTable none;
  TempDir dir;
  const fs::path out = dir.path() / "names.xlsx";
  write_workbook(out, {{"Plain_1.x", &two},
                       {"Boilers + Executive Summary", &two},
                       {"It's", &header},
                       {"A&B", &header},
                       {"Empty", &none}});

  const std::string workbook = zip_entry(out, "xl/workbook.xml");
  std::vector<std::string> names;
  const std::regex name(
      R"re(<definedName name="_xlnm._FilterDatabase" localSheetId="(\d+)" hidden="1">([^<]*)</definedName>)re");
  for (auto it = std::sregex_iterator(workbook.begin(), workbook.end(), name);
       it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1].str() + " " + (*it)[2].str());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"3 'A&amp;B'!$A$1",
                                             "1 'Boilers + Executive Summary'!$A$1:$B$3",
                                             "2 'It''s'!$A$1", "0 Plain_1.x!$A$1:$B$3"}));
  EXPECT_THAT(zip_entry(out, "xl/worksheets/sheet3.xml"), HasSubstr(R"(<autoFilter ref="A1"/>)"));
  EXPECT_THAT(zip_entry(out, "xl/worksheets/sheet3.xml"), HasSubstr(R"(<dimension ref="A1"/>)"));
  EXPECT_THAT(zip_entry(out, "xl/worksheets/sheet5.xml"), Not(HasSubstr("autoFilter")));
  EXPECT_THAT(zip_entry(out, "xl/worksheets/sheet1.xml"),
              HasSubstr(R"(<sheetView tabSelected="1")"));
  EXPECT_THAT(zip_entry(out, "xl/worksheets/sheet2.xml"), Not(HasSubstr("tabSelected")));
  EXPECT_THAT(zip_entry(out, "xl/workbook.xml"), HasSubstr(R"(<sheet name="A&amp;B" sheetId="4")"));
}

TEST(XlsxWriter, EveryPartIsInThePackageInOrderAndEveryStyleUsedExists) {
  SheetTable t;
  t.columns = {"A"};
  t.rows = {{"x"}};
  const SheetTable none;
  TempDir dir;
  const struct {
    const char* name;
    std::vector<NamedSheet> sheets;
    std::size_t formats;  // cell formats the styles part must hold
  } cases[] = {
      {"with a header", {{"S", &t}, {"E", &none}}, 2},
      {"only empty sheets", {{"E", &none}}, 1},
      {"no sheet at all", {}, 1},
  };
  for (const auto& c : cases) {
    const fs::path out = dir.path() / (std::string(c.name) + ".xlsx");
    const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    write_workbook(out, c.sheets);
    const auto after = std::chrono::system_clock::now();

    std::vector<std::string> names;
    for (const auto& [name, bytes] : zip_entries(out)) names.push_back(name);
    std::vector<std::string> expected = {"[Content_Types].xml", "_rels/.rels",
                                         "xl/_rels/workbook.xml.rels"};
    // A workbook holds at least one sheet.
    for (std::size_t i = 1; i <= std::max<std::size_t>(c.sheets.size(), 1); ++i) {
      expected.push_back("xl/worksheets/sheet" + std::to_string(i) + ".xml");
    }
    for (const char* part : {"xl/workbook.xml", "xl/theme/theme1.xml", "xl/styles.xml",
                             "docProps/core.xml", "docProps/app.xml"}) {
      expected.push_back(part);
    }
    EXPECT_EQ(names, expected) << c.name;

    // No cell names a format the styles part lacks.
    const std::string styles = zip_entry(out, "xl/styles.xml");
    EXPECT_THAT(styles, HasSubstr("<cellXfs count=\"" + std::to_string(c.formats) + "\">"))
        << c.name;
    EXPECT_EQ(c.formats == 2,
              zip_entry(out, "xl/worksheets/sheet1.xml").find(" s=\"1\"") != std::string::npos)
        << c.name;

    // Made and changed at the time of writing, in UTC.
    const std::string core = zip_entry(out, "docProps/core.xml");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        core, m,
        std::regex(
            R"(<dcterms:created xsi:type="dcterms:W3CDTF">(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)Z</dcterms:created>)")))
        << c.name;
    EXPECT_THAT(
        core, HasSubstr(">" + m.str(0).substr(m.str(0).find('>') + 1, 20) + "</dcterms:modified>"));
    using namespace std::chrono;
    const sys_days day = year(std::stoi(m[1])) / std::stoi(m[2]) / std::stoi(m[3]);
    const auto stamp =
        day + hours(std::stoi(m[4])) + minutes(std::stoi(m[5])) + seconds(std::stoi(m[6]));
    EXPECT_GE(stamp, before) << c.name;
    EXPECT_LE(stamp, after) << c.name;
  }
}

// Sheets are made and deflated on several threads at once: every part is what one thread
// writes, and a cell that cannot be written fails as it does there.
constexpr std::size_t ZIP64_FOR_NONE = std::size_t{1} << 40;

TEST(XlsxWriter, WritesTheSamePackageOnOneThreadAsOnMany) {
  std::vector<SheetTable> tables(5);
  for (std::size_t s = 0; s < tables.size(); ++s) {
    tables[s].columns = {"Sheet", "Row", "Note"};
    for (std::size_t r = 0; r < 3000 * (s + 1); ++r) {
      tables[s].rows.push_back({"sheet " + std::to_string(s), std::to_string(r),
                                r % 7 == 0 ? SheetTable::Cell{} : SheetTable::Cell{" padded "}});
    }
  }
  std::vector<NamedSheet> sheets;
  for (std::size_t s = 0; s < tables.size(); ++s) {
    sheets.push_back({"S" + std::to_string(s), &tables[s]});
  }
  TempDir dir;
  const auto parts_of = [&](std::size_t threads) {
    const fs::path out = dir.path() / ("book" + std::to_string(threads) + ".xlsx");
    detail::write_workbook(out, sheets, ZIP64_FOR_NONE, {}, threads);
    auto parts = zip_entries(out);
    std::erase_if(parts, [](const auto& part) { return part.first == "docProps/core.xml"; });
    return parts;
  };
  const auto one = parts_of(1);
  ASSERT_EQ(one.size(), 12u);
  for (const std::size_t threads : {2u, 5u, 16u}) {
    EXPECT_TRUE(parts_of(threads) == one) << threads << " threads";
  }

  // The first sheet in order whose text cannot be stored is the one named.
  // Within the limit as given, past it once its "_x" runs are stored escaped.
  std::string too_long;
  for (int i = 0; i < 4000; ++i) too_long += "_x0041_";
  tables[1].rows[5][2] = too_long;
  tables[3].rows[0][2] = too_long;
  std::string failure_on_one;
  for (const std::size_t threads : {1u, 5u}) {
    try {
      detail::write_workbook(dir.path() / "bad.xlsx", sheets, ZIP64_FOR_NONE, {}, threads);
      ADD_FAILURE() << "no failure on " << threads << " threads";
    } catch (const Failure& f) {
      EXPECT_THAT(f.what(), HasSubstr("sheet 'S1', cell C7")) << threads << " threads";
      if (failure_on_one.empty()) failure_on_one = f.what();
      EXPECT_EQ(f.what(), failure_on_one);
    }
  }
  EXPECT_FALSE(fs::exists(dir.path() / "bad.xlsx"));
}

TEST(XlsxWriter, ProgressCountsSheetsAndEndsBeforeTheRename) {
  SheetTable t;
  t.columns = {"A"};
  t.rows = {{"x"}};
  TempDir dir;
  const fs::path out = test::write_file(dir.path() / "book.xlsx", "earlier workbook");
  std::vector<std::pair<std::size_t, std::size_t>> calls;
  write_workbook(out, {{"A", &t}, {"B", &t}}, [&](std::size_t done, std::size_t total) {
    calls.emplace_back(done, total);
    // The last count comes once the workbook is complete, before it replaces the old one.
    if (done == total) {
      EXPECT_EQ(test::read_file(out), "earlier workbook");
    }
  });
  EXPECT_EQ(calls, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {1, 2}, {2, 2}}));
  EXPECT_EQ(read_workbook(out).size(), 2u);
  // Without sheets only the last count comes (the workbook gets an empty sheet of its own).
  calls.clear();
  write_workbook(dir.path() / "none.xlsx", {},
                 [&](std::size_t done, std::size_t total) { calls.emplace_back(done, total); });
  EXPECT_EQ(calls, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}}));

  // A stop asked for at the last count leaves the old workbook.
  const fs::path kept = test::write_file(dir.path() / "kept.xlsx", "earlier workbook");
  EXPECT_THROW(write_workbook(kept, {{"A", &t}},
                              [](std::size_t done, std::size_t total) {
                                if (done == total) throw std::runtime_error("stopped");
                              }),
               std::runtime_error);
  EXPECT_EQ(test::read_file(kept), "earlier workbook");
}

TEST(XlsxWriter, SheetNamesAWorkbookCannotHoldFailBeforeAnythingIsReplaced) {
  const SheetTable t;
  const struct {
    std::vector<std::string> names;
    const char* refused;
  } cases[] = {
      {{"a/b"}, "a/b"},
      {{"[x]"}, "[x]"},
      {{"'q"}, "'q"},
      {{"q'"}, "q'"},
      {{std::string(32, 'n')}, "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"},
      {{"Boilers", "BOILERS"}, "BOILERS"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path out = test::write_file(dir.path() / "book.xlsx", "earlier workbook");
    std::vector<NamedSheet> sheets;
    for (const auto& name : c.names) sheets.push_back({name, &t});
    try {
      write_workbook(out, sheets);
      ADD_FAILURE() << c.refused << ": no failure";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), FailureKind::WorkbookWriteError);
      EXPECT_THAT(f.what(), HasSubstr(std::string("cannot add sheet '") + c.refused + "' to '" +
                                      out.string() + "'"));
    }
    EXPECT_EQ(test::read_file(out), "earlier workbook") << c.refused;
    EXPECT_TRUE(leftovers(dir.path(), "book.xlsx").empty()) << c.refused;
  }
  // 31 characters (not bytes) is the most a name holds.
  TempDir dir;
  std::string longest;
  for (int i = 0; i < 31; ++i) longest += "\xC3\xA9";
  write_workbook(dir.path() / "ok.xlsx", {{longest, &t}});
  EXPECT_EQ(read_sheet_names(dir.path() / "ok.xlsx"), std::vector<std::string>{longest});
}

// `t` handed to the writer row by row: its rows measured in a first pass, then handed by a
// source that counts its calls.
struct Streamed {
  explicit Streamed(const SheetTable& t) : table(t) {
    sheet.columns = t.columns;
    sheet.rows = t.rows.size();
    for (const auto& row : t.rows) sheet.measure.add(row);
    sheet.source = [this](const RowSink& put) {
      ++calls;
      for (const auto& row : table.rows) put(row);
    };
  }
  const SheetTable& table;
  StreamedSheet sheet;
  int calls = 0;
};

// Whether the package at `path` was written with ZIP64 sizes (its first local header then
// has an extra field).
bool has_zip64_sizes(const fs::path& path) {
  const std::string bytes = test::read_file(path);
  return bytes.size() > 30 && (bytes[28] != '\0' || bytes[29] != '\0');
}

// The package's parts, docProps/core.xml without its time of writing.
std::vector<std::pair<std::string, std::string>> parts_but_the_time(const fs::path& path) {
  auto parts = zip_entries(path);
  for (auto& [name, bytes] : parts) {
    if (name == "docProps/core.xml") bytes = std::regex_replace(bytes, std::regex("\\d"), "0");
  }
  return parts;
}

TEST(XlsxWriter, WritesASheetHandedRowByRowAsTheTableOfItsRows) {
  using Row = std::vector<SheetTable::Cell>;
  constexpr auto _ = std::nullopt;
  SheetTable many{{"Source File", "Note", "Make"}, {}};
  for (int r = 0; r < 2500; ++r) {  // past the rows that set the widths, some left empty
    many.rows.push_back(r % 97 == 0 ? Row{_, _, _}
                                    : Row{"report-" + std::to_string(r) + ".docx",
                                          std::string(static_cast<std::size_t>(r % 70), 'w'),
                                          r == 1800 ? SheetTable::Cell{std::string(90, 'm')} : _});
  }
  SheetTable zip64{{"A", "B"}, {}};
  for (int r = 0; r < 300; ++r) zip64.rows.push_back({std::to_string(r), "some text"});
  struct Case {
    std::string name;
    SheetTable table;
    std::size_t zip64_threshold = ZIP64_FOR_NONE;
  };
  const std::vector<Case> cases = {
      {"an empty sheet", {}},
      {"a header only", {{"Source File", "", "Make"}, {}}},
      {"one column", {{"Make"}, {{"Alder"}}}},
      {"unicode", {{"Hersteller", "東京"}, {{"Müller & Söhne", "😀 <x> \"q\""}, {_, "ß"}}}},
      {"long cells", {{"A", "B"}, {{std::string(CELL_MAX_CHARACTERS, 'x'), "two\nlines"}}}},
      {"cells that keep their blanks",
       {{" lead", "trail "}, {{"  both  ", "\tTab"}, {"line\n", "plain"}}}},
      {"escapes, controls, a NUL and invalid UTF-8",
       {{"Text"},
        {{"_x0041_"},
         {"a\x01z"},
         {"\xEF\xBF\xBE"},
         {"caf\xC3"},
         {std::string("cut\0off", 7)},
         {std::string("\0gone", 5)}}}},
      {"rows wider and narrower than the header, empty ones among them",
       {{"A"}, {{"1", _, "3"}, {}, {_, _}, {_, "2"}, {"", ""}}}},
      {"rows past those that set the widths", many},
      {"a sheet past the ZIP64 threshold", zip64, 4096},
  };
  const SheetTable operators{{"Operator", "Class"}, {{"Ines", "A"}, {_, "B"}}};
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path whole = dir.path() / "whole.xlsx";
    const fs::path streamed = dir.path() / "streamed.xlsx";
    // A streamed sheet among tables, first (the sheet shown) and later.
    detail::write_workbook(whole, {{"Boilers", &c.table}, {"Operators", &operators}},
                           c.zip64_threshold);
    Streamed first(c.table);
    detail::write_workbook(streamed, {{"Boilers", &first.sheet}, {"Operators", &operators}},
                           c.zip64_threshold);
    EXPECT_EQ(first.calls, c.table.columns.empty() ? 0 : 1);
    const auto whole_parts = parts_but_the_time(whole);
    ASSERT_EQ(whole_parts.size(), 10u);
    EXPECT_TRUE(parts_but_the_time(streamed) == whole_parts);
    EXPECT_EQ(has_zip64_sizes(streamed), has_zip64_sizes(whole));
    EXPECT_EQ(has_zip64_sizes(whole), c.zip64_threshold != ZIP64_FOR_NONE);

    detail::write_workbook(whole, {{"Operators", &operators}, {"Boilers", &c.table}},
                           c.zip64_threshold, {}, 1);
    Streamed second(c.table);
    detail::write_workbook(streamed, {{"Operators", &operators}, {"Boilers", &second.sheet}},
                           c.zip64_threshold, {}, 1);
    EXPECT_TRUE(parts_but_the_time(streamed) == parts_but_the_time(whole));
  }
}

TEST(XlsxWriter, ASheetHandedRowByRowFailsBeforeAnythingIsReplaced) {
  const SheetTable small{{"A", "B", "C"}, {{"x", "y", "z"}, {"x", "y", "z"}}};
  struct Case {
    std::string name;
    std::function<void(StreamedSheet&)> change;
    std::string message;
    bool source_called;
  };
  const std::vector<Case> cases = {
      {"too many columns", [](StreamedSheet& s) { s.columns.resize(SHEET_MAX_COLUMNS + 1, "c"); },
       "sheet 'Boilers' would have 16385 columns", false},
      {"too many rows", [](StreamedSheet& s) { s.rows = SHEET_MAX_ROWS; },
       "sheet 'Boilers' would have 1048577 rows", false},
      {"a column name too long",
       [](StreamedSheet& s) { s.columns[1] = std::string(CELL_MAX_CHARACTERS + 1, 'n'); },
       "sheet 'Boilers', cell B1 would hold 32768 characters", false},
      {"a cell too long, met as it is written",
       [](StreamedSheet& s) {
         s.source = [](const RowSink& put) {
           put({"x", "y", "z"});
           put({"x", "y", std::string(CELL_MAX_CHARACTERS + 1, 'q')});
         };
       },
       "sheet 'Boilers', cell C3 would hold 32768 characters", true},
      {"a cell long once stored",
       [](StreamedSheet& s) {
         std::string escapes;
         for (int i = 0; i < 4681; ++i) escapes += "_x0041_";
         s.source = [escapes](const RowSink& put) {
           put({escapes});
           put({});
         };
       },
       "sheet 'Boilers', cell A2: String exceeds Excel's limit of 32,767 characters.", true},
      {"more rows handed than given",
       [](StreamedSheet& s) {
         s.source = [](const RowSink& put) {
           for (int i = 0; i < 3; ++i) put({"x"});
         };
       },
       "sheet 'Boilers': its rows' source handed more than the 2 rows it was given", true},
      {"fewer rows handed than given",
       [](StreamedSheet& s) { s.source = [](const RowSink& put) { put({"x"}); }; },
       "sheet 'Boilers': its rows' source handed 1 of the 2 rows it was given", true},
      {"a source that fails",
       [](StreamedSheet& s) {
         s.source = [](const RowSink& put) {
           put({"x"});
           throw Failure(FailureKind::WorkbookReadError, "cannot read workbook 'master.xlsx'");
         };
       },
       "cannot read workbook 'master.xlsx'", true},
  };
  const SheetTable operators{{"Operator"}, {{"Ines"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Streamed streamed(small);
    c.change(streamed.sheet);
    bool called = false;
    const RowSource source = streamed.sheet.source;
    streamed.sheet.source = [&](const RowSink& put) {
      called = true;
      source(put);
    };
    TempDir dir;
    const fs::path out = test::write_file(dir.path() / "book.xlsx", "earlier workbook");
    for (const std::size_t threads : {1u, 4u}) {
      called = false;
      try {
        detail::write_workbook(out, {{"Operators", &operators}, {"Boilers", &streamed.sheet}},
                               ZIP64_FOR_NONE, {}, threads);
        ADD_FAILURE() << "no failure";
      } catch (const Failure& f) {
        EXPECT_THAT(f.what(), HasSubstr(c.message));
      }
      EXPECT_EQ(called, c.source_called);
      EXPECT_EQ(test::read_file(out), "earlier workbook");
      EXPECT_TRUE(leftovers(dir.path(), "book.xlsx").empty());
    }
  }
}

TEST(ZipWriter, EntriesReadBackWhateverTheirSizeAndTheZip64Form) {
  // Pieces smaller than the writer's buffers, one larger than its input buffer, output that
  // does not compress (more than its output buffer), an empty entry; plain, ZIP64 with
  // 32-bit fields, and ZIP64 with every size and offset (or some) past a small limit, so
  // that the ZIP64 fields and end records are written as for a package past 4 GiB.
  const std::string noise = noise_of(700 * 1024, 17);
  const std::string rows = empty_rows(50'000);
  const std::string large(300 * 1024, 'L');
  const std::vector<std::pair<std::string, std::vector<std::string>>> entries = {
      {"a.xml", {"<a/>"}},
      {"empty.xml", {}},
      {"rows.xml", {rows.substr(0, 5), rows.substr(5, 100'000), rows.substr(100'005)}},
      {"large.xml", {"x", large, "y"}},
      {"repeated.xml", {std::string(5000, 'r')}},
      {"noise.bin", {noise}},
      {"z.xml", {"<z/>"}},
  };
  const struct {
    const char* name;
    bool zip64;
    std::uint64_t wide_from;
  } forms[] = {{"plain", false, 0xFFFF'FFFF},
               {"zip64", true, 0xFFFF'FFFF},
               {"zip64 fields", true, 100},
               // An entry past the limit that deflates to less than it (repeated.xml), as a sheet
               // of 5 GB deflates to 500 MB.
               {"zip64 fields, some", true, 1000}};
  for (const auto& form : forms) {
    TempDir dir;
    const fs::path out = dir.path() / "p.zip";
    {
      ooxml::ZipWriter zip(out, "out/p.zip", form.zip64, form.wide_from);
      for (const auto& [name, pieces] : entries) {
        zip.add_deflated(name, ooxml::deflate_part([&](ooxml::PartDeflater& part) {
                           for (const std::string& piece : pieces) part.append(piece);
                         }));
      }
      zip.finish();
    }
    const auto read = zip_entries(out);
    ASSERT_EQ(read.size(), entries.size()) << form.name;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::string expected;
      for (const std::string& piece : entries[i].second) expected += piece;
      EXPECT_EQ(read[i].first, entries[i].first) << form.name;
      EXPECT_TRUE(read[i].second == expected) << form.name << ": " << entries[i].first;
    }
    const std::string bytes = test::read_file(out);
    EXPECT_EQ(bytes.find("PK\x06\x06") != std::string::npos, form.wide_from < 0xFFFF'FFFF)
        << form.name;
  }
}

// A part deflated into its temporary file and copied in is the same entry, byte for byte,
// as the part deflated in memory and added whole: local header, bytes, central directory,
// and the record of the cut parts in the archive comment; its file is gone with it.
TEST(ZipWriter, ASpooledPartIsTheSameEntryAsOneAddedWhole) {
  const std::string noise = noise_of(600 * 1024, 5);  // deflates to more than a piece of the copy
  const std::string rows = empty_rows(40'000);
  // Each entry's pieces; between pieces the part is cut (three pieces: head, rows, tail).
  const std::vector<std::pair<std::string, std::vector<std::string>>> entries = {
      {"a.xml", {"<a/>"}},
      {"empty.xml", {""}},
      {"sheet1.xml", {"<worksheet><sheetData>", rows, "</sheetData></worksheet>"}},
      {"noise.bin", {noise}},
      {"sheet2.xml", {"<worksheet><sheetData>", "", "</sheetData></worksheet>"}},
  };
  const auto write = [&](ooxml::PartDeflater& out, const std::vector<std::string>& pieces) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) out.cut();
      out.append(pieces[i]);
    }
  };
  const struct {
    const char* name;
    bool zip64;
    std::uint64_t wide_from;
  } forms[] = {
      {"plain", false, 0xFFFF'FFFF}, {"zip64", true, 0xFFFF'FFFF}, {"zip64 fields", true, 1000}};
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    TempDir dir;
    const fs::path target = dir.path() / "book.xlsx";
    const fs::path whole = dir.path() / "whole.zip";
    const fs::path spooled = dir.path() / "spooled.zip";
    {
      ooxml::ZipWriter zip(whole, "out/book.xlsx", form.zip64, form.wide_from);
      for (const auto& [name, pieces] : entries) {
        zip.add_deflated(
            name, ooxml::deflate_part([&](ooxml::PartDeflater& out) { write(out, pieces); }));
      }
      zip.finish();
    }
    {
      ooxml::ZipWriter zip(spooled, "out/book.xlsx", form.zip64, form.wide_from);
      std::vector<std::unique_ptr<ooxml::SpooledPart>> parts;
      for (const auto& entry : entries) {
        parts.push_back(std::make_unique<ooxml::SpooledPart>(target, "out/book.xlsx"));
        write(parts.back()->out(), entry.second);
        parts.back()->finish();
      }
      // Each part waits in a file of its own beside the target.
      EXPECT_EQ(leftovers(dir.path(), "whole.zip").size(), entries.size() + 1);
      for (std::size_t i = 0; i < entries.size(); ++i) zip.add_spooled(entries[i].first, *parts[i]);
      zip.finish();
    }
    const std::string expected = test::read_file(whole);
    EXPECT_TRUE(test::read_file(spooled) == expected);
    EXPECT_NE(expected.find("sheet1.xml"), std::string::npos);
    fs::remove(whole);
    EXPECT_EQ(leftovers(dir.path(), "spooled.zip"), std::vector<std::string>{});
  }
}

// The file of a part that waits to be copied is one that the clean-up after a killed run
// finds beside the target, with replace_file's own temporary.
TEST(ZipWriter, ASpooledPartLeftByAKilledRunIsFoundAsALeftover) {
  TempDir dir;
  const fs::path target = test::write_file(dir.path() / "master.xlsx", "master");
  std::vector<std::string> seen;
  host::replace_file(target, [&](const fs::path& temp) {
    ooxml::ZipWriter zip(temp, "master.xlsx", false);
    ooxml::SpooledPart part(target, "master.xlsx");
    part.out().append("<worksheet/>");
    part.finish();
    seen = leftovers(dir.path(), "master.xlsx");
    zip.add_spooled("xl/worksheets/sheet1.xml", part);
    zip.finish();
  });
  ASSERT_EQ(seen.size(), 2u);
  // A kill leaves them as they were: the clean-up removes both and nothing else.
  for (const std::string& name : seen) {
    fs::create_directories((dir.path() / name).parent_path());  // Windows' hidden folder
    test::write_file(dir.path() / name, "left");
  }
  EXPECT_EQ(host::remove_leftover_temporaries(target).size(), 2u);
  EXPECT_EQ(leftovers(dir.path(), "master.xlsx"), std::vector<std::string>{});
  EXPECT_EQ(zip_entries(target).size(), 1u);
}

#if defined(__linux__)
// A part whose file reaches the file-size limit fails the package at finish() with the
// words of any write past it, naming the room the whole package needs.
TEST(ZipWriter, ASpooledPartPastTheFileSizeLimitFailsWithThePackagesSize) {
  TempDir dir;
  const fs::path target = dir.path() / "master.xlsx";
  const std::string noise = noise_of(400 * 1024, 9);
  const fs::path unlimited = dir.path() / "unlimited.zip";
  {
    ooxml::ZipWriter zip(unlimited, "out/master.xlsx", false);
    zip.add_deflated("a.xml", ooxml::deflate_part(noise));
    zip.finish();
  }
  const std::uintmax_t needed = fs::file_size(unlimited);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of a kill
  rlimit limited = before;
  limited.rlim_cur = 100 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  std::string message;
  // Worded while the limit holds, as the failure is.
  const std::string expected =
      "cannot write 'out/master.xlsx': " +
      host::why_not_written(std::make_error_code(std::errc::file_too_large),
                            dir.path() / "limited.zip", needed);
  try {
    ooxml::ZipWriter zip(dir.path() / "limited.zip", "out/master.xlsx", false);
    ooxml::SpooledPart part(target, "out/master.xlsx");
    part.out().append(noise);
    part.finish();
    EXPECT_EQ(part.out_of_room(), EFBIG);
    zip.add_spooled("a.xml", part);
    zip.finish();
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), FailureKind::WorkbookWriteError);
    message = f.what();
  }
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(message, expected);
  EXPECT_THAT(expected, HasSubstr("(ulimit -f), and it needs"));
}
#endif

// A package that cannot be written whole fails naming its target and the reason, rather
// than wrapping its sizes (past 32 bits without ZIP64) or stopping short unsaid.
TEST(ZipWriter, AWriteThatCannotSucceedFailsNamingTheTarget) {
  TempDir dir;
  const struct {
    const char* what;
    fs::path file;
    std::uint64_t wide_from;
    const char* target;
    const char* message;
  } cases[] = {
    {"too large without ZIP64", dir.path() / "p.zip", 100, "out/book.xlsx",
     "cannot write 'out/book.xlsx': the workbook would pass 4 GiB"},
#if defined(__linux__)
    // /dev/full refuses every write as a full disk does.
    {"a full disk", "/dev/full", 0xFFFF'FFFF, "out/master.xlsx",
     "cannot write 'out/master.xlsx': the disk is full: it needs 121 bytes free"},
#endif
  };
  for (const auto& c : cases) {
    try {
      ooxml::ZipWriter zip(c.file, c.target, false, c.wide_from);
      zip.add_deflated("a.xml", ooxml::deflate_part(std::string(1000, 'a')));
      zip.finish();
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), FailureKind::WorkbookWriteError) << c.what;
      EXPECT_THAT(f.what(), HasSubstr(c.message)) << c.what;
    }
  }
}

TEST(ReplaceFile, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
  TempDir dir;
  const fs::path target = test::write_file(dir.path() / "master.xlsx", "old");
  EXPECT_THROW(host::replace_file(target,
                                  [](const fs::path& temp) {
                                    test::write_file(temp, "half");
                                    throw std::runtime_error("disk full");
                                  }),
               std::runtime_error);
  EXPECT_EQ(test::read_file(target), "old");
  EXPECT_TRUE(leftovers(dir.path(), "master.xlsx").empty());

  host::replace_file(target, [&](const fs::path& temp) {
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
