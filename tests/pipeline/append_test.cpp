// An export that adds only new reports appends their rows to the master's kept parts: the
// master then holds, cell for cell, what a rewrite of it would, and every run that an
// append cannot take, or a master that another program saved or changed, is rewritten,
// the export's note saying why.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "pipeline/detail/master_digest.hpp"
#include "pipeline/export.hpp"
#include "pipeline/master.hpp"
#include "pipeline/report_sink.hpp"
#include "table/xlsx.hpp"
#include "tests/support/docx_builder.hpp"
#include "tests/support/master_digest_read.hpp"
#include "tests/support/stopping_sink.hpp"
#include "text/failure.hpp"

namespace quillmere::pipeline {
namespace {

namespace fs = std::filesystem;

// A report of `boilers` boilers, each with a summary row but the last; `remarks` adds a
// field no other report has; `broken` writes no Word document at all.
void write_report(const fs::path& path, const std::string& factory, int boilers,
                  bool remarks = false, bool broken = false) {
  fs::create_directories(path.parent_path());
  if (broken) {
    std::ofstream(path, std::ios::binary) << "not a Word document\n";
    return;
  }
  std::string body = test::table({test::text_row({factory})});
  std::vector<std::string> summary = {test::text_row({"Boiler Reg. No.", "Stage 1"}),
                                      test::text_row({"", "Date"})};
  for (int i = 0; i < boilers; ++i) {
    const std::string reg = factory.substr(0, 1) + std::to_string(i + 1);
    std::vector<std::string> rows = {
        test::text_row({"Boiler No.", reg, "Make", "Make & <" + std::to_string(i) + ">"})};
    if (remarks) rows.push_back(test::text_row({"Remarks", "gauge"}));
    body += test::para("Boiler " + std::to_string(i + 1), "Heading3") + test::table(rows);
    if (i + 1 < boilers) summary.push_back(test::text_row({reg, "2024-0" + std::to_string(i + 1) + "-01"}));
  }
  body += test::para("EXECUTIVE SUMMARY", "Heading3") + test::table(summary);
  test::make_docx(path, body);
}

// Takes the record out of a package's archive comment, so that the next export rewrites it
// as it would any package of another program.
void drop_record(const fs::path& package) {
  std::string bytes = test::read_file(package);
  const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(end, std::string::npos);
  bytes.resize(end + 22);
  bytes[end + 20] = 0;
  bytes[end + 21] = 0;
  std::ofstream(package, std::ios::binary | std::ios::trunc) << bytes;
}

struct Folder {
  test::TempDir dir;
  fs::path out = dir.path() / "out" / "boiler_data.xlsx";
  fs::path master = master_path_for(out);
  std::ostringstream lines;
  std::ostringstream notes;
  TerminalSink sink{lines, notes, false};
  Folder() { fs::create_directories(out.parent_path()); }

  // Exports the reports `make` writes into a new input folder; gives the debug note.
  template <typename Make>
  ExportResult run(const std::string& name, const Make& make,
                   ReportsInMaster in_master = ReportsInMaster::AddAgain) {
    const fs::path in = dir.path() / ("in_" + name);
    make(in);
    CommandArgs args{in, out, std::nullopt};
    args.in_master = in_master;
    lines.str("");
    return cmd_export(args, sink);
  }

