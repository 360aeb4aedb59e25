#include <gtest/gtest.h>

#include "pipeline/run_pipeline.hpp"
#include "table/files.hpp"
#include "tests/support/docx_builder.hpp"

namespace quillmere::pipeline {
namespace {

using table::SheetTable;
using Cells = std::vector<SheetTable::Cell>;

SheetTable make(std::vector<std::string> columns, std::vector<Cells> rows) {
  SheetTable t;
  t.columns = std::move(columns);
  t.rows = std::move(rows);
  return t;
}

TEST(AppendTable, MasterColumnsFirstThenTheRunsNewOnes) {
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
    const SheetTable out = append_table(c.master, c.run);
    EXPECT_EQ(out.columns, c.result.columns) << c.name;
    EXPECT_EQ(out.rows, c.result.rows) << c.name;
  }
}

TEST(MasterPath, BesideTheRunWorkbook) {
  const std::pair<std::string, std::string> cases[] = {
      {"boiler_data.xlsx", "master_boiler_data.xlsx"},
      {"out/boiler_data.xlsx", "out/master_boiler_data.xlsx"},
      {"/tmp/run.xlsx", "/tmp/master_run.xlsx"},
      {"/run.xlsx", "/master_run.xlsx"},
      {"a//b/run", "a//b/master_run"},
  };
  for (const auto& [out, master] : cases) EXPECT_EQ(master_path_for(out), master) << out;
}

TEST(MasterLock, OneHolderAtATime) {
  test::TempDir dir;
  const auto lock_file = dir.path() / ".master.xlsx.lock";
  {
    auto first = table::FileLock::try_acquire(lock_file);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(table::FileLock::try_acquire(lock_file).has_value());
  }
  EXPECT_TRUE(table::FileLock::try_acquire(lock_file).has_value());
}

}  // namespace
}  // namespace quillmere::pipeline
