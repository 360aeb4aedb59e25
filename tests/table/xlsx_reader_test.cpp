#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <variant>

#include "table/detail/cell_text.hpp"
#include "table/detail/xlsx_limits.hpp"
#include "table/xlsx.hpp"
#include "tests/support/docx_builder.hpp"
#include "tests/support/xlsx_builder.hpp"
#include "text/failure.hpp"
#include "text/print.hpp"
#include "text/text.hpp"

namespace quillmere::table {
namespace {

namespace fs = std::filesystem;
using test::PackageFile;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;
using Row = std::vector<SheetTable::Cell>;

// Stands for a missing cell in the expected tables, which is not the same as an empty text. Only
// HasSubstr and Not are brought in from gmock, so its own `_` does not clash.
constexpr auto _ = std::nullopt;

using test::Book;
using test::book_files;
using test::PACKAGE_RELATIONSHIPS_NS;
using test::relationship;
using test::RELATIONSHIPS_NS;
using test::SPREADSHEET_NS;
using test::with_part;

SheetTable table(std::vector<std::string> columns, std::vector<Row> rows) {
  return SheetTable{std::move(columns), std::move(rows)};
}

void expect_table(const SheetTable& got, const SheetTable& expected) {
  // Both checks are EXPECT, so wrong columns do not hide wrong rows, and a loop over cases goes on
  // to the next one.
  EXPECT_EQ(got.columns, expected.columns);
  EXPECT_EQ(got.rows, expected.rows);
}

// The WorkbookReadError message of reading `path` within `limits`, or "<read>".
std::string read_failure(const fs::path& path, const detail::ReadLimits& limits = {}) {
  try {
    detail::read_workbook(path, limits);
  } catch (const Failure& failure) {
    // A Failure of another kind fails the test here but still gives its message back. An exception
    // of any other type passes through to the caller.
    EXPECT_EQ(failure.kind(), FailureKind::WorkbookReadError) << failure.what();
    return failure.what();
  }
  // A workbook that reads without failing gives this marker, so a caller's check for a reason
  // fails and shows why.
  return "<read>";
}

// The table that the rows `read` hands make, padded to the last one's width (nothing when
// `read` finds no such worksheet), checking as the rows come that the column names come once
// and first, and that no row is narrower than the columns before it.
std::optional<SheetTable> table_of_rows(
    const std::function<bool(const SheetRowVisitor& visitor)>& read) {
  SheetTable t;
  bool named = false;
  std::size_t width = 0;
  const SheetRowVisitor visitor{[&](std::vector<std::string>& names) {
                                  EXPECT_FALSE(named) << "the column names came twice";
                                  named = true;
                                  width = names.size();
                                  t.columns = std::move(names);
                                },
                                [&](Row& cells) {
                                  EXPECT_TRUE(named) << "a row came before the column names";
                                  EXPECT_GE(cells.size(), width) << "a row came narrower";
                                  width = std::max(width, cells.size());
                                  t.columns.resize(width);
                                  t.rows.push_back(std::move(cells));
                                }};
  if (!read(visitor)) return std::nullopt;
  for (auto& r : t.rows) r.resize(t.columns.size());
  return t;
}

// The table that `read_sheet_rows` makes of `sheet`, as table_of_rows makes it.
std::optional<SheetTable> streamed_table(const fs::path& path, std::string_view sheet,
                                         const detail::ReadLimits& limits = {}) {
  return table_of_rows([&](const SheetRowVisitor& visitor) {
    return detail::read_sheet_rows(path, sheet, visitor, limits);
  });
}

// The table that the open workbook `book` hands of `sheet`, as table_of_rows makes it.
std::optional<SheetTable> open_table(const WorkbookRows& book, std::string_view sheet) {
  return table_of_rows(
      [&](const SheetRowVisitor& visitor) { return book.read_rows(sheet, visitor); });
}

// The WorkbookReadError message that `read` fails with, or "<read>".
std::string failure_of(const std::function<void()>& read) {
  try {
    read();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::WorkbookReadError) << failure.what();
    return failure.what();
  }
  return "<read>";
}

// The WorkbookReadError message of reading `sheet` of `path` row by row, or "<read>".
std::string streamed_failure(const fs::path& path, std::string_view sheet,
                             const detail::ReadLimits& limits = {}) {
  return failure_of([&] { streamed_table(path, sheet, limits); });
}

// Every worksheet of `path` read whole, row by row, and row by row `open_reads` times
// through the workbook opened once: the same table, or the same failure. Gives the number of
// worksheets read.
std::size_t expect_read_alike(const fs::path& path, const detail::ReadLimits& limits = {},
                              int open_reads = 1) {
  std::optional<WorkbookRows> open;
  const std::string open_failure = failure_of([&] { open.emplace(path, limits); });
  std::vector<std::string> names;
  try {
    names = read_sheet_names(path);
  } catch (const Failure& failure) {
    EXPECT_EQ(streamed_failure(path, "Sheet1", limits), failure.what());
    EXPECT_EQ(open_failure, failure.what());
    return 0;
  }
  std::size_t read = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE("sheet " + name);
    // The first sheet of the name, as a name given twice (which spreadsheet applications
    // refuse) is read row by row.
    const auto only = [&, taken = false](std::string_view n) mutable {
      if (taken || n != name) return false;
      taken = true;
      return true;
    };
    std::vector<WorkbookSheet> whole;
    const std::string whole_failure =
        failure_of([&] { whole = detail::read_workbook(path, limits, only); });
    if (!open) {
      EXPECT_EQ(open_failure, whole_failure);  // the opening fails each read alike
    } else {
      for (int again = 0; again < open_reads; ++again) {
        SCOPED_TRACE("read " + std::to_string(again + 1) + " through the open workbook");
        if (whole_failure != "<read>") {
          EXPECT_EQ(failure_of([&] { open_table(*open, name); }), whole_failure);
          continue;
        }
        const std::optional<SheetTable> rows = open_table(*open, name);
        EXPECT_EQ(rows.has_value(), !whole.empty());
        if (rows && !whole.empty()) expect_table(*rows, whole.front().table);
      }
    }
    if (whole_failure != "<read>") {
      EXPECT_EQ(streamed_failure(path, name, limits), whole_failure);
      continue;
    }
    const std::optional<SheetTable> streamed = streamed_table(path, name, limits);
    EXPECT_EQ(streamed.has_value(), !whole.empty());  // a chart sheet is read by neither
    if (!streamed || whole.empty()) continue;
    expect_table(*streamed, whole.front().table);
    ++read;
  }
  return read;
}

// `depth` elements <x>, each inside the one before.
std::string nested(std::size_t depth) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += "<x>";
  for (std::size_t i = 0; i < depth; ++i) out += "</x>";
  return out;
}

// --- 1. Our own writer's workbooks read back exactly ---------------------------------------

TEST(XlsxReader, ReadsBackWhatTheWriterWrote) {
  // Each text is one that a careless round trip would change. "_x0041_", for instance, has the
  // form of an escape and would come back as "A" if the writer did not escape its first
  // underscore.
  const std::vector<std::string> texts = {
      "_x0041_",
      "_x005F_x0041_",
      "_xd83d_",
      "controls \x01\x02\x1F and DEL \x7F",
      "line one\r\nline two\rline three\n",
      "  leading and trailing blanks  ",
      "\tTab",
      "Müller & Söhne <東京> \"😀\" 'x'",
      "\xEF\xBF\xBE and \xEF\xBF\xBF",
      "invalid \xC3\x28 UTF-8 \xFF",
      std::string(CELL_MAX_CHARACTERS, 'x'),
      std::string(CELL_MAX_CHARACTERS, '\x01'),  // every character escaped: the longest cell
  };
  SheetTable boilers{{"Source File", "", "Text"}, {}};
  for (const auto& t : texts) boilers.rows.push_back({"report.docx", _, t});
  // An empty text does not survive the trip: it comes back as a missing cell, which is why the
  // expected row below has `_` in that place.
  boilers.rows.push_back({"empty.docx", "", _});
  boilers.rows.push_back({_, _, _});  // a row without a value: the writer leaves it out
  const SheetTable operators{{"Operator", "Class"}, {{"Ines", "A"}, {_, "B"}}};
  const SheetTable nothing;
  TempDir dir;
  const fs::path path = dir.path() / "master.xlsx";
  write_workbook(path, {{"Boilers", &boilers}, {"Operators", &operators}, {"Empty", &nothing}});

  const auto sheets = read_workbook(path);
  ASSERT_EQ(sheets.size(), 3u);
  EXPECT_EQ(sheets[0].name, "Boilers");
  EXPECT_EQ(sheets[1].name, "Operators");
  EXPECT_EQ(sheets[2].name, "Empty");
  SheetTable expected{boilers.columns, {}};
  // The texts are expected back as they went in, apart from invalid UTF-8, which is compared in
  // its repaired form. The row without a value gets no expected row.
  for (const auto& t : texts) expected.rows.push_back({"report.docx", _, text::make_valid_utf8(t)});
  expected.rows.push_back({"empty.docx", _, _});
  expect_table(sheets[0].table, expected);
  expect_table(sheets[1].table, operators);
  // A table without columns still gets its sheet, which reads back under its name with no columns
  // and no rows.
  expect_table(sheets[2].table, nothing);
}

