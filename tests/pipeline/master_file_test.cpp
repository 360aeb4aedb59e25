// The master's file between its read and its replacing: the order of its history, and a save
// by another program in between.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "host/files.hpp"
#include "pipeline/detail/master_file.hpp"
#include "pipeline/export.hpp"
#include "pipeline/report_sink.hpp"
#include "tests/support/docx_builder.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline {
namespace {

namespace fs = std::filesystem;

std::tm local(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// What the history holds, oldest first: the bytes of each copy.
std::vector<std::string> history_bytes(const fs::path& master) {
  std::vector<std::string> out;
  for (const fs::path& copy : detail::history_copies(master)) out.push_back(test::read_file(copy));
  return out;
}

// Keeps one master after another, each holding its own bytes, at the local times `clock`
// gives in turn.
void keep_versions(const fs::path& master, const std::vector<std::string>& versions,
                   const std::vector<std::tm>& times) {
  std::size_t next = 0;
  const detail::LocalClock clock = [&] { return times[std::min(next, times.size() - 1)]; };
  for (const std::string& version : versions) {
    test::write_file(master, version);
    ASSERT_TRUE(detail::keep_in_history(master, clock).made);
    ++next;
  }
}

// The local time goes back an hour when daylight saving time ends (01:59 becomes 01:00), and
// a machine may keep more than ten copies in one second: the history's order is still the
// order its copies were kept in, and pruning takes the oldest.
TEST(History, OrderIsTheOrderOfKeepingWhateverTheClockSays) {
  const struct {
    const char* name;
    std::vector<std::string> versions;
    std::vector<std::tm> times;
  } cases[] = {
      {"daylight saving time ends between two exports",
       {"before the fall-back", "after it"},
       {local(2026, 10, 25, 1, 30, 0), local(2026, 10, 25, 1, 10, 0)}},
      {"twelve copies in one second",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"},
       {local(2026, 12, 18, 22, 45, 30)}},
      {"a clock set back by years",
       {"kept in 2026", "kept after a reset"},
       {local(2026, 12, 18, 9, 0, 0), local(2010, 1, 1, 0, 0, 5)}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path master = dir.path() / "master_boiler_data.xlsx";
    keep_versions(master, c.versions, c.times);
    EXPECT_EQ(history_bytes(master), c.versions) << c.name;

    detail::prune_history(master, 1);
    EXPECT_EQ(history_bytes(master), std::vector<std::string>{c.versions.back()}) << c.name;
  }
}

// Folders that copies were kept in before they had numbers are read in the order of their
// stamps, then of their "_N" (so "_10" after "_9"), and are older than any numbered copy.
TEST(History, CopiesNamedWithoutNumbersKeepTheirOrder) {
  test::TempDir dir;
  const fs::path master = dir.path() / "master_boiler_data.xlsx";
  const fs::path folder = detail::history_folder_for(master);
  fs::create_directories(folder);
  const std::vector<std::string> oldest_first = {
      "master_boiler_data_2026-03-01_090000.xlsx",
      "master_boiler_data_2026-12-18_224530.xlsx",
      "master_boiler_data_2026-12-18_224530_2.xlsx",
      "master_boiler_data_2026-12-18_224530_9.xlsx",
      "master_boiler_data_2026-12-18_224530_10.xlsx",
      "master_boiler_data_2026-12-18_224530_11.xlsx",
  };
  for (auto it = oldest_first.rbegin(); it != oldest_first.rend(); ++it) {
    test::write_file(folder / *it, *it);
  }
  // Files this system never named are no copies: neither listed nor pruned.
  test::write_file(folder / "master_boiler_data_notes.xlsx", "the user's own");
  test::write_file(master, "the master now");
  const detail::KeptCopy kept =
      detail::keep_in_history(master, [] { return local(2026, 1, 1, 0, 0, 0); });

  EXPECT_EQ(kept.path.filename(), "master_boiler_data_0001_2026-01-01_000000.xlsx");
  std::vector<std::string> expected = oldest_first;
  expected.push_back("the master now");
  EXPECT_EQ(history_bytes(master), expected);

  detail::prune_history(master, 2);
  EXPECT_EQ(history_bytes(master),
            (std::vector<std::string>{oldest_first.back(), "the master now"}));
  EXPECT_TRUE(fs::exists(folder / "master_boiler_data_notes.xlsx"));
}

// The time a list of the copies shows is the one in their names, whichever form they have.
TEST(History, TheTimeACopyWasKeptIsInItsName) {
  const fs::path master = "out/master_boiler_data.xlsx";
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"master_boiler_data_0003_2026-12-19_140211.xlsx", "2026-12-19 14:02:11"},
      {"master_boiler_data_12345_2040-01-02_030405.xlsx", "2040-01-02 03:04:05"},
      {"master_boiler_data_2026-12-19_140211.xlsx", "2026-12-19 14:02:11"},
      {"master_boiler_data_2026-12-19_140211_10.xlsx", "2026-12-19 14:02:11"},
      {"master_boiler_data_notes.xlsx", std::nullopt},
      {"master_boiler_data_2026-12-19_140211.csv", std::nullopt},
      {"master_other_0001_2026-12-19_140211.xlsx", std::nullopt},
      {"master_boiler_data_0001_2026-12-19_1402.xlsx", std::nullopt},
  };
  for (const auto& [name, time] : cases) {
    EXPECT_EQ(detail::kept_at(detail::history_folder_for(master) / name, master), time) << name;
  }
}

// A master is replaced only while it is the version that was read: a save by a program that
// renames its file over it (Excel, LibreOffice) or writes it in place is seen, as is a file
// that appears where none was or one that is taken away.
TEST(MasterFile, ChangedWhenAnotherProgramSavedItMeanwhile) {
  const struct {
    const char* name;
    bool exists_at_read;
    std::function<void(const fs::path&)> change;  // nothing: left alone
  } cases[] = {
      {"left alone", true, nullptr},
      {"none there, none made", false, nullptr},
      {"saved by a rename over it", true,
       [](const fs::path& m) {
         test::write_file(m.parent_path() / "saved.tmp", test::read_file(m));
         fs::rename(m.parent_path() / "saved.tmp", m);
       }},
      {"written in place", true, [](const fs::path& m) { test::write_file(m, "other bytes"); }},
      {"made where none was", false, [](const fs::path& m) { test::write_file(m, "new"); }},
      {"taken away", true, [](const fs::path& m) { fs::remove(m); }},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path master = dir.path() / "master.xlsx";
    if (c.exists_at_read) test::write_file(master, "the master as read");
    const std::optional<host::FileVersion> read = host::file_version(master);
    ASSERT_EQ(read.has_value(), c.exists_at_read) << c.name;
    if (c.change) c.change(master);
    const auto check = [&] {
      detail::check_unchanged(master, read, "out/master.xlsx", "export",
                              "the run workbook 'out/run.xlsx' was written");
    };
    if (!c.change) {
      EXPECT_NO_THROW(check()) << c.name;
      continue;
    }
    try {
      check();
      ADD_FAILURE() << c.name << ": not seen";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), FailureKind::WorkbookWriteError) << c.name;
      EXPECT_STREQ(f.what(),
                   "the master 'out/master.xlsx' was changed by another program while this "
                   "export ran; nothing was replaced (the run workbook 'out/run.xlsx' was "
                   "written); export again")
          << c.name;
    }
  }
}