  // The lines the last export printed, this folder's path as "{dir}".
  std::string printed() const {
    std::string text = lines.str();
    const std::string path = dir.path().string();
    for (std::size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), "{dir}");
    return text;
  }
};

std::vector<table::WorkbookSheet> cells_of(const fs::path& master) {
  return table::read_workbook(master);
}

// Whether the export appended without reading the master's rows, by its debug note.
bool rows_not_read(const ExportResult& result) {
  return result.master_written.ends_with("(the master's rows were not read)");
}

// The digest the master carries is the one its cells give.
void expect_digest_of_its_cells(const fs::path& master) {
  std::string why;
  const auto carried = test::digest_carried(master, why);
  ASSERT_TRUE(carried.has_value()) << why;
  const detail::MasterDigest read = test::digest_as_read(master);
  EXPECT_EQ(carried->reports, read.reports);
  EXPECT_EQ(carried->sheets, read.sheets);
  EXPECT_EQ(carried->join, read.join);
  EXPECT_FALSE(read.reports.empty());
}

// Writes `master` again from its cells, with the record an earlier version of this system
// wrote, and `item` (none: as that version wrote it).
void rewrite_from_cells(const fs::path& master, const table::DataItem* item) {
  const auto sheets = cells_of(master);
  std::vector<table::NamedSheet> named;
  for (const auto& sheet : sheets) named.push_back({sheet.name, &sheet.table});
  table::write_workbook(master, named, {}, item);
}

// A digest of `version` whose join sheet has `join_rows` rows, written as this version
// writes its own.
void write_digest(const fs::path& master, const std::string& version,
                  const std::string& join_rows) {
  const table::DataItem item{std::string(detail::MASTER_DIGEST_NAMESPACE), [&] {
                               return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                      "<masterDigest xmlns=\"" +
                                      std::string(detail::MASTER_DIGEST_NAMESPACE) +
                                      "\" version=\"" + version + "\"><join rows=\"" +
                                      join_rows + "\" text=\"0\"/></masterDigest>";
                             }};
  rewrite_from_cells(master, &item);
}

void write_later_digest(const fs::path& master) {
  write_digest(master, "2", "0");
}

// Puts a report into the digest the master carries, its part written anew by libzip, which
// keeps the archive comment: the record then no longer matches the package's directory.
void add_a_report_to_the_digest(const fs::path& master) {
  std::string why;
  auto digest = test::digest_carried(master, why);
  ASSERT_TRUE(digest.has_value()) << why;
  digest->reports.insert("forged.docx");
  static std::string xml;  // libzip reads it at zip_close
  xml = detail::master_digest_xml(*digest);
  int error = 0;
  zip_t* za = zip_open(master.string().c_str(), 0, &error);
  ASSERT_NE(za, nullptr);
  zip_source_t* source = zip_source_buffer(za, xml.data(), xml.size(), 0);
  ASSERT_NE(source, nullptr);
  const zip_int64_t index = zip_name_locate(za, std::string(table::DATA_ITEM_PART).c_str(), 0);
  ASSERT_GE(index, 0);
  ASSERT_EQ(zip_file_replace(za, static_cast<zip_uint64_t>(index), source, 0), 0);
  ASSERT_EQ(zip_close(za), 0);
}

// Changes a byte of the digest's deflated bytes, which its record's CRC of the directory
// does not cover: the CRC of the part, which it does, then fails.
void change_a_digest_byte(const fs::path& master) {
  std::string bytes = test::read_file(master);
  const std::string name(table::DATA_ITEM_PART);
  std::size_t at = 0;
  for (;; ++at) {
    at = bytes.find(name, at);
    ASSERT_NE(at, std::string::npos);
    if (at >= 30 && bytes.compare(at - 30, 4, std::string("PK\x03\x04", 4)) == 0) break;
  }
  const auto le16 = [&](std::size_t p) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[p])) |
           static_cast<std::size_t>(static_cast<unsigned char>(bytes[p + 1])) << 8;
  };
  const std::size_t data = at + le16(at - 4) + le16(at - 2);
  bytes[data + 8] = static_cast<char>(bytes[data + 8] ^ 0x10);
  std::ofstream(master, std::ios::binary | std::ios::trunc) << bytes;
}

void expect_same_cells(const fs::path& got, const fs::path& want) {
  const auto a = cells_of(got);
  const auto b = cells_of(want);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(b[i].name);
    EXPECT_EQ(a[i].name, b[i].name);
    EXPECT_EQ(a[i].table.columns, b[i].table.columns);
    EXPECT_EQ(a[i].table.rows, b[i].table.rows);
  }
}

