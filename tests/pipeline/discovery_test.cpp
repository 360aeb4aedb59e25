#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/run_pipeline.hpp"
#include "tests/support/docx_builder.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline {
namespace {

namespace fs = std::filesystem;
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
  const struct {
    std::string input;
    std::vector<std::string> paths;
  } cases[] = {
      {batch,
       {batch + "/B.docm", batch + "/Report 10.docx", batch + "/Report 2.docx", batch + "/a.docx"}},
      {batch + "/",
       {batch + "/B.docm", batch + "/Report 10.docx", batch + "/Report 2.docx", batch + "/a.docx"}},
      {batch + "/*.docx", {batch + "/Report 10.docx", batch + "/Report 2.docx", batch + "/a.docx"}},
      {batch + "/*",
       {batch + "/B.docm", batch + "/Report 10.docx", batch + "/Report 2.docx", batch + "/a.docx",
        batch + "/notes.txt", batch + "/sub", batch + "/x.DOCX"}},
      {batch + "/~$a.docx", {}},
      {batch + "/a.docx", {batch + "/a.docx"}},
      {batch + "/missing", {}},
      {text::path_to_utf8(root / "nowhere" / "*.docx"), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(resolve_paths(c.input)), c.paths) << c.input;
}

TEST(LabelStats, CountsFilesRowsAndTheFirstSample) {
  const std::vector<RowRecord> rows = {
      RowRecord{{"Source File", "a.docx"}, {"Make", ""}, {"Model", "M1"}},
      RowRecord{{"Source File", "a.docx"}, {"Make", "Alder"}, {"Blank", ""}},
      RowRecord{{"Source File", "b.docx"}, {"Make", "Birch"}, {"Model", " "}},
      RowRecord{{"Make", "C"}},  // no Source File: counts under the empty name
  };
  using R = LabelRecord;
  EXPECT_EQ(collect_label_stats(rows, "Boilers"),
            (std::vector<R>{{"Boilers", "Source File", 2, 3, "a.docx", ""},
                            {"Boilers", "Make", 3, 3, "Alder", ""},
                            {"Boilers", "Model", 2, 2, "M1", ""},
                            {"Boilers", "Blank", 1, 0, std::nullopt, ""}}));
  // The same file name in two folders is one file.
  const std::vector<RowRecord> twins = {RowRecord{{"Source File", "r.docx"}},
                                        RowRecord{{"Source File", "r.docx"}}};
  EXPECT_EQ(collect_label_stats(twins, "Operators")[0].num_files, 1u);
  EXPECT_TRUE(collect_label_stats({}, "Boilers").empty());
}

TEST(LabelStats, SortIsBySheetThenMostFilesAndStable) {
  const auto rec = [](const char* sheet, const char* label, std::size_t files) {
    return LabelRecord{sheet, label, files, 0, std::nullopt, ""};
  };
  std::vector<LabelRecord> records = {rec("Boilers", "a", 1),           rec("Boilers", "b", 3),
                                      rec("Boilers", "c", 1),           rec("Operators", "d", 9),
                                      rec("Executive Summary", "e", 1), rec("Boilers", "f", 3)};
  sort_label_records(records);
  std::vector<std::string> order;
  for (const auto& r : records) order.push_back(r.label);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "f", "a", "c", "e", "d"}));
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
  for (const auto& [in, out] : cases) EXPECT_EQ(errors_csv_path(in), out) << in;
}

}  // namespace
}  // namespace quillmere::pipeline