// --- 2. Hand-written sheets ---------------------------------------------------------------

struct SheetCase {
  std::string name;
  Book book;
  // A default value means a sheet that reads as no columns and no rows.
  SheetTable expected;
};

// The text goes into the XML as it stands, without escaping, so a caller can pass markup such as
// an entity reference, and must itself escape a plain & or <. xml:space keeps blanks at either end
// part of the text.
std::string inline_cell(const std::string& ref, const std::string& text) {
  return R"(<c r=")" + ref + R"(" t="inlineStr"><is><t xml:space="preserve">)" + text +
         "</t></is></c>";
}

// Without a t attribute the cell is a number. The style is an index into the workbook's cell
// formats, and that format decides whether the number reads as a plain number, a date or a time.
std::string number_cell(const std::string& ref, const std::string& value, int style = 0) {
  return R"(<c r=")" + ref + R"(" s=")" + std::to_string(style) + R"("><v>)" + value + "</v></c>";
}

std::string row(int r, const std::string& cells) {
  return R"(<row r=")" + std::to_string(r) + R"(">)" + cells + "</row>";
}

std::string header(const std::vector<std::string>& names) {
  std::string cells;
  for (std::size_t c = 0; c < names.size(); ++c) {
    // cell_reference counts rows and columns from zero, while row() takes the number as the sheet
    // writes it. Row 0 here and row 1 below are therefore the same row, and column 2 gives C1.
    cells += inline_cell(detail::cell_reference(0, c), names[c]);
  }
  return row(1, cells);
}

std::vector<SheetCase> sheet_cases() {
  std::vector<SheetCase> cases;
  cases.push_back(
      {"shared strings: rich runs joined, phonetic runs left out, escapes decoded",
       Book{{{"S", row(1, R"(<c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>)") +
                       row(2, R"(<c r="A2" t="s"><v>2</v></c><c r="B2" t="s"><v> 3 </v></c>)") +
                       row(3, R"(<c r="A3" t="s"><v>4</v></c><c r="B3" t="s"><v>0</v></c>)")}},
            "<si><t>Make</t></si>"
            R"(<si><r><rPr><b/></rPr><t>Cal</t></r><r><t xml:space="preserve">dero </t></r>)"
            "<r><t>Works</t></r></si>"
            R"(<si><t>東京</t><rPh sb="0" eb="2"><t>トウキョウ</t></rPh>)"
            R"(<phoneticPr fontId="1"/></si>)"
            "<si><t>_x005F_x0041_ and _x0042_</t></si>"
            "<si><t/></si>"},
       table({"Make", "Caldero Works"}, {{"東京", "_x0041_ and B"}, {_, "Make"}})});
  cases.push_back(
      {"inline strings, booleans, errors, formulas with and without a cached value",
       Book{{{"S", header({"Text", "Flag", "Error", "Formula", "No cache"}) +
                       row(2, R"(<c r="A2" t="inlineStr"><is><r><t>in</t></r><r><t>line</t></r>)"
                              R"(<rPh><t>x</t></rPh></is></c>)"
                              R"(<c r="B2" t="b"><v>1</v></c><c r="C2" t="e"><v>#N/A</v></c>)"
                              R"(<c r="D2" t="str"><f>A1&amp;"!"</f><v>ok!</v></c>)"
                              R"(<c r="E2"><f>1+1</f></c>)") +
                       row(3, R"(<c r="B3" t="b"><v>0</v></c><c r="C3" t="e"><v>#DIV/0!</v></c>)"
                              R"(<c r="D3"><f>1+2</f><v>3</v></c>)"
                              R"(<c r="E3" t="str"><f>""</f><v></v></c>)")}}},
       table({"Text", "Flag", "Error", "Formula", "No cache"},
             {{"inline", "TRUE", "#N/A", "ok!", _}, {_, "FALSE", "#DIV/0!", "3", _}})});
  cases.push_back(
      {"numbers: integers without .0, others in their shortest exact form",
       Book{{{"S", header({"A", "B", "C", "D", "E", "F", "G", "H"}) +
                       row(2, number_cell("A2", "42") + number_cell("B2", "0.1") +
                                  number_cell("C2", "1E+20") + number_cell("D2", "-7") +
                                  number_cell("E2", "3.14159") + number_cell("F2", "-0") +
                                  number_cell("G2", " 12 ") + number_cell("H2", "1.5e-7")) +
                       row(3, number_cell("A3", "9007199254740993") +
                                  number_cell("B3", "100000000000000000000") +
                                  number_cell("C3", "12", 5) + number_cell("D3", "-1.5", 7) +
                                  number_cell("E3", "2024", 8) + number_cell("F3", "45355", 99) +
                                  number_cell("G3", "not a number") +
                                  R"(<c r="H3" t="n"><v>2.50</v></c>)")}}},
       table(
           {"A", "B", "C", "D", "E", "F", "G", "H"},
           {{"42", "0.1", "1e+20", "-7", "3.14159", "0", "12", "1.5e-07"},
            {"9007199254740992", "1e+20", "12", "-1.5", "2024", "45355", "not a number", "2.5"}})});
  cases.push_back(
      {"dates and times by the cell's number format",
       Book{{{"S",
              header({"Date", "Date time", "At midnight", "Date with time", "Time", "Elapsed",
                      "AM/PM", "Month"}) +
                  row(2,
                      number_cell("A2", "45355", 1) + number_cell("B2", "45355.604166666664", 2) +
                          number_cell("C2", "45355", 2) + number_cell("D2", "45355.5", 1) +
                          number_cell("E2", "0.6041666666666666", 3) + number_cell("F2", "1.5", 4) +
                          number_cell("G2", "0.75", 6) + number_cell("H2", "45352", 9)) +
                  row(3, number_cell("A3", "59", 1) + number_cell("B3", "60", 1) +
                             number_cell("C3", "61", 1) + number_cell("D3", "-1", 1) +
                             number_cell("E3", "45355.99999999", 3) +
                             number_cell("F3", "3000000", 1) +
                             R"(<c r="G3" t="d"><v>2024-03-04T14:30:59.6Z</v></c>)" +
                             R"(<c r="H3" t="d" s="1"><v>2024-03-04T00:00:00</v></c>)") +
                  row(4, R"(<c r="A4" t="d"><v>2024-02-30</v></c>)"
                         R"(<c r="B4" t="d" s="2"><v>2024-03-04</v></c>)"
                         R"(<c r="C4" t="d"><v>14:30:00</v></c>)")}}},
       table({"Date", "Date time", "At midnight", "Date with time", "Time", "Elapsed", "AM/PM",
              "Month"},
             {{"2024-03-04", "2024-03-04 14:30:00", "2024-03-04 00:00:00", "2024-03-04 12:00:00",
               "14:30:00", "36:00:00", "18:00:00", "2024-03-01"},
              {"1900-02-28", "1900-02-29", "1900-03-01", "-1", "00:00:00", "3000000",
               "2024-03-04 14:31:00", "2024-03-04"},
              {"2024-02-30", "2024-03-04 00:00:00", "14:30:00", _, _, _, _, _}})});
  Book date1904{{{"S", header({"Epoch", "Date"}) +
                           row(2, number_cell("A2", "0", 1) + number_cell("B2", "43893.25", 1))}}};
  date1904.workbook_pr = R"(date1904="1")";
  cases.push_back({"dates of a workbook counting from 1904", date1904,
                   table({"Epoch", "Date"}, {{"1904-01-01", "2024-03-04 06:00:00"}})});
  // Values past the header widen the table: nothing a user typed is lost.
  cases.push_back({"rows: gaps, cells and rows without r, empty rows, values past the header",
                   Book{{{"S", R"(<row r="2"><c r="B2" t="inlineStr"><is><t></t></is></c></row>)"
                               R"(<row r="3"><c t="inlineStr"><is><t>Name</t></is></c><c/>)"
                               R"(<c t="inlineStr"><is><t>Make</t></is></c></row>)"
                               R"(<row r="5"><c r="C5"><v>1</v></c><c r="F5"><v>9</v></c></row>)"
                               R"(<row><c r="B6"><v>2</v></c><c><v>3</v></c><c><v>4</v></c></row>)"
                               R"(<row r="9"/><row r="10"><c r="A10" t="s"/></row>)"
                               R"(<row r="11"><c r="E11"><v>5</v></c></row>)"
                               R"(<row><c><v>6</v></c></row>)"}}},
                   table({"Name", "", "Make", "", "", ""}, {{_, _, "1", _, _, "9"},
                                                            {_, "2", "3", "4", _, _},
                                                            {_, _, _, _, "5", _},
                                                            {"6", _, _, _, _, _}})});
  cases.push_back({"escapes of any hex case; a lone surrogate stays as written",
                   Book{{{"S", header({"Text"}) + row(2, inline_cell("A2", "a_x000D_b_x000a_c")) +
                                   row(3, inline_cell("A3", "_xD800_ and _xdc00_")) +
                                   row(4, inline_cell("A4", "_xD83D__xDE00_")) +
                                   row(5, inline_cell("A5", "_x005f_x0041_ _x41_ _x004G_")) +
                                   row(6, inline_cell("A6", "_xFFFE_")) +
                                   row(7, R"(<c r="A7" t="str"><v>_x0031_</v></c>)")}}},
                   table({"Text"}, {{"a\rb\nc"},
                                    {"_xD800_ and _xdc00_"},
                                    {"😀"},
                                    {"_x0041_ _x41_ _x004G_"},
                                    {"\xEF\xBF\xBE"},
                                    {"1"}})});
  cases.push_back({"an empty sheet", Book{{{"S", R"(<row r="1"><c r="A1"/></row>)"}}}, {}});
  // Elements nested within the reader's bound read, also past the depth where the scanner
  // leaves a part to libxml2.
  cases.push_back(
      {"elements nested 250 deep among the cells",
       Book{{{"S", header({"Make"}) + row(2, nested(250) + inline_cell("A2", "Alder"))}}},
       table({"Make"}, {{"Alder"}})});
  return cases;
}