// The run of export `i`: a new report each time, a failed file in some, a second report
// in others, so that every sheet of rows and the join get rows by an append.
void run_reports(const fs::path& in, int i) {
  write_report(in / ("mill_" + std::to_string(i) + ".docx"), "Mill " + std::to_string(i),
               2 + i % 3);
  if (i % 4 == 1) write_report(in / ("bad_" + std::to_string(i) + ".docx"), "", 0, false, true);
  if (i % 3 == 2) write_report(in / ("more_" + std::to_string(i) + ".docx"), "Dye " + std::to_string(i), 2);
}

// The first two exports of run_reports, into `a` and `b` alike: the masters that a test then
// treats in two ways.
void run_first_two_in_both(Folder& a, Folder& b) {
  for (int i = 0; i < 2; ++i) {
    const auto make = [i](const fs::path& in) { run_reports(in, i); };
    a.run(std::to_string(i), make);
    b.run(std::to_string(i), make);
  }
}

TEST(ExportAppend, OneTwoAndTenAppendsHoldTheCellsOfTheRewrites) {
  Folder appended;
  Folder rewritten;
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE("export " + std::to_string(i + 1));
    const auto make = [i](const fs::path& in) { run_reports(in, i); };
    if (i > 0) drop_record(rewritten.master);
    const ExportResult a = appended.run(std::to_string(i), make);
    const ExportResult r = rewritten.run(std::to_string(i), make);
    if (i == 0) {
      EXPECT_EQ(a.master_written, "rewritten: there is no master yet");
    } else {
      EXPECT_TRUE(a.master_written.starts_with("appended: ")) << a.master_written;
      EXPECT_TRUE(rows_not_read(a)) << a.master_written;
      EXPECT_TRUE(r.master_written.starts_with("rewritten: ")) << r.master_written;
      EXPECT_NE(r.master_written.find("record"), std::string::npos) << r.master_written;
      EXPECT_FALSE(rows_not_read(r)) << r.master_written;
    }
    EXPECT_EQ(a.master_boiler_rows, r.master_boiler_rows);
    EXPECT_EQ(appended.printed(), rewritten.printed());
    expect_digest_of_its_cells(appended.master);
    expect_digest_of_its_cells(rewritten.master);
    if (i == 0 || i == 1 || i == 9) {
      expect_same_cells(appended.master, rewritten.master);
#ifndef _WIN32
      if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(("unzip -tq '" + appended.master.string() + "' >/dev/null").c_str()),
                  0);
      }
#endif
    }
    EXPECT_EQ(a.history_copy.has_value(), i > 0);
  }
  // The append kept the master's history as a rewrite does: the copy before the last run.
  EXPECT_EQ(list_history(appended.master).size(), 9u);
}

// An append stopped while the master is written (the window's Cancel, Ctrl-C) leaves the
// master as it was, and its history without a copy of it.
TEST(ExportAppend, AStopWhileAppendingLeavesTheMasterAsItWas) {
  Folder f;
  f.run("0", [](const fs::path& in) { run_reports(in, 0); });
  const std::string before = test::read_file(f.master);
  const auto history = list_history(f.master).size();
  const fs::path in = f.dir.path() / "in_new";
  run_reports(in, 1);
  test::StopWhileWritingMaster stopping;
  try {
    cmd_export({in, f.out, std::nullopt}, stopping);
    ADD_FAILURE() << "the export was not stopped";
  } catch (const Failure& e) {
    EXPECT_EQ(e.kind(), FailureKind::Cancelled);
  }
  EXPECT_TRUE(stopping.writing);
  EXPECT_EQ(test::read_file(f.master), before);
  EXPECT_EQ(list_history(f.master).size(), history);
  // Unstopped, the same run is appended.
  EXPECT_TRUE(f.run("again", [](const fs::path& d) { run_reports(d, 1); })
                  .master_written.starts_with("appended: "));
}

#ifndef _WIN32
std::string shell_quoted(const fs::path& p) {
  std::string quoted = "'";
  quoted.append(p.string()).push_back('\'');
  return quoted;
}

// Saves `master` with LibreOffice, in its own profile under `dir`.
void save_by_libreoffice(const fs::path& dir, const fs::path& master) {
  const fs::path saved = dir / "saved";
  fs::create_directories(saved);
  const std::string command = "soffice -env:UserInstallation=file://" + (dir / "profile").string() +
                              " --headless --convert-to xlsx --outdir " + shell_quoted(saved) + " " +
                              shell_quoted(master) + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  fs::copy_file(saved / master.filename(), master, fs::copy_options::overwrite_existing);
}

