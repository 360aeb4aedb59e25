#include "report_reader/parse_boiler_report.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/docx_builder.hpp"
#include "text/failure.hpp"

namespace quillmere::report_reader {
namespace {

namespace fs = std::filesystem;
using Fields = std::vector<RowRecord::Field>;
using test::cell;
using test::para;
using test::row;
using test::table;
using test::TempDir;
using test::text_row;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A title table whose first cells are `lines`, one per row.
std::string title_table(const std::vector<std::string>& lines) {
  // The second cell has no colon, so it would pass for a factory name if the reader looked beyond
  // the first cell. In the case with empty lines it would even come before the real name.
  std::vector<std::string> rows;
  for (const auto& l : lines) rows.push_back(text_row({l, "ignored second cell"}));
  return table(rows);
}

// A title table that gives no metadata, so that the tables after it are read on their own.
const std::string NO_TITLE = table({text_row({""})});

// The file name "r.docx" is part of the contract with the callers, which expect it under "Source
// File".
ReportRows read(const std::string& body, std::string_view styles = test::DEFAULT_STYLES) {
  TempDir dir;
  return parse_report(test::make_docx(dir.path() / "r.docx", body, styles));
}

TEST(TitleBlock, ReadsTheFirstCellOfEachRow) {
  // A key is matched as a prefix, ignoring case but not spacing. "factory identifier: 9" begins
  // with "factory id" and so gives "Factory ID" the value "9", while "FactoryID: 7" and "Factory
  // ID: 8" do not match; as they hold a colon, they are not taken for a name either. A repeated
  // key overwrites the value but stays in its first place, whereas the first usable name is kept.
  const struct {
    const char* name;
    std::vector<std::string> lines;
    Fields fields;
  } cases[] = {
      {"the usual block",
       {"ACME Works", "BOILER SAFETY REPORT", "Factory ID: F-17", "Address: 1 Mill Road",
        "GPS: 12.5, 45.25"},
       {{"Factory Name", "ACME Works"},
        {"Factory ID", "F-17"},
        {"Address", "1 Mill Road"},
        {"GPS Coordinates", "12.5, 45.25"}}},
      {"address before the name",
       {"Address: X", "Mill A"},
       {{"Address", "X"}, {"Factory Name", "Mill A"}}},
      {"a later line of a kind wins, in the first place",
       {"Address: first", "Mill A", "Address: second"},
       {{"Address", "second"}, {"Factory Name", "Mill A"}}},
      {"prefixes ignore case only",
       {"FactoryID: 7", "Factory  ID: 8", "factory identifier: 9"},
       {{"Factory ID", "9"}}},
      {"a name holding a colon is no name",
       {"Factory Name: Acme Mill", "Acme"},
       {{"Factory Name", "Acme"}}},
      {"the report title is never the name",
       {"Boiler Safety Report", "Annual boiler safety report 2024", "Real Name", "Second Name"},
       {{"Factory Name", "Real Name"}}},
      {"a key without a colon gives the whole line",
       {"Factory ID", "GPS Coordinates 12,3", "  Address:   spaced  "},
       {{"Factory ID", "Factory ID"},
        {"GPS Coordinates", "GPS Coordinates 12,3"},
        {"Address", "spaced"}}},
      {"the value is after the first colon",
       {"GPS: N 12:30, E 45:15"},
       {{"GPS Coordinates", "N 12:30, E 45:15"}}},
      {"empty lines are ignored", {"", "  ", "Mill"}, {{"Factory Name", "Mill"}}},
      {"a line break in a cell keeps one line", {"Mill\nNorth"}, {{"Factory Name", "Mill\nNorth"}}},
  };
  for (const auto& c : cases) {
    // The boiler table has no rows on purpose. It still yields one record, which then shows the
    // title block's fields with nothing from the table mixed in.
    const ReportRows rows = read(title_table(c.lines) + para("Boiler 1", "Heading3") + table({}));
    ASSERT_EQ(rows.boilers.size(), 1u) << c.name;
    Fields expected = c.fields;
    // The file name comes straight after the title's metadata, and the heading text follows it.
    // The comparison would fail if the two were swapped.
    expected.emplace_back("Source File", "r.docx");
    expected.emplace_back("Boiler #", "Boiler 1");
    EXPECT_EQ(rows.boilers[0].fields(), expected) << c.name;
  }
}

TEST(TitleBlock, ARowWithoutCellsFailsTheReport) {
  TempDir dir;
  // The second title row has row properties but no cell. The boiler table after it is well formed,
  // so the missing boilers below show that the whole report is given up, not just the title block.
  const fs::path bad =
      test::make_docx(dir.path() / "bad.docx",
                      table({text_row({"Mill"}), "<w:tr><w:trPr/></w:tr>"}) +
                          para("Boiler 1", "Heading3") + table({text_row({"Make", "Alder"})}));
  const ParsedBatch batch = parse_all({bad});
  EXPECT_TRUE(batch.boilers.empty());
  ASSERT_EQ(batch.errors.size(), 1u);
  EXPECT_EQ(batch.errors[0].source_file, "bad.docx");
  EXPECT_THAT(batch.errors[0].error, StartsWith("TableFormatError: "));
}

// Two conditions must hold together: the style's name begins with "Heading", and the trimmed text
// is "Boiler", optional white space and digits up to the end. The white space inside is kept as
// written, so "  Boiler\t 12 " becomes "Boiler\t 12".
TEST(Dispatch, HeadingsSelectBoilerTables) {
  // The two added styles differ only in the case of their names. The id "HB" does not look like a
  // heading, yet it selects the table, which shows that the style's name decides and not its id.
  const std::string styles =
      std::string(test::DEFAULT_STYLES) +
      R"(<w:style w:type="paragraph" w:styleId="HB"><w:name w:val="Heading Boiler"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="lowerh"><w:name w:val="heading boiler"/></w:style>)";
  const struct {
    std::string heading;
    const char* style;
    std::optional<std::string> boiler;  // the "Boiler #" value when selected
  } cases[] = {
      {"Boiler 1", "Heading3", "Boiler 1"},
      {"Boiler1", "Heading3", "Boiler1"},
      {"  Boiler\t 12 ", "Heading3", "Boiler\t 12"},
      {"Boiler \xD9\xA3", "Heading3", "Boiler \xD9\xA3"},  // Arabic-Indic digit
      {"Boiler 1", "Heading2", "Boiler 1"},
      {"Boiler 1", "HB", "Boiler 1"},
      {"BOILER 1", "Heading3", std::nullopt},
      {"Boiler 1A", "Heading3", std::nullopt},
      {"Boiler #1", "Heading3", std::nullopt},
      {"Boiler No. 1", "Heading3", std::nullopt},
      {"Boilers 1", "Heading3", std::nullopt},
      {"Boiler", "Heading3", std::nullopt},
      {"Boiler 1", "", std::nullopt},  // Normal: no heading
      {"Boiler 1", "Title", std::nullopt},
      {"Boiler 1", "lowerh", std::nullopt},  // "heading ..." in lower case is not "Heading"
  };
  for (const auto& c : cases) {
    const ReportRows rows =
        read(NO_TITLE + para(c.heading, c.style) + table({text_row({"Make", "Alder"})}), styles);
    // For an unselected table no record at all is expected, not a record without "Boiler #".
    if (!c.boiler) {
      EXPECT_TRUE(rows.boilers.empty()) << c.heading << " / " << c.style;
      continue;
    }
    ASSERT_EQ(rows.boilers.size(), 1u) << c.heading << " / " << c.style;
    EXPECT_EQ(rows.boilers[0].fields(),
              (Fields{{"Source File", "r.docx"}, {"Boiler #", *c.boiler}, {"Make", "Alder"}}));
  }
}

// The reader keeps one pending heading. A body-level heading paragraph replaces it, an empty one
// clears it, and the next table takes it, whether or not that table has anything to give.
TEST(Dispatch, EachTableConsumesTheHeadingBeforeIt) {
  // The two tables differ in their "Make" value, so the result tells which of them was read.
  const std::string t1 = table({text_row({"Make", "One"})});
  const std::string t2 = table({text_row({"Make", "Two"})});
  const struct {
    const char* name;
    std::string body;
    std::vector<std::string> makes;
  } cases[] = {
      {"body text between heading and table does not matter",
       para("Boiler 1", "Heading3") + para("Inspected in March.") + t1,
       {"One"}},
      {"the second of two tables after one heading is skipped",
       para("Boiler 1", "Heading3") + t1 + t2,
       {"One"}},
      {"an empty heading clears the pending one",
       para("Boiler 1", "Heading3") + para("", "Heading3") + t1,
       {}},
      {"a later heading replaces an earlier one",
       para("Notes", "Heading3") + para("Boiler 2", "Heading3") + t2,
       {"Two"}},
      {"a heading inside a table sets nothing",
       table({row({test::cell_xml(para("Boiler 1", "Heading3"))})}) + t1,
       {}},
      {"a heading inside a body-level control sets nothing",
       "<w:sdt><w:sdtContent>" + para("Boiler 1", "Heading3") + "</w:sdtContent></w:sdt>" + t1,
       {}},
      {"a heading after the last table is dropped", t1 + para("Boiler 1", "Heading3"), {}},
      {"a skipped table still consumes its heading",
       para("Boiler 1", "Heading3") + table({}) + t2,
       {""}},
  };
  for (const auto& c : cases) {
    // NO_TITLE takes the role of the first table. Without it, the tables of a case would also be
    // read as the title block.
    const ReportRows rows = read(NO_TITLE + c.body);
    std::vector<std::string> makes;
    // A record without "Make" is noted as "" so that it still counts. In the last case the empty
    // table uses up the heading and gives that one "", and the table after it gives nothing.
    for (const auto& r : rows.boilers) makes.push_back(r.find("Make") ? *r.find("Make") : "");
    EXPECT_EQ(makes, c.makes) << c.name;
  }
}

// The first table is read as the title block whatever precedes it, and a pending heading selects
// it as a boiler table as well. So "Mill A" appears once as the factory name and once as a label
// with the value "x".
TEST(Dispatch, AHeadingBeforeTheFirstTableReadsItTwice) {
  const ReportRows rows = read(para("Boiler 1", "Heading3") + table({text_row({"Mill A", "x"})}));
  ASSERT_EQ(rows.boilers.size(), 1u);
  EXPECT_EQ(rows.boilers[0].fields(), (Fields{{"Factory Name", "Mill A"},
                                              {"Source File", "r.docx"},
                                              {"Boiler #", "Boiler 1"},
                                              {"Mill A", "x"}}));
}

// Cells are taken two by two from the left: first and second, third and fourth. A last cell
// without a partner is dropped.
TEST(BoilerTable, PairsCellsIntoLabelsAndValues) {
  // Two paragraphs in one cell are joined by a line feed. Used as a label they fold into "Working
  // Pressure"; in a value the line feed stays.
  const std::string two_lines = test::cell_xml(para("Working") + para("Pressure"));
  const std::string wrapped_label = test::dropdown_wrapped_cell("Fuel");
  // For a repeated label the first value that is not empty wins, at the place where the label
  // first stood. "Make" empty, "Model" M, "Make" Alder, "Make" Other gives "Make" Alder, then
  // "Model" M. A cell spanning three columns counts as one cell, so it still pairs with the label
  // before it. A cell that continues a vertical merge reads as an empty label, and the value
  // beside it is dropped.
  const struct {
    const char* name;
    std::vector<std::string> rows;
    Fields fields;
  } cases[] = {
      {"two pairs in a row",
       {text_row({"Make", "Alder", "Model", "ST-24"})},
       {{"Make", "Alder"}, {"Model", "ST-24"}}},
      {"an odd last cell is ignored", {text_row({"Make", "Alder", "Model"})}, {{"Make", "Alder"}}},
      {"a row of one cell gives nothing", {text_row({"Make"})}, {}},
      {"first non-empty value wins, in the first place",
       {text_row({"Make", ""}), text_row({"Model", "M"}), text_row({"Make", "Alder"}),
        text_row({"Make", "Other"})},
       {{"Make", "Alder"}, {"Model", "M"}}},
      {"values X then Y give X",
       {text_row({"Make", "X"}), text_row({"Make", "Y"})},
       {{"Make", "X"}}},
      {"an empty label is skipped", {text_row({"  ", "lost", "Make", "A"})}, {{"Make", "A"}}},
      {"a label over two lines folds; a value keeps its line feeds",
       {row({two_lines, test::cell_xml(para(" 10 bar") + para("max 12 "))})},
       {{"Working Pressure", "10 bar\nmax 12"}}},
      {"a merged value cell still pairs",
       {row({cell("Remarks"), cell("All fine", R"(<w:gridSpan w:val="3"/>)")})},
       {{"Remarks", "All fine"}}},
      {"a label wrapped in a content control is found",
       {row({wrapped_label, cell("Gas")})},
       {{"Fuel", "Gas"}}},
      {"checkbox values on either side",
       {row({cell("Tested"),
             test::cell_xml(test::checkbox_para("Yes", true) + test::checkbox_para("No", false))})},
       {{"Tested", "Yes"}}},
      {"a vertical merge continuation as label skips its pair",
       {row({cell("", "<w:vMerge/>"), cell("lost")})},
       {}},
  };
  for (const auto& c : cases) {
    const ReportRows rows = read(NO_TITLE + para("Boiler 1", "Heading3") + table(c.rows));
    // Even a table whose rows give no pair yields its record, with only the file name and the
    // heading.
    ASSERT_EQ(rows.boilers.size(), 1u) << c.name;
    Fields expected = {{"Source File", "r.docx"}, {"Boiler #", "Boiler 1"}};
    expected.insert(expected.end(), c.fields.begin(), c.fields.end());
    EXPECT_EQ(rows.boilers[0].fields(), expected) << c.name;
  }
}

// A label that already stands among the metadata is overwritten in place, even by an empty value.
// This differs from a label repeated within the table, where an empty value gives way to a later
// one. "Factory ID" was not in this title, so it is placed like any other label.
TEST(BoilerRow, TableLabelsThatAreMetadataTakeTheirPlace) {
  const std::string title = title_table({"Mill A", "Address: 1 Mill Road"});
  const struct {
    const char* name;
    std::vector<std::string> rows;
    Fields fields;
  } cases[] = {
      {"an Address row replaces the title's address",
       {text_row({"Address", "Boiler house 2"})},
       {{"Factory Name", "Mill A"},
        {"Address", "Boiler house 2"},
        {"Source File", "r.docx"},
        {"Boiler #", "Boiler 1"}}},
      {"even with an empty value",
       {text_row({"Address", ""})},
       {{"Factory Name", "Mill A"},
        {"Address", ""},
        {"Source File", "r.docx"},
        {"Boiler #", "Boiler 1"}}},
      {"a Source File label replaces the file name",
       {text_row({"Source File", "other.docx"})},
       {{"Factory Name", "Mill A"},
        {"Address", "1 Mill Road"},
        {"Source File", "other.docx"},
        {"Boiler #", "Boiler 1"}}},
      {"a metadata label the title did not give stands among the table's",
       {text_row({"Make", "A", "Factory ID", "F-9"})},
       {{"Factory Name", "Mill A"},
        {"Address", "1 Mill Road"},
        {"Source File", "r.docx"},
        {"Boiler #", "Boiler 1"},
        {"Make", "A"},
        {"Factory ID", "F-9"}}},
  };
  for (const auto& c : cases) {
    const ReportRows rows = read(title + para("Boiler 1", "Heading3") + table(c.rows));
    ASSERT_EQ(rows.boilers.size(), 1u) << c.name;
    EXPECT_EQ(rows.boilers[0].fields(), c.fields) << c.name;
  }
}

TEST(Report, WithoutTablesGivesNothingAndNoError) {
  TempDir dir;
  // A document without a first table has no title block, and that is accepted: the batch reports
  // neither rows nor an error.
  const ParsedBatch batch =
      parse_all({test::make_docx(dir.path() / "plain.docx", para("Just a letter."))});
  EXPECT_TRUE(batch.boilers.empty());
  EXPECT_TRUE(batch.errors.empty());
}

TEST(Batch, OneBadFileNeverStopsTheRest) {
  TempDir dir;
  // The only table of this file is both title block and boiler table, so its record also holds a
  // factory name. The checks below therefore look up "Source File" by label and not by position.
  const fs::path first = test::make_docx(
      dir.path() / "a.docx", para("Boiler 1", "Heading3") + table({text_row({"Make", "A"})}));
  // Placed between two readable files, so the test shows both that the batch goes on after a
  // failure and that the records keep the order of the paths.
  const fs::path second = test::write_file(dir.path() / "b.docx", "not a package at all");
  const fs::path third = test::make_docx(
      dir.path() / "c.docx", para("Boiler 7", "Heading3") + table({text_row({"Make", "C"})}));
  const ParsedBatch batch = parse_all({first, second, third});
  ASSERT_EQ(batch.boilers.size(), 2u);
  EXPECT_EQ(*batch.boilers[0].find("Source File"), "a.docx");
  EXPECT_EQ(*batch.boilers[1].find("Source File"), "c.docx");
  ASSERT_EQ(batch.errors.size(), 1u);
  EXPECT_EQ(batch.errors[0].source_file, "b.docx");
  EXPECT_THAT(batch.errors[0].error, StartsWith("BadZipFile: "));

  // An empty list of paths is valid input and gives an empty batch.
  const ParsedBatch none = parse_all({});
  EXPECT_TRUE(none.boilers.empty() && none.operators.empty() && none.executive_summary.empty() &&
              none.errors.empty());
}

// Each file is handed on in order, between the same progress counts as
// parse_all's; a stop asked for through the progress ends the batch there.
TEST(Batch, EachFileIsHandedOnInOrder) {
  TempDir dir;
  // One file with two boilers, one that fails and one without tables. The last is still handed on,
  // with zero boilers, so each path leads to exactly one call of read or failed.
  const std::vector<fs::path> paths = {
      test::make_docx(dir.path() / "a.docx",
                      para("Boiler 1", "Heading3") + table({text_row({"Make", "A"})}) +
                          para("Boiler 2", "Heading3") + table({text_row({"Make", "B"})})),
      test::write_file(dir.path() / "b.docx", "not a package at all"),
      test::make_docx(dir.path() / "c.docx", para("Just a letter.")),
  };
  // Rows, failures and progress counts go into one log, so their order relative to each other can
  // be compared. The callbacks append to it without a lock, so parse_each must not run two of them
  // at once, however many workers it has.
  std::vector<std::string> events;
  const EachReport each{
      .read =
          [&](ReportRows&& rows) {
            events.push_back("read " + std::to_string(rows.boilers.size()) + " boiler(s)");
          },
      .failed = [&](ErrorRecord&& e) { events.push_back("failed " + e.source_file); },
  };
  // In `table::Progress` the name before `::` is looked up among namespaces and types only, so the
  // function `table` brought in by the using declaration does not get in the way.
  const auto counting = [&](std::size_t stop_at) -> table::Progress {
    // stop_at is captured by value because this lambda outlives the call that made it; events is a
    // local of the test and outlives both.
    return [&events, stop_at](std::size_t done, std::size_t total) {
      events.push_back(std::to_string(done) + "/" + std::to_string(total));
      if (done == stop_at) throw Failure(FailureKind::Cancelled, "stopped");
    };
  };
  // The same on one thread as on several, where the later files may be read first.
  for (const std::size_t workers : {1u, 3u}) {
    events.clear();
    // With three files the count never reaches 99, so this run goes through to the end.
    parse_each(paths, each, counting(99), workers);
    EXPECT_EQ(events, (std::vector<std::string>{"0/3", "read 2 boiler(s)", "1/3", "failed b.docx",
                                                "2/3", "read 0 boiler(s)", "3/3"}));
    events.clear();
    // The exception thrown at "2/3" leaves parse_each and reaches the caller. c.docx is not handed
    // on after it, even if a worker has already read that file.
    EXPECT_THROW(parse_each(paths, each, counting(2), workers), Failure);
    EXPECT_EQ(events,
              (std::vector<std::string>{"0/3", "read 2 boiler(s)", "1/3", "failed b.docx", "2/3"}));
  }

  // Memory running out while a caller keeps a file's rows is that file's failure.
  std::vector<ErrorRecord> errors;
  std::size_t kept = 0;
  // The exception comes from the callback, not from the reading. a.docx has boilers, so it throws
  // and is then reported through failed; c.docx has none and is kept; b.docx fails by itself. That
  // makes one kept file and two errors.
  parse_each(paths, {.read =
                         [&](ReportRows&& rows) {
                           if (!rows.boilers.empty()) throw std::bad_alloc();
                           ++kept;
                         },
                     .failed = [&](ErrorRecord&& e) { errors.push_back(std::move(e)); }});
  EXPECT_EQ(kept, 1u);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0],
            (ErrorRecord{"a.docx", "MemoryError: memory ran out while reading the report"}));
  EXPECT_EQ(errors[1].source_file, "b.docx");
  // The same paths without the throwing callback give only the error of b.docx, so a.docx itself
  // can be read.
  EXPECT_EQ(parse_all(paths).errors, (std::vector<ErrorRecord>{errors[1]}));
}