TEST(XlsxReader, ReadsHandWrittenSheets) {
  TempDir dir;
  for (const auto& c : sheet_cases()) {
    SCOPED_TRACE(c.name);
    const fs::path path = test::write_zip(dir.path() / "case.xlsx", book_files(c.book));
    const auto sheets = read_workbook(path);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].name, "S");
    expect_table(sheets[0].table, c.expected);
    const std::optional<SheetTable> streamed = streamed_table(path, "S");
    ASSERT_TRUE(streamed);
    expect_table(*streamed, c.expected);
  }
}

// Package shapes that real writers produce, each read as the same two-sheet workbook.
TEST(XlsxReader, FindsSheetsThroughEveryPackageShape) {
  // One sheet holds its text inline and the other takes it from the shared strings. A shape
  // therefore reads correctly only if the worksheet parts and the shared strings part are both
  // found.
  const Book book{{{"Boilers", header({"Make"}) + row(2, inline_cell("A2", "Alder"))},
                   {"Operators", header({"Name"}) + row(2, R"(<c r="A2" t="s"><v>0</v></c>)")}},
                  "<si><t>Ines</t></si>"};
  const auto files = book_files(book);
  // `fs` with every `from` in the parts whose names begin with `only` replaced by `to`.
  const auto replace = [](std::vector<PackageFile> fs, const std::string& from,
                          const std::string& to, const std::string& only = "") {
    for (auto& f : fs) {
      // The default `only` is empty, and as each name starts with an empty string, the replacement
      // then goes through all parts.
      if (!f.name.starts_with(only)) continue;
      // The search goes on behind the inserted text. The chart sheet's replacement for "<sheets>"
      // itself begins with "<sheets>", so searching again from the same place would never end.
      for (std::size_t at = f.content.find(from); at != std::string::npos;
           at = f.content.find(from, at + to.size())) {
        f.content.replace(at, from.size(), to);
      }
    }
    return fs;
  };
  // Lists a chart sheet ahead of the two others and gives it a relationship of its own type. No
  // part is added for it, so the reader has to pass over the entry by that type and not fail on a
  // missing part.
  const auto chart_sheet = [&] {
    auto fs = replace(files, R"(<sheets>)",
                      R"(<sheets><sheet name="Chart" sheetId="9" r:id="rIdChart"/>)");
    fs = replace(
        fs, "</Relationships>",
        relationship("rIdChart", "chartsheet", "chartsheets/sheet1.xml") + "</Relationships>");
    return fs;
  };
  // Only the archive's entry names change. The relationships still name their targets with forward
  // slashes, so the two spellings have to be matched.
  const auto backslashes = [&] {
    auto fs = files;
    for (auto& f : fs) std::replace(f.name.begin(), f.name.end(), '/', '\\');
    return fs;
  };
  const auto prefixed = [&] {
    const std::string sheets = "xl/worksheets/";
    // Binds the prefix x to the namespace that was the default one, after which the elements below
    // must carry it. The limit to the worksheets folder keeps the shared strings, which also use
    // <t>, as they were.
    auto fs = replace(files, R"(<worksheet xmlns=")", R"(<x:worksheet xmlns:x=")", sheets);
    // Each tag is matched together with the character that follows its name, so "<c" cannot hit a
    // longer name that starts with c. The opening worksheet tag is already changed, so for that
    // name only the closing tag is left.
    for (const std::string tag : {"sheetData", "row", "c", "is", "t", "v", "worksheet"}) {
      fs = replace(fs, "<" + tag + ">", "<x:" + tag + ">", sheets);
      fs = replace(fs, "<" + tag + " ", "<x:" + tag + " ", sheets);
      fs = replace(fs, "</" + tag + ">", "</x:" + tag + ">", sheets);
    }
    return fs;
  };
  // `replace` edits the parts' contents and not their entry names. In the last shape the
  // relationship therefore points to "Sheet1.XML" while the archive holds "sheet1.xml", and the
  // reader has to match them without regard to letter case.
  const std::vector<std::pair<std::string, std::vector<PackageFile>>> shapes = {
      {"transitional", files},
      {"strict namespaces",
       replace(replace(files, SPREADSHEET_NS, "http://purl.oclc.org/ooxml/spreadsheetml/main"),
               RELATIONSHIPS_NS, "http://purl.oclc.org/ooxml/officeDocument/relationships")},
      {"targets from the package root",
       replace(files, R"(Target="worksheets/)", R"(Target="/xl/worksheets/)")},
      {"no package relationships", with_part(files, "_rels/.rels", std::nullopt)},
      {"a chart sheet among the sheets", chart_sheet()},
      {"entry names with backslashes", backslashes()},
      {"prefixed element names", prefixed()},
      {"part names in another letter case", replace(files, "sheet1.xml", "Sheet1.XML")},
  };
  TempDir dir;
  for (const auto& [name, shape] : shapes) {
    SCOPED_TRACE(name);
    const auto sheets = read_workbook(test::write_zip(dir.path() / "shape.xlsx", shape));
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[0].name, "Boilers");
    expect_table(sheets[0].table, table({"Make"}, {{"Alder"}}));
    EXPECT_EQ(sheets[1].name, "Operators");
    expect_table(sheets[1].table, table({"Name"}, {{"Ines"}}));
  }
}

TEST(XlsxReader, ReadsOnlyTheSheetsAsked) {
  // The second sheet's part is malformed: leaving it out must not parse it.
  const Book book{{{"Boilers", header({"Make"}) + row(2, inline_cell("A2", "Alder"))},
                   {"Join", "<row><c>"},
                   {"Errors", header({"File"}) + row(2, inline_cell("A2", "x.docx"))}}};
  TempDir dir;
  const fs::path path = test::write_zip(dir.path() / "some.xlsx", book_files(book));
  const auto sheets = read_workbook(path, [](std::string_view name) { return name != "Join"; });
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[0].name, "Boilers");
  expect_table(sheets[0].table, table({"Make"}, {{"Alder"}}));
  EXPECT_EQ(sheets[1].name, "Errors");
  expect_table(sheets[1].table, table({"File"}, {{"x.docx"}}));
  // Without the filter the same file fails, which proves that the part left out above really is
  // malformed.
  EXPECT_THAT(read_failure(path), HasSubstr("malformed XML"));
  // The names can be listed in spite of the malformed sheet, so listing them must not parse the
  // sheet parts.
  EXPECT_EQ(read_sheet_names(path), (std::vector<std::string>{"Boilers", "Join", "Errors"}));
}

