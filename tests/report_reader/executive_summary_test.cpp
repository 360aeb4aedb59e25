#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "report_reader/detail/report_tables.hpp"
#include "report_reader/parse_boiler_report.hpp"
#include "tests/support/docx_builder.hpp"

namespace quillmere::report_reader {
namespace {

using Fields = std::vector<RowRecord::Field>;
using test::cell;
using test::cell_xml;
using test::para;
using test::row;
using test::table;
using test::TempDir;
using test::text_row;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string span(int n) {
  return "<w:gridSpan w:val=\"" + std::to_string(n) + "\"/>";
}

// The worked example: the registration number's caption over an empty cell, then two
// stages of Date and Remarks.
const std::string STAGES_HEADER =
    row({cell("Boiler Registration Number"), cell("Stage A", span(2)), cell("Stage B", span(2))});
const std::string SUB_LABELS = text_row({"", "Date", "Remarks", "Date", "Remarks"});

ParsedBatch read_summary(const std::vector<std::string>& rows,
                         const std::string& title = table({text_row({""})})) {
  TempDir dir;
  return parse_all({test::make_docx(
      dir.path() / "r.docx",
      title + para("EXECUTIVE SUMMARY OF INSPECTIONS", "Heading3") + table(rows))});
}

// The summary fields of each row, after "Source File".
std::vector<Fields> summary_fields(const ParsedBatch& batch) {
  std::vector<Fields> out;
  for (const RowRecord& r : batch.executive_summary) {
    const auto& f = r.fields();
    out.emplace_back(f.begin() + 1, f.end());
  }
  return out;
}

Fields stages(const char* reg, const char* a_date, const char* a_rem, const char* b_date,
              const char* b_rem) {
  return {{"Boiler Registration Number", reg},
          {"Stage A Date", a_date},
          {"Stage A Remarks", a_rem},
          {"Stage B Date", b_date},
          {"Stage B Remarks", b_rem}};
}

TEST(ExecutiveSummary, RowsFoldContinuationsAndMergedCells) {
  const struct {
    const char* name;
    std::vector<std::string> rows;
    std::vector<Fields> records;
  } cases[] = {
      {"a continuation row adds after \"; \"",
       {text_row({"R1", "d1", "ok", "d2", "ok"}), text_row({"", "", "", "d3", "retest ok"})},
       {stages("R1", "d1", "ok", "d2; d3", "ok; retest ok")}},
      {"continuations fold into the record above them",
       {text_row({"R1", "d1", "", "", ""}), text_row({"", "d2", "", "", "x"}),
        text_row({"R2", "e1", "", "", ""}), text_row({"", "e2", "", "", ""}),
        text_row({"", "e3", "ok", "", ""})},
       {stages("R1", "d1; d2", "", "", "x"), stages("R2", "e1; e2; e3", "ok", "", "")}},
      {"a cell over three columns writes where it starts",
       {row({cell("R2"), cell("d4"), cell("removed", span(3))})},
       {stages("R2", "d4", "removed", "", "")}},
      {"a repeated registration number starts a second record",
       {text_row({"R1", "d1", "", "", ""}), text_row({"R1", "d9", "", "", ""})},
       {stages("R1", "d1", "", "", ""), stages("R1", "d9", "", "", "")}},
      {"rows before the first boiler and rows without cells are ignored",
       {text_row({"", "lost", "", "", ""}), "<w:tr/>", text_row({"R3", "", "", "", "late"})},
       {stages("R3", "", "", "", "late")}},
      {"cells past the last column are ignored",
       {text_row({"R4", "a", "b", "c", "d", "past"})},
       {stages("R4", "a", "b", "c", "d")}},
      {"checkboxes give their checked options",
       {row({cell("R5"),
             cell_xml(test::checkbox_para("Pass", false) + test::checkbox_para("Fail", false)),
             cell_xml(test::checkbox_para("Leak", true) + test::checkbox_para("Rust", true)),
             cell(""), cell("")})},
       {stages("R5", "", "Leak; Rust", "", "")}},
      {"no data rows", {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> rows = {STAGES_HEADER, SUB_LABELS};
    rows.insert(rows.end(), c.rows.begin(), c.rows.end());
    const ParsedBatch batch = read_summary(rows);
    ASSERT_TRUE(batch.errors.empty()) << c.name;
    EXPECT_EQ(summary_fields(batch), c.records) << c.name;
  }
}

TEST(ExecutiveSummary, ColumnNamesFromTheTwoHeaderRows) {
  const std::string unnamed(detail::UNNAMED_SUMMARY_COLUMN);
  const struct {
    const char* name;
    std::string groups;
    std::string subs;
    std::string data;
    Fields fields;
  } cases[] = {
      {"group spans past the sub-labels stop the names",
       STAGES_HEADER,
       text_row({"", "Date", "Remarks"}),
       text_row({"R", "a", "b", "c", "d"}),
       {{"Boiler Registration Number", "R"}, {"Stage A Date", "a"}, {"Stage A Remarks", "b"}}},
      {"a spanning sub-label shifts the later ones left",
       STAGES_HEADER,
       row({cell(""), cell("Date"), cell("Remarks"), cell("Both", span(2))}),
       text_row({"R", "a", "b", "c", "d"}),
       {{"Boiler Registration Number", "R"},
        {"Stage A Date", "a"},
        {"Stage A Remarks", "b"},
        {"Stage B Both", "c"}}},
      {"duplicate group labels share one field",
       row({cell("Reg"), cell("Visit", span(2)), cell("Visit", span(2))}),
       text_row({"", "Date", "Note", "Date", "Note"}),
       text_row({"R", "d1", "n1", "d2", "n2"}),
       {{"Reg", "R"}, {"Visit Date", "d1; d2"}, {"Visit Note", "n1; n2"}}},
      {"white space: group label folded, sub-label kept",
       row({cell_xml(para("Boiler") + para("Reg.")), cell_xml(para("Stage\t1"), span(1))}),
       row({cell(""), cell_xml(para("Date of") + para("visit"))}),
       text_row({"R", "d"}),
       {{"Boiler Reg.", "R"}, {"Stage 1 Date of\nvisit", "d"}}},
      {"an empty group label gives the sub-label; both empty give an empty name",
       row({cell(""), cell(""), cell("G")}),
       text_row({"Reg", "", "X"}),
       text_row({"R", "lost?", "x"}),
       {{"Reg", "R"}, {"", "lost?"}, {"G X", "x"}}},
      {"positions past the group cells share one unnamed field",
       row({cell("Reg"), cell("Date")}),
       text_row({"", "", "Extra 1", "Extra 2"}),
       text_row({"R", "d", "e1", "e2"}),
       {{"Reg", "R"}, {"Date", "d"}, {unnamed, "e1; e2"}}},
      {"a grid span below 1 counts as one column",
       row({cell("Reg", span(0)), cell("Date", span(-3))}),
       text_row({"", ""}),
       row({cell("R", span(-1)), cell("d", span(0))}),
       {{"Reg", "R"}, {"Date", "d"}}},
      {"a second header row without cells gives no columns",
       STAGES_HEADER,
       "<w:tr/>",
       text_row({"R", "a"}),
       {}},
  };
  for (const auto& c : cases) {
    const ParsedBatch batch = read_summary({c.groups, c.subs, c.data});
    ASSERT_TRUE(batch.errors.empty()) << c.name << ": " << batch.errors[0].error;
    ASSERT_EQ(batch.executive_summary.size(), 1u) << c.name;
    EXPECT_EQ(summary_fields(batch)[0], c.fields) << c.name;
  }
}

TEST(ExecutiveSummary, RowsBeginWithTheMetadataAndAColumnMayReplaceIt) {
  const std::string title = table({text_row({"Mill A"}), text_row({"Factory ID: F-1"})});
  const ParsedBatch batch =
      read_summary({row({cell("Source File"), cell("Factory ID"), cell("Date")}),
                    text_row({"", "", ""}), text_row({"other.docx", "", "d"})},
                   title);
  ASSERT_EQ(batch.executive_summary.size(), 1u);
  EXPECT_EQ(batch.executive_summary[0].fields(), (Fields{{"Factory Name", "Mill A"},
                                                         {"Factory ID", ""},
                                                         {"Source File", "other.docx"},
                                                         {"Date", "d"}}));
}

TEST(ExecutiveSummary, OnlyAnUpperCaseHeadingSelectsIt) {
  TempDir dir;
  const std::string t = table({STAGES_HEADER, SUB_LABELS, text_row({"R1", "", "", "", ""})});
  const ReportRows lower = parse_report(test::make_docx(
      dir.path() / "a.docx", table({text_row({""})}) + para("Executive Summary", "Heading3") + t));
  EXPECT_TRUE(lower.executive_summary.empty());
  const ReportRows upper = parse_report(test::make_docx(
      dir.path() / "b.docx", table({text_row({""})}) + para("EXECUTIVE SUMMARY", "Heading3") + t));
  EXPECT_EQ(upper.executive_summary.size(), 1u);
}

TEST(ExecutiveSummary, FailuresNameTheTablesHeading) {
  const struct {
    const char* name;
    std::vector<std::string> rows;
    const char* kind;
  } cases[] = {
      {"one row only", {STAGES_HEADER}, "TableFormatError: "},
      {"no rows", {}, "TableFormatError: "},
      {"an unreadable grid span",
       {row({cell("Reg"), cell("Stage", "<w:gridSpan w:val=\"wide\"/>")}), SUB_LABELS},
       "ValueError: "},
  };
  for (const auto& c : cases) {
    const ParsedBatch batch = read_summary(c.rows);
    EXPECT_TRUE(batch.executive_summary.empty()) << c.name;
    ASSERT_EQ(batch.errors.size(), 1u) << c.name;
    EXPECT_THAT(batch.errors[0].error, StartsWith(c.kind)) << c.name;
    EXPECT_THAT(batch.errors[0].error, HasSubstr("\"EXECUTIVE SUMMARY OF INSPECTIONS\"")) << c.name;
  }
}

// Each record repeats every column: a wide summary of many rows fails alone once its
// records times its columns pass limits::MAX_SUMMARY_CELLS, before memory runs out.
TEST(ExecutiveSummary, RowsTimesColumnsStopAtTheCellLimit) {
  constexpr int COLUMNS = 64;  // with the limit's 2^20 cells, 16384 records at most
  std::vector<std::string> sub_labels;
  for (int i = 0; i < COLUMNS; ++i)
    sub_labels.push_back(std::string("S").append(std::to_string(i)));
  const std::vector<std::string> header = {row({cell("Stage", span(COLUMNS))}),
                                           text_row(sub_labels)};
  const struct {
    int records;
    const char* error;  // "" when the summary reads
  } cases[] = {{16384, ""}, {16385, "TableFormatError: "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.records);
    std::vector<std::string> rows = header;
    rows.insert(rows.end(), static_cast<std::size_t>(c.records), text_row({"R", "", "d"}));
    const ParsedBatch batch = read_summary(rows);
    if (*c.error == '\0') {
      ASSERT_TRUE(batch.errors.empty()) << batch.errors[0].error;
      ASSERT_EQ(batch.executive_summary.size(), static_cast<std::size_t>(c.records));
      EXPECT_EQ(*batch.executive_summary.back().find("Stage S0"), "R");
      EXPECT_EQ(*batch.executive_summary.back().find("Stage S2"), "d");
    } else {
      EXPECT_TRUE(batch.executive_summary.empty());
      ASSERT_EQ(batch.errors.size(), 1u);
      EXPECT_THAT(batch.errors[0].error, StartsWith(c.error));
      EXPECT_THAT(batch.errors[0].error, HasSubstr("more than 1048576 cells (rows of 64 columns"));
    }
  }
}

TEST(ExecutiveSummary, AGridSpanOutsideTheSummaryFailsNothing) {
  TempDir dir;
  const ReportRows rows = parse_report(test::make_docx(
      dir.path() / "r.docx",
      table({text_row({""})}) + para("Boiler 1", "Heading3") +
          table({row({cell("Make"), cell("Alder", "<w:gridSpan w:val=\"x\"/>")})})));
  ASSERT_EQ(rows.boilers.size(), 1u);
  EXPECT_EQ(*rows.boilers[0].find("Make"), "Alder");
}

}  // namespace
}  // namespace quillmere::report_reader