// Runs `save` once, the first time the run reports `done` of `stage`: another program
// saving the master at that moment of an export.
class SavingSink : public ReportSink {
 public:
  SavingSink(Stage stage, std::size_t done, std::function<void()> save)
      : stage_(stage), done_(done), save_(std::move(save)) {}
  void line(std::string_view) override {}
  void warning(std::string_view text) override { notes += std::string(text) + "\n"; }
  void progress(Stage stage, std::size_t done, std::size_t total) override {
    if (stage == stage_ && (done == done_ || (done_ == SIZE_MAX && done == total)) && save_) {
      std::exchange(save_, nullptr)();
    }
  }
  std::string notes;

 private:
  Stage stage_;
  std::size_t done_;
  std::function<void()> save_;
};

// An export during which another program saves the master fails, and leaves that save, and
// the history, as they were; the run workbook, written by then, is said to be.
TEST(Export, ASaveByAnotherProgramWhileItRunsIsNotReplaced) {
  const struct {
    const char* name;
    Stage stage;
    std::size_t done;  // SIZE_MAX: the last count of the stage
    bool other_rows;   // the save is a master of other rows, not one with bytes added
  } cases[] = {
      {"after the master was read", Stage::ReadingMaster, SIZE_MAX, false},
      {"while the new master is written", Stage::WritingMaster, 1, false},
      // The master's rows are read twice, the second time as the new master is written: a
      // save meanwhile is of other rows than the first read counted.
      {"while the new master is written, a master of other rows", Stage::WritingMaster, 1, true},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "in");
    test::make_docx(dir.path() / "in" / "r.docx",
                    test::table({test::text_row({"Mill A"})}) + test::para("Boiler 1", "Heading3") +
                        test::table({test::text_row({"Boiler No.", "R1"})}));
    const fs::path out = dir.path() / "run.xlsx";
    const fs::path master = master_path_for(out);
    const CommandArgs args{dir.path() / "in", out, std::nullopt};
    std::ostringstream lines;
    std::ostringstream notes;
    TerminalSink quiet(lines, notes, false);
    cmd_export(args, quiet);
    cmd_export(args, quiet);  // a history of one copy
    const std::vector<std::string> history = history_bytes(master);
    std::string saved;
    SavingSink sink(c.stage, c.done, [&] {
      // As Excel saves: a whole new file renamed over the master; tried again for a moment
      // while the export holds the master open for a read, as Windows replaces no file
      // that is open.
      saved = c.other_rows ? history.front() : test::read_file(master) + "saved by another program";
      test::write_file(dir.path() / "excel.tmp", saved);
      for (int attempt = 1;; ++attempt) {
        std::error_code ec;
        fs::rename(dir.path() / "excel.tmp", master, ec);
        if (!ec) break;
        if (attempt == 300) throw fs::filesystem_error("cannot save over the master", ec);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });

    try {
      cmd_export(args, sink);
      ADD_FAILURE() << c.name << ": the export replaced the save";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), FailureKind::WorkbookWriteError) << c.name;
      EXPECT_NE(std::string(f.what()).find(
                    "was changed by another program while this export ran; nothing was "
                    "replaced (the run workbook '" +
                    text::path_to_utf8(out) +
                    "' was written; the master holds what the other program saved, without this "
                    "run); export again"),
                std::string::npos)
          << c.name << ": " << f.what();
    }
    EXPECT_TRUE(test::read_file(master) == saved) << c.name << ": the save was replaced";
    EXPECT_EQ(history_bytes(master), history) << c.name;
  }
}

}  // namespace
}  // namespace quillmere::pipeline