// Sheets are read on several threads at once: the tables, their order and the sheet that a
// failure names are those of one thread reading them in turn.
// A sheet that is no table (a user's notes) keeps each cell at its row and column through a
// read and a write; the same sheet read as a table starts at its first row with a value and
// leaves out rows without one, as the sheets that accumulate rows are read.
TEST(XlsxReader, KeepsTheCellsOfASheetReadInPlaceWhereTheyStand) {
  const std::string notes =  // row 1 empty, A2, an empty row 3, A4, C6 alone, row 8 in two
      R"(<row r="1"><c r="B1" t="inlineStr"><is><t></t></is></c></row>)" +
      row(2, inline_cell("A2", "Call the supplier")) + R"(<row r="3"/>)" +
      row(4, inline_cell("A4", "Boiler 2 idle")) + row(6, inline_cell("C6", "May")) +
      row(8, inline_cell("B8", "late")) + row(7, number_cell("A7", "7")) +
      row(8, inline_cell("A8", "early"));
  const std::string titled = row(1, inline_cell("B1", "Title")) + row(3, inline_cell("A3", "x"));
  const Book book{{{"Notes", notes}, {"Titled", titled}, {"Boilers", notes}, {"Empty", ""}}};
  TempDir dir;
  const fs::path path = test::write_zip(dir.path() / "notes.xlsx", book_files(book));
  const auto sheets =
      read_workbook(path, nullptr, [](std::string_view name) { return name != "Boilers"; });
  ASSERT_EQ(sheets.size(), 4u);
  const SheetTable notes_in_place = table({"", "", ""}, {{"Call the supplier", _, _},
                                                         {_, _, _},
                                                         {"Boiler 2 idle", _, _},
                                                         {_, _, _},
                                                         {_, _, "May"},
                                                         {"7", _, _},
                                                         {"early", "late", _}});
  expect_table(sheets[0].table, notes_in_place);
  const SheetTable titled_in_place = table({"", "Title"}, {{_, _}, {"x", _}});
  expect_table(sheets[1].table, titled_in_place);
  expect_table(
      sheets[2].table,
      table(
          {"Call the supplier", "", ""},
          {{"Boiler 2 idle", _, _}, {_, _, "May"}, {_, "late", _}, {"7", _, _}, {"early", _, _}}));
  expect_table(sheets[3].table, SheetTable{});

  // Written and read back in place, every cell is where it stood, twice over.
  std::vector<NamedSheet> named;
  for (const WorkbookSheet& sheet : sheets) named.push_back({sheet.name, &sheet.table});
  const fs::path written = dir.path() / "written.xlsx";
  write_workbook(written, {named[0], named[1], named[3]});
  const auto all = [](std::string_view) { return true; };
  const auto again = read_workbook(written, nullptr, all);
  ASSERT_EQ(again.size(), 3u);
  expect_table(again[0].table, notes_in_place);
  expect_table(again[1].table, titled_in_place);
  expect_table(again[2].table, SheetTable{});
  write_workbook(written, {{"Notes", &again[0].table}});
  expect_table(read_workbook(written, nullptr, all).at(0).table, notes_in_place);
}

// The empty rows above a value count against the limit on cells: a sheet of one cell in
// its last row is a million rows read in place.
TEST(XlsxReader, ASheetReadInPlaceCountsItsEmptyRows) {
  TempDir dir;
  const fs::path path =
      test::write_zip(dir.path() / "last.xlsx",
                      book_files(Book{{{"Notes", row(1'048'576, number_cell("B1048576", "1"))}}}));
  const auto all = [](std::string_view) { return true; };
  const auto sheets = read_workbook(path, nullptr, all);
  ASSERT_EQ(sheets.at(0).table.rows.size(), 1'048'575u);
  EXPECT_EQ(sheets[0].table.rows.back(), (Row{_, "1"}));
  detail::ReadLimits limits;
  limits.cells = 100'000;
  EXPECT_THAT([&] { detail::read_workbook(path, limits, nullptr, {}, all); },
              ::testing::ThrowsMessage<Failure>(HasSubstr("it holds more than 100000 cells")));
  EXPECT_EQ(detail::read_workbook(path, limits).at(0).table.rows.size(), 0u);  // as a table
}

// Sheets are read on several threads at once: the tables, their order and the sheet that a
// failure names are those of one thread reading them in turn.
TEST(XlsxReader, ReadsTheSameOnOneThreadAsOnMany) {
  Book::Sheets sheets;
  for (int s = 0; s < 6; ++s) {
    std::string rows = header({"Sheet", "Row"});
    // Each sheet carries its own number in its cells, so tables that changed places between
    // threads would not compare equal.
    const std::string sheet_text = std::string("sheet ").append(std::to_string(s));
    for (int r = 2; r < 400; ++r) {
      const std::string number = std::to_string(r);
      rows += row(r, inline_cell("A" + number, sheet_text) + inline_cell("B" + number, number));
    }
    sheets.emplace_back("S" + std::to_string(s), rows);
  }
  TempDir dir;
  const fs::path good = test::write_zip(dir.path() / "good.xlsx", book_files(Book{sheets}));
  // The good workbook is already written, so the damage reaches only the second file. Part names
  // count from one: sheets[2] is sheet3.xml, the name the failure must give.
  sheets[2].second = "<row><c>";  // the first damaged sheet in workbook order
  // A later sheet fails for another reason. With several threads this one may be found first, yet
  // the message must still be that of the earlier sheet.
  sheets[4].second = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>99</v></c></row>";
  const fs::path bad = test::write_zip(dir.path() / "bad.xlsx", book_files(Book{sheets}));

  // The read on one thread is the measure for the others.
  const std::vector<WorkbookSheet> one =
      detail::read_workbook(good, detail::ReadLimits{.sheet_threads = 1});
  ASSERT_EQ(one.size(), 6u);
  EXPECT_EQ(one[5].table.rows.back(), (Row{"sheet 5", "399"}));
  const std::string one_failure = read_failure(bad, detail::ReadLimits{.sheet_threads = 1});
  EXPECT_THAT(one_failure, HasSubstr("'xl/worksheets/sheet3.xml'"));
  // Fewer threads than the six sheets, as many, and more than there are sheets to read.
  for (const std::size_t threads : {2u, 6u, 16u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const std::vector<WorkbookSheet> many =
        detail::read_workbook(good, detail::ReadLimits{.sheet_threads = threads});
    ASSERT_EQ(many.size(), one.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
      EXPECT_EQ(many[i].name, one[i].name);
      expect_table(many[i].table, one[i].table);
    }
    EXPECT_EQ(read_failure(bad, detail::ReadLimits{.sheet_threads = threads}), one_failure);
  }
}

// Rows read one at a time make the table that the whole read gives, or fail alike: over the
// fuzzing seeds and finds (workbooks of the writer, of the converter, damaged ones) and a
// workbook read within limits that it passes part of the way through.
TEST(XlsxReader, ReadsRowByRowWhatTheWholeReadGives) {
  const fs::path corpus = fs::path(QUILLMERE_SOURCE_DIR) / "fuzz" / "corpus" / "xlsx";
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(corpus)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    expect_read_alike(file);
  }

  Book::Sheets sheets;
  for (int s = 0; s < 3; ++s) {
    std::string rows = header({"Sheet", "Row"});
    for (int r = 2; r < 200; ++r) {
      const std::string number = std::to_string(r);
      rows += row(r, inline_cell("A" + number, "text of sheet " + std::to_string(s)) +
                         (r % 50 == 0 ? number_cell("E" + number, number) : ""));
    }
    sheets.emplace_back("S" + std::to_string(s), rows);
  }
  TempDir dir;
  const fs::path path = test::write_zip(dir.path() / "limits.xlsx", book_files(Book{sheets}));
  // A sheet counts 2 header cells and 198 rows of 5 cells, its last column named "" (E).
  struct LimitCase {
    std::string name;
    detail::ReadLimits limits;
    std::size_t sheets_read;
  };
  const std::vector<LimitCase> limit_cases = {
      {"no limit reached", {}, 3},
      {"cells: fewer than the rows before the widening", {.cells = 200}, 0},
      {"cells: exactly a widened sheet's", {.cells = 992}, 3},
      {"cells: one short, met only once the rows are counted at their final width",
       {.cells = 991},
       0},
      {"text kept", {.text_bytes = 2000}, 0},
      {"parts inflated in all", {.workbook_bytes = 8000}, 0},
  };
  for (const auto& c : limit_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expect_read_alike(path, c.limits), c.sheets_read);
  }
}

TEST(XlsxReader, HandsRowsAsTheyAreRead) {
  const std::string rows = header({"Make"}) + row(2, inline_cell("A2", "Alder")) +
                           row(3, inline_cell("A3", "Brook")) + row(4, number_cell("1A", "1"));
  const Book book{{{"Boilers", rows}, {"Good", header({"Make"}) + row(2, inline_cell("A2", "x"))}}};
  TempDir dir;
  const fs::path path = test::write_zip(dir.path() / "rows.xlsx", book_files(book));
  std::vector<std::string> seen;
  const SheetRowVisitor keep{[&](std::vector<std::string>& names) { seen.push_back(names.at(0)); },
                             [&](Row& cells) { seen.push_back(cells.at(0).value_or("")); }};
  // The rows before a damaged one are handed before the read fails.
  EXPECT_THAT([&] { read_sheet_rows(path, "Boilers", keep); },
              ::testing::ThrowsMessage<Failure>(
                  HasSubstr("sheet 'Boilers': cell reference '1A' is not a cell reference")));
  EXPECT_EQ(seen, (std::vector<std::string>{"Make", "Alder", "Brook"}));

  // What the visitor throws ends the read and is thrown on.
  seen.clear();
  const SheetRowVisitor stop{[&](std::vector<std::string>&) {},
                             [&](Row&) { throw std::runtime_error("stop"); }};
  EXPECT_THAT([&] { read_sheet_rows(path, "Boilers", stop); },
              ::testing::ThrowsMessage<std::runtime_error>("stop"));

  // No worksheet of that name, or in another letter case: nothing handed.
  for (const std::string absent : {"Operators", "good", ""}) {
    SCOPED_TRACE(absent);
    EXPECT_FALSE(read_sheet_rows(path, absent, keep));
    EXPECT_TRUE(seen.empty());
  }
  EXPECT_TRUE(read_sheet_rows(path, "Good", keep));
  EXPECT_EQ(seen, (std::vector<std::string>{"Make", "x"}));
}