// A fold that notes each report it takes, and the thread it took it on.
class NotingFold final : public ReportFold {
 public:
  std::vector<std::string> taken;
  std::vector<std::thread::id> threads;
  void add(std::size_t index, ReportRows&& rows) override {
    if (rows.boilers.size() == 3) throw std::bad_alloc();  // a report too large to keep
    taken.push_back(std::to_string(index) + ":" + std::to_string(rows.boilers.size()));
    threads.push_back(std::this_thread::get_id());
  }
};

// The reports folded on the workers come out as parse_each hands them: the same progress
// and failures, in the same order, and the folds' reports in batch order; a fold that
// fails makes that report's failure; a stop ends the batch with no report after it taken.
TEST(Batch, FoldedRunsGiveWhatEachReportInTurnGives) {
  TempDir dir;
  std::vector<fs::path> paths;
  for (int i = 0; i < 40; ++i) {
    const fs::path file = dir.path() / ("r" + std::to_string(100 + i) + ".docx");
    std::string body;
    for (int b = 0; b < i % 4; ++b) {
      body +=
          para("Boiler " + std::to_string(b + 1), "Heading3") + table({text_row({"Make", "A"})});
    }
    paths.push_back(i % 9 == 4 ? test::write_file(file, "not a package")
                               : test::make_docx(file, body.empty() ? para("A letter.") : body));
  }
  // What one report after the other gives, through parse_each.
  std::vector<std::string> expected_events;
  std::vector<std::string> expected_taken;
  const auto counting = [](std::vector<std::string>& events, std::size_t stop_at) {
    return [&events, stop_at](std::size_t done, std::size_t total) {
      events.push_back(std::to_string(done) + "/" + std::to_string(total));
      if (done == stop_at) throw Failure(FailureKind::Cancelled, "stopped");
    };
  };
  std::size_t index = 0;
  parse_each(paths,
             {.read =
                  [&](ReportRows&& rows) {
                    if (rows.boilers.size() == 3) throw std::bad_alloc();
                    expected_taken.push_back(std::to_string(index++) + ":" +
                                             std::to_string(rows.boilers.size()));
                  },
              .failed =
                  [&](ErrorRecord&& e) {
                    ++index;
                    expected_events.push_back("failed " + e.source_file + ": " + e.error);
                  }},
             counting(expected_events, 99), 1);
  ASSERT_EQ(expected_taken.size(), 27u);  // 4 are no package, 9 more have 3 boilers

  const auto calling_thread = std::this_thread::get_id();
  for (const std::size_t workers : {1u, 3u, 15u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    for (const std::size_t stop_at : {99u, 17u}) {
      std::vector<std::string> events;
      std::vector<std::string> taken;
      bool folded_off_the_calling_thread = false;
      const FoldedReports folded{
          .start = [] { return std::make_unique<NotingFold>(); },
          .take =
              [&](std::unique_ptr<ReportFold>&& fold) {
                const auto& noted = static_cast<NotingFold&>(*fold);
                taken.insert(taken.end(), noted.taken.begin(), noted.taken.end());
                for (const auto id : noted.threads) {
                  folded_off_the_calling_thread =
                      folded_off_the_calling_thread || id != calling_thread;
                }
              },
          .failed =
              [&](ErrorRecord&& e) {
                events.push_back("failed " + e.source_file + ": " + e.error);
              },
      };
      if (stop_at == 99) {
        parse_folded(paths, folded, counting(events, stop_at), workers);
        EXPECT_EQ(events, expected_events);
        EXPECT_EQ(taken, expected_taken);
        EXPECT_EQ(folded_off_the_calling_thread, workers > 1);
        continue;
      }
      EXPECT_THROW(parse_folded(paths, folded, counting(events, stop_at), workers), Failure);
      const auto told_stop = std::find(expected_events.begin(), expected_events.end(), "17/40");
      ASSERT_NE(told_stop, expected_events.end());
      EXPECT_EQ(events, std::vector<std::string>(expected_events.begin(), told_stop + 1));
      // No report from the 18th on is taken; with one worker, none is handed on at all.
      for (const std::string& t : taken) EXPECT_LT(std::stoul(t), 17u) << t;
    }
  }
}

// Both separators count on every platform. Where only the forward slash separates, std::filesystem
// would take the whole backslash path as one file name.
TEST(SourceFile, IsTheLastComponentWhicheverSlash) {
  EXPECT_EQ(source_file_name("reports/a.docx"), "a.docx");
  EXPECT_EQ(source_file_name("C:\\reports\\b.docx"), "b.docx");
  EXPECT_EQ(source_file_name("c.docx"), "c.docx");
}

// Packages that cannot be read, each one error row of the expected kind.
TEST(Package, UnreadablePackagesFailWithAClearKind) {
  using test::PackageFile;
  const std::string body = para("Boiler 1", "Heading3") + table({text_row({"Make", "A"})});
  // A readable package that the cases below vary in one part at a time, so the expected error
  // comes from that change.
  std::vector<PackageFile> good = test::docx_files(body);
  // Returns a copy of the package with one part replaced, or added if no part has that name.
  const auto with = [&](const std::string& name, const std::string& content) {
    std::vector<PackageFile> files = good;
    bool replaced = false;
    for (auto& f : files) {
      // The comma operator puts both assignments under the if, so replaced is set only when a part
      // matched.
      if (f.name == name) f.content = content, replaced = true;
    }
    if (!replaced) files.push_back({name, content});
    return files;
  };
  const auto without = [&](const std::string& name) {
    std::vector<PackageFile> files;
    for (const auto& f : good) {
      if (f.name != name) files.push_back(f);
    }
    return files;
  };
  // Opens the document element without closing it. Each part built on it appends the end tag,
  // except where the malformed markup is the point.
  const std::string doc_head =
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)";
  // Ten times ten references make 100 copies of "lol", a mere 300 characters. At that size the
  // refusal has to come from the entities themselves, not from a limit on the amount of text.
  const std::string laughs =
      R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;"><!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">]>)" +
      doc_head + "<w:body><w:p><w:r><w:t>&lol3;</w:t></w:r></w:p></w:body></w:document>";
  // The entity names a local file. The expected outcome is an XML error, not a report containing
  // that file's text.
  const std::string external =
      R"(<?xml version="1.0"?><!DOCTYPE d [<!ENTITY secret SYSTEM "file:///etc/hostname">]>)" +
      doc_head + "<w:body><w:p><w:r><w:t>&secret;</w:t></w:r></w:p></w:body></w:document>";
  std::string deep = doc_head + "<w:body>";
  // 300 elements are opened and 300 closed, so the XML is well formed and the depth is the only
  // reason to refuse it.
  for (int i = 0; i < 300; ++i) deep += "<w:customXml>";
  for (int i = 0; i < 300; ++i) deep += "</w:customXml>";
  deep += "</w:body></w:document>";
  // Blank padding inflates past any sane ratio once it is large.
  const std::string bomb =
      doc_head + "<w:body>" + std::string(40u << 20, ' ') + "</w:body></w:document>";

  // The kind is the text before ": " in the error. It separates bytes that are no zip, a package
  // whose parts cannot be found, XML that cannot be parsed and a part that grows too large.
  const struct {
    const char* name;
    std::vector<PackageFile> files;  // empty: the raw bytes below
    std::string raw;
    const char* kind;
  } cases[] = {
      {"not a zip", {}, "PK but not really", "BadZipFile"},
      {"empty file", {}, "", "BadZipFile"},
      {"old compound file",
       {},
       std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "rest",
       "BadZipFile"},
      {"no package relationships", without("_rels/.rels"), "", "PackageNotFound"},
      {"relationship to a missing part", without("word/document.xml"), "", "PackageNotFound"},
      {"malformed main part", with("word/document.xml", doc_head + "<w:body><w:p></w:body>"), "",
       "XMLSyntaxError"},
      {"malformed relationships", with("_rels/.rels", "<Relationships"), "", "XMLSyntaxError"},
      {"entity expansion", with("word/document.xml", laughs), "", "XMLSyntaxError"},
      {"external entity", with("word/document.xml", external), "", "XMLSyntaxError"},
      {"nesting too deep", with("word/document.xml", deep), "", "XMLSyntaxError"},
      {"no body", with("word/document.xml", doc_head + "</w:document>"), "", "PackageNotFound"},
      {"not a word document", with("word/document.xml", "<x/>"), "", "PackageNotFound"},
      {"malformed styles part", with("word/styles.xml", "<w:styles"), "", "XMLSyntaxError"},
      {"zip bomb", with("word/document.xml", bomb), "", "PartTooLarge"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path path = dir.path() / "r.docx";
    if (c.files.empty()) {
      test::write_file(path, c.raw);
    } else {
      test::write_zip(path, c.files);
    }
    const ParsedBatch batch = parse_all({path});
    ASSERT_EQ(batch.errors.size(), 1u) << c.name;
    EXPECT_TRUE(batch.boilers.empty()) << c.name;
    EXPECT_THAT(batch.errors[0].error, StartsWith(std::string(c.kind) + ": ")) << c.name;
    // "lollol" can arise only from expanding the entities, so its absence shows that no expanded
    // text is quoted in the error.
    EXPECT_THAT(batch.errors[0].error, ::testing::Not(HasSubstr("lollol"))) << c.name;
  }
}

