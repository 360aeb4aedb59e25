#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <set>

#include "host/platform.hpp"
#include "pipeline/batch.hpp"
#include "pipeline/detail/discovery.hpp"
#include "pipeline/discovery.hpp"
#include "pipeline/report_sink.hpp"
#include "report_reader/parse_boiler_report.hpp"
#include "tests/support/docx_builder.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline {
namespace {

namespace fs = std::filesystem;
using detail::CarriedNames;
using detail::LabelRecord;
using table::RowRecord;
using test::TempDir;

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(text::path_to_utf8(p));
  return out;
}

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
  const auto reports = [&](const std::string& folder) {
    std::vector<std::string> out = {folder + "B.docm", folder + "Report 10.docx",
                                    folder + "Report 2.docx", folder + "a.docx"};
    if (platform::FILE_NAMES_IGNORE_CASE) out.push_back(folder + "x.DOCX");
    return out;
  };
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
  const std::vector<RowRecord> rows = {
      RowRecord{{"Source File", "a.docx"}, {"Make", ""}, {"Model", "M1"}},
      RowRecord{{"Source File", "a.docx"}, {"Make", "Alder"}, {"Blank", ""}},
      RowRecord{{"Source File", "b.docx"}, {"Make", "Birch"}, {"Model", " "}},
      RowRecord{{"Make", "C"}},  // no Source File: counts under the empty name
  };
  using R = LabelRecord;
  EXPECT_EQ(detail::collect_label_stats(rows, "Boilers"),
            (std::vector<R>{{"Boilers", "Source File", 2, 3, "a.docx", ""},
                            {"Boilers", "Make", 3, 3, "Alder", ""},
                            {"Boilers", "Model", 2, 2, "M1", ""},
                            {"Boilers", "Blank", 1, 0, std::nullopt, ""}}));
  // The same file name in two folders is one file.
  const std::vector<RowRecord> twins = {RowRecord{{"Source File", "r.docx"}},
                                        RowRecord{{"Source File", "r.docx"}}};
  EXPECT_EQ(detail::collect_label_stats(twins, "Operators")[0].num_files, 1u);
  EXPECT_TRUE(detail::collect_label_stats({}, "Boilers").empty());
}

// A label's files as numbers: each number once, whatever order they come in (a report's
// name met again in another folder comes back after others), merged into runs.
TEST(FileNumbers, HoldsEachNumberOnceInAnyOrder) {
  constexpr detail::FileNumber top = std::numeric_limits<detail::FileNumber>::max();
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
    EXPECT_EQ(set.size(),
              static_cast<std::size_t>(std::count(c.added.begin(), c.added.end(), true)));
  }
  // Longer sequences, mostly rising with numbers coming back, against a plain set.
  std::uint32_t seed = 12345;
  const auto next = [&seed](std::uint32_t bound) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % bound;
  };
  for (int round = 0; round < 200; ++round) {
    detail::FileNumbers set;
    std::set<detail::FileNumber> plain;
    detail::FileNumber high = 0;
    for (int i = 0; i < 60; ++i) {
      const detail::FileNumber n = next(4) == 0 ? next(high + 1) : high++;
      ASSERT_EQ(set.insert(n), plain.insert(n).second) << "round " << round << ", number " << n;
    }
    EXPECT_EQ(set.size(), plain.size());
    std::size_t runs = 0;
    for (auto it = plain.begin(); it != plain.end(); ++it) {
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
  }
}

TEST(LabelStats, SortIsBySheetThenMostFilesAndStable) {
  const auto rec = [](const char* sheet, const char* label, std::size_t files) {
    return LabelRecord{sheet, label, files, 0, std::nullopt, ""};
  };
  std::vector<LabelRecord> records = {rec("Boilers", "a", 1),           rec("Boilers", "b", 3),
                                      rec("Boilers", "c", 1),           rec("Operators", "d", 9),
                                      rec("Executive Summary", "e", 1), rec("Boilers", "f", 3)};
  detail::sort_label_records(records);
  std::vector<std::string> order;
  for (const auto& r : records) order.push_back(r.label);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "f", "a", "c", "e", "d"}));
}

