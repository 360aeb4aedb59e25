#include "table/csv.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>

#include "host/platform.hpp"
#include "tests/support/docx_builder.hpp"
#include "text/failure.hpp"

namespace quillmere::table {
namespace {

using Fields = std::vector<std::string>;

// Quoted wherever a spreadsheet application's import would split the field (it splits at
// commas, semicolons and tabs alike by default) or evaluate it as a formula.
TEST(Csv, FieldsAreQuotedWhereAnImportWouldSplitOrEvaluateThem) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {" blanks kept ", " blanks kept "},
      {"caf\xC3\xA9; x", "\"caf\xC3\xA9; x\""},
      {"tab\there", "\"tab\there\""},
      {"=2+3", "\"'=2+3\""},
      {"+49 30", "\"'+49 30\""},
      {"-5", "\"'-5\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"'=already guarded", "\"''=already guarded\""},
      {"a=b", "a=b"},
      {"'quoted'", "'quoted'"},
      {"'", "'"},
  };
  for (const auto& [value, field] : cases) EXPECT_EQ(csv_field(value), field) << value;
}

TEST(Csv, TableTextHasHeaderAndHostLineEnds) {
  SheetTable t;
  t.columns = {"sheet", "sample_value"};
  t.rows = {{"Boilers", std::nullopt}, {"Operators", "a,\"b\""}};
  std::string expected;
  for (const char* line : {"sheet,sample_value", "Boilers,", "Operators,\"a,\"\"b\"\"\""}) {
    expected.append(line).append(platform::LINE_END);
  }
  EXPECT_EQ(to_csv(t), expected);
}

// A file written back in the form it was read in: its separator between the fields, its
// line ends after each line, a row longer than the header kept whole; each of them still
// reads back as written.
TEST(Csv, TableTextTakesTheSeparatorAndLineEndItIsGiven) {
  SheetTable t;
  t.columns = {"sheet", "canonical"};
  t.rows = {{"Boilers", "a; b", "notes"}, {"Operators", "=x"}};
  const struct {
    char separator;
    const char* line_end;
    std::string text;
  } cases[] = {
      {';', "\r\n", "sheet;canonical\r\nBoilers;\"a; b\";notes\r\nOperators;\"'=x\"\r\n"},
      {'\t', "\n", "sheet\tcanonical\nBoilers\t\"a; b\"\tnotes\nOperators\t\"'=x\"\n"},
      {',', "\r", "sheet,canonical\rBoilers,\"a; b\",notes\rOperators,\"'=x\"\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_csv(t, c.separator, c.line_end), c.text);
    std::vector<Fields> fields;
    for (const auto& r : parse_csv(c.text, c.separator)) fields.push_back(r.fields);
    EXPECT_EQ(fields,
              (std::vector<Fields>{
                  {"sheet", "canonical"}, {"Boilers", "a; b", "notes"}, {"Operators", "=x"}}));
  }
}

// A file name on Linux may hold any bytes; the CSV text is UTF-8 all the same.
TEST(Csv, TableTextIsUtf8WhateverTheCellsHold) {
  SheetTable t;
  t.columns = {"Source File", "caf\xE9"};
  t.rows = {{"caf\xE9 report.docx", "\xFF\xFE, cut \xE2\x82"}, {"caf\xC3\xA9.docx", std::nullopt}};
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  std::string expected;
  for (const std::string& line :
       {"Source File,caf" + r, "caf" + r + " report.docx,\"" + r + r + ", cut " + r + r + "\"",
        std::string("caf\xC3\xA9.docx,")}) {
    expected.append(line).append(platform::LINE_END);
  }
  EXPECT_EQ(to_csv(t), expected);
}

TEST(Csv, ParsingGivesBackWhatWasWritten) {
  const std::vector<std::string> values = {
      "plain",    "",         "a,b",      "say \"hi\"",     "two\nlines",
      "cr\r\nlf", "lone\rcr", " padded ", "\xE2\x82\xAC 5", "\"",
      ",,",       "a; b",     "t\tab",    "=2+3",           "+1",
      "-x",       "@x",       "'=x",      "''-y",           "'",
      "'plain"};
  SheetTable t;
  t.columns = {"value", "after"};
  for (const auto& v : values) t.rows.push_back({v, "x"});
  const std::vector<CsvRecord> records = parse_csv(to_csv(t));
  ASSERT_EQ(records.size(), values.size() + 1);
  EXPECT_EQ(records[0].fields, (Fields{"value", "after"}));
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(records[i + 1].fields, (Fields{values[i], "x"})) << values[i];
  }
}

TEST(Csv, ParsingRules) {
  const struct {
    const char* name;
    std::string text;
    std::vector<Fields> records;
    std::vector<std::size_t> lines;
  } cases[] = {
      {"line ends of every kind", "a,b\r\nc\rd\n", {{"a", "b"}, {"c"}, {"d"}}, {1, 2, 3}},
      {"empty lines are passed over", "a\n\n\r\n,\n", {{"a"}, {"", ""}}, {1, 4}},
      {"a quoted empty field is a record", "\"\"\n", {{""}}, {1}},
      {"no line end at the end", "a,\"b\"", {{"a", "b"}}, {1}},
      {"quotes inside an unquoted field are characters", "5\" pipe,x", {{"5\" pipe", "x"}}, {1}},
      {"text after a closing quote joins the field", "\"ab\"c,d", {{"abc", "d"}}, {1}},
      {"a line break inside quotes", "\"one\ntwo\",x\nnext", {{"one\ntwo", "x"}, {"next"}}, {1, 3}},
      {"nothing is trimmed", " a , b ", {{" a ", " b "}}, {1}},
      {"an unclosed quote runs to the end", "\"open,\nrest", {{"open,\nrest"}}, {1}},
      {"empty text", "", {}, {}},
      {"one guard comes off a guarded field", "'=1,\"''+2\",'x,'", {{"=1", "'+2", "'x", "'"}}, {1}},
  };
  for (const auto& c : cases) {
    const std::vector<CsvRecord> records = parse_csv(c.text);
    std::vector<Fields> fields;
    std::vector<std::size_t> lines;
    for (const auto& r : records) fields.push_back(r.fields), lines.push_back(r.line);
    EXPECT_EQ(fields, c.records) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

TEST(Csv, ParsingSplitsAtTheSeparatorItIsGiven) {
  const struct {
    char separator;
    std::string text;
    std::vector<Fields> records;
  } cases[] = {
      {';',
       "\"sheet\";\"label\"\r\nBoilers;\"a; b\";c,d\r\n",
       {{"sheet", "label"}, {"Boilers", "a; b", "c,d"}}},
      {'\t',
       "sheet\tlabel\nBoilers\t\"x\ty\"\t'=1\n",
       {{"sheet", "label"}, {"Boilers", "x\ty", "=1"}}},
      {',', "a;b\tc", {{"a;b\tc"}}},
  };
  for (const auto& c : cases) {
    std::vector<Fields> fields;
    for (const auto& r : parse_csv(c.text, c.separator)) fields.push_back(r.fields);
    EXPECT_EQ(fields, c.records) << c.text;
  }
}

TEST(Csv, WriteReplacesWholeOrFailsNamingThePath) {
  test::TempDir dir;
  SheetTable t;
  t.columns = {"a"};
  const auto target = dir.path() / "x.csv";
  test::write_file(target, "old");
  write_csv(target, t);
  EXPECT_EQ(test::read_file(target), std::string("a").append(platform::LINE_END));
  try {
    write_csv(dir.path() / "missing" / "x.csv", t);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), FailureKind::OSError);
    EXPECT_THAT(f.what(), ::testing::HasSubstr((dir.path() / "missing" / "x.csv").string()));
  }
}

}  // namespace
}  // namespace quillmere::table

