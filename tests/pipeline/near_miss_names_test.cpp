// Canonical names typed a little differently from another name of their sheet, which then
// stay two columns where the user meant one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/detail/near_miss_names.hpp"
#include "pipeline/mapping.hpp"
#include "table/output_schema.hpp"
#include "table/records.hpp"
#include "tests/support/docx_builder.hpp"

namespace quillmere::pipeline {
namespace {

using detail::near_miss_names;
using detail::spelling_key;
using table::SheetTable;

TEST(SpellingKey, OnlyCaseBlanksAndPunctuationAreLeftOut) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Boiler Reg No", "Boiler Reg. No.", true},
      {"make", "Make", true},
      {"MAKE", " make ", true},
      {"Working Pressure (bar)", "Working Pressure bar", true},
      {"Year-of-Manufacture", "Year of Manufacture", true},
      {"Inspector\xE2\x80\x99s Remarks", "Inspectors Remarks", true},
      {"Caf\xC3\xA9", "CAF\xC3\x89", true},
      {"Stage 1 Date", "Stage 2 Date", false},
      {"Stage 1-2", "Stage 12", false},
      {"Make", "Maker", false},
      {"Reg No", "Reg Number", false},
      {"Cafe", "Caf\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spelling_key(c.a) == spelling_key(c.b), c.same) << c.a << " | " << c.b;
  }
  EXPECT_EQ(spelling_key("Boiler Reg. No."), "boilerregno");
  EXPECT_EQ(spelling_key("Stage 1-2"), "stage1 2");
  EXPECT_EQ(spelling_key("#"), "");
}

SheetTable columns(std::vector<std::string> names) {
  SheetTable t;
  t.columns = std::move(names);
  return t;
}

LabelMapping mapping_of(const test::TempDir& dir, const std::string& lines) {
  return load_mapping(test::write_file(
      dir.path() / "m.csv",
      "sheet,label,num_files,num_rows_with_value,sample_value,canonical\n" + lines));
}

TEST(NearMissNames, ACanonicalNameBesideAnotherSpellingIsNamedWithBoth) {
  test::TempDir dir;
  const std::string path = (dir.path() / "m.csv").string();
  const std::string head = "mapping '" + path + "': ";
  const LabelMapping m = mapping_of(dir,
                                    "Boilers,Manufacturer,2,5,V,make\n"                 // line 2
                                    "Boilers,Registration No.,2,5,A,Boiler Reg. No.\n"  // 3
                                    "Boilers,Reg. No.,1,4,K,Boiler Reg No\n"            // 4
                                    "Boilers,Fuel,1,1,,Fuel Type\n"                     // 5
                                    "Operators,Name,1,1,,Operator\n");                  // 6
  const struct {
    const char* name;
    SheetTable run;
    SheetTable master;  // with the run in it
    std::vector<std::string> notes;
  } cases[] = {
      {"a canonical name beside a label of the run",
       columns({"Source File", "make", "Make"}),
       columns({"Source File", "make", "Make"}),
       {head +
        "the canonical name \"make\" of line 2 (Boilers) and the label \"Make\" differ only in "
        "letter case, blanks or punctuation; they stay two columns (if they are one field, give "
        "line 2 the canonical name \"Make\")"}},
      {"two canonical names",
       columns({"Boiler Reg. No.", "Boiler Reg No"}),
       columns({"Boiler Reg. No.", "Boiler Reg No"}),
       {head +
        "the canonical name \"Boiler Reg. No.\" of line 3 (Boilers) and the canonical name "
        "\"Boiler Reg No\" of line 4 differ only in letter case, blanks or punctuation; they "
        "stay two columns (if they are one field, give both lines one spelling)"}},
      {"a column that only the master has",
       columns({"Fuel Type"}),
       columns({"FUEL TYPE", "Fuel Type"}),
       {head +
        "the canonical name \"Fuel Type\" of line 5 (Boilers) and the master's column \"FUEL "
        "TYPE\" differ only in letter case, blanks or punctuation; they stay two columns (if "
        "they are one field, give line 5 the canonical name \"FUEL TYPE\")"}},
      {"the same spelling is one column", columns({"Fuel Type"}), columns({"Fuel Type"}), {}},
      {"two labels without a canonical name",
       columns({"Remarks", "remarks"}),
       columns({"Remarks", "remarks"}),
       {}},
      {"names that differ in more than spelling",
       columns({"make", "Maker", "Make No"}),
       columns({"make", "Maker", "Make No"}),
       {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(near_miss_names(m, path, {{table::BOILERS_SHEET, c.run.columns, c.master.columns}}),
              c.notes)
        << c.name;
  }
}

TEST(NearMissNames, EachSheetKeepsToItsOwnNamesAndAMappingThatRenamesNothingSaysNothing) {
  test::TempDir dir;
  const LabelMapping m = mapping_of(dir, "Boilers,Manufacturer,2,5,V,make\n");
  const SheetTable boilers = columns({"make"});
  const SheetTable operators = columns({"Make"});
  EXPECT_TRUE(near_miss_names(m, "m.csv",
                              {{table::BOILERS_SHEET, boilers.columns, boilers.columns},
                               {table::OPERATORS_SHEET, operators.columns, operators.columns}})
                  .empty());
  // The canonical name "make" is the Boilers sheet's, not the Operators sheet's.
  const SheetTable both = columns({"make", "Make"});
  EXPECT_TRUE(
      near_miss_names(m, "m.csv", {{table::OPERATORS_SHEET, both.columns, both.columns}}).empty());
  EXPECT_TRUE(near_miss_names(load_mapping(std::nullopt), "",
                              {{table::BOILERS_SHEET, both.columns, both.columns}})
                  .empty());
  EXPECT_EQ(
      near_miss_names(m, "m.csv", {{table::BOILERS_SHEET, both.columns, both.columns}}).size(), 1u);
}

}  // namespace
}  // namespace quillmere::pipeline