// --- 2b. A workbook opened once, its sheets read as often as asked -----------------------

fs::path fixture(const std::string& name) {
  return fs::path(QUILLMERE_SOURCE_DIR) / "tests" / "table" / "fixtures" / name;
}

// Over workbooks of the writer, of a spreadsheet application and of a library: every sheet
// named in workbook order with whether it holds rows, each worksheet read twice through the
// open workbook as the whole read reads it (expect_read_alike), and its tables, cells read in
// place, as read_workbook's.
TEST(WorkbookRows, ReadsEverySheetAsTheWholeReadDoes) {
  TempDir dir;
  const SheetTable boilers{{"Source File", "", "Make"},
                           {{"alder-mill.docx", _, "Müller & Söhne"}, {"brook.docx", "x", _}}};
  const SheetTable operators{{"Operator"}, {{"Ines"}}};
  const SheetTable nothing;
  const fs::path written = dir.path() / "written.xlsx";
  write_workbook(written, {{"Boilers", &boilers}, {"Operators", &operators}, {"Empty", &nothing}});
  const Book hand_written{{{"Strings", row(1, R"(<c r="A1" t="s"><v>0</v></c>)") +
                                           row(2, R"(<c r="B2" t="s"><v>1</v></c>)")},
                           {"Wider", header({"Make"}) + row(2, number_cell("C2", "45355", 1)) +
                                         row(3, inline_cell("A3", "Alder"))}},
                          "<si><t>Make</t></si><si><r><t>Cal</t></r><r><t>dero</t></r></si>"};
  const fs::path by_hand = test::write_zip(dir.path() / "by-hand.xlsx", book_files(hand_written));

  using Sheets = std::vector<std::pair<std::string, bool>>;  // name, whether a worksheet
  struct Case {
    std::string name;
    fs::path path;
    Sheets sheets;
  };
  const std::vector<Case> cases = {
      {"the writer's", written, {{"Boilers", true}, {"Operators", true}, {"Empty", true}}},
      {"hand-written: shared strings, a row wider than the header",
       by_hand,
       {{"Strings", true}, {"Wider", true}}},
      {"re-saved by LibreOffice: shared strings, styles, a formula",
       fixture("master-resaved-by-libreoffice.xlsx"),
       {{"Boilers", true},
        {"Operators", true},
        {"Executive Summary", true},
        {"Boilers + Executive Summary", true},
        {"Errors", true}}},
      {"written by openpyxl: a chart sheet between the worksheets",
       fixture("written-by-openpyxl.xlsx"),
       {{"Boilers", true}, {"Capacity chart", false}, {"Notes", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WorkbookRows book(c.path);
    Sheets sheets;
    for (const auto& sheet : book.sheets()) sheets.emplace_back(sheet.name, sheet.worksheet);
    EXPECT_EQ(sheets, c.sheets);
    const auto worksheets = static_cast<std::size_t>(
        std::count_if(sheets.begin(), sheets.end(), [](const auto& s) { return s.second; }));
    EXPECT_EQ(expect_read_alike(c.path, {}, 2), worksheets);  // each read twice

    const SheetFilter all = [](std::string_view) { return true; };
    const std::vector<WorkbookSheet> in_place = book.read_tables(nullptr, all);
    const std::vector<WorkbookSheet> expected = read_workbook(c.path, nullptr, all);
    ASSERT_EQ(in_place.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(in_place[i].name, expected[i].name);
      expect_table(in_place[i].table, expected[i].table);
    }
  }

  // What openpyxl writes reads as a person sees it: typed numbers and dates, a value past
  // the header, a sheet whose first value stands at B3 and a formula without a cached value.
  const WorkbookRows openpyxl(fixture("written-by-openpyxl.xlsx"));
  const auto boilers_rows = open_table(openpyxl, "Boilers");
  ASSERT_TRUE(boilers_rows);
  expect_table(*boilers_rows,
               table({"Source File", "Factory Name", "Capacity (t/h)", "Inspection Date", ""},
                     {{"alder-mill.docx", "Alder Mill", "42", "2024-03-04", _},
                      {"brook-dyeworks.docx", "Brook Dyeworks", "3.25", "2024-03-04 14:30:00", _},
                      {"crane-works.docx", _, _, _, "a note past the header"}}));
  const auto notes = open_table(openpyxl, "Notes");
  ASSERT_TRUE(notes);
  expect_table(*notes, table({"", "Müller & Söhne", ""}, {{_, _, "TRUE"}}));
}

// Sheets of one open workbook read on several threads at once, the same sheet on two of
// them, give the tables that one thread's reads give.
TEST(WorkbookRows, ReadsSheetsOnSeveralThreadsAtOnce) {
  Book::Sheets sheets;
  for (int s = 0; s < 4; ++s) {
    std::string rows = header({"Sheet", "Row", "Text"});
    for (int r = 2; r < 600; ++r) {
      const std::string number = std::to_string(r);
      rows += row(r, inline_cell("A" + number, "sheet " + std::to_string(s)) +
                         number_cell("B" + number, number) + R"(<c r="C)" + number +
                         R"(" t="s"><v>)" + std::to_string(r % 3) + "</v></c>");
    }
    sheets.emplace_back("S" + std::to_string(s), rows);
  }
  TempDir dir;
  const fs::path path =
      test::write_zip(dir.path() / "threads.xlsx", book_files(Book{sheets,
                                                                   "<si><t>a</t></si><si><t>b</t>"
                                                                   "</si><si><t>c</t></si>"}));
  const std::vector<WorkbookSheet> expected = read_workbook(path);
  ASSERT_EQ(expected.size(), 4u);
  ASSERT_EQ(expected[3].table.rows.back(), (Row{"sheet 3", "599", "c"}));

  const WorkbookRows book(path);
  const std::vector<std::size_t> read = {0, 1, 2, 3, 1};  // sheet S1 on two threads
  std::vector<std::optional<SheetTable>> got(read.size());
  std::vector<std::string> failures(read.size());
  {
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < read.size(); ++t) {
      threads.emplace_back([&, t] {
        try {
          got[t] = open_table(book, expected[read[t]].name);
        } catch (const std::exception& e) {
          failures[t] = e.what();
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  for (std::size_t t = 0; t < read.size(); ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    EXPECT_EQ(failures[t], "");
    ASSERT_TRUE(got[t]);
    expect_table(*got[t], expected[read[t]].table);
  }
}

// A damaged sheet fails each of its reads with the words of the whole read, and every other
// sheet of the open workbook still reads; a name that is no worksheet hands nothing.
TEST(WorkbookRows, ADamagedSheetFailsOnlyItsOwnReads) {
  const std::string good = header({"Make"}) + row(2, inline_cell("A2", "Alder"));
  const Book book{{{"First", good},
                   {"Malformed", "<row><c>"},
                   {"Index", header({"Make"}) + row(2, R"(<c r="A2" t="s"><v>7</v></c>)")},
                   {"No part", good},
                   {"Last", good}},
                  "<si><t>Make</t></si>"};
  TempDir dir;
  const fs::path path =
      test::write_zip(dir.path() / "damaged.xlsx",
                      with_part(book_files(book), "xl/worksheets/sheet4.xml", std::nullopt));
  const std::string shown = "cannot read workbook '" + text::path_to_utf8(path) + "': ";
  const std::vector<std::pair<std::string, std::string>> damaged = {
      {"Malformed", "malformed XML in 'xl/worksheets/sheet2.xml'"},
      {"Index",
       "sheet 'Index': cell A2: shared string index 7 is out of range (the workbook has 1 "
       "shared strings)"},
      {"No part", "sheet 'No part': its part 'xl/worksheets/sheet4.xml' is missing"},
  };
  const WorkbookRows open(path);
  const auto keep_nothing = SheetRowVisitor{[](std::vector<std::string>&) {}, [](Row&) {}};
  for (const auto& [sheet, reason] : damaged) {
    SCOPED_TRACE(sheet);
    const std::string first = failure_of([&] { open.read_rows(sheet, keep_nothing); });
    EXPECT_THAT(first, HasSubstr(shown));
    EXPECT_THAT(first, HasSubstr(reason));
    EXPECT_EQ(failure_of([&] { open.read_rows(sheet, keep_nothing); }), first);
    const auto only = [&](std::string_view name) { return name == sheet; };
    EXPECT_EQ(failure_of([&] { read_workbook(path, only); }), first);
    for (const std::string other : {"First", "Last"}) {
      const auto rows = open_table(open, other);
      ASSERT_TRUE(rows);
      expect_table(*rows, table({"Make"}, {{"Alder"}}));
    }
  }
  // No worksheet of that name, or in another letter case: nothing handed.
  std::size_t handed = 0;
  const SheetRowVisitor count{[&](std::vector<std::string>&) { ++handed; },
                              [&](Row&) { ++handed; }};
  for (const std::string absent : {"Operators", "first", ""}) {
    SCOPED_TRACE(absent);
    EXPECT_FALSE(open.read_rows(absent, count));
    EXPECT_EQ(handed, 0u);
  }
}

// Each read of an open workbook counts its limits from what the opening kept, not from the
// reads before it; the tables read together count against the limits together.
TEST(WorkbookRows, CountsEachReadFromTheOpening) {
  std::string rows = header({"Make", "Text"});
  for (int r = 2; r <= 100; ++r) {
    const std::string number = std::to_string(r);
    std::string cells = R"(<c r="A)";
    cells.append(number).append(R"(" t="s"><v>0</v></c>)");
    rows += row(r, cells + inline_cell("B" + number, "0123456789"));
  }
  TempDir dir;
  const fs::path path =
      test::write_zip(dir.path() / "limits.xlsx", book_files(Book{{{"A", rows}, {"B", rows}},
                                                                  "<si><t>"
                                                                  "Alder</t></si>"}));
  // A sheet keeps 200 cells and 99 * 15 + 8 = 1,493 bytes of text; the opening keeps the
  // shared string (5 bytes) and the names of sheets, relationships and parts (some 500).
  struct LimitCase {
    std::string name;
    detail::ReadLimits limits;
    bool each_sheet_reads;  // alone, after the opening
  };
  const std::vector<LimitCase> cases = {
      {"cells: one sheet's, not two", {.cells = 399}, true},
      {"text: the opening's and one sheet's, not two", {.text_bytes = 2600}, true},
      {"text: one sheet's, not the opening's too", {.text_bytes = 1500}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WorkbookRows open(path, c.limits);
    for (int again = 0; again < 3; ++again) {
      for (const std::string sheet : {"A", "B"}) {
        if (!c.each_sheet_reads) {
          EXPECT_THAT(failure_of([&] { open_table(open, sheet); }), HasSubstr("past the limit"));
          continue;
        }
        const auto table_read = open_table(open, sheet);
        ASSERT_TRUE(table_read);
        EXPECT_EQ(table_read->rows.size(), 99u);
      }
    }
    EXPECT_THAT(failure_of([&] { open.read_tables(); }), HasSubstr("past the limit"));
  }
}

// --- 3. Failures -------------------------------------------------------------------------

const std::string BILLION_LAUGHS =
    R"(<?xml version="1.0"?><!DOCTYPE sst [<!ENTITY a0 "lollollollol">)"
    R"(<!ENTITY a1 "&a0;&a0;&a0;&a0;&a0;&a0;&a0;&a0;">)"
    R"(<!ENTITY a2 "&a1;&a1;&a1;&a1;&a1;&a1;&a1;&a1;">)"
    R"(<!ENTITY a3 "&a2;&a2;&a2;&a2;&a2;&a2;&a2;&a2;">]>)"
    R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<si><t>&a3;</t></si></sst>)";

TEST(XlsxReader, FailsWithAReasonAPersonCanActOn) {
  const Book book{{{"Boilers", header({"Make"}) + row(2, R"(<c r="A2" t="s"><v>0</v></c>)")}},
                  "<si><t>Alder</t></si>"};
  const auto files = book_files(book);
  const auto sheet = [&](const std::string& data) {
    Book b = book;
    b.sheets[0].second = data;
    return book_files(b);
  };
  TempDir dir;
  // A workbook whose archive lost 100 bytes in the middle.
  std::string cut = test::read_file(test::write_zip(dir.path() / "whole.xlsx", files));
  cut.erase(100, 100);
  // ASCII `xml` as UTF-16LE with a byte order mark.
  const auto utf16 = [](const std::string& xml) {
    std::string out = "\xFF\xFE";
    for (const char c : xml) out.append({c, '\0'});
    return out;
  };
  const std::string remote_document_type =
      R"(<!DOCTYPE worksheet SYSTEM "http://127.0.0.1:9/worksheet.dtd"><worksheet xmlns=")" +
      SPREADSHEET_NS + R"("><sheetData/></worksheet>)";
  struct Case {
    std::string name;
    std::variant<std::string, std::vector<PackageFile>> content;  // the file's bytes or parts
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"not a zip", "Make,Model\nAlder,7\n", "not a workbook (not a ZIP archive)"},
      {"empty file", "", "the file is empty"},
      {"OLE2", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'),
       "it is an old .xls file or an encrypted workbook (OLE2 compound file)"},
      {"damaged zip", cut, "the ZIP archive is damaged"},
      {"missing workbook part", with_part(files, "xl/workbook.xml", std::nullopt),
       "the workbook part 'xl/workbook.xml' is missing"},
      {"not a workbook part", with_part(files, "xl/workbook.xml", "<document/>"),
       "part 'xl/workbook.xml' is not a workbook part"},
      {"missing sheet part", with_part(files, "xl/worksheets/sheet1.xml", std::nullopt),
       "sheet 'Boilers': its part 'xl/worksheets/sheet1.xml' is missing"},
      {"sheet without relationship",
       with_part(files, "xl/_rels/workbook.xml.rels",
                 R"(<Relationships xmlns=")" + PACKAGE_RELATIONSHIPS_NS + R"("/>)"),
       "sheet 'Boilers' has no relationship 'rId1'"},
      {"malformed sheet XML",
       with_part(files, "xl/worksheets/sheet1.xml",
                 R"(<worksheet xmlns=")" + SPREADSHEET_NS + R"("><sheetData><row></sheetData>)"),
       "malformed XML in 'xl/worksheets/sheet1.xml': line 1: "},
      {"undeclared entity", sheet(row(1, inline_cell("A1", "&nbsp;"))),
       "malformed XML in 'xl/worksheets/sheet1.xml'"},
      {"billion laughs", with_part(files, "xl/sharedStrings.xml", BILLION_LAUGHS),
       "part 'xl/sharedStrings.xml' declares a document type (<!DOCTYPE>)"},
      {"external entity",
       with_part(
           files, "xl/worksheets/sheet1.xml",
           R"(<!DOCTYPE w [<!ENTITY x SYSTEM "file:///etc/passwd">]><worksheet xmlns=")" +
               SPREADSHEET_NS +
               R"("><sheetData><row><c t="str"><v>&x;</v></c></row></sheetData></worksheet>)"),
       "part 'xl/worksheets/sheet1.xml' declares a document type"},
      {"document type in UTF-16",
       with_part(
           files, "xl/worksheets/sheet1.xml",
           utf16(
               R"(<?xml version="1.0" encoding="UTF-16"?><!DOCTYPE worksheet><worksheet xmlns=")" +
               SPREADSHEET_NS + R"("><sheetData/></worksheet>)")),
       "part 'xl/worksheets/sheet1.xml' declares a document type"},
      {"shared string index out of range", sheet(row(1, R"(<c r="A1" t="s"><v>5</v></c>)")),
       "sheet 'Boilers': cell A1: shared string index 5 is out of range (the workbook has 1 "
       "shared strings)"},
      {"shared string index not a number", sheet(row(1, R"(<c r="A1" t="s"><v>x</v></c>)")),
       "cell A1: shared string index 'x' is not a number"},
      {"column out of range", sheet(row(1, number_cell("ZZZZ1", "1"))),
       "sheet 'Boilers': cell reference 'ZZZZ1' is out of range"},
      {"column just out of range", sheet(row(1, number_cell("XFE1", "1"))),
       "cell reference 'XFE1' is out of range"},
      {"row out of range", sheet(row(1, number_cell("A1048577", "1"))),
       "cell reference 'A1048577' is out of range"},
      {"malformed reference", sheet(row(1, number_cell("1A", "1"))),
       "cell reference '1A' is not a cell reference"},
      {"row number out of range", sheet(R"(<row r="1048577"/>)"),
       "sheet 'Boilers': row number '1048577' is out of range"},
      {"row number not a number", sheet(R"(<row r="two"/>)"), "row number 'two' is not a number"},
      {"cell past the last column", sheet(row(1, number_cell("XFD1", "1") + "<c><v>2</v></c>")),
       "row 1 has a cell past column XFD"},
      {"cell too long", sheet(row(1, inline_cell("A1", std::string(CELL_MAX_CHARACTERS + 1, 'x')))),
       "sheet 'Boilers': cell A1 holds 32768 characters; a cell holds at most 32767"},
      {"cell text far too long",
       sheet(row(1, inline_cell("A1", std::string(8 * CELL_MAX_CHARACTERS, 'x')))),
       "sheet 'Boilers': cell A1 holds more than 32767 characters"},
      {"shared string too long",
       with_part(files, "xl/sharedStrings.xml",
                 R"(<sst xmlns=")" + SPREADSHEET_NS + R"("><si><t>)" + std::string(1 << 20, 'x') +
                     "</t></si></sst>"),
       "shared string 0 holds more than 32767 characters"},
      {"document type on the network",
       with_part(files, "xl/worksheets/sheet1.xml", remote_document_type),
       "part 'xl/worksheets/sheet1.xml' declares a document type"},
      {"elements nested 100,000 deep", sheet(row(1, nested(100'000))),
       "part 'xl/worksheets/sheet1.xml' nests elements deeper than 256 levels, past the limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.path() / "bad.xlsx";
    if (const auto* files = std::get_if<std::vector<PackageFile>>(&c.content)) {
      test::write_zip(path, *files);
    } else {
      test::write_file(path, std::get<std::string>(c.content));
    }
    const std::string message = read_failure(path);
    EXPECT_EQ(streamed_failure(path, "Boilers"), message);
    EXPECT_THAT(message, HasSubstr("cannot read workbook '" + text::path_to_utf8(path) + "': "));
    EXPECT_THAT(message, HasSubstr(c.reason));
    EXPECT_THAT(message, Not(HasSubstr("lollollol")));
    EXPECT_THAT(message, Not(HasSubstr("root:")));
  }
  EXPECT_THAT(read_failure(dir.path() / "absent.xlsx"), HasSubstr("cannot be opened"));
}

// Each limit, made small, stops a workbook that the default limits read.
TEST(XlsxReader, StopsAtEveryLimit) {
  std::string rows;
  for (int r = 2; r <= 2000; ++r) {
    rows += row(r, inline_cell(std::string("A").append(std::to_string(r)), "Alder"));
  }
  const Book book{{{"Boilers", header({"Make", "Model"}) + rows}},
                  "<si><t>one</t></si><si><t>two</t></si><si><t>three</t></si>"};
  TempDir dir;
  const fs::path path = test::write_zip(dir.path() / "big.xlsx", book_files(book));
  ASSERT_EQ(read_workbook(path).at(0).table.rows.size(), 1999u);

  const auto limited = [](auto set) {
    detail::ReadLimits limits;
    set(limits);
    return limits;
  };
  using L = detail::ReadLimits;
  const std::vector<std::pair<detail::ReadLimits, std::string>> cases = {
      {limited([](L& l) { l.package_bytes = 100; }), "bytes, past the limit of 100"},
      {limited([](L& l) { l.part_bytes = 10'000; }),
       "part 'xl/worksheets/sheet1.xml' inflates past the limit of 10000 bytes"},
      {limited([](L& l) {
         l.ratio_floor_bytes = 4096;
         l.compression_ratio = 10;
       }),
       "part 'xl/worksheets/sheet1.xml' inflates more than 10 times its compressed size"},
      {limited([](L& l) { l.workbook_bytes = 20'000; }),
       "its parts inflate past the limit of 20000"},
      {limited([](L& l) { l.shared_strings = 2; }), "it has more than 2 shared strings"},
      {limited([](L& l) { l.cells = 100; }), "it holds more than 100 cells"},
      {limited([](L& l) { l.text_bytes = 1000; }), "it holds more than 1000 bytes of text"},
      {limited([](L& l) { l.cell_formats = 5; }), "part 'xl/styles.xml' has more than 5 formats"},
      {limited([](L& l) { l.xml_depth = 5; }),
       "part 'xl/worksheets/sheet1.xml' nests elements deeper than 5 levels"},
  };
  for (const auto& [limits, reason] : cases) {
    SCOPED_TRACE(reason);
    EXPECT_THAT(read_failure(path, limits), HasSubstr(reason));
  }
}

// Nesting is bounded in every part, whichever reader takes it: the scanner, or libxml2 from
// the part's start once the scanner declines it (here for a CDATA section).
TEST(XlsxReader, BoundsTheNestingOfElementsInEveryPart) {
  detail::ReadLimits limits;
  limits.xml_depth = 8;
  const std::string cdata = R"(<c r="A2" t="str"><v><![CDATA[Birch]]></v></c>)";
  const std::string past = "nests elements deeper than 8 levels, past the limit";
  // A row's elements are at depth 3: worksheet, sheetData, row.
  const struct {
    const char* what;
    Book book;
    std::string reason;  // empty: the workbook reads
  } cases[] = {
      {"at the bound", Book{{{"S", header({"Make"}) + row(2, nested(5))}}}, ""},
      {"at the bound, read by libxml2", Book{{{"S", header({"Make"}) + row(2, cdata + nested(5))}}},
       ""},
      {"past it", Book{{{"S", header({"Make"}) + row(2, nested(6))}}},
       "part 'xl/worksheets/sheet1.xml' " + past},
      {"past it, read by libxml2", Book{{{"S", header({"Make"}) + row(2, cdata + nested(6))}}},
       "part 'xl/worksheets/sheet1.xml' " + past},
      {"past it in the shared strings",
       Book{{{"S", header({"Make"})}}, "<si><t>Alder</t></si><si>" + nested(7) + "</si>"},
       "part 'xl/sharedStrings.xml' " + past},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = test::write_zip(dir.path() / "deep.xlsx", book_files(c.book));
    if (c.reason.empty()) {
      EXPECT_EQ(detail::read_workbook(path, limits).at(0).table.columns,
                std::vector<std::string>{"Make"});
    } else {
      EXPECT_THAT(
          read_failure(path, limits),
          HasSubstr("cannot read workbook '" + text::path_to_utf8(path) + "': " + c.reason));
      EXPECT_EQ(read_failure(path), "<read>");  // within the default bound
    }
  }
}

// Parts each below the ratio floor add up: all that one read inflates keeps to the
// compression ratio of the file's own size.
TEST(XlsxReader, WeighsAllThatIsInflatedAgainstTheFilesSize) {
  std::string empty_rows;  // about 3.8 KB, deflated to little
  for (int i = 0; i < 320; ++i) empty_rows += R"(<row r="2"/>)";
  Book::Sheets sheets;
  for (int i = 1; i <= 20; ++i) {  // few enough that no other part passes the floor
    sheets.emplace_back(std::string("S").append(std::to_string(i)), header({"Make"}) + empty_rows);
  }
  TempDir dir;
  const fs::path path = test::write_zip(dir.path() / "many.xlsx", book_files(Book{sheets}));
  // The repeated empty rows do no harm by themselves: under the default limits the workbook reads.
  ASSERT_EQ(read_workbook(path).size(), 20u);

  detail::ReadLimits limits;
  // The floor lies just above one sheet part, which has 320 * 12 = 3840 bytes of empty rows and a
  // short header, so no part is weighed alone. The twenty sheets together inflate to more than
  // 76,800 bytes, and that sum is what exceeds five times the file's size.
  limits.ratio_floor_bytes = 4096;
  limits.compression_ratio = 5;
  const std::string message = read_failure(path, limits);
  EXPECT_THAT(message, HasSubstr("its parts inflate to more than 5 times the file's size in all"));
  EXPECT_THAT(message, Not(HasSubstr("times its compressed size")));  // no part alone does
}

// A part whose pieces keep ending on an empty element (a sheet of empty rows and cells) is
// streamed like any other: the values around them read as written.
TEST(XlsxReader, ReadsAPartOfEmptyElementsPieceByPiece) {
  std::string rows;
  std::vector<Row> expected;
  for (int r = 2; r <= 40'000; ++r) {
    const std::string n = std::to_string(r);
    // Two rows out of three are a single empty element. They hold no value, so nothing is added to
    // the expected rows for them.
    if (r % 3 != 0) {
      rows += R"(<row r=")" + n + R"(" spans="1:3"/>)";
      continue;
    }
    // An empty cell between two filled ones must leave a gap and not shift the next value. Row 3
    // reads as "m3", missing, "3".
    const std::string empty_cell = R"(<c r="B)" + n + R"(" s="1"/>)";
    rows += row(r, inline_cell(std::string("A").append(n), std::string("m").append(n)) +
                       empty_cell + number_cell(std::string("C").append(n), n));
    expected.push_back({std::string("m").append(n), _, n});
  }
  TempDir dir;
  const Book book{{{"Boilers", header({"Make", "Gap", "Row"}) + rows}}};
  const fs::path path = test::write_zip(dir.path() / "sparse.xlsx", book_files(book));
  const auto sheets = read_workbook(path);
  ASSERT_EQ(sheets.size(), 1u);
  expect_table(sheets[0].table, table({"Make", "Gap", "Row"}, expected));
}

// An entry's headers are the archive's word, not the data's: a declared size neither
// bounds nor stretches what is inflated, a repeated name reads its first entry, and entries
// the reader does not ask for (names that climb out of the folder or start at the root)
// are never touched.
TEST(XlsxReader, TrustsNoEntryHeader) {
  std::string rows;
  std::vector<Row> expected_rows;
  for (int r = 2; r <= 2000; ++r) {
    const std::string make = std::string("Alder ").append(std::to_string(r));
    rows += row(r, inline_cell(std::string("A").append(std::to_string(r)), make));
    expected_rows.push_back({make});
  }
  const std::vector<PackageFile> files = book_files(Book{{{"Boilers", header({"Make"}) + rows}}});
  const std::string sheet_part = "xl/worksheets/sheet1.xml";
  TempDir dir;
  const auto zipped = [&](std::vector<PackageFile> parts) {
    return test::read_file(test::write_zip(dir.path() / "parts.xlsx", parts));
  };
  // Changes only the size that the sheet's entry declares. The compressed data stays the same, so
  // a difference in the outcome comes from the header.
  const auto declared = [&](std::uint32_t size) {
    return test::rewrite_zip_entry(zipped(files), sheet_part, {.declared_size = size});
  };
  // Another sheet part ahead of the real one, given the same name once written.
  std::vector<PackageFile> twice = files;
  const auto real = std::find_if(twice.begin(), twice.end(),
                                 [&](const PackageFile& f) { return f.name == sheet_part; });
  twice.insert(real,
               {"xl/worksheets/sheet1.xmX",
                R"(<worksheet xmlns=")" + SPREADSHEET_NS + R"("><sheetData>)" + header({"Make"}) +
                    row(2, inline_cell("A2", "Birch")) + "</sheetData></worksheet>"});
  const std::string repeated =
      test::rewrite_zip_entry(zipped(twice), "xl/worksheets/sheet1.xmX", {.name = sheet_part});
  // The temporary folder's own name makes this one specific to the run, so a file left by an
  // earlier run is unlikely to upset the checks at the end.
  std::string escape = "quillmere-escaped-";
  escape += dir.path().filename().string();
  std::vector<PackageFile> escaping = files;
  escaping.push_back({"../../" + escape, "written"});
  escaping.push_back({"/tmp/" + escape, "written"});

  const auto limited_part = [] {
    detail::ReadLimits limits;
    // The sheet's 1999 rows take far more than 10,000 bytes, so the limit has to stop the
    // inflating even though the entry declares only 100.
    limits.part_bytes = 10'000;
    return limits;
  };
  const struct {
    std::string name;
    std::string bytes;
    detail::ReadLimits limits;
    std::variant<SheetTable, std::string> outcome;  // the sheet read, or the failure's reason
  } cases[] = {
      {"a declared size smaller than the data", declared(100), {}, table({"Make"}, expected_rows)},
      {"a declared size larger than the data",
       declared(1u << 30),
       {},
       table({"Make"}, expected_rows)},
      {"a declared size under the limit for data past it", declared(100), limited_part(),
       "part 'xl/worksheets/sheet1.xml' inflates past the limit of 10000 bytes"},
      {"a declared size past the limit for data under it", declared(0xFFFFFFFE),
       [] {
         detail::ReadLimits limits;
         // The sheet itself is far smaller than these 2^30 = 1073741824 bytes. The failure comes
         // from the declared 0xFFFFFFFE = 4294967294 alone. The next higher value is the one ZIP
         // reserves to say that the size is stored in a ZIP64 field.
         limits.part_bytes = std::uint64_t{1} << 30;
         return limits;
       }(),
       "part 'xl/worksheets/sheet1.xml' inflates past the limit of 1073741824 bytes"},
      {"a repeated entry name", repeated, {}, table({"Make"}, {{"Birch"}})},
      {"entry names out of the folder and from the root",
       zipped(escaping),
       {},
       table({"Make"}, expected_rows)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = test::write_file(dir.path() / "odd.xlsx", c.bytes);
    // The type held by the outcome decides the check: a table means the read must succeed, a text
    // means it must fail for that reason.
    if (const auto* expected = std::get_if<SheetTable>(&c.outcome)) {
      const auto sheets = detail::read_workbook(path, c.limits);
      ASSERT_EQ(sheets.size(), 1u);
      EXPECT_EQ(sheets[0].name, "Boilers");
      expect_table(sheets[0].table, *expected);
    } else {
      EXPECT_THAT(read_failure(path, c.limits), HasSubstr(std::get<std::string>(c.outcome)));
    }
  }
  // These are the two places where the odd entries would land if their names were followed, one
  // two levels above the temporary folder and the other under the root.
  EXPECT_FALSE(fs::exists(dir.path().parent_path().parent_path() / escape));
  EXPECT_FALSE(fs::exists(fs::path("/tmp") / escape));
}

// --- 4. A master re-saved by a spreadsheet application ----------------------------------

TEST(XlsxReader, ReadsAMasterResavedByLibreOffice) {
  const fs::path path = fs::path(QUILLMERE_SOURCE_DIR) / "tests" / "table" / "fixtures" /
                        "master-resaved-by-libreoffice.xlsx";
  const auto sheets = read_workbook(path);
  const std::vector<std::pair<std::string, SheetTable>> expected = {
      {"Boilers", table({"Source File", "Factory Name", "Boiler", "Make", "Capacity (t/h)",
                         "Pressure (bar)", "Inspection Date", "Last Test", "Checks"},
                        {{"alder-mill.docx", "Alder Mill", "Boiler 1", "Caldero Works", "42",
                          "3.25", "2024-03-04", "2024-03-04 14:30:00", "3"},
                         {"brook-dyeworks.docx", "Brook Dyeworks", "Boiler 1", "Vellmark Boilers",
                          _, _, _, _, _},
                         {"brook-dyeworks.docx", "Brook Dyeworks", "Boiler 2", "Müller & Söhne",
                          "fire tube", _, _, _, _}})},
      {"Operators", table({"Source File", "Operator", "Certificate No", "Class"},
                          {{"alder-mill.docx", "Ines Ortega", "C-1187", "Grade A"},
                           {"brook-dyeworks.docx", "Tomasz Wójcik", "C-2203", _}})},
      {"Executive Summary", table({"Source File", "Boiler", "Stage 1 Date", "Result"},
                                  {{"alder-mill.docx", "Boiler 1", "4 March 2024", "Passed"},
                                   {"brook-dyeworks.docx", "Boiler 2", _, "Re-test due"}})},
      {"Boilers + Executive Summary",
       table({"Source File", "Boiler", "Make", "Result"},
             {{"alder-mill.docx", "Boiler 1", "Caldero Works", "Passed"},
              {"brook-dyeworks.docx", "Boiler 2", "Müller & Söhne", "Re-test due"}})},
      {"Errors", table({"Source File", "Error"},
                       {{"old-report.doc", "BadZipFile: the file is not a .docx package"}})},
  };
  ASSERT_EQ(sheets.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(sheets[i].name, expected[i].first);
    expect_table(sheets[i].table, expected[i].second);
  }
  expect_read_alike(path);
}

// --- 5. Real workbooks --------------------------------------------------------------------

// A short name for the reason of a failure, for the summary.
std::string reason_of(const std::string& message) {
  // The first match wins, so the order matters: "ZIP archive is damaged" has to come before "is
  // damaged", which would match the same messages and merge the two counts.
  for (const char* known : {"not a ZIP archive", "OLE2", "ZIP archive is damaged", "is damaged",
                            "malformed XML", "document type", "is missing", "no relationship",
                            "characters; a cell holds", "out of range", "is encrypted"}) {
    if (message.find(known) != std::string::npos) return known;
  }
  return "other";
}

TEST(XlsxReader, ReadsOrRejectsEveryRealWorkbook) {
  const fs::path corpus = fs::path(QUILLMERE_CORPUS_DIR) / "real-xlsx";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(corpus)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  std::size_t read = 0;
  std::map<std::string, std::size_t> failed;
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const bool bomb = file.filename().string().find("xmlbomb") != std::string::npos;
    expect_read_alike(file);
    try {
      const auto sheets = read_workbook(file);
      ++read;
      for (const auto& sheet : sheets) {
        for (const auto& r : sheet.table.rows) {
          ASSERT_EQ(r.size(), sheet.table.columns.size());
          for (const auto& cell : r) {
            if (bomb && cell) {
              EXPECT_THAT(*cell, Not(HasSubstr("aaaaaaaaa")));
            }
          }
        }
      }
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::WorkbookReadError);
      EXPECT_THAT(failure.what(), HasSubstr(": "));
      if (bomb) {
        EXPECT_THAT(failure.what(), Not(HasSubstr("aaaaaaaaa")));
      }
      ++failed[reason_of(failure.what())];
    }
  }
  std::string summary = "real-xlsx: " + std::to_string(files.size()) + " workbooks, " +
                        std::to_string(read) + " read";
  for (const auto& [reason, count] : failed) {
    summary.append(", ").append(std::to_string(count)).append(" failed: ").append(reason);
  }
  text::print_line(summary);
}

}  // namespace
}  // namespace quillmere::table