// A python3 that has openpyxl: the one on PATH, or the system's; empty without.
std::string python_with_openpyxl() {
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    const std::string probe = std::string(python) + " -c 'import openpyxl' >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return python;
  }
  return {};
}

// Sets cell D2 of the Boilers sheet with openpyxl, and saves.
void edit_by_openpyxl(const std::string& python, const fs::path& master, const std::string& value) {
  const std::string command =
      python + " -c 'import sys, openpyxl; b = openpyxl.load_workbook(sys.argv[1]); "
      "b[\"Boilers\"][\"D2\"] = sys.argv[2]; b.save(sys.argv[1])' " +
      shell_quoted(master) + " " + shell_quoted(value);
  ASSERT_EQ(std::system(command.c_str()), 0);
}
#endif

// Changes one byte of the package that no reader heeds: the time its central directory
// gives its first entry.
void touch_a_byte(const fs::path& master) {
  std::string bytes = test::read_file(master);
  const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(end, std::string::npos);
  std::uint32_t directory = 0;
  for (int b = 3; b >= 0; --b) directory = directory << 8 | static_cast<unsigned char>(bytes[end + 16 + b]);
  ASSERT_EQ(bytes.substr(directory, 4), std::string("PK\x01\x02", 4));
  bytes[directory + 12] = static_cast<char>(bytes[directory + 12] ^ 0x01);
  std::ofstream(master, std::ios::binary | std::ios::trunc) << bytes;
}

// Each run an append cannot take, or master it cannot trust, after two exports: the master
// is rewritten, the note says why, and its cells are those of the same exports into a
// master that was rewritten every time.
TEST(ExportAppend, EachFallbackRewritesAndSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> before;  // done to the master before the third export
    std::function<void(const fs::path&)> run;
    ReportsInMaster in_master;
    std::string why;
    // The master then holds a report twice, whose boilers its join sheet repeats: the next
    // append reads its rows, as a digest does not tell the join of repeated reports.
    bool repeats = false;
  };
  const auto new_report = [](const fs::path& in) { write_report(in / "new.docx", "Nova", 2); };
  const std::vector<Case> cases = {
      {"a byte of the package changed", touch_a_byte, new_report, ReportsInMaster::AddAgain,
       "rewritten: "},
      {"new columns", nullptr,
       [](const fs::path& in) { write_report(in / "new.docx", "Nova", 2, true); },
       ReportsInMaster::AddAgain, "rewritten: its sheet Boilers gains columns"},
      {"a report already in the master", nullptr, [](const fs::path& in) { run_reports(in, 1); },
       ReportsInMaster::AddAgain, "rewritten: 1 report(s) of the run are in it already", true},
      {"replacing", nullptr, [](const fs::path& in) { run_reports(in, 1); },
       ReportsInMaster::Replace, "rewritten: --replace-exported rewrites it"},
      {"reports left out", nullptr,
       [&](const fs::path& in) {
         run_reports(in, 1);
         new_report(in);
       },
       ReportsInMaster::LeaveOut, "rewritten: 1 report(s) of the run are in it already (left out)"},
      {"a master without a digest, as an earlier version wrote it",
       [](const fs::path& m) { rewrite_from_cells(m, nullptr); }, new_report,
       ReportsInMaster::AddAgain, "rewritten: it keeps no digest of its rows"},
      {"a digest of a later version", write_later_digest, new_report, ReportsInMaster::AddAgain,
       "appended: every report of the run is new to the master, its sheets gain no column (the "
       "master's rows were read: it keeps no digest of its rows that this version reads: it is "
       "of version 2, which this version does not read)"},
      {"a byte of the digest changed", change_a_digest_byte, new_report, ReportsInMaster::AddAgain,
       "rewritten: its digest of rows is damaged"},
      {"the digest written anew, the record not", add_a_report_to_the_digest, new_report,
       ReportsInMaster::AddAgain, "rewritten: "},
      {"a digest of more rows than a sheet holds",
       [](const fs::path& m) { write_digest(m, "1", "1099511627776"); }, new_report,
       ReportsInMaster::AddAgain,
       "appended: every report of the run is new to the master, its sheets gain no column (the "
       "master's rows were read: its digest names 1099511627776 rows of a sheet, more than one "
       "holds)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder appended;
    Folder rewritten;
    run_first_two_in_both(appended, rewritten);
    if (c.before) c.before(appended.master);
    drop_record(rewritten.master);
    const ExportResult a = appended.run("third", c.run, c.in_master);
    rewritten.run("third", c.run, c.in_master);
    EXPECT_TRUE(a.master_written.starts_with(c.why)) << a.master_written;
    EXPECT_FALSE(rows_not_read(a)) << a.master_written;
    EXPECT_EQ(appended.printed(), rewritten.printed());
    expect_same_cells(appended.master, rewritten.master);
    expect_digest_of_its_cells(appended.master);
    // The rewrite writes the record and the digest again: the next new report is appended
    // without the master's rows read.
    const ExportResult next = appended.run("fourth", [](const fs::path& in) {
      write_report(in / "later.docx", "Later", 2);
    });
    EXPECT_TRUE(next.master_written.starts_with("appended: ")) << next.master_written;
    EXPECT_EQ(rows_not_read(next), !c.repeats) << next.master_written;
    if (c.repeats) {
      EXPECT_NE(next.master_written.find("(the master's rows were read: its sheet "),
                std::string::npos)
          << next.master_written;
    }
    expect_digest_of_its_cells(appended.master);
  }
}

