#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/batch.hpp"
#include "pipeline/detail/discovery.hpp"
#include "pipeline/discovery.hpp"
#include "table/platform.hpp"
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
