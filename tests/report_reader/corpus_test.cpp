// Real documents written by real word processors (and the broken ones that document
// libraries keep as regression cases): each is read or becomes exactly one error row.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "report_reader/parse_boiler_report.hpp"

namespace quillmere::report_reader {
namespace {

namespace fs = std::filesystem;

// A document that takes longer than this to read is taken for one that hangs the reader;
// the slowest real one takes a small fraction of it, even under the sanitizers.
constexpr std::chrono::seconds HANG_BOUND{20};

TEST(RealDocuments, EachIsReadOrBecomesOneErrorRow) {
  const fs::path folder = fs::path(QUILLMERE_CORPUS_DIR) / "real-docx";
  if (!fs::is_directory(folder)) GTEST_SKIP() << "no corpus at " << folder;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
  sort_paths(files);
  ASSERT_FALSE(files.empty());

  std::map<std::string, int> failures_by_kind;
  std::size_t read = 0, boiler_rows = 0;
  std::chrono::duration<double> slowest{0};
  for (const auto& path : files) {
    const auto started = std::chrono::steady_clock::now();
    const ParsedBatch batch = parse_all({path});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, HANG_BOUND) << path;
    slowest = std::max(slowest, took);
    const std::size_t rows =
        batch.boilers.size() + batch.operators.size() + batch.executive_summary.size();
    if (batch.errors.empty()) {
      ++read;
      boiler_rows += batch.boilers.size();
      continue;
    }
    ASSERT_EQ(batch.errors.size(), 1u) << path;
    EXPECT_EQ(rows, 0u) << path;
    EXPECT_EQ(batch.errors[0].source_file, path.filename().string());
    const std::string& error = batch.errors[0].error;
    const std::size_t colon = error.find(": ");
    ASSERT_NE(colon, std::string::npos) << error;
    EXPECT_GT(error.size(), colon + 2) << path << ": a failure without a message";
    ++failures_by_kind[error.substr(0, colon)];
  }
  std::cout << files.size() << " documents: " << read << " read (" << boiler_rows
            << " boiler rows), " << files.size() - read << " failed";
  for (const auto& [kind, n] : failures_by_kind) std::cout << "; " << kind << " " << n;
  std::cout << "; the slowest took " << slowest.count() << " s\n";
}

}  // namespace
}  // namespace quillmere::report_reader
