#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/detail/renaming.hpp"
#include "pipeline/mapping.hpp"
#include "pipeline/renaming.hpp"
#include "report_reader/parse_boiler_report.hpp"
#include "tests/support/docx_builder.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline {
namespace {

using detail::apply_mapping;
using table::RowRecord;
using Fields = std::vector<RowRecord::Field>;
using test::TempDir;
using ::testing::HasSubstr;

// Six columns, of which the loader needs "sheet", "label" and "canonical". The count matters to
// the stray comma case further down, where a line with seven values is refused.
const std::string HEADER = "sheet,label,num_files,num_rows_with_value,sample_value,canonical\n";

// `dir` lives until the function returns, so the file is there while load_mapping reads it. The
// mapping handed back outlives the folder.
LabelMapping load_text(const std::string& csv) {
  TempDir dir;
  return load_mapping(test::write_file(dir.path() / "m.csv", csv));
}

// Labels are compared exactly while canonical names are trimmed first, so " Make" for the label
// "Make" renames nothing, yet the label "Make " is an entry of its own. For "Fuel" the second line
// replaces "Fuel Type" with "Fuel kind"; the next two are rejected and leave that entry standing.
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
    // The other two sheets are checked as well, so that a line filed under the wrong sheet cannot
    // go unnoticed.
    EXPECT_EQ(m["Boilers"], c.boilers) << c.name;
    EXPECT_TRUE(m["Operators"].empty()) << c.name;
    EXPECT_TRUE(m["Executive Summary"].empty()) << c.name;
  }
}

// The file as spreadsheet applications save it: any column order, other separators where
// the locale wants them, a byte-order mark, CR LF, quoted fields.
TEST(LoadMapping, ReadsTheFileAsSpreadsheetApplicationsSaveIt) {
  // The separator has to be settled from the header, and a stray comma there must not win:
  // "sheet;label;note, free text;canonical" still splits at semicolons. A leading apostrophe in
  // front of a formula character is removed from labels and canonical names alike, so "'=2+3" is
  // read as "=2+3".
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
      {"a byte-order mark and CR LF",
       "\xEF\xBB\xBFsheet,label,canonical\r\nOperators,A,B\r\n",
       {{"A", "B"}}},
      {"semicolons, as a comma-decimal locale saves it",
       "\"sheet\";\"label\";\"num_files\";\"sample_value\";\"canonical\"\r\n"
       "\"Operators\";\"Class, Grade\";2;\"1st; 2nd\";\"Class / Grade\"\r\n",
       {{"Class, Grade", "Class / Grade"}}},
      {"tabs", "sheet\tlabel\tcanonical\nOperators\tA, B\tC; D\n", {{"A, B", "C; D"}}},
      {"a comma in the header of a semicolon file",
       "sheet;label;note, free text;canonical\nOperators;A;x, y;B\n",
       {{"A", "B"}}},
      {"quoted separators and line breaks inside fields",
       "sheet;label;canonical\nOperators;\"Op;\nName\";\"a,b\tc\"\n",
       {{"Op;\nName", "a,b\tc"}}},
      {"the formula guard comes off",
       "sheet,label,canonical\nOperators,\"'=2+3\",\"'-x\"\n",
       {{"=2+3", "-x"}}},
      {"the header alone", "sheet,label,canonical\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(load_text(c.csv)["Operators"], c.operators) << c.name;
}

// Without its three columns a file would map nothing: it fails, saying what it lacks, what
// its header holds and how to save it.
TEST(LoadMapping, AHeaderWithoutTheColumnsFailsSayingWhatItLacks) {
  const struct {
    const char* name;
    std::string csv;
    std::vector<std::string> says;
  } cases[] = {
      {"no canonical",
       "sheet,label\nOperators,A\n",
       {"no column \"canonical\"", "the header reads \"sheet\", \"label\"", "UTF-8"}},
      {"a name inside another",
       "sheet,label,canonical name\nOperators,A,B\n",
       {"no column \"canonical\"", "the header reads \"sheet\", \"label\", \"canonical name\""}},
      {"two names in one field", "sheet,label canonical\n", {"no column \"label\", \"canonical\""}},
      {"a semicolon file without canonical",
       "sheet;label\nOperators;A\n",
       {"no column \"canonical\"", "split at each semicolon"}},
      {"none of them", "a,b\n", {"no column \"sheet\", \"label\", \"canonical\""}},
  };
  for (const auto& c : cases) {
    try {
      load_text(c.csv);
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), FailureKind::MappingFileError) << c.name;
      for (const std::string& part : c.says) EXPECT_THAT(f.what(), HasSubstr(part)) << c.name;
    }
  }
}

