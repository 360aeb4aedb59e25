#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/run_pipeline.hpp"
#include "tests/support/docx_builder.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline {
namespace {

using Fields = std::vector<RowRecord::Field>;
using test::TempDir;
using ::testing::HasSubstr;

const std::string HEADER = "sheet,label,num_files,num_rows_with_value,sample_value,canonical\n";

LabelMapping load_text(const std::string& csv) {
  TempDir dir;
  return load_mapping(text::path_to_utf8(test::write_file(dir.path() / "m.csv", csv)));
}

TEST(LoadMapping, AcceptsOnlyLinesThatRenameSomething) {
  const struct {
    const char* name;
    std::string lines;
    LabelMap boilers;
  } cases[] = {
      {"a plain line", "Boilers,Manufacturer,2,5,V,Make\n", {{"Manufacturer", "Make"}}},
      {"canonical is trimmed", "Boilers,Manufacturer,2,5,V,  Make \n", {{"Manufacturer", "Make"}}},
      {"a canonical of blanks is no entry", "Boilers,Manufacturer,2,5,V,   \n", {}},
      {"canonical equal to the label is no entry", "Boilers,Make,2,5,V, Make\n", {}},
      {"an empty label is no entry", "Boilers,,2,5,V,Make\n", {}},
      {"a label keeps its blanks", "Boilers,Make ,2,5,V,Maker\n", {{"Make ", "Maker"}}},
      {"other sheets and other cases are ignored",
       "Errors,Make,1,1,,M\nBoilers + Executive Summary,Make,1,1,,M\nboilers,Make,1,1,,M\n"
       " Boilers,Make,1,1,,M\n",
       {}},
      {"a later line replaces an earlier one; a rejected one undoes nothing",
       "Boilers,Fuel,1,1,,Fuel Type\nBoilers,Fuel,1,1,,Fuel kind\nBoilers,Fuel,1,1,,Fuel\n"
       "Boilers,Fuel,1,1,,\n",
       {{"Fuel", "Fuel kind"}}},
      {"quoted fields with commas, quotes and line breaks",
       "Boilers,\"Pressure, max\",1,1,\"a \"\"b\"\"\nc\",\"Working \"\"P\"\"\"\n",
       {{"Pressure, max", "Working \"P\""}}},
      {"blank lines and short lines", "\n\nBoilers,Make\nBoilers,Fuel,1,1,,F\n\n", {{"Fuel", "F"}}},
      {"extra empty fields past the header are let through",
       "Boilers,Fuel,1,1,,F,,\n",
       {{"Fuel", "F"}}},
      {"numbers and None stay text",
       "Boilers,None,1,1,,0\nBoilers,1,1,1,,nan\n",
       {{"None", "0"}, {"1", "nan"}}},
  };
  for (const auto& c : cases) {
    const LabelMapping m = load_text(HEADER + c.lines);
    EXPECT_EQ(m["Boilers"], c.boilers) << c.name;
    EXPECT_TRUE(m["Operators"].empty()) << c.name;
    EXPECT_TRUE(m["Executive Summary"].empty()) << c.name;
  }
}

TEST(LoadMapping, ColumnsAreFoundByTheirHeaderNames) {
  const struct {
    const char* name;
    std::string csv;
    LabelMap operators;
  } cases[] = {
      {"any order, other columns ignored",
       "canonical,note,label,sheet\nOp,x,Operator Name,Operators\n",
       {{"Operator Name", "Op"}}},
      {"the leftmost of a repeated name",
       "sheet,label,canonical,canonical\nOperators,A,B,C\n",
       {{"A", "B"}}},
      {"a byte-order mark is not part of the first name",
       "\xEF\xBB\xBFsheet,label,canonical\r\nOperators,A,B\r\n",
       {{"A", "B"}}},
      {"names count exactly", "Sheet,label,canonical\nOperators,A,B\n", {}},
      {"a header without canonical maps nothing", "sheet,label\nOperators,A\n", {}},
      {"the header alone", "sheet,label,canonical\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(load_text(c.csv)["Operators"], c.operators) << c.name;
}

TEST(LoadMapping, NoPathGivesThreeEmptyMaps) {
  for (const auto& path : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    const LabelMapping m = load_mapping(path);
    EXPECT_EQ(m.by_sheet.size(), 3u);
    for (const auto& [sheet, map] : m.by_sheet) EXPECT_TRUE(map.empty()) << sheet;
  }
}

TEST(LoadMapping, UnusableFilesFailNamingTheFileAndTheProblem) {
  TempDir dir;
  const std::string folder = text::path_to_utf8(dir.path());
  // A file past the size limit, all holes: refused before a byte of it is read.
  const std::string huge = folder + "/huge.csv";
  test::write_file(text::path_from_utf8(huge), HEADER);
  std::filesystem::resize_file(text::path_from_utf8(huge), (std::uintmax_t{64} << 20) + 1);
  const struct {
    const char* name;
    std::optional<std::string> content;  // nothing: the file as it is, or none at all
    std::string path;
    const char* says;
  } cases[] = {
      {"missing", std::nullopt, folder + "/none.csv", "no such file"},
      {"a folder", std::nullopt, folder, "folder"},
      {"empty", "", folder + "/empty.csv", "empty"},
      {"blank lines only", "\n\r\n", folder + "/blank.csv", "empty"},
      {"not UTF-8",
       HEADER + "Boilers,Fa\xE7"
                "ade,1,1,,Front\n",
       folder + "/latin1.csv", "CSV UTF-8"},
      {"a stray comma", HEADER + "Boilers,Make,1,1,,Make, Inc\n", folder + "/comma.csv",
       "line 2 has 7 values"},
      {"larger than a mapping file may be", std::nullopt, huge,
       "it is 67108865 bytes; a mapping file lists labels and is at most 67108864 bytes"},
  };
  for (const auto& c : cases) {
    if (c.content) test::write_file(text::path_from_utf8(c.path), *c.content);
    try {
      load_mapping(c.path);
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), FailureKind::MappingFileError) << c.name;
      EXPECT_THAT(f.what(), HasSubstr(c.path)) << c.name;
      EXPECT_THAT(f.what(), HasSubstr(c.says)) << c.name;
    }
  }
}

TEST(ApplyMapping, RenamesKeepingFirstPlaceAndFirstNonEmptyValue) {
  const struct {
    const char* name;
    RowRecord row;
    LabelMap map;
    Fields fields;
  } cases[] = {
      {"two labels into one name",
       RowRecord{{"L1", ""}, {"L2", "x"}, {"L3", "y"}},
       {{"L1", "M"}, {"L3", "M"}},
       {{"M", "y"}, {"L2", "x"}}},
      {"onto an existing label, first non-empty wins",
       RowRecord{{"L1", "a"}, {"L2", "b"}},
       {{"L1", "L2"}},
       {{"L2", "a"}}},
      {"the other order", RowRecord{{"L2", "b"}, {"L1", "a"}}, {{"L1", "L2"}}, {{"L2", "b"}}},
      {"each label is looked up once",
       RowRecord{{"L1", "a"}, {"L2", "b"}},
       {{"L1", "L2"}, {"L2", "L3"}},
       {{"L2", "a"}, {"L3", "b"}}},
      {"all empty stays empty", RowRecord{{"A", ""}, {"B", ""}}, {{"B", "A"}}, {{"A", ""}}},
      {"metadata can be renamed",
       RowRecord{{"Source File", "a.docx"}, {"Make", "M"}},
       {{"Source File", "File"}},
       {{"File", "a.docx"}, {"Make", "M"}}},
      {"a label with a blank never matches",
       RowRecord{{"Make", "M"}},
       {{"Make ", "Maker"}},
       {{"Make", "M"}}},
  };
  for (const auto& c : cases) {
    const std::vector<RowRecord> out = apply_mapping({c.row}, c.map);
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(out[0].fields(), c.fields) << c.name;
  }
  const std::vector<RowRecord> rows = {RowRecord{{"A", "1"}}, RowRecord{{"B", "2"}}};
  EXPECT_EQ(apply_mapping(rows, {}), rows);
}

TEST(ApplyMapping, MapsArePerSheet) {
  const LabelMapping m = load_text(HEADER + "Boilers,Fuel,1,1,,Fuel Type\n");
  const std::vector<RowRecord> rows = {RowRecord{{"Fuel", "Gas"}}};
  EXPECT_EQ(apply_mapping(rows, m["Boilers"])[0].fields(), (Fields{{"Fuel Type", "Gas"}}));
  EXPECT_EQ(apply_mapping(rows, m["Operators"])[0].fields(), (Fields{{"Fuel", "Gas"}}));
}

}  // namespace
}  // namespace quillmere::pipeline