TEST(ExportAppend, AMasterSavedByAnotherProgramIsRewrittenThenAppendedTo) {
#ifdef _WIN32
  GTEST_SKIP() << "runs LibreOffice and python3 through a POSIX shell";
#else
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "no soffice";
  const std::string python = python_with_openpyxl();
  if (python.empty()) GTEST_SKIP() << "no python3 with openpyxl";
  for (const bool libreoffice : {true, false}) {
    SCOPED_TRACE(libreoffice ? "LibreOffice" : "openpyxl");
    Folder f;
    Folder reference;
    run_first_two_in_both(f, reference);
    if (libreoffice) {
      // LibreOffice opens the master with its digest, and reads its cells as this system does.
      const auto before = cells_of(f.master);
      save_by_libreoffice(f.dir.path(), f.master);
      const auto saved = cells_of(f.master);
      ASSERT_EQ(saved.size(), before.size());
      for (std::size_t i = 0; i < saved.size(); ++i) {
        EXPECT_EQ(saved[i].table.columns, before[i].table.columns) << before[i].name;
        EXPECT_EQ(saved[i].table.rows, before[i].table.rows) << before[i].name;
      }
      save_by_libreoffice(reference.dir.path(), reference.master);
    } else {
      edit_by_openpyxl(python, f.master, "typed by hand");
      edit_by_openpyxl(python, reference.master, "typed by hand");
    }
    drop_record(reference.master);  // already none: what another program saves has none
    const auto make = [](const fs::path& in) { run_reports(in, 2); };
    const ExportResult done = f.run("third", make);
    reference.run("third", make);
    EXPECT_TRUE(done.master_written.starts_with("rewritten: ")) << done.master_written;
    EXPECT_FALSE(rows_not_read(done)) << done.master_written;
    expect_same_cells(f.master, reference.master);
    const auto sheets = cells_of(f.master);
    if (!libreoffice) {
      EXPECT_EQ(sheets[0].table.rows[0][3], "typed by hand");
    }
    const ExportResult next = f.run("fourth", [](const fs::path& in) { run_reports(in, 3); });
    EXPECT_TRUE(next.master_written.starts_with("appended: ")) << next.master_written;
    EXPECT_TRUE(rows_not_read(next)) << next.master_written;
    expect_digest_of_its_cells(f.master);
  }
#endif
}

}  // namespace
}  // namespace quillmere::pipeline
