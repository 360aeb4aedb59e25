#include <gtest/gtest.h>

#include <sstream>

#include "host/files.hpp"
#include "host/platform.hpp"
#include "pipeline/detail/export.hpp"
#include "pipeline/export.hpp"
#include "pipeline/report_sink.hpp"
#include "table/xlsx.hpp"
#include "tests/support/docx_builder.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline {
namespace {

namespace fs = std::filesystem;
using table::SheetTable;
using Cells = std::vector<SheetTable::Cell>;

// Builds a table from brace lists. The arguments are taken by value and moved into the table, so
// they are copied no further.
SheetTable make(std::vector<std::string> columns, std::vector<Cells> rows) {
  SheetTable t;
  t.columns = std::move(columns);
  t.rows = std::move(rows);
  return t;
}

TEST(AppendTable, MasterColumnsFirstThenTheRunsNewOnes) {
  // A cell for a column that its row never had is std::nullopt, which differs from an empty
  // string. In the first case the run's B lands under the master's B although it is the run's
  // first column, so cells are placed by column name, not by position.
  const struct {
    const char* name;
    SheetTable master;
    SheetTable run;
    SheetTable result;
  } cases[] = {
      {"a new column goes to the right, empty before", make({"A", "B"}, {{"1", "2"}}),
       make({"B", "C"}, {{"3", "4"}}),
       make({"A", "B", "C"}, {{"1", "2", std::nullopt}, {std::nullopt, "3", "4"}})},
      {"an empty master gives the run", SheetTable{}, make({"A"}, {{"1"}}), make({"A"}, {{"1"}})},
      {"an empty run leaves the master", make({"A"}, {{"1"}}), SheetTable{}, make({"A"}, {{"1"}})},
      {"columns without rows add their columns", make({"A"}, {{"1"}}),
       make({"Source File", "Error"}, {}),
       make({"A", "Source File", "Error"}, {{"1", std::nullopt, std::nullopt}})},
      {"rows are never matched or merged", make({"A"}, {{"1"}}), make({"A"}, {{"1"}}),
       make({"A"}, {{"1"}, {"1"}})},
  };
  for (const auto& c : cases) {
    const SheetTable out = detail::append_table(c.master, c.run);
    EXPECT_EQ(out.columns, c.result.columns) << c.name;
    EXPECT_EQ(out.rows, c.result.rows) << c.name;
  }
}

// The folder as the user spelled it, joined with the host's separator.
TEST(MasterPath, BesideTheRunWorkbook) {
  const std::string sep(1, platform::PREFERRED_SEPARATOR);
  // Only the file name gets the prefix, and it needs no extension. The doubled slash in "a//b/run"
  // is kept. In "a/b//run" the folder part still ends in a slash, so no further separator is
  // added.
  const std::pair<std::string, std::string> cases[] = {
      {"boiler_data.xlsx", "master_boiler_data.xlsx"},
      {"out/boiler_data.xlsx", "out" + sep + "master_boiler_data.xlsx"},
      {"/tmp/run.xlsx", "/tmp" + sep + "master_run.xlsx"},
      {"/run.xlsx", sep + "master_run.xlsx"},
      {"a//b/run", "a//b" + sep + "master_run"},
      {"a/b//run", "a/b/master_run"},
  };
  for (const auto& [out, master] : cases) {
    EXPECT_EQ(text::path_to_utf8(master_path_for(text::path_from_utf8(out))), master) << out;
  }
}

TEST(MasterLock, OneHolderAtATime) {
  test::TempDir dir;
  const auto lock_file = dir.path() / ".master.xlsx.lock";
  {
    auto first = host::FileLock::try_acquire(lock_file);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(host::FileLock::try_acquire(lock_file).has_value());
  }
  EXPECT_TRUE(host::FileLock::try_acquire(lock_file).has_value());
}

}  // namespace
}  // namespace quillmere::pipeline

namespace quillmere::pipeline {
namespace {

// Two exports of one report into one folder, the master read back with our own reader.
TEST(Export, TheMasterAccumulatesAndItsJoinIsRebuilt) {
  test::TempDir dir;
  // The boiler and its summary row share the number R1, by which they are joined. The summary's
  // two header rows, "Stage 1" above "Date", become the single column "Stage 1 Date".
  const std::string body =
      test::table({test::text_row({"Mill A"})}) + test::para("Boiler 1", "Heading3") +
      test::table({test::text_row({"Boiler No.", "R1", "Make", "Alder"})}) +
      test::para("EXECUTIVE SUMMARY", "Heading3") +
      test::table({test::text_row({"Boiler Reg. No.", "Stage 1"}), test::text_row({"", "Date"}),
                   test::text_row({"R1", "2024-03-04"})});
  fs::create_directories(dir.path() / "in");
  test::make_docx(dir.path() / "in" / "r.docx", body);
  // Lies outside the input folder, so neither workbook is among the second run's inputs.
  const fs::path out = dir.path() / "run.xlsx";
  const CommandArgs args{dir.path() / "in", out, std::nullopt};
  std::ostringstream lines;
  std::ostringstream notes;
  TerminalSink sink(lines, notes, false);
  cmd_export(args, sink);
  cmd_export(args, sink);

  const auto master = table::read_workbook(master_path_for(out));
  std::vector<std::string> names;
  for (const auto& s : master) names.push_back(s.name);
  // The order of the sheets matters below, where they are reached by index.
  EXPECT_EQ(names, (std::vector<std::string>{"Boilers", "Operators", "Executive Summary",
                                             "Boilers + Executive Summary", "Errors"}));
  EXPECT_EQ(master[0].table.rows.size(), 2u);
  EXPECT_EQ(master[2].table.rows.size(), 2u);
  // Each boiler matches both copies of its summary row.
  const SheetTable& joined = master[3].table;
  EXPECT_EQ(joined.columns, (std::vector<std::string>{"Factory Name", "Source File", "Boiler #",
                                                      "Boiler No.", "Make", "Stage 1 Date"}));
  // Two boiler rows times two summary rows give 4 equal rows. Appending each run's own join would
  // have given only 2.
  EXPECT_EQ(
      joined.rows,
      (std::vector<Cells>(4, Cells{"Mill A", "r.docx", "Boiler 1", "R1", "Alder", "2024-03-04"})));
  // The error sheet has its columns even when no report failed.
  EXPECT_EQ(master[4].table.columns, (std::vector<std::string>{"Source File", "Error"}));
  EXPECT_TRUE(master[4].table.rows.empty());
  // The run's own workbook has three sheets against the master's five.
  EXPECT_EQ(table::read_workbook(out).size(), 3u);
}

}  // namespace
}  // namespace quillmere::pipeline