// A report whose rows no sheet could hold fails alone, as one error row: written, it would
// fail the workbook of its whole batch.
TEST(Report, RowsNoSheetCanHoldFailTheReportAlone) {
  // std::string can repeat a single char by itself; this does the same for characters of several
  // bytes.
  const auto repeat = [](std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  // A boiler table of `n` different labels, two pairs to a row; with "Source File" and
  // "Boiler #", its row has n + 2 fields.
  const auto boiler_of_labels = [](std::size_t n) {
    // Labels run from L0 to L(n-1) and are all different. With an odd n the last row holds one
    // pair: for 16383 it is L16382 alone. With the two fixed fields that makes 16385, one above
    // the limit, while 16382 labels land exactly on 16384.
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < n; i += 2) {
      std::vector<std::string> cells = {std::string("L").append(std::to_string(i)), "v"};
      if (i + 1 < n)
        cells.insert(cells.end(), {std::string("L").append(std::to_string(i + 1)), "v"});
      rows.push_back(text_row(cells));
    }
    return para("Boiler 1", "Heading3") + table(rows);
  };
  // An executive summary of `n` named columns and one boiler row.
  const auto summary_of_columns = [](std::size_t n) {
    // The three rows are the group names, the names below them and one row of values. The groups
    // are numbered, so no two columns share a name, and "B-1" in the first column identifies the
    // boiler.
    std::vector<std::string> groups, subs, values;
    for (std::size_t i = 0; i < n; ++i) {
      groups.push_back(std::string("G").append(std::to_string(i)));
      subs.push_back("Date");
      values.push_back(i == 0 ? "B-1" : "x");
    }
    return para("EXECUTIVE SUMMARY OF INSPECTIONS", "Heading3") +
           table({text_row(groups), text_row(subs), text_row(values)});
  };
  const auto boiler_value = [](const std::string& value) {
    return para("Boiler 1", "Heading3") + table({text_row({"Remarks", value})});
  };
  // Two bytes in UTF-8 but one UTF-16 unit. 32767 of them take 65534 bytes and still fit, so the
  // limit is not counted in bytes.
  const std::string e_acute = "\xC3\xA9";
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  // Pairs of cases stand on both sides of a limit. The emoji case has 16384 characters of two
  // units, which makes 32768, one too many. In the join case 9000 labels and 9000 columns each fit
  // a sheet alone, but together they come to about 18000, above 16384.
  const struct {
    const char* name;
    std::string body;
    const char* kind;  // nullptr: read
    const char* reason;
  } cases[] = {
      {"a value as long as a cell holds", boiler_value(std::string(32767, 'x')), nullptr, ""},
      {"a value one character longer", boiler_value(std::string(32768, 'x')), "ValueError",
       "a value of its Boilers rows holds 32768 characters; a cell holds at most 32767"},
      {"a value of 32,767 two-byte characters", boiler_value(repeat(e_acute, 32767)), nullptr, ""},
      {"a value of 32,768 UTF-16 units in 16,384 characters", boiler_value(repeat(emoji, 16384)),
       "ValueError", "holds 32768 characters"},
      {"a label longer than a cell holds",
       para("Boiler 1", "Heading3") + table({text_row({std::string(40000, 'L'), "v"})}),
       "ValueError", "a label of its Boilers rows holds 40000 characters"},
      {"as many labels as a sheet has columns", boiler_of_labels(16382), nullptr, ""},
      {"one label more", boiler_of_labels(16383), "TableFormatError",
       "its Boilers rows have more than 16384 different labels"},
      {"boilers and summary past the columns of their join",
       boiler_of_labels(9000) + summary_of_columns(9000), "TableFormatError",
       "more than the 16384 columns of the sheet that joins them"},
      {"a failure that quotes a heading of 40,000 characters",
       para("EXECUTIVE SUMMARY " + std::string(40000, 'x'), "Heading3") +
           table({text_row({"Boiler Reg. No."})}),
       "TableFormatError", "the table under the heading \"EXECUTIVE SUMMARY xxxx"},
  };
  TempDir dir;
  const fs::path good =
      test::make_docx(dir.path() / "good.docx", NO_TITLE + para("Boiler 1", "Heading3") +
                                                    table({text_row({"Make", "Alder"})}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites big.docx in the shared directory, while good.docx is written once and
    // read again every time.
    const fs::path path = test::make_docx(dir.path() / "big.docx", NO_TITLE + c.body);
    // The large report goes first, so the good one is reached only if the batch carries on after
    // the failure.
    const ParsedBatch batch = parse_all({path, good});
    if (c.kind == nullptr) {
      // The message reads errors[0], which is sound because it is evaluated only when the
      // expectation fails, and then the list is not empty.
      EXPECT_TRUE(batch.errors.empty()) << batch.errors[0].error;
      // One row from big.docx and one from good.docx. Summing the two lists leaves open which of
      // them holds the row.
      EXPECT_EQ(batch.boilers.size() + batch.executive_summary.size(), 2u);
      continue;
    }
    ASSERT_EQ(batch.errors.size(), 1u);
    EXPECT_EQ(batch.errors[0].source_file, "big.docx");
    EXPECT_THAT(batch.errors[0].error, StartsWith(std::string(c.kind) + ": "));
    EXPECT_THAT(batch.errors[0].error, HasSubstr(c.reason));
    // An error text fits a cell with room to spare, however much of the report it quotes.
    EXPECT_LE(batch.errors[0].error.size(), 2003u);
    // The single remaining row must come from good.docx: nothing of the failed report is kept,
    // neither its boilers nor its summary.
    ASSERT_EQ(batch.boilers.size(), 1u);
    EXPECT_EQ(*batch.boilers[0].find("Source File"), "good.docx");
    EXPECT_TRUE(batch.executive_summary.empty());
  }
}

TEST(Package, MainPartIsFoundThroughTheRelationships) {
  // A main part under another name, and a macro-enabled document: both found via _rels.
  std::vector<test::PackageFile> files =
      test::docx_files(para("Boiler 1", "Heading3") + table({text_row({"Make", "A"})}));
  // The main part, its own relationships file and the package relationship that points to it have
  // to change together, because a part's relationships are found by the part's name.
  for (auto& f : files) {
    if (f.name == "word/document.xml") f.name = "word/main_part.xml";
    if (f.name == "word/_rels/document.xml.rels") f.name = "word/_rels/main_part.xml.rels";
    if (f.name == "_rels/.rels") {
      // 17 is the length of "word/document.xml". The new target starts with a slash, so the test
      // also covers a target given from the package root. If the old target were not found,
      // replace would throw and the test would fail.
      f.content.replace(f.content.find("word/document.xml"), 17, "/word/main_part.xml");
    }
  }
  TempDir dir;
  const fs::path docm = test::write_zip(dir.path() / "macro.docm", files);
  const ReportRows rows = parse_report(docm);
  ASSERT_EQ(rows.boilers.size(), 1u);
  EXPECT_EQ(*rows.boilers[0].find("Make"), "A");
  EXPECT_EQ(*rows.boilers[0].find("Source File"), "macro.docm");
}

TEST(Package, StrictOpenXmlReadsLikeTheOrdinaryForm) {
  std::vector<test::PackageFile> files =
      test::docx_files(para("Boiler 1", "Heading3") + table({text_row({"Make", "A"})}));
  // Only this namespace is exchanged, in every part that contains it; the relationships keep their
  // ordinary form.
  const std::string ordinary = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  const std::string strict = "http://purl.oclc.org/ooxml/wordprocessingml/main";
  for (auto& f : files) {
    // Searches from the start again after each replacement. The loop ends because the strict name
    // does not contain the ordinary one.
    for (std::size_t at; (at = f.content.find(ordinary)) != std::string::npos;) {
      f.content.replace(at, ordinary.size(), strict);
    }
  }
  TempDir dir;
  const ReportRows rows = parse_report(test::write_zip(dir.path() / "strict.docx", files));
  ASSERT_EQ(rows.boilers.size(), 1u);
  EXPECT_EQ(*rows.boilers[0].find("Make"), "A");
}

// The paragraph still refers to Heading3, but no style definition gives that id a name, so it does
// not count as a heading and the table is not selected. Unlike a malformed styles part, an absent
// one does not fail the report.
TEST(Package, NoStylesPartMeansNoHeadings) {
  const ReportRows rows = read(para("Boiler 1", "Heading3") + table({text_row({"Make", "A"})}), "");
  EXPECT_TRUE(rows.boilers.empty());
}

}  // namespace
}  // namespace quillmere::report_reader
