// The workbook reader over bytes in memory (what the fuzz target reads through) agrees with
// the reader over a file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "table/detail/xlsx_limits.hpp"
#include "table/xlsx.hpp"
#include "tests/support/docx_builder.hpp"
#include "text/failure.hpp"

namespace quillmere::table {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The WorkbookReadError message of reading `bytes` within `limits`, or "<read>".
std::string bytes_failure(std::string bytes, const detail::ReadLimits& limits = {}) {
  try {
    detail::read_workbook_bytes(std::move(bytes), "in memory.xlsx", limits);
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::WorkbookReadError) << failure.what();
    return failure.what();
  }
  return "<read>";
}

TEST(XlsxReaderBytes, ReadsWhatTheFileReaderReads) {
  const SheetTable boilers{{"Make", "Model"}, {{"Alder", std::nullopt}, {"Birch", "B-2"}}};
  const SheetTable errors{{"Source File", "Error"}, {}};
  test::TempDir dir;
  const fs::path path = dir.path() / "book.xlsx";
  write_workbook(path, {{"Boilers", &boilers}, {"Errors", &errors}});
  const std::string bytes = test::read_file(path);

  const std::vector<std::pair<const char*, SheetFilter>> filters = {
      {"every sheet", nullptr},
      {"one sheet", [](std::string_view name) { return name == "Errors"; }},
  };
  for (const auto& [name, filter] : filters) {
    SCOPED_TRACE(name);
    const auto from_file = detail::read_workbook(path, {}, filter);
    const auto from_bytes = detail::read_workbook_bytes(bytes, "book.xlsx", {}, filter);
    ASSERT_EQ(from_bytes.size(), from_file.size());
    ASSERT_FALSE(from_bytes.empty());
    for (std::size_t i = 0; i < from_file.size(); ++i) {
      EXPECT_EQ(from_bytes[i].name, from_file[i].name);
      EXPECT_EQ(from_bytes[i].table.columns, from_file[i].table.columns);
      EXPECT_EQ(from_bytes[i].table.rows, from_file[i].table.rows);
    }
  }

  // Failures name the workbook as given, and the package limit holds in memory too.
  EXPECT_THAT(bytes_failure("Make,Model\n"),
              HasSubstr("cannot read workbook 'in memory.xlsx': not a workbook"));
  EXPECT_THAT(bytes_failure(""), HasSubstr("the file is empty"));
  detail::ReadLimits small;
  small.package_bytes = 100;
  EXPECT_THAT(bytes_failure(bytes, small), HasSubstr("bytes, past the limit of 100"));
}

}  // namespace
}  // namespace quillmere::table