class QuietSink : public ReportSink {
 public:
  std::vector<std::string> lines;
  void line(std::string_view text) override { lines.emplace_back(text); }
  void warning(std::string_view) override {}
  void progress(Stage, std::size_t, std::size_t) override {}
};

// A pattern over folders can give two reports of one name, which count as one file, as
// "Source File" holds only the name; the CSV is what the whole batch's rows would give.
TEST(Discovery, CountsAReportNameMetInTwoFoldersOnce) {
  TempDir dir;
  const auto report = [&](const char* where, const char* mill, const std::string& body) {
    fs::create_directories((dir.path() / where).parent_path());
    test::make_docx(dir.path() / where, test::table({test::text_row({mill})}) + body);
  };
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
  const CommandArgs args{text::path_from_utf8(text::path_to_utf8(dir.path()) + "/*/*.docx"),
                         dir.path() / "discovery.csv", std::nullopt};
  QuietSink sink;
  const DiscoveryResult result = cmd_discover(args, sink);
  EXPECT_EQ(result.files, 5u);
  ASSERT_EQ(result.failed.size(), 1u);
  EXPECT_EQ(result.failed[0].source_file, "p.docx");

  const std::string csv = test::read_file(args.out);
  const std::string end = std::string(platform::LINE_END);
  EXPECT_NE(csv.find(end + "Boilers,Source File,2,4,r.docx," + end), std::string::npos) << csv;
  EXPECT_NE(csv.find(end + "Boilers,Make,2,1,Ash," + end), std::string::npos) << csv;
  EXPECT_NE(csv.find(end + "Boilers,Model,2,2,M1," + end), std::string::npos) << csv;
  // The whole batch's rows at once, as discovery counted them before it read report by report.
  const report_reader::ParsedBatch batch = report_reader::parse_all(resolve_paths(args.input));
  std::vector<LabelRecord> records = detail::collect_label_stats(batch.boilers, "Boilers");
  for (const auto& [rows, sheet] : {std::pair{&batch.operators, "Operators"},
                                    std::pair{&batch.executive_summary, "Executive Summary"}}) {
    const std::vector<LabelRecord> more = detail::collect_label_stats(*rows, sheet);
    records.insert(records.end(), more.begin(), more.end());
  }
  detail::sort_label_records(records);
  std::string expected = "sheet,label,num_files,num_rows_with_value,sample_value,canonical" + end;
  for (const LabelRecord& r : records) {
    expected += r.sheet + "," + r.label + "," + std::to_string(r.num_files) + "," +
                std::to_string(r.num_rows_with_value) + "," + r.sample_value.value_or("") + "," +
                end;
  }
  EXPECT_EQ(csv, expected);
  EXPECT_EQ(result.labels, records.size());
  EXPECT_EQ(batch.errors, result.failed);
}

TEST(ErrorsCsvPath, ReplacesTheLastExtensionOfTheFileName) {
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
  const std::string apostrophe = "Inspector\xE2\x80\x99s Remarks";
  std::vector<LabelRecord> records = {
      rec("Boilers", "Make"), rec("Boilers", "Manufacturer"),   rec("Boilers", apostrophe),
      rec("Boilers", "Fuel"), rec("Operators", "Manufacturer"), rec("Boilers", "Grate")};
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
  EXPECT_EQ(canonicals, (std::vector<std::string>{"", "Make ", "Remarks", "Fuel Type", "", ""}));
  EXPECT_EQ(carried.carried, 3u);
  EXPECT_EQ(carried.new_labels, 2u);  // Operators' Manufacturer and Grate
  ASSERT_EQ(carried.left_behind.size(), 1u);
  EXPECT_EQ(carried.left_behind[0].label, "Year Built");
  ASSERT_EQ(carried.repaired.size(), 1u);
  EXPECT_EQ(carried.repaired[0].label, apostrophe);
  EXPECT_EQ(carried.repaired[0].line, 4u);
}

}  // namespace
}  // namespace quillmere::pipeline
