/*
 * Checks how the boiler table gains the columns of a summary table, from the small helpers up to
 * the whole join. Registration columns are found by the words in their names, their values are
 * merged into one number per row, and file and number form a key; the CombinedSheet tests then run
 * build_combined_sheet on small tables and compare columns and rows exactly. Two builders fix the
 * column order, so the cells of a case are positional. A missing cell is std::nullopt, which stays
 * distinct in the output from text that merely counts as blank.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/detail/join.hpp"
#include "pipeline/join.hpp"
#include "text/failure.hpp"

namespace quillmere::pipeline {
namespace {

using detail::coalesced_boiler_reg;
using detail::find_boiler_reg_columns;
using detail::make_join_key;
using table::SheetTable;
using Cells = std::vector<SheetTable::Cell>;
using Names = std::vector<std::string>;

// Separate words decide, not substrings: "Boiler_Number" qualifies, while "BoilerNo" runs its
// words together and "Boiler Nos" or "Boiler Registration" has a longer word than the one looked
// for. Word order is free, as "Reg No of Boiler" shows.
TEST(RegistrationColumns, TokenTestOnLowerCasedNames) {
  const std::pair<std::string, bool> cases[] = {
      {"Boiler Reg. no.", true},
      {"Boiler No.", true},
      {"Boiler no.", true},
      {"Boiler Registration Number", true},
      {"Boiler Number", true},
      {"BOILER REG", true},
      {"Reg No of Boiler", true},
      {"Boiler1 No", true},
      {"Boiler_Number", true},
      {"Boiler #", false},
      {"Number of Boilers", false},
      {"Registration Number", false},
      {"BoilerNo", false},
      {"Boiler Registration", false},
      {"Boiler Nos", false},
      {"Boiler\xC3\xA9no", true},  // é separates like a blank
      {"Chaudi\xC3\xA8re No", false},
  };
  for (const auto& [name, like] : cases) {
    EXPECT_EQ(find_boiler_reg_columns({name}).size(), like ? 1u : 0u) << name;
  }
  // The second argument takes names out of the running. "Boiler No." would qualify but is
  // excluded, and "Make" and "Boiler #" do not qualify, which leaves "Boiler Number".
  EXPECT_EQ(
      find_boiler_reg_columns({"Boiler No.", "Make", "Boiler #", "Boiler Number"}, {"Boiler No."}),
      (Names{"Boiler Number"}));
}

TEST(RegistrationNumbers, FirstNonBlankAcrossTheColumnsTrimmed) {
  SheetTable t;
  t.columns = {"Boiler No.", "Make", "Boiler Number"};
  t.rows = {{"", "A", "R1"},
            {" R2 ", "B", "X"},
            {"nan", "C", "None"},
            {std::nullopt, "D", " "},
            {"None", "E", " R5"}};
  // Columns are tried from left to right within each row. " R2 " is trimmed and beats "X" to its
  // right; "nan" and "None" count as blank, so the third row has no number, and the last one
  // passes over "None" to reach " R5".
  const auto numbers = coalesced_boiler_reg(t);
  ASSERT_TRUE(numbers.has_value());
  EXPECT_EQ(*numbers, (std::vector<std::optional<std::string>>{"R1", "R2", std::nullopt,
                                                               std::nullopt, "R5"}));
  // Without a candidate column the whole result is absent, which differs from a vector whose
  // entries are all std::nullopt. Excluding both candidates of `t` has the same effect.
  SheetTable none;
  none.columns = {"Make", "Boiler #"};
  none.rows = {{"A", "Boiler 1"}};
  EXPECT_FALSE(coalesced_boiler_reg(none).has_value());
  EXPECT_FALSE(coalesced_boiler_reg(t, {"Boiler No.", "Boiler Number"}).has_value());
}

TEST(JoinKeys, FileAndNumberOrNothing) {
  // A key needs both halves, so a missing file or number gives no key. The file name is used as it
  // stands: the blank in " b.docx" survives into the key.
  EXPECT_EQ(make_join_key({"a.docx", "a.docx", std::nullopt, " b.docx"},
                          {"R1", std::nullopt, "R3", "R4"}),
            (std::vector<std::optional<std::string>>{"a.docx||R1", std::nullopt, std::nullopt,
                                                     " b.docx||R4"}));
}

// Each row needs five cells in this column order. Of the two boiler columns just "Boiler Reg. no."
// can supply the number; "Boiler #" is carried along as plain data.
SheetTable boilers_table(const std::vector<Cells>& rows) {
  SheetTable t;
  t.columns = {"Factory Name", "Source File", "Boiler #", "Boiler Reg. no.", "Remarks"};
  t.rows = rows;
  return t;
}

// The registration column is worded differently from the one in boilers_table, so the join has to
// find each side's column by itself. "Remarks" is shared on purpose, to force a name clash.
SheetTable summary_table(const std::vector<Cells>& rows) {
  SheetTable t;
  t.columns = {"Factory Name", "Source File", "Boiler Registration Number", "Stage 1 Date",
               "Remarks"};
  t.rows = rows;
  return t;
}

// The boiler columns come first and unchanged. From the summary's five columns two remain: its
// file, factory and registration columns are left out, and its "Remarks" gets a suffix.
const Names JOINED = {"Factory Name",
                      "Source File",
                      "Boiler #",
                      "Boiler Reg. no.",
                      "Remarks",
                      "Stage 1 Date",
                      "Remarks (Executive Summary)"};

TEST(CombinedSheet, LeftJoinOnFileAndNumber) {
  // Expected rows have seven cells, matching JOINED. A boiler without a match is padded with two
  // std::nullopt, and a summary row without a match leaves no trace. Trimming serves the
  // comparison alone: " R1" meets "R1 " but is still written as " R1".
  const struct {
    const char* name;
    std::vector<Cells> boilers;
    std::vector<Cells> summary;
    std::vector<Cells> rows;
  } cases[] = {
      {"different wordings, blanks around the number",
       {{"M", "f.docx", "Boiler 1", " R1", "b-note"}},
       {{"M", "f.docx", "R1 ", "d1", "s-note"}},
       {{"M", "f.docx", "Boiler 1", " R1", "b-note", "d1", "s-note"}}},
      {"case and inner spacing must agree",
       {{"M", "f.docx", "Boiler 1", "r1", "x"}, {"M", "f.docx", "Boiler 2", "R 2", "y"}},
       {{"M", "f.docx", "R1", "d1", "s"}, {"M", "f.docx", "R2", "d2", "s"}},
       {{"M", "f.docx", "Boiler 1", "r1", "x", std::nullopt, std::nullopt},
        {"M", "f.docx", "Boiler 2", "R 2", "y", std::nullopt, std::nullopt}}},
      {"the same number in another file does not match",
       {{"M", "a.docx", "Boiler 1", "R1", "x"}},
       {{"M", "b.docx", "R1", "d1", "s"}},
       {{"M", "a.docx", "Boiler 1", "R1", "x", std::nullopt, std::nullopt}}},
      {"one boiler, two summary rows: two rows in summary order",
       {{"M", "f.docx", "Boiler 1", "R1", "x"}},
       {{"M", "f.docx", "R1", "d1", "s1"},
        {"M", "f.docx", "R2", "d9", "s9"},
        {"M", "f.docx", "R1", "d2", "s2"}},
       {{"M", "f.docx", "Boiler 1", "R1", "x", "d1", "s1"},
        {"M", "f.docx", "Boiler 1", "R1", "x", "d2", "s2"}}},
      {"blank numbers match nothing, not even each other",
       {{"M", "f.docx", "Boiler 1", "nan", "x"}, {"M", "f.docx", "Boiler 2", std::nullopt, "y"}},
       {{"M", "f.docx", "None", "d1", "s"}, {"M", "f.docx", "", "d2", "s"}},
       {{"M", "f.docx", "Boiler 1", "nan", "x", std::nullopt, std::nullopt},
        {"M", "f.docx", "Boiler 2", std::nullopt, "y", std::nullopt, std::nullopt}}},
  };
  for (const auto& c : cases) {
    const SheetTable out = build_combined_sheet(boilers_table(c.boilers), summary_table(c.summary));
    EXPECT_EQ(out.columns, JOINED) << c.name;
    EXPECT_EQ(out.rows, c.rows) << c.name;
  }
}

TEST(CombinedSheet, TheBoilerTableUnchangedWhenNothingCanJoin) {
  const SheetTable boilers = boilers_table({{"M", "f.docx", "Boiler 1", "R1", "x"}});
  SheetTable no_reg;
  no_reg.columns = {"Source File", "Stage 1 Date"};
  no_reg.rows = {{"f.docx", "d1"}};
  // "Boiler 1" under "Boiler #" is a heading, not a registration number, so this table offers
  // nothing to join on.
  SheetTable only_heading;
  only_heading.columns = {"Source File", "Boiler #"};
  only_heading.rows = {{"f.docx", "Boiler 1"}};
  const struct {
    const char* name;
    SheetTable boilers;
    SheetTable summary;
  } cases[] = {
      {"an empty summary table", boilers, summary_table({})},
      {"a summary without registration columns", boilers, no_reg},
      {"boilers whose only candidate is Boiler #", only_heading,
       summary_table({{"M", "f.docx", "R1", "d1", "s"}})},
      {"no boiler rows", boilers_table({}), summary_table({{"M", "f.docx", "R1", "d1", "s"}})},
  };
  for (const auto& c : cases) {
    const SheetTable out = build_combined_sheet(c.boilers, c.summary);
    // Comparing the columns as well shows that no empty summary columns are appended here, unlike
    // a join that runs but finds no match for a row.
    EXPECT_EQ(out.columns, c.boilers.columns) << c.name;
    EXPECT_EQ(out.rows, c.boilers.rows) << c.name;
  }
}

TEST(CombinedSheet, NamesThatClashAreToldApartAndMetadataIsNotRepeated) {
  SheetTable boilers = boilers_table({{"M", "f.docx", "Boiler 1", "R1", "x"}});
  // With this name occupied, the summary's "Remarks" cannot take its usual suffix and moves on to
  // "Remarks (Executive Summary) 2".
  boilers.columns.back() = "Remarks (Executive Summary)";  // the first choice is taken too
  boilers.columns[2] = "Remarks";
  SheetTable summary = summary_table({{"M", "f.docx", "R1", "d1", "s"}});
  // "Address" is left out of the result although the boiler table has no such column, and so is
  // the second registration column. The cells pushed below keep the row as wide as its header.
  summary.columns.push_back("Address");
  summary.columns.push_back("Boiler No.");
  summary.rows[0].push_back("Mill Road");
  summary.rows[0].push_back("R1");
  const SheetTable out = build_combined_sheet(boilers, summary);
  EXPECT_EQ(out.columns, (Names{"Factory Name", "Source File", "Remarks", "Boiler Reg. no.",
                                "Remarks (Executive Summary)", "Stage 1 Date",
                                "Remarks (Executive Summary) 2"}));
  EXPECT_EQ(out.rows, (std::vector<Cells>{{"M", "f.docx", "Boiler 1", "R1", "x", "d1", "s"}}));
}

TEST(CombinedSheet, FailsWithoutSourceFile) {
  SheetTable boilers = boilers_table({{"M", "f.docx", "Boiler 1", "R1", "x"}});
  boilers.columns[1] = "File";
  try {
    build_combined_sheet(boilers, summary_table({{"M", "f.docx", "R1", "d1", "s"}}));
    // Reached when the call returns normally; without it a join that stopped throwing would pass
    // unnoticed.
    ADD_FAILURE() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), FailureKind::JoinError);
    EXPECT_THAT(f.what(), ::testing::HasSubstr("\"Source File\""));
  }
}

}  // namespace
}  // namespace quillmere::pipeline
