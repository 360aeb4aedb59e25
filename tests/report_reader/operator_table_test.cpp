/*
 * Tables under the heading "Operator Information" are turned into operator records here and
 * compared field by field, order included. Such a table's first row supplies a count, and a later
 * row with at least four cells supplies one record that repeats the count. The tests write a small
 * document into a temporary directory, parse it with parse_all or parse_report, and look at the
 * operators and errors that come back. A title table stands first in every document, since the
 * parser takes its metadata from the first table.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "report_reader/parse_boiler_report.hpp"
#include "tests/support/docx_builder.hpp"

namespace quillmere::report_reader {
namespace {

using Fields = std::vector<RowRecord::Field>;
using test::cell;
using test::cell_xml;
using test::checkbox_para;
using test::para;
using test::row;
using test::table;
using test::TempDir;
using test::text_row;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Gives exactly one metadata field, "Factory Name". operator_fields relies on that number when it
// skips the start of a record.
const std::string TITLE = table({text_row({"Mill A"})});

// Goes through parse_all, so a table that cannot be read comes back as an entry in errors, which
// the callers check. The temporary directory lives until the parse has returned.
ParsedBatch read_operators(const std::vector<std::string>& rows) {
  TempDir dir;
  return parse_all({test::make_docx(dir.path() / "r.docx",
                                    TITLE + para("Operator Information", "Heading3") + table(rows))});
}

// The operator fields of each row, after the metadata.
std::vector<Fields> operator_fields(const ParsedBatch& batch) {
  std::vector<Fields> out;
  for (const RowRecord& r : batch.operators) {
    const auto& f = r.fields();
    // Needs at least two fields in the record, and works only with TITLE: a title block that also
    // gave a factory ID would push "Source File" into third place and leave it in the result.
    out.emplace_back(f.begin() + 2, f.end());  // past "Factory Name" and "Source File"
  }
  return out;
}

TEST(OperatorTable, CountAndOneRowPerOperator) {
  // Only the middle box is checked, so the expected value is "Grade B" alone.
  const std::string grade_by_checkbox =
      cell_xml(checkbox_para("Grade A", false) + checkbox_para("Grade B", true) +
               checkbox_para("Grade C", false));
  // Two boxes are checked at once. Their texts are joined with "; " into "1st; 2nd", and the
  // caption paragraph, which has no box, is dropped.
  const std::string grade_with_caption =
      cell_xml(para("Class:") + checkbox_para("1st", true) + checkbox_para("2nd", true));
  // Four cells are enough for a record even when they are all empty; three are not. With four
  // cells the third and fourth are used, with five the third and fifth.
  const struct {
    const char* name;
    std::vector<std::string> rows;
    std::vector<Fields> operators;
  } cases[] = {
      {"four cells: first, third and fourth",
       {text_row({"Number of Certified Operators: 2"}),
        text_row({" Lena Odum ", "Cert. No.", " OP/4471 ", " Class: 1st "})},
       {{{"Number of Certified Operators", "2"},
         {"Operator", "Lena Odum"},
         {"Certificate Number", "OP/4471"},
         {"Class / Grade", "Class: 1st"}}}},
      {"five cells: cells two and four are not read",
       {text_row({"Operators: 1"}), text_row({"Ann", "Cert.", "C-1", "Shift: Day", "Grade B"})},
       {{{"Number of Certified Operators", "1"},
         {"Operator", "Ann"},
         {"Certificate Number", "C-1"},
         {"Class / Grade", "Grade B"}}}},
      {"three cells and a row without cells are skipped",
       {text_row({"3"}), text_row({"Ann", "Cert.", "C-1"}), "<w:tr/>",
        text_row({"", "", "", ""})},
       {{{"Number of Certified Operators", "3"},
         {"Operator", ""},
         {"Certificate Number", ""},
         {"Class / Grade", ""}}}},
      {"a class chosen with checkboxes gives the checked box",
       {text_row({"1"}), row({cell("Ann"), cell("Cert."), cell("C-1"), grade_by_checkbox})},
       {{{"Number of Certified Operators", "1"},
         {"Operator", "Ann"},
         {"Certificate Number", "C-1"},
         {"Class / Grade", "Grade B"}}}},
      {"a caption above the boxes is left out",
       {text_row({"1"}), row({cell("Ann"), cell("Cert."), cell("C-1"), grade_with_caption})},
       {{{"Number of Certified Operators", "1"},
         {"Operator", "Ann"},
         {"Certificate Number", "C-1"},
         {"Class / Grade", "1st; 2nd"}}}},
      {"the header row alone gives nothing, its count included", {text_row({"Operators: 4"})}, {}},
  };
  for (const auto& c : cases) {
    const ParsedBatch batch = read_operators(c.rows);
    // Stops the test on an error, because a failed report also has no operators and would satisfy
    // the last case, which expects none.
    ASSERT_TRUE(batch.errors.empty()) << c.name;
    EXPECT_EQ(operator_fields(batch), c.operators) << c.name;
  }
}

// The count is kept as text, not converted to a number. "2 of 4" gives "2", and a cell without
// digits gives its whole trimmed text.
TEST(OperatorTable, CountIsTheFirstRunOfDigitsAsWritten) {
  const std::pair<std::string, std::string> cases[] = {
      {"Number of Certified Operators: 3", "3"},
      {"12 operators on site", "12"},
      {"2 of 4", "2"},
      {"Operators: \xD9\xA3\xD9\xA2", "\xD9\xA3\xD9\xA2"},  // Arabic-Indic 3, 2: kept as written
      {"Operators: \xEF\xBC\x97", "\xEF\xBC\x97"},          // fullwidth 7
      {"  Certified operators  ", "Certified operators"},
      {"", ""},
  };
  for (const auto& [header, count] : cases) {
    // The operator row is needed to see the count at all, since a header row alone yields no
    // record.
    const ParsedBatch batch = read_operators({text_row({header}), text_row({"a", "b", "c", "d"})});
    ASSERT_EQ(batch.operators.size(), 1u) << header;
    EXPECT_EQ(*batch.operators[0].find("Number of Certified Operators"), count) << header;
  }
}

// The count is copied from the table's header, not worked out from its rows: the second table says
// "2" but holds one operator.
TEST(OperatorTable, RowsBeginWithTheMetadataAndEachTableKeepsItsCount) {
  TempDir dir;
  const std::string body =
      table({text_row({"Mill A"}), text_row({"Factory ID: F-1"})}) +
      para("Operator Information", "Heading3") +
      table({text_row({"1"}), text_row({"Ann", "x", "C-1", "A"})}) +
      para("Operator Information", "Heading3") +
      table({text_row({"2"}), text_row({"Bo", "x", "C-2", "B"})});
  const ReportRows rows = parse_report(test::make_docx(dir.path() / "r.docx", body));
  ASSERT_EQ(rows.operators.size(), 2u);
  EXPECT_EQ(rows.operators[0].fields(), (Fields{{"Factory Name", "Mill A"},
                                                {"Factory ID", "F-1"},
                                                {"Source File", "r.docx"},
                                                {"Number of Certified Operators", "1"},
                                                {"Operator", "Ann"},
                                                {"Certificate Number", "C-1"},
                                                {"Class / Grade", "A"}}));
  EXPECT_EQ(*rows.operators[1].find("Number of Certified Operators"), "2");
  EXPECT_EQ(*rows.operators[1].find("Operator"), "Bo");
}

// A different case, a trailing colon or a shorter wording leaves the table unselected, while a
// trailing space is trimmed away before the comparison.
TEST(OperatorTable, OnlyTheExactHeadingSelectsIt) {
  for (const char* heading : {"Operator information", "Operator Information:", "Operators"}) {
    TempDir dir;
    const ReportRows rows = parse_report(test::make_docx(
        dir.path() / "r.docx", TITLE + para(heading, "Heading3") +
                                   table({text_row({"1"}), text_row({"Ann", "x", "C-1", "A"})})));
    EXPECT_TRUE(rows.operators.empty()) << heading;
  }
  TempDir dir;
  const ReportRows rows = parse_report(test::make_docx(
      dir.path() / "r.docx", TITLE + para("Operator Information ", "Heading3") +
                                 table({text_row({"1"}), text_row({"Ann", "x", "C-1", "A"})})));
  EXPECT_EQ(rows.operators.size(), 1u);
}

// Both inputs lack the cell that holds the count: one table has no rows, the other a row without
// cells. The error text quotes the heading so that the table can be found.
TEST(OperatorTable, ATableWithoutRowsOrFirstCellFailsTheReport) {
  for (const auto& rows : {std::vector<std::string>{}, std::vector<std::string>{"<w:tr/>"}}) {
    const ParsedBatch batch = read_operators(rows);
    EXPECT_TRUE(batch.operators.empty());
    ASSERT_EQ(batch.errors.size(), 1u);
    EXPECT_THAT(batch.errors[0].error, StartsWith("TableFormatError: "));
    EXPECT_THAT(batch.errors[0].error, HasSubstr("\"Operator Information\""));
  }
}

}  // namespace
}  // namespace quillmere::report_reader