TEST(LoadMapping, NoPathGivesThreeEmptyMaps) {
  for (const auto& path : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    const LabelMapping m = load_mapping(path);
    // The three sheets have their entries even when nothing was loaded, so code that walks
    // by_sheet meets the same sheets with or without a file.
    EXPECT_EQ(m.by_sheet.size(), 3u);
    for (const auto& [sheet, map] : m.by_sheet) EXPECT_TRUE(map.empty()) << sheet;
  }
}

TEST(LoadMapping, UnusableFilesFailNamingTheFileAndTheProblem) {
  TempDir dir;
  const std::string folder = text::path_to_utf8(dir.path());
  // A file past the size limit, all holes: refused before a byte of it is read.
  const std::string huge = folder + "/huge.csv";
  // resize_file works on a file that exists, so one is created first and then stretched.
  test::write_file(text::path_from_utf8(huge), HEADER);
  // One byte past the limit: 64 << 20 is 67108864, the largest size the message allows, and the
  // file has 67108865.
  std::filesystem::resize_file(text::path_from_utf8(huge), (std::uintmax_t{64} << 20) + 1);
  // The "Fa\xE7" literal is split because the letters of "ade" are hex digits and would otherwise
  // be read as part of the escape. In the stray comma case "Make, Inc" becomes two values, giving
  // 7 against 6 columns; the surplus value holds text, unlike the empty surplus fields that
  // LoadMapping lets through.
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
       "line 2 has 7 values but the header names 6 columns; put a value that holds a comma"},
      {"a stray semicolon", "sheet;label;canonical\nBoilers;Make;Make; Inc\n",
       folder + "/semicolon.csv", "a value that holds a semicolon"},
      {"larger than a mapping file may be", std::nullopt, huge,
       "it is 67108865 bytes; a mapping file lists labels and is at most 67108864 bytes"},
  };
  for (const auto& c : cases) {
    // Cases without content must not be written: the missing file has to stay missing, the folder
    // a folder, and the huge file at its size.
    if (c.content) test::write_file(text::path_from_utf8(c.path), *c.content);
    try {
      load_mapping(text::path_from_utf8(c.path));
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), FailureKind::MappingFileError) << c.name;
      EXPECT_THAT(f.what(), HasSubstr(c.path)) << c.name;
      EXPECT_THAT(f.what(), HasSubstr(c.says)) << c.name;
    }
  }
}

// A merged field stays where its name first appears and takes the first non-empty value. With L1
// empty, L3 "y" and both mapped to "M", the field "M" sits in L1's place and holds "y". Renaming
// is a single step: with L1 to L2 and L2 to L3, the value of L1 ends under L2 and is not passed on
// to L3.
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
    // Rows are mapped one for one, so the result has as many rows as the input even when fields
    // within a row merge.
    const std::vector<RowRecord> out = apply_mapping({c.row}, c.map);
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(out[0].fields(), c.fields) << c.name;
  }
  // An empty map has to give back rows equal to the input, in the same order.
  const std::vector<RowRecord> rows = {RowRecord{{"A", "1"}}, RowRecord{{"B", "2"}}};
  EXPECT_EQ(apply_mapping(rows, {}), rows);
}

// The same row goes through two maps of one mapping. "Fuel" is renamed by the Boilers map and left
// alone by the Operators map, which has no entry for it.
TEST(ApplyMapping, MapsArePerSheet) {
  const LabelMapping m = load_text(HEADER + "Boilers,Fuel,1,1,,Fuel Type\n");
  const std::vector<RowRecord> rows = {RowRecord{{"Fuel", "Gas"}}};
  EXPECT_EQ(apply_mapping(rows, m["Boilers"])[0].fields(), (Fields{{"Fuel Type", "Gas"}}));
  EXPECT_EQ(apply_mapping(rows, m["Operators"])[0].fields(), (Fields{{"Fuel", "Gas"}}));
}