namespace quillmere::table {
namespace {

// A quote that opens a field and is never closed, or is closed only by the quote of another
// value on a later line, takes in the lines after it: the split says where it opened, under
// the separator that the text is split at.
TEST(CsvQuotes, AStrayQuoteIsNamedByTheLineWhereItOpened) {
  struct Quote {
    std::size_t line;
    std::size_t offset;
    std::optional<std::size_t> closed_on;
  };
  const struct {
    const char* name;
    std::string text;
    char separator;
    std::optional<Quote> stray;
  } cases[] = {
      {"every quote closed", "a,\"b,c\"\n\"d\ne\",f\n\"g\r\nh\"\r\n", ',', std::nullopt},
      {"text after a closing quote on the quote's own line", "\"ab\"c,d\n", ',', std::nullopt},
      {"a doubled quote at the end of a field closes nothing", "a,\"say \"\"hi\"\"\nb\n", ',',
       Quote{1, 2, std::nullopt}},
      {"an open quote on line 3", "h\nx\nBoilers,\"Make, Inc,1\nmore\nlines\n", ',',
       Quote{3, 12, std::nullopt}},
      {"lines inside an earlier quoted field count", "\"a\r\nb\",c\r\nd,\"e\r\nf", ',',
       Quote{3, 12, std::nullopt}},
      {"a lone CR ends a line", "a\rb\r\"c", ',', Quote{3, 4, std::nullopt}},
      {"closed by the first quote of a later value", "a,\"24.02, 90.44,x\nb,c\nd,\"24.02\",e\n",
       ',', Quote{1, 2, 3}},
      {"the first of two", "\"a\nb\"c\n\"d", ',', Quote{1, 0, 2}},
      {"a quote inside an unquoted field opens nothing", "5\" pipe,x\ny\n", ',', std::nullopt},
      {"only where a field starts under this separator", "a;\"b\nc", ',', std::nullopt},
      {"the same text split at semicolons", "a;\"b\nc", ';', Quote{1, 2, std::nullopt}},
      {"an empty text", "", ',', std::nullopt},
  };
  for (const auto& c : cases) {
    const CsvText split = split_csv(c.text, c.separator);
    ASSERT_EQ(split.stray_quote.has_value(), c.stray.has_value()) << c.name;
    if (c.stray) {
      EXPECT_EQ(split.stray_quote->line, c.stray->line) << c.name;
      EXPECT_EQ(split.stray_quote->offset, c.stray->offset) << c.name;
      EXPECT_EQ(split.stray_quote->closed_on, c.stray->closed_on) << c.name;
      EXPECT_EQ(c.text[split.stray_quote->offset], '"') << c.name;
    }
  }
}

// A cell that a spreadsheet application read from the CSV shows the guard that csv_field
// put there; it comes off as parsing takes it off, and only then.
TEST(CsvQuotes, TheFormulaGuardComesOffAsParsingTakesItOff) {
  const std::pair<std::string, std::string> cases[] = {
      {"'=2+3", "=2+3"},    {"''-y", "'-y"}, {"'@x", "@x"}, {"'+1", "+1"},
      {"'plain", "'plain"}, {"'", "'"},      {"=x", "=x"},  {"a'=b", "a'=b"},
  };
  for (const auto& [shown, read] : cases) {
    EXPECT_EQ(without_formula_guard(shown), read) << shown;
    EXPECT_EQ(parse_csv(shown).at(0).fields.at(0), read) << shown;
  }
}

}  // namespace
}  // namespace quillmere::table
