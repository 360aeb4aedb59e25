#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <numeric>
#include <set>

#include "host/platform.hpp"
#include "pipeline/batch.hpp"
#include "pipeline/detail/batch.hpp"
#include "pipeline/detail/discovery.hpp"
#include "pipeline/discovery.hpp"
#include "pipeline/report_sink.hpp"
#include "report_reader/parse_boiler_report.hpp"
#include "tests/support/docx_builder.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline {
namespace {

namespace fs = std::filesystem;
using detail::CarriedNames;
using detail::LabelRecord;
using table::RowRecord;
using test::TempDir;

// Turns paths into UTF-8 text in the order given, so a comparison with the expected strings checks
// both the order and the exact separators.
std::vector<std::string> texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(text::path_to_utf8(p));
  return out;
}

// Each name in the folder stands for one rule: an owner file beginning with "~$", a hidden file,
// another file type, a report in a subfolder and an extension in capitals.
TEST(ResolvePaths, FolderOrPatternWithoutOwnerFilesInCodePointOrder) {
  TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "batch" / "sub");
  for (const char* name : {"a.docx", "B.docm", "~$a.docx", "Report 10.docx", "Report 2.docx",
                           "notes.txt", ".hidden.docx", "sub/c.docx", "x.DOCX"}) {
    test::write_file(root / "batch" / name, "x");
  }
  const std::string batch = text::path_to_utf8(root / "batch");
  // A folder's entries are joined to it with the host's separator (unless it ends in one);
  // a pattern's matches keep the pattern's. Where names ignore case, "*.docx" takes x.DOCX.
  const std::string in = batch + platform::PREFERRED_SEPARATOR;
  // The expected order is by code point: capitals come before small letters, so B and R precede a,
  // and "Report 10" precedes "Report 2" because '1' is less than '2'. x.DOCX is expected only
  // where file names ignore case, and then it comes last.
  const auto reports = [&](const std::string& folder) {
    std::vector<std::string> out = {folder + "B.docm", folder + "Report 10.docx",
                                    folder + "Report 2.docx", folder + "a.docx"};
    if (platform::FILE_NAMES_IGNORE_CASE) out.push_back(folder + "x.DOCX");
    return out;
  };
  // "*.docx" does not take the .docm file. The erase removes the first entry, so it depends on
  // B.docm staying at the head of the list above.
  std::vector<std::string> docx = reports(batch + "/");
  docx.erase(docx.begin());  // B.docm
  const struct {
    std::string input;
    std::vector<std::string> paths;
  } cases[] = {
      {batch, reports(in)},
      {batch + "/", reports(batch + "/")},
      {batch + "/*.docx", docx},
      {batch + "/*",
       {batch + "/B.docm", batch + "/Report 10.docx", batch + "/Report 2.docx", batch + "/a.docx",
        batch + "/notes.txt", batch + "/sub", batch + "/x.DOCX"}},
      {batch + "/~$a.docx", {}},
      {batch + "/a.docx", {batch + "/a.docx"}},
      {batch + "/missing", {}},
      {text::path_to_utf8(root / "nowhere" / "*.docx"), {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(texts(resolve_paths(text::path_from_utf8(c.input))), c.paths) << c.input;
}

TEST(LabelStats, CountsFilesRowsAndTheFirstSample) {
  // The rows mix an empty value, a value of one space and a row without a Source File, because
  // each is counted in its own way.
  const std::vector<RowRecord> rows = {
      RowRecord{{"Source File", "a.docx"}, {"Make", ""}, {"Model", "M1"}},
      RowRecord{{"Source File", "a.docx"}, {"Make", "Alder"}, {"Blank", ""}},
      RowRecord{{"Source File", "b.docx"}, {"Make", "Birch"}, {"Model", " "}},
      RowRecord{{"Make", "C"}},  // no Source File: counts under the empty name
  };
  using R = LabelRecord;
  // The two numbers are files and rows with a value. Make occurs under a.docx, b.docx and the
  // empty name, so 3 files, and has the values Alder, Birch and C, so 3 rows; its sample skips the
  // empty first value. Model's single space counts as a value, which gives 2 rows. Blank still
  // counts its file but has no sample.
  EXPECT_EQ(detail::collect_label_stats(rows, "Boilers"),
            (std::vector<R>{{"Boilers", "Source File", 2, 3, "a.docx", ""},
                            {"Boilers", "Make", 3, 3, "Alder", ""},
                            {"Boilers", "Model", 2, 2, "M1", ""},
                            {"Boilers", "Blank", 1, 0, std::nullopt, ""}}));
  // The same file name in two folders is one file.
  const std::vector<RowRecord> twins = {RowRecord{{"Source File", "r.docx"}},
                                        RowRecord{{"Source File", "r.docx"}}};
  // Index 0 is Source File, the only label in these rows. Both rows give r.docx, so the count is 1
  // file.
  EXPECT_EQ(detail::collect_label_stats(twins, "Operators")[0].num_files, 1u);
  EXPECT_TRUE(detail::collect_label_stats({}, "Boilers").empty());
}

// A label's files as numbers: each number once, whatever order they come in (a report's
// name met again in another folder comes back after others), merged into runs.
TEST(FileNumbers, HoldsEachNumberOnceInAnyOrder) {
  // The largest number has no successor, so a check for a neighbour that adds one to it would wrap
  // round to 0.
  constexpr detail::FileNumber top = std::numeric_limits<detail::FileNumber>::max();
  // `added` holds what each insert returns: true for a new number, false for one already held. In
  // {0, 10, 5, 6, 4, 9, 11} the runs end as 0, 4 to 6 and 9 to 11, so 3. In the last case top - 2
  // to top form one run and 0 stays apart, so 2.
  const struct {
    std::vector<detail::FileNumber> numbers;
    std::vector<bool> added;
    std::size_t runs;
  } cases[] = {
      {{}, {}, 0},
      {{0, 1, 2, 3}, {true, true, true, true}, 1},
      {{0, 0, 1, 1, 0}, {true, false, true, false, false}, 1},
      {{0, 2, 4}, {true, true, true}, 3},
      {{0, 2, 1}, {true, true, true}, 1},  // fills the gap: two runs become one
      {{5, 3, 4, 3, 5, 4}, {true, true, true, false, false, false}, 1},
      {{0, 10, 5, 6, 4, 9, 11}, {true, true, true, true, true, true, true}, 3},
      {{7, 1, 2, 8, 0}, {true, true, true, true, true}, 2},  // joins a run before, one after
      {{3, 6, 2, 4, 5, 1}, {true, true, true, true, true, true}, 1},
      {{top - 1, top, 0, top - 2, top}, {true, true, true, true, false}, 2},  // no wrap at the top
  };
  for (const auto& c : cases) {
    detail::FileNumbers set;
    std::vector<bool> added;
    for (const detail::FileNumber n : c.numbers) added.push_back(set.insert(n));
    EXPECT_EQ(added, c.added) << ::testing::PrintToString(c.numbers);
    EXPECT_EQ(set.runs(), c.runs) << ::testing::PrintToString(c.numbers);
    // The size counts the numbers held, not the runs, so it equals the number of inserts that
    // returned true.
    EXPECT_EQ(set.size(),
              static_cast<std::size_t>(std::count(c.added.begin(), c.added.end(), true)));
  }
  // Longer sequences, mostly rising with numbers coming back, against a plain set.
  std::uint32_t seed = 12345;
  // A small generator with a fixed seed, so each test run sees the same sequences and a failure
  // can be repeated. The multiplication wraps in unsigned arithmetic. The lowest eight bits are
  // dropped because they repeat after short periods in such a generator. `bound` must not be 0, as
  // it is the divisor.
  const auto next = [&seed](std::uint32_t bound) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % bound;
  };
  for (int round = 0; round < 200; ++round) {
    detail::FileNumbers set;
    std::set<detail::FileNumber> plain;
    detail::FileNumber high = 0;
    for (int i = 0; i < 60; ++i) {
      // About one time in four the number is drawn from 0 to `high`, otherwise it is the next one
      // up. A draw can hit `high` itself before its turn: it is then new, `high` does not move,
      // and the later high++ brings the same number as a repeat.
      const detail::FileNumber n = next(4) == 0 ? next(high + 1) : high++;
      // std::set's insert reports in `second` whether the number was new, which is the answer
      // expected here. The assertion ends the test at the first difference, as later results would
      // only follow from it.
      ASSERT_EQ(set.insert(n), plain.insert(n).second) << "round " << round << ", number " << n;
    }
    EXPECT_EQ(set.size(), plain.size());
    std::size_t runs = 0;
    for (auto it = plain.begin(); it != plain.end(); ++it) {
      // A run starts at the smallest number and wherever the number before is not exactly one
      // less: 0, 1, 3 has two runs. The test for begin() has to come first, because std::prev must
      // not step before it.
      if (it == plain.begin() || *std::prev(it) + 1 != *it) ++runs;
    }
    EXPECT_EQ(set.runs(), runs) << "round " << round;
  }
}

// The counts taken report by report, as a discovery reads them, are those of the whole
// batch's rows at once.
TEST(LabelStats, ReportByReportGivesTheWholeBatchsRecords) {
  using Reports = std::vector<std::vector<RowRecord>>;
  const struct {
    const char* name;
    Reports reports;
    std::vector<LabelRecord> records;
  } cases[] = {
      {"one label in several files, with the first value that is not empty as sample",
       {{RowRecord{{"Source File", "a.docx"}, {"Make", ""}},
         RowRecord{{"Source File", "a.docx"}, {"Make", ""}}},
        {RowRecord{{"Source File", "b.docx"}, {"Make", "Birch"}}},
        {RowRecord{{"Source File", "c.docx"}, {"Make", "Cedar"}}}},
       {{"Boilers", "Source File", 3, 4, "a.docx", ""}, {"Boilers", "Make", 3, 2, "Birch", ""}}},
      {"labels met in different orders keep the order first met",
       {{RowRecord{{"Source File", "a.docx"}, {"Model", "M"}}},
        {RowRecord{{"Source File", "b.docx"}, {"Make", "K"}, {"Model", ""}, {"Fuel", "Coal"}}},
        {RowRecord{{"Source File", "c.docx"}, {"Fuel", ""}, {"Make", ""}}}},
       {{"Boilers", "Source File", 3, 3, "a.docx", ""},
        {"Boilers", "Model", 2, 1, "M", ""},
        {"Boilers", "Make", 2, 1, "K", ""},
        {"Boilers", "Fuel", 2, 1, "Coal", ""}}},
      {"a label never given a value has no sample",
       {{RowRecord{{"Source File", "a.docx"}, {"Blank", ""}}},
        {RowRecord{{"Source File", "b.docx"}, {"Blank", ""}}}},
       {{"Boilers", "Source File", 2, 2, "a.docx", ""},
        {"Boilers", "Blank", 2, 0, std::nullopt, ""}}},
      {"the same file name in two folders, with another report between them, is one file",
       {{RowRecord{{"Source File", "r.docx"}, {"Make", "A"}}},
        {RowRecord{{"Source File", "q.docx"}, {"Make", "B"}, {"Model", "Q"}}},
        {RowRecord{{"Source File", "r.docx"}, {"Make", "C"}, {"Model", "R"}}},
        {RowRecord{{"Source File", "s.docx"}, {"Model", "S"}}}},
       {{"Boilers", "Source File", 3, 4, "r.docx", ""},
        {"Boilers", "Make", 2, 3, "A", ""},
        {"Boilers", "Model", 3, 3, "Q", ""}}},
      {"a row without Source File counts under the empty name, as one with it empty does",
       {{RowRecord{{"Make", "A"}}},
        {RowRecord{{"Source File", ""}, {"Make", "B"}}},
        {RowRecord{{"Source File", "a.docx"}, {"Make", "C"}}}},
       {{"Boilers", "Make", 2, 3, "A", ""}, {"Boilers", "Source File", 2, 1, "a.docx", ""}}},
      {"a table's own Source File counts as the name it gives",
       {{RowRecord{{"Source File", "a.docx"}, {"Make", "A"}},
         RowRecord{{"Source File", "b.docx"}, {"Make", "B"}},
         RowRecord{{"Source File", "a.docx"}, {"Make", "C"}}},
        {RowRecord{{"Source File", "b.docx"}, {"Make", "D"}}}},
       {{"Boilers", "Source File", 2, 4, "a.docx", ""}, {"Boilers", "Make", 2, 4, "A", ""}}},
      {"no rows", {{}, {}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Another sheet's rows numbered between them by the same SourceFiles change nothing.
    detail::SourceFiles files;
    detail::LabelStats stats;
    detail::LabelStats other;
    std::vector<RowRecord> all;
    for (const std::vector<RowRecord>& report : c.reports) {
      other.add(RowRecord{{"Source File", "elsewhere.docx"}}, files);
      for (const RowRecord& row : report) stats.add(row, files);
      all.insert(all.end(), report.begin(), report.end());
    }
    EXPECT_EQ(stats.records("Boilers"), c.records);
    EXPECT_EQ(detail::collect_label_stats(all, "Boilers"), c.records);

    // Counted in two parts, split after any report, each with its own file numbers, and
    // merged: the same records, and the same sets of labels that share a row.
    const auto named_sets = [](const detail::LabelStats& s, const detail::SharedRows& shared) {
      std::vector<std::pair<std::vector<std::string>, std::size_t>> out;
      for (const detail::SharedRows::Set& set : shared.sets()) {
        std::vector<std::string> labels;
        for (const detail::LabelNumber n : *set.labels) labels.push_back(s.label_of(n));
        out.emplace_back(labels, set.rows);
      }
      return out;
    };
    for (std::size_t split = 0; split <= c.reports.size(); ++split) {
      SCOPED_TRACE("split after " + std::to_string(split) + " report(s)");
      detail::SourceFiles first_files, second_files;
      detail::LabelStats first, second;
      for (std::size_t r = 0; r < c.reports.size(); ++r) {
        for (const RowRecord& row : c.reports[r]) {
          r < split ? first.add(row, first_files) : second.add(row, second_files);
        }
      }
      const std::vector<detail::FileNumber> renumbered = first_files.merge(second_files);
      first.merge(std::move(second), renumbered);
      EXPECT_EQ(first.records("Boilers"), c.records);
      EXPECT_EQ(named_sets(first, first.labels_present()),
                named_sets(stats, stats.labels_present()));
      EXPECT_EQ(named_sets(first, first.labels_with_values()),
                named_sets(stats, stats.labels_with_values()));
    }
  }
}

TEST(LabelStats, SortIsBySheetThenMostFilesAndStable) {
  // Only the sheet, the label and the number of files matter to the order; the other fields are
  // fixed.
  const auto rec = [](const char* sheet, const char* label, std::size_t files) {
    return LabelRecord{sheet, label, files, 0, std::nullopt, ""};
  };
  std::vector<LabelRecord> records = {rec("Boilers", "a", 1),           rec("Boilers", "b", 3),
                                      rec("Boilers", "c", 1),           rec("Operators", "d", 9),
                                      rec("Executive Summary", "e", 1), rec("Boilers", "f", 3)};
  detail::sort_label_records(records);
  std::vector<std::string> order;
  for (const auto& r : records) order.push_back(r.label);
  // Within Boilers, b and f have 3 files each and keep their input order, then a and c with 1 file
  // each. Operators comes last although d has 9 files, because the sheet is compared before the
  // count.
  EXPECT_EQ(order, (std::vector<std::string>{"b", "f", "a", "c", "e", "d"}));
}

// Lets the command run without printing: lines are kept, warnings and progress are dropped.
class QuietSink : public ReportSink {
 public:
  std::vector<std::string> lines;
  // The text is copied into a string, since a string_view does not own its characters and they may
  // be gone after the call.
  void line(std::string_view text) override { lines.emplace_back(text); }
  void warning(std::string_view) override {}
  void progress(Stage, std::size_t, std::size_t) override {}
};

// A pattern over folders can give two reports of one name, which count as one file, as
// "Source File" holds only the name; the CSV is what the whole batch's rows would give.
TEST(Discovery, CountsAReportNameMetInTwoFoldersOnce) {
  TempDir dir;
  // Writes a report at a path relative to the test's folder, making the parent folders first. The
  // mill's table comes before the body.
  const auto report = [&](const char* where, const char* mill, const std::string& body) {
    fs::create_directories((dir.path() / where).parent_path());
    test::make_docx(dir.path() / where, test::table({test::text_row({mill})}) + body);
  };
  // One boiler section: its heading and a table with a single label and value. Joining two of
  // them, as q.docx does, gives that report two boiler rows.
  const auto boiler = [](const char* label, const char* value) {
    return test::para("Boiler 1", "Heading3") + test::table({test::text_row({label, value})});
  };
  report("a/r.docx", "Alder Mill", boiler("Make", "Ash"));
  fs::create_directories(dir.path() / "b");
  test::write_file(dir.path() / "b/p.docx", "not a package");
  report("b/q.docx", "Birch Mill", boiler("Model", "M1") + boiler("Make", ""));
  report("b/r.docx", "Cedar Mill", boiler("Model", "M2"));
  report("b/s.docx", "Deal Mill",
         test::para("Operator Information", "Heading3") +
             test::table({test::text_row({"Operators: 1"}),
                          test::text_row({"Ann", "Cert.", "C-1", "Shift: Day", "Grade B"})}));
  // The pattern reaches the reports one folder down. The CSV is written to the top folder, outside
  // what the pattern takes.
  const CommandArgs args{text::path_from_utf8(text::path_to_utf8(dir.path()) + "/*/*.docx"),
                         dir.path() / "discovery.csv", std::nullopt};
  QuietSink sink;
  const DiscoveryResult result = cmd_discover(args, sink);
  // The file that cannot be read is counted as well: one report in a, and p, q, r and s in b.
  EXPECT_EQ(result.files, 5u);
  ASSERT_EQ(result.failed.size(), 1u);
  EXPECT_EQ(result.failed[0].source_file, "p.docx");

  const std::string csv = test::read_file(args.out);
  const std::string end = std::string(platform::LINE_END);
  // The line ends on both sides make this match a whole line, and the last comma is followed by
  // the empty canonical name. The 4 rows are one from each r.docx and two from q.docx; s.docx has
  // no boiler, so there are 2 files.
  EXPECT_NE(csv.find(end + "Boilers,Source File,2,4,r.docx," + end), std::string::npos) << csv;
  EXPECT_NE(csv.find(end + "Boilers,Make,2,1,Ash," + end), std::string::npos) << csv;
  EXPECT_NE(csv.find(end + "Boilers,Model,2,2,M1," + end), std::string::npos) << csv;
  // The whole batch's rows at once, as discovery counted them before it read report by report.
  const report_reader::ParsedBatch batch = report_reader::parse_all(resolve_paths(args.input));
  std::vector<LabelRecord> records = detail::collect_label_stats(batch.boilers, "Boilers");
  // The pairs hold pointers, so the batch's rows are not copied for the loop.
  for (const auto& [rows, sheet] : {std::pair{&batch.operators, "Operators"},
                                    std::pair{&batch.executive_summary, "Executive Summary"}}) {
    const std::vector<LabelRecord> more = detail::collect_label_stats(*rows, sheet);
    records.insert(records.end(), more.begin(), more.end());
  }
  detail::sort_label_records(records);
  std::string expected = "sheet,label,num_files,num_rows_with_value,sample_value,canonical" + end;
  for (const LabelRecord& r : records) {
    // The fields are joined without any quoting, so the texts in the reports above must stay free
    // of commas, quotes and line breaks.
    expected += r.sheet + "," + r.label + "," + std::to_string(r.num_files) + "," +
                std::to_string(r.num_rows_with_value) + "," + r.sample_value.value_or("") + "," +
                end;
  }
  EXPECT_EQ(csv, expected);
  EXPECT_EQ(result.labels, records.size());
  EXPECT_EQ(batch.errors, result.failed);
}

// A batch of 140 reports over two folders, large enough that 2 and 15 workers fold it in runs
// of several reports: files that are no package, letters without a table, boiler labels in
// rotating orders with their first values late in the batch, labels that first appear in
// later reports, operator and summary tables, and names of the first folder met again in
// the second.
struct MixedBatch {
  TempDir dir;
  fs::path pattern = text::path_from_utf8(text::path_to_utf8(dir.path()) + "/*/*.docx");
  fs::path out = dir.path() / "out" / "discovery.csv";
  static constexpr std::size_t REPORTS = 140;

  MixedBatch() {
    fs::create_directories(dir.path() / "a");
    fs::create_directories(dir.path() / "b");
    fs::create_directories(out.parent_path());
    const std::vector<std::string> labels = {"Make", "Model", "Fuel", "Capacity"};
    for (std::size_t i = 0; i < REPORTS; ++i) {
      // The second folder holds the names r000..r029 again.
      const std::size_t number = i < 100 ? i : i - 100;
      const std::string name = (number < 10    ? "r00"
                                : number < 100 ? "r0"
                                               : "r") +
                               std::to_string(number) + ".docx";
      const fs::path file = dir.path() / (i < 100 ? "a" : "b") / name;
      if (i % 17 == 5) {
        test::write_file(file, "not a package");
        continue;
      }
      const std::string title = test::table({test::text_row({"Mill " + std::to_string(i % 9)})});
      if (i % 13 == 7) {
        test::make_docx(file, title + test::para("Just a letter."));
        continue;
      }
      std::string body = title;
      for (std::size_t boiler = 1; boiler <= 1 + i % 2; ++boiler) {
        std::vector<std::string> cells;
        for (std::size_t k = 0; k < labels.size(); ++k) {
          // Every eleventh report words a label otherwise, which a suggestion takes up.
          std::string label = labels[(k + i) % labels.size()];
          if (i % 11 == 4 && label == "Make") label = "Manufacturer";
          cells.push_back(label);
          // Capacity has its first value in the 61st report, Fuel only in odd ones.
          const bool blank = (label == "Capacity" && i < 60) || (label == "Fuel" && i % 2 == 0);
          cells.push_back(blank ? "" : label + " " + std::to_string(i));
        }
        if (i % 10 == 3) cells.insert(cells.end(), {"Note " + std::to_string(i / 10), "n"});
        body += test::para("Boiler " + std::to_string(boiler), "Heading3") +
                test::table({test::text_row(cells)});
      }
      if (i % 5 == 0) {
        body += test::para("Operator Information", "Heading3") +
                test::table({test::text_row({"Operators: 1"}),
                             test::text_row({"Op " + std::to_string(i), "Cert.",
                                             "C-" + std::to_string(i), "Shift: Day", "Grade B"})});
      }
      if (i % 7 == 0) {
        const std::string stage = "<w:gridSpan w:val=\"2\"/>";
        body += test::para("EXECUTIVE SUMMARY OF INSPECTIONS", "Heading3") +
                test::table({test::row({test::cell("Boiler Registration Number"),
                                        test::cell("Stage A", stage)}),
                             test::text_row({"", "Date", "Remarks"}),
                             test::text_row({"REG-" + std::to_string(i), "2024-01-02",
                                             i % 3 == 0 ? "" : "ok"})});
      }
      test::make_docx(file, body);
    }
  }

  CommandArgs args(std::size_t workers, bool suggest = false) const {
    CommandArgs a{pattern, out, std::nullopt};
    a.suggest = suggest;
    a.workers = workers;
    return a;
  }
};

// Every file a discovery writes, and every line and count it gives, is the same on one
// worker (one fold for the whole batch, report after report) as on several.
TEST(Discovery, WritesTheSameFilesWhateverTheWorkers) {
  const MixedBatch batch;
  for (const bool suggest : {false, true}) {
    SCOPED_TRACE(suggest ? "with suggestions" : "without suggestions");
    struct Outcome {
      std::string csv, rows, errors;
      std::vector<std::string> lines;
      std::size_t labels = 0;
      std::vector<table::ErrorRecord> failed;
      std::vector<std::string> warnings;
    };
    std::vector<Outcome> outcomes;
    for (const std::size_t workers : {1u, 2u, 15u}) {
      for (const fs::path& written :
           {batch.out, detail::errors_csv_path(batch.out), detail::rows_record_path(batch.out)}) {
        fs::remove(written);
      }
      QuietSink sink;
      const DiscoveryResult result = cmd_discover(batch.args(workers, suggest), sink);
      outcomes.push_back({test::read_file(batch.out),
                          test::read_file(detail::rows_record_path(batch.out)),
                          test::read_file(detail::errors_csv_path(batch.out)), sink.lines,
                          result.labels, result.failed, result.warnings});
    }
    const Outcome& one = outcomes.front();
    // The batch is what the comparison needs: failures, files without rows, all three sheets,
    // a name met in both folders counted once, a first sample late in the batch.
    ASSERT_EQ(one.failed.size(), 8u);
    EXPECT_EQ(one.failed[0].source_file, "r005.docx");
    EXPECT_THAT(one.warnings, testing::Contains(testing::HasSubstr("hold no Boiler")));
    const std::string end = std::string(platform::LINE_END);
    // 86 names of the first folder with boilers, and 5 of the second that the first has not.
    EXPECT_THAT(one.csv, testing::HasSubstr(end + "Boilers,Source File,91,"));
    EXPECT_THAT(one.csv, testing::HasSubstr(",Capacity 60,"));
    EXPECT_THAT(one.csv, testing::HasSubstr(end + "Operators,"));
    EXPECT_THAT(one.csv, testing::HasSubstr(end + "Executive Summary,"));
    EXPECT_THAT(one.rows, testing::HasSubstr("Note 13"));
    if (suggest) {
      EXPECT_THAT(one.csv, testing::HasSubstr(",Manufacturer 4,Make,synonym: "));
    }
    for (std::size_t k = 1; k < outcomes.size(); ++k) {
      SCOPED_TRACE(k == 1 ? "2 workers" : "15 workers");
      EXPECT_EQ(outcomes[k].csv, one.csv);
      EXPECT_EQ(outcomes[k].rows, one.rows);
      EXPECT_EQ(outcomes[k].errors, one.errors);
      EXPECT_EQ(outcomes[k].lines, one.lines);
      EXPECT_EQ(outcomes[k].labels, one.labels);
      EXPECT_EQ(outcomes[k].failed, one.failed);
      EXPECT_EQ(outcomes[k].warnings, one.warnings);
    }
  }
}

// An export's read of the same batch keeps every row, in batch order, and names the same
// files without rows, on one worker as on several.
TEST(Batch, ReadReportsKeepsEveryRowInOrderWhateverTheWorkers) {
  const MixedBatch batch;
  const std::vector<fs::path> paths = resolve_paths(batch.pattern);
  QuietSink sink;
  const detail::ReadBatch one = detail::read_reports(paths, sink, "nothing was written", 1);
  EXPECT_EQ(one.parsed.boilers.size(), 182u);  // 62 reports with one boiler, 60 with two
  EXPECT_EQ(one.without_rows.size(), 10u);
  for (const std::size_t workers : {2u, 15u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const detail::ReadBatch read =
        detail::read_reports(paths, sink, "nothing was written", workers);
    EXPECT_EQ(read.parsed.boilers, one.parsed.boilers);
    EXPECT_EQ(read.parsed.operators, one.parsed.operators);
    EXPECT_EQ(read.parsed.executive_summary, one.parsed.executive_summary);
    EXPECT_EQ(read.parsed.errors, one.parsed.errors);
    EXPECT_EQ(read.without_rows, one.without_rows);
  }
}

// A sink that asks to stop once it has been told `stop_at` counts of the reports read.
class StoppingSink : public QuietSink {
 public:
  explicit StoppingSink(std::size_t stop_at) : stop_at_(stop_at) {}
  std::vector<std::size_t> counts;
  void progress(Stage stage, std::size_t done, std::size_t) override {
    if (stage == Stage::ReadingReports) counts.push_back(done);
  }
  bool stop_requested() override { return counts.size() >= stop_at_; }

 private:
  std::size_t stop_at_;
};

// A stop in the middle of a run of reports stops the discovery there, on any number of
// workers: the same counts told, the same message, and the earlier CSV, with the names
// typed into it, left as it was and no file beside it.
TEST(Discovery, AStopMidRunLeavesTheEarlierFilesAsTheyWere) {
  const MixedBatch batch;
  const std::string earlier = "sheet,label,num_files,num_rows_with_value,sample_value,canonical" +
                              std::string(platform::LINE_END) + "Boilers,Make,1,1,A,Maker" +
                              std::string(platform::LINE_END);
  for (const std::size_t workers : {1u, 2u, 15u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    fs::remove_all(batch.out.parent_path());
    fs::create_directories(batch.out.parent_path());
    test::write_file(batch.out, earlier);
    StoppingSink sink(38);
    try {
      cmd_discover(batch.args(workers), sink);
      ADD_FAILURE() << "the discovery was not stopped";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), FailureKind::Cancelled);
      EXPECT_STREQ(f.what(),
                   "stopped while reading reports, after 37 of 140 files; nothing was written");
    }
    std::vector<std::size_t> told(38);
    std::iota(told.begin(), told.end(), std::size_t{0});
    EXPECT_EQ(sink.counts, told);
    EXPECT_EQ(test::read_file(batch.out), earlier);
    std::vector<fs::path> beside;
    for (const auto& entry : fs::directory_iterator(batch.out.parent_path())) {
      beside.push_back(entry.path().filename());
    }
    EXPECT_EQ(beside, std::vector<fs::path>{"discovery.csv"});
  }
}

TEST(ErrorsCsvPath, ReplacesTheLastExtensionOfTheFileName) {
  // Only the file name's last extension goes, so "labels.v2.csv" keeps ".v2" and a dot in the
  // folder's name is left alone. A name with nothing but dots before its last dot has no extension
  // to replace: "..csv" is kept whole, whereas std::filesystem would split it into "." and ".csv".
  const std::pair<std::string, std::string> cases[] = {
      {"discovery.csv", "discovery_errors.csv"},
      {"out/discovery.csv", "out/discovery_errors.csv"},
      {"out/labels.v2.csv", "out/labels.v2_errors.csv"},
      {"out/labels", "out/labels_errors.csv"},
      {"out.d/labels", "out.d/labels_errors.csv"},
      {"out/.csv", "out/.csv_errors.csv"},
      {"out/..csv", "out/..csv_errors.csv"},
      {"out/.hidden.csv", "out/.hidden_errors.csv"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(text::path_to_utf8(detail::errors_csv_path(text::path_from_utf8(in))), out) << in;
  }
  EXPECT_EQ(text::path_to_utf8(detail::backup_csv_path("out/discovery.csv")),
            "out/discovery_backup.csv");
}

// A new discovery keeps what the user typed into the file it replaces, also where a program
// garbled the file's labels, and says what it could not place.
TEST(CarryCanonicalNames, TypedNamesFollowTheirSheetAndLabel) {
  const auto rec = [](const char* sheet, const std::string& label) {
    return LabelRecord{sheet, label, 1, 1, std::nullopt, ""};
  };
  // The typographic apostrophe as its three UTF-8 bytes. The escape ends at the s only because s
  // is not a hexadecimal digit; a letter from a to f there would become part of it.
  const std::string apostrophe = "Inspector\xE2\x80\x99s Remarks";
  std::vector<LabelRecord> records = {
      rec("Boilers", "Make"), rec("Boilers", "Manufacturer"),   rec("Boilers", apostrophe),
      rec("Boilers", "Fuel"), rec("Operators", "Manufacturer"), rec("Boilers", "Grate")};
  // Each line gives the sheet, the label, the typed name and its line number in the earlier file.
  // The garbled label is what results when the apostrophe's three bytes are read as Windows-1252
  // characters and saved again as UTF-8.
  const std::vector<MappingLine> earlier = {
      {"Boilers", "Manufacturer", "Make ", 2},
      {"Boilers", "Make", "", 3},
      {"Boilers", "Inspector\xC3\xA2\xE2\x82\xAC\xE2\x84\xA2s Remarks", "Remarks", 4},
      {"Boilers", "Fuel", "Fuel kind", 5},
      {"Boilers", "Fuel", "Fuel Type", 6},  // the later line wins
      {"Boilers", "Fuel", "   ", 7},        // a blank one takes nothing away
      {"Boilers", "Year Built", "Year of Manufacture", 8},
      {"Operators", "Certificate", "", 9},
  };
  const CarriedNames carried = detail::carry_canonical_names(records, earlier);
  std::vector<std::string> canonicals;
  for (const LabelRecord& r : records) canonicals.push_back(r.canonical);
  // The records are filled in place. "Make " keeps its trailing space, and Manufacturer under
  // Operators stays empty because the name was typed for Boilers.
  EXPECT_EQ(canonicals, (std::vector<std::string>{"", "Make ", "Remarks", "Fuel Type", "", ""}));
  // Counts labels, not lines: Manufacturer, the repaired label and Fuel, which has three lines but
  // counts once.
  EXPECT_EQ(carried.carried, 3u);
  EXPECT_EQ(carried.new_labels, 2u);  // Operators' Manufacturer and Grate
  // Year Built has a typed name but no label to go to. Certificate is gone too, but nothing was
  // typed for it, so it is not reported.
  ASSERT_EQ(carried.left_behind.size(), 1u);
  EXPECT_EQ(carried.left_behind[0].label, "Year Built");
  ASSERT_EQ(carried.repaired.size(), 1u);
  // The entry has the label in its correct spelling, with the line number of the garbled one.
  EXPECT_EQ(carried.repaired[0].label, apostrophe);
  EXPECT_EQ(carried.repaired[0].line, 4u);
}

}  // namespace
}  // namespace quillmere::pipeline