// What the mapping did to a batch: renamed labels, lines that matched nothing, a line
// garbled by a Windows-1252 round trip read as the label it stands for, dropped values.
TEST(MapBatch, SaysWhatTheMappingDid) {
  const std::string apostrophe = "Inspector\xE2\x80\x99s Remarks";
  const std::string garbled = "Inspector\xC3\xA2\xE2\x82\xAC\xE2\x84\xA2s Remarks";
  const std::string text = HEADER + "Boilers,Make,1,1,,Manufacturer\n" +         // line 2
                           "Boilers,Maker,1,1,,Manufacturer\n" +                 // 3: dropped
                           "Boilers," + garbled + ",1,1,,Remarks\n" +            // 4: repaired
                           "Boilers,Fuel,1,1,,Fuel Type\n" +                     // 5: unused
                           "Operators,Make,1,1,,Maker\n" +                       // 6: unused
                           "Executive Summary,Caf\xC3\x83\xC2\xA9,1,1,,Cafe\n";  // 7: kept
  LabelMapping m = load_text(text);
  report_reader::ParsedBatch batch;
  batch.boilers = {
      RowRecord{{"Source File", "a.docx"}, {"Make", "Cochran"}, {"Maker", "Vulcan"}},
      RowRecord{{"Source File", "b.docx"}, {"Maker", "Vulcan"}, {apostrophe, "Idle"}},
  };
  batch.operators = {RowRecord{{"Source File", "a.docx"}, {"Operator", "R. Okafor"}}};
  batch.executive_summary = {
      RowRecord{{"Source File", "a.docx"}, {"Caf\xC3\xA9", "x"}, {"Caf\xC3\x83\xC2\xA9", "y"}}};
  const MappedBatch mapped = map_batch(batch, m);

  EXPECT_EQ(mapped.boilers[0].fields(),
            (Fields{{"Source File", "a.docx"}, {"Manufacturer", "Cochran"}}));
  EXPECT_EQ(mapped.boilers[1].fields(),
            (Fields{{"Source File", "b.docx"}, {"Manufacturer", "Vulcan"}, {"Remarks", "Idle"}}));
  // A garbled label that a row carries as it is renames that label, not another.
  EXPECT_EQ(mapped.executive_summary[0].fields(),
            (Fields{{"Source File", "a.docx"}, {"Caf\xC3\xA9", "x"}, {"Cafe", "y"}}));
  EXPECT_EQ(mapped.use.renamed, 4u);
  ASSERT_EQ(mapped.use.repaired.size(), 1u);
  EXPECT_EQ(mapped.use.repaired[0].line, 4u);
  EXPECT_EQ(mapped.use.repaired[0].as_read, garbled);
  EXPECT_EQ(mapped.use.repaired[0].label, apostrophe);
  ASSERT_EQ(mapped.use.unused.size(), 2u);
  EXPECT_EQ(mapped.use.unused[0].line, 5u);
  EXPECT_EQ(mapped.use.unused[0].label, "Fuel");
  EXPECT_EQ(mapped.use.unused[1].line, 6u);
  EXPECT_EQ(mapped.use.unused[1].sheet, "Operators");
  ASSERT_EQ(mapped.use.dropped.size(), 1u);
  EXPECT_EQ(mapped.use.dropped[0].sheet, "Boilers");
  EXPECT_EQ(mapped.use.dropped[0].source_file, "a.docx");
  EXPECT_EQ(mapped.use.dropped[0].label, "Maker");
  EXPECT_EQ(mapped.use.dropped[0].name, "Manufacturer");
  // The repaired entry is the label's own now, for a message about its line.
  EXPECT_EQ(m.line_of("Boilers", apostrophe), 4u);

  // Taken rather than copied, the batch's rows are renamed alike, and it keeps its errors.
  batch.errors = {table::ErrorRecord{"c.docx", "ValueError: no table"}};
  LabelMapping fresh = load_text(text);
  const MappedBatch taken = map_batch(std::move(batch), fresh);
  for (const auto& [got, want] :
       {std::pair{&taken.boilers, &mapped.boilers}, std::pair{&taken.operators, &mapped.operators},
        std::pair{&taken.executive_summary, &mapped.executive_summary}}) {
    EXPECT_EQ(*got, *want);
  }
  EXPECT_EQ(taken.use.renamed, mapped.use.renamed);
  EXPECT_EQ(taken.use.dropped.size(), mapped.use.dropped.size());
  EXPECT_TRUE(batch.boilers.empty() && batch.operators.empty() && batch.executive_summary.empty());
  EXPECT_EQ(batch.errors.size(), 1u);
}

// With no entry for a sheet, its rows are handed on as they are, moved rather than copied.
TEST(MapBatch, HandsOnTheRowsOfASheetWithoutEntries) {
  LabelMapping m = load_text(HEADER + "Boilers,Make,1,1,,Manufacturer\n");
  report_reader::ParsedBatch batch;
  batch.operators = {RowRecord{{"Source File", "a.docx"}, {"Operator", "R. Okafor"}}};
  batch.boilers = {RowRecord{{"Source File", "a.docx"}, {"Make", "Cochran"}}};
  const RowRecord* operators = batch.operators.data();
  const MappedBatch mapped = map_batch(std::move(batch), m);
  EXPECT_EQ(mapped.operators.data(), operators);  // the same rows, not a copy
  EXPECT_EQ(mapped.boilers[0].fields(),
            (Fields{{"Source File", "a.docx"}, {"Manufacturer", "Cochran"}}));
}

}  // namespace
}  // namespace quillmere::pipeline
