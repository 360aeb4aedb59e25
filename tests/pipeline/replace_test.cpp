// Replacing the master's rows of the reports a run holds again: every sheet of the master
// afterwards, cell for cell, the copy its history keeps, and what standard error says.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "pipeline/detail/join_check.hpp"
#include "pipeline/detail/reports_in_master.hpp"
#include "pipeline/export.hpp"
#include "pipeline/master.hpp"
#include "pipeline/report_sink.hpp"
#include "table/xlsx.hpp"
#include "tests/support/docx_builder.hpp"
#include "tests/support/stopping_sink.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline {
namespace {

namespace fs = std::filesystem;
using table::SheetTable;
using Cells = std::vector<SheetTable::Cell>;

struct Boiler {
  std::string reg;
  std::string make;
  std::string remarks = {};  // a third field, which only some reports fill
};

// A report as these tests write it: the factory's name, its boilers, and its summary rows
// (registration number, stage 1 date); or a file that is no report at all.
struct Report {
  std::string factory;
  std::vector<Boiler> boilers;
  std::vector<std::pair<std::string, std::string>> summary;
  bool broken = false;
};

void write(const fs::path& path, const Report& r) {
  fs::create_directories(path.parent_path());
  if (r.broken) {
    std::ofstream(path, std::ios::binary) << "not a Word document\n";
    return;
  }
  std::string body = test::table({test::text_row({r.factory})});
  for (std::size_t i = 0; i < r.boilers.size(); ++i) {
    const Boiler& b = r.boilers[i];
    std::vector<std::string> rows = {test::text_row({"Boiler No.", b.reg, "Make", b.make})};
    if (!b.remarks.empty()) rows.push_back(test::text_row({"Remarks", b.remarks}));
    body += test::para("Boiler " + std::to_string(i + 1), "Heading3") + test::table(rows);
  }
  if (!r.summary.empty()) {
    std::vector<std::string> rows = {test::text_row({"Boiler Reg. No.", "Stage 1"}),
                                     test::text_row({"", "Date"})};
    for (const auto& [reg, date] : r.summary) rows.push_back(test::text_row({reg, date}));
    body += test::para("EXECUTIVE SUMMARY", "Heading3") + test::table(rows);
  }
  test::make_docx(path, body);
}

const std::vector<std::string> BOILER_COLUMNS = {"Factory Name", "Source File", "Boiler #",
                                                 "Boiler No.", "Make"};
const std::vector<std::string> SUMMARY_COLUMNS = {"Factory Name", "Source File", "Boiler Reg. No.",
                                                  "Stage 1 Date"};

// What a master's sheets hold, as the tests write it out: the reports whose rows it holds,
// in order, each by file name; the error rows' files; and the rows a user typed in.
struct Expected {
  std::vector<std::string> boiler_columns = BOILER_COLUMNS;
  std::vector<std::pair<std::string, Report>> reports;
  std::vector<std::string> errors;
  std::optional<std::size_t> typed_row_at = std::nullopt;  // a row without Source File, here
};

const Cells TYPED_ROW = {"Mill typed in", std::nullopt, "Boiler 9", "T-9", "Hand"};

// A row with `values` under their columns of `columns`, missing elsewhere.
Cells row_of(const std::vector<std::string>& columns,
             const std::map<std::string, std::string>& values) {
  Cells row(columns.size());
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (const auto v = values.find(columns[c]); v != values.end()) row[c] = v->second;
  }
  return row;
}

struct Sheets {
  SheetTable boilers, summary, join, errors;
};

// The sheets `e` describes, the join by its rule: each boiler with the date of every
// summary row of its file and number, or without one. `error_text` gives each failed file's
// message.
Sheets expected_sheets(const Expected& e, const std::map<std::string, std::string>& error_text) {
  Sheets s;
  s.boilers.columns = e.boiler_columns;
  s.summary.columns = SUMMARY_COLUMNS;
  for (const auto& [file, r] : e.reports) {
    for (std::size_t i = 0; i < r.boilers.size(); ++i) {
      std::map<std::string, std::string> v = {{"Factory Name", r.factory},
                                              {"Source File", file},
                                              {"Boiler #", "Boiler " + std::to_string(i + 1)},
                                              {"Boiler No.", r.boilers[i].reg},
                                              {"Make", r.boilers[i].make}};
      if (!r.boilers[i].remarks.empty()) v["Remarks"] = r.boilers[i].remarks;
      s.boilers.rows.push_back(row_of(e.boiler_columns, v));
    }
    for (const auto& [reg, date] : r.summary) {
      s.summary.rows.push_back(row_of(SUMMARY_COLUMNS, {{"Factory Name", r.factory},
                                                        {"Source File", file},
                                                        {"Boiler Reg. No.", reg},
                                                        {"Stage 1 Date", date}}));
    }
  }
  if (e.typed_row_at) {
    Cells typed = TYPED_ROW;
    typed.resize(e.boiler_columns.size());
    s.boilers.rows.insert(s.boilers.rows.begin() + static_cast<std::ptrdiff_t>(*e.typed_row_at),
                          typed);
  }
  s.join.columns = e.boiler_columns;
  s.join.columns.push_back("Stage 1 Date");
  const auto file_at = std::find(e.boiler_columns.begin(), e.boiler_columns.end(), "Source File") -
                       e.boiler_columns.begin();
  const auto reg_at = std::find(e.boiler_columns.begin(), e.boiler_columns.end(), "Boiler No.") -
                      e.boiler_columns.begin();
  for (const Cells& boiler : s.boilers.rows) {
    bool matched = false;
    for (const Cells& summary : s.summary.rows) {
      if (boiler[file_at] && boiler[file_at] == summary[1] && boiler[reg_at] == summary[2]) {
        Cells joined = boiler;
        joined.push_back(summary[3]);
        s.join.rows.push_back(std::move(joined));
        matched = true;
      }
    }
    if (!matched) {
      Cells joined = boiler;
      joined.push_back(std::nullopt);
      s.join.rows.push_back(std::move(joined));
    }
  }
  s.errors.columns = {"Source File", "Error"};
  for (const std::string& file : e.errors) s.errors.rows.push_back({file, error_text.at(file)});
  return s;
}

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lines of `text` that contain `part`.
std::vector<std::string> lines_with(const std::string& text, std::string_view part) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(part) != std::string::npos) out.push_back(line);
  }
  return out;
}

const Report A = {
    "Mill A", {{"R1", "Alder"}, {"R2", "Birch"}}, {{"R1", "2024-01-10"}, {"R2", "2024-01-11"}}};
const Report B = {
    "Mill B", {{"S1", "Cedar"}, {"S2", "Dogwood"}}, {{"S1", "2024-02-01"}, {"S2", "2024-02-02"}}};
const Report BROKEN = {"", {}, {}, true};

// The master states and the runs that replace rows of them. Each case exports `before`
// (file name -> report) into a fresh folder, optionally types a row into its Boilers sheet,
// then exports `run` (path under the case's folder -> report) with replace.
struct Case {
  const char* name;
  std::vector<std::pair<std::string, Report>> before;
  std::vector<std::pair<std::string, Report>> run;
  Expected after;                                     // nothing to check when the run is refused
  std::vector<std::string> replaced_lines;            // what standard error says of the replacement
  std::optional<std::string> refusal = std::nullopt;  // the failure's message, after the head
  bool typed_row = false;
};

std::vector<Case> cases() {
  const Report b_fewer = {"Mill B", {{"S1", "Cedar"}}, {{"S1", "2024-02-01"}}};
  const Report b_more = {"Mill B",
                         {{"S1", "Cedar"}, {"S2", "Dogwood"}, {"S3", "Elm"}},
                         {{"S1", "2024-02-01"}, {"S2", "2024-02-02"}, {"S3", "2024-02-03"}}};
  const Report b_remarked = {"Mill B",
                             {{"S1", "Cedar", "Gauge old"}, {"S2", "Dogwood"}},
                             {{"S1", "2024-02-01"}, {"S2", "2024-02-02"}}};
  const Report b_changed = {"Mill B",
                            {{"S1", "Cypress"}, {"S2", "Dogwood"}},
                            {{"S1", "2024-03-01"}, {"S2", "2024-02-02"}}};
  const Report b_elsewhere = {"Mill C", B.boilers, B.summary};
  std::vector<std::string> remarked_columns = BOILER_COLUMNS;
  remarked_columns.push_back("Remarks");
  return {
      {"a corrected report with one boiler fewer",
       {{"a.docx", A}, {"b.docx", B}},
       {{"in/b.docx", b_fewer}},
       {BOILER_COLUMNS, {{"a.docx", A}, {"b.docx", b_fewer}}, {}},
       {"Boilers: 2 row(s) of 1 report(s) already in it replaced by this run's 1: b.docx",
        "Executive Summary: 2 row(s) of 1 report(s) already in it replaced by this run's 1: "
        "b.docx"}},
      {"a corrected report with one boiler more, the report after it in the master",
       {{"b.docx", B}, {"a.docx", A}},
       {{"in/b.docx", b_more}},
       {BOILER_COLUMNS, {{"a.docx", A}, {"b.docx", b_more}}, {}},
       {"Boilers: 2 row(s) of 1 report(s) already in it replaced by this run's 3: b.docx",
        "Executive Summary: 2 row(s) of 1 report(s) already in it replaced by this run's 3: "
        "b.docx"}},
      {"a changed value; the column only the old rows filled stays, empty",
       {{"a.docx", A}, {"b.docx", b_remarked}},
       {{"in/b.docx", b_changed}},
       {remarked_columns, {{"a.docx", A}, {"b.docx", b_changed}}, {}},
       {"Boilers: 2 row(s) of 1 report(s) already in it replaced by this run's 2: b.docx",
        "Executive Summary: 2 row(s) of 1 report(s) already in it replaced by this run's 2: "
        "b.docx"}},
      {"a report that failed before and reads now: its error row goes",
       {{"a.docx", A}, {"b.docx", BROKEN}},
       {{"in/b.docx", B}},
       {BOILER_COLUMNS, {{"a.docx", A}, {"b.docx", B}}, {}},
       {"Boilers: 0 row(s) of 1 report(s) already in it replaced by this run's 2: b.docx",
        "Executive Summary: 0 row(s) of 1 report(s) already in it replaced by this run's 2: "
        "b.docx",
        "Errors: 1 row(s) of 1 report(s) already in it replaced by this run's 0: b.docx"}},
      {"a report that read before and fails now: its rows go, its error row comes",
       {{"a.docx", A}, {"b.docx", B}},
       {{"in/b.docx", BROKEN}},
       {BOILER_COLUMNS, {{"a.docx", A}}, {"b.docx"}},
       {"Boilers: 2 row(s) of 1 report(s) already in it replaced by this run's 0: b.docx",
        "Executive Summary: 2 row(s) of 1 report(s) already in it replaced by this run's 0: "
        "b.docx",
        "Errors: 0 row(s) of 1 report(s) already in it replaced by this run's 1: b.docx"}},
      {"a master edited by hand: the row without Source File stays where it was, counted",
       {{"a.docx", A}, {"b.docx", B}},
       {{"in/b.docx", b_fewer}},
       {BOILER_COLUMNS, {{"a.docx", A}, {"b.docx", b_fewer}}, {}, 1},
       {"Boilers: 2 row(s) of 1 report(s) already in it replaced by this run's 1: b.docx",
        "Executive Summary: 2 row(s) of 1 report(s) already in it replaced by this run's 1: "
        "b.docx",
        "1 row(s) without a \"Source File\" (Boilers 1) belong to no report that a "
        "replacement can tell, and stay as they are"},
       std::nullopt,
       true},
      {"files of one name from two folders: refused before anything is written",
       {{"a.docx", A}, {"b.docx", B}},
       {{"in1/b.docx", B}, {"in2/b.docx", b_fewer}},
       {},
       {},
       "cannot replace the master's rows of this run's reports: the master knows a report by "
       "its file name alone, and this run holds 1 name(s) more than once, each of another "
       "folder: b.docx (2 files: '{in1}', '{in2}'); rename one of the "
       "reports, or leave them out of the run; nothing was written, and the master "
       "'{master}' is as it was"},
      {"a name the master holds from another factory's report: refused",
       {{"a.docx", A}, {"b.docx", B}},
       {{"in/b.docx", b_elsewhere}},
       {},
       {},
       "cannot replace the master's rows of this run's reports: the master knows a report by "
       "its file name alone, and 1 report(s) of this run name another factory than the "
       "master's rows of their name: b.docx names the factory \"Mill C\", the master's rows "
       "of that name \"Mill B\"; rename one of the reports, or leave them out of the run; "
       "nothing was written, and the master '{master}' is as it was"},
  };
}

// `text` with "{in1}", "{in2}" (the run's b.docx of two folders) and "{master}" as paths of
// `dir` are shown, in the host's separators.
std::string with_paths(std::string text, const fs::path& dir) {
  const std::pair<std::string, fs::path> names[] = {
      {"{in1}", dir / "in1" / "b.docx"},
      {"{in2}", dir / "in2" / "b.docx"},
      {"{master}", master_path_for(dir / "out" / "boiler_data.xlsx")}};
  for (const auto& [name, path] : names) {
    for (std::size_t at; (at = text.find(name)) != std::string::npos;) {
      text.replace(at, name.size(), text::path_to_utf8(path));
    }
  }
  return text;
}

TEST(ReplaceExported, EachMasterStateAndRun) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path out = dir.path() / "out" / "boiler_data.xlsx";
    const fs::path master = dir.path() / "out" / "master_boiler_data.xlsx";
    fs::create_directories(out.parent_path());
    std::ostringstream lines;
    std::ostringstream notes;
    TerminalSink sink(lines, notes, false);
    // The master before: one export of each report, in order, each from its own folder.
    std::map<std::string, std::string> error_text;
    for (std::size_t i = 0; i < c.before.size(); ++i) {
      const fs::path folder = dir.path() / ("before" + std::to_string(i));
      write(folder / c.before[i].first, c.before[i].second);
      const ExportResult done = cmd_export({folder, out, std::nullopt}, sink);
      for (const auto& e : done.failed) error_text[e.source_file] = e.error;
    }
    if (c.typed_row) {
      std::vector<table::WorkbookSheet> sheets = table::read_workbook(master);
      sheets[0].table.rows.insert(sheets[0].table.rows.begin() + 1, TYPED_ROW);
      std::vector<table::NamedSheet> named;
      for (const auto& s : sheets) named.push_back({s.name, &s.table});
      table::write_workbook(master, named);
    }
    const std::string master_before = bytes_of(master);
    fs::remove(out);

    for (const auto& [path, report] : c.run) write(dir.path() / path, report);
    CommandArgs args{c.run.size() == 1 ? (dir.path() / c.run[0].first).parent_path()
                                       : dir.path() / "in*" / "*.docx",
                     out, std::nullopt};
    args.in_master = ReportsInMaster::Replace;
    notes.str("");
    if (c.refusal) {
      try {
        cmd_export(args, sink);
        ADD_FAILURE() << "the export was not refused";
      } catch (const Failure& f) {
        EXPECT_EQ(f.kind(), FailureKind::WorkbookWriteError);
        EXPECT_EQ(std::string(f.what()), with_paths(*c.refusal, dir.path()));
      }
      EXPECT_EQ(bytes_of(master), master_before);
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    const ExportResult done = cmd_export(args, sink);
    for (const auto& e : done.failed) error_text[e.source_file] = e.error;

    const std::string head = "master '" + text::path_to_utf8(master) + "': ";
    std::vector<std::string> said = lines_with(notes.str(), "already in it replaced");
    const auto untouched = lines_with(notes.str(), "without a \"Source File\"");
    said.insert(said.end(), untouched.begin(), untouched.end());
    std::vector<std::string> expected_said;
    for (const std::string& l : c.replaced_lines) expected_said.push_back(head + l);
    EXPECT_EQ(said, expected_said);

    const Sheets expected = expected_sheets(c.after, error_text);
    const std::vector<table::WorkbookSheet> sheets = table::read_workbook(master);
    ASSERT_EQ(sheets.size(), 5u);
    const std::pair<const SheetTable*, const SheetTable*> compared[] = {
        {&sheets[0].table, &expected.boilers},
        {&sheets[2].table, &expected.summary},
        {&sheets[3].table, &expected.join},
        {&sheets[4].table, &expected.errors}};
    for (const auto& [got, want] : compared) {
      EXPECT_EQ(got->columns, want->columns);
      EXPECT_EQ(got->rows, want->rows);
    }
    EXPECT_TRUE(sheets[1].table.rows.empty());  // no report here has operators
    ASSERT_TRUE(done.history_copy.has_value());
    EXPECT_EQ(bytes_of(*done.history_copy), master_before);
    EXPECT_EQ(done.master_boiler_rows, expected.boilers.rows.size());
  }
}

// A replacement that removes rows and adds none (the corrected report has no table left)
// still writes the master, keeping the earlier one.
TEST(ReplaceExported, RowsReplacedByNoneStillWriteTheMaster) {
  test::TempDir dir;
  const fs::path out = dir.path() / "out" / "boiler_data.xlsx";
  fs::create_directories(out.parent_path());
  write(dir.path() / "before" / "b.docx", B);
  std::ostringstream lines;
  std::ostringstream notes;
  TerminalSink sink(lines, notes, false);
  cmd_export({dir.path() / "before", out, std::nullopt}, sink);
  const std::string before = bytes_of(master_path_for(out));
  fs::create_directories(dir.path() / "in");
  test::make_docx(dir.path() / "in" / "b.docx", test::para("A letter, not a report"));
  CommandArgs args{dir.path() / "in", out, std::nullopt};
  args.in_master = ReportsInMaster::Replace;
  const ExportResult done = cmd_export(args, sink);
  EXPECT_EQ(done.master_boiler_rows, 0u);
  ASSERT_TRUE(done.history_copy.has_value());
  EXPECT_EQ(bytes_of(*done.history_copy), before);
  EXPECT_TRUE(table::read_workbook(master_path_for(out))[0].table.rows.empty());
}

// A replacement stopped while the master is written (the window's Cancel, Ctrl-C) leaves the
// master as it was, and its history no copy of it.
TEST(ReplaceExported, AStopWhileWritingLeavesTheMasterAsItWas) {
  test::TempDir dir;
  const fs::path out = dir.path() / "out" / "boiler_data.xlsx";
  fs::create_directories(out.parent_path());
  write(dir.path() / "before" / "b.docx", B);
  std::ostringstream lines;
  std::ostringstream notes;
  TerminalSink sink(lines, notes, false);
  cmd_export({dir.path() / "before", out, std::nullopt}, sink);
  const std::string before = bytes_of(master_path_for(out));
  write(dir.path() / "in" / "b.docx", {"Mill B", {{"S1", "Cedar"}}, {}});
  CommandArgs args{dir.path() / "in", out, std::nullopt};
  args.in_master = ReportsInMaster::Replace;
  test::StopWhileWritingMaster stopping;
  try {
    cmd_export(args, stopping);
    ADD_FAILURE() << "the export was not stopped";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), FailureKind::Cancelled);
  }
  EXPECT_TRUE(stopping.writing);
  EXPECT_EQ(bytes_of(master_path_for(out)), before);
  EXPECT_TRUE(list_history(master_path_for(out)).empty());
}

// A report copied into two folders that one pattern reads is said before anything is
// written; a file of the same name with other bytes, or the same bytes under another name,
// is no copy.
TEST(CopiesInRun, AreSaidBeforeAnythingIsWritten) {
  test::TempDir dir;
  write(dir.path() / "in1" / "b.docx", B);
  fs::create_directories(dir.path() / "in2");
  fs::copy_file(dir.path() / "in1" / "b.docx", dir.path() / "in2" / "b.docx");
  write(dir.path() / "in3" / "b.docx", {"Mill B", {{"S1", "Cedar"}}, {}});
  write(dir.path() / "in1" / "a.docx", A);
  fs::copy_file(dir.path() / "in1" / "a.docx", dir.path() / "in2" / "c.docx");
  const fs::path out = dir.path() / "out" / "boiler_data.xlsx";
  fs::create_directories(out.parent_path());
  const std::string said =
      "export: 1 file(s) of this run are there more than once, under one name in several "
      "folders, and each copy is read as a report of its own: '" +
      text::path_to_utf8(dir.path() / "in1" / "b.docx") + "' = '" +
      text::path_to_utf8(dir.path() / "in2" / "b.docx") +
      "'; remove the copies from the input, or choose a pattern that matches one of them";
  std::ostringstream lines;
  std::ostringstream notes;
  TerminalSink sink(lines, notes, false);
  CommandArgs args{dir.path() / "in*" / "*.docx", out, std::nullopt};
  // Refused afterwards (one name, three files), the copies were said all the same.
  args.in_master = ReportsInMaster::Replace;
  EXPECT_THROW(cmd_export(args, sink), Failure);
  EXPECT_EQ(notes.str(), said + "\n");
  EXPECT_FALSE(fs::exists(out));
  args.in_master = ReportsInMaster::AddAgain;
  EXPECT_EQ(cmd_export(args, sink).warnings.at(0), said);
}

TEST(TypingDifference, NamesWhatATypistVaried) {
  const struct {
    const char* a;
    const char* b;
    std::optional<std::string> how;
  } cases[] = {
      {"GZP-0202", "gzp-0202", "letter case"},
      {"BR 12", "BR12", "blanks"},
      {"BR-12", "BR12", "punctuation"},
      {"br 12", "BR12", "letter case and blanks"},
      {"Ö-12", "ö 12", "letter case and blanks and punctuation"},
      {"BR12", "BR13", std::nullopt},  // another number
      {"BR12", "BR12", std::nullopt},  // the same: no difference to name
      {"BR-12", "BR 12", "blanks and punctuation"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::typing_difference(c.a, c.b), c.how) << c.a << " / " << c.b;
  }
}

// The join check's lines, exact on standard error, for a batch with a summary row that
// matches no boiler, a number that differs only in letter case, and a boiler without a
// summary row; standard output keeps its seven lines.
TEST(JoinCheck, SaysWhatTheJoinSheetLeavesOut) {
  test::TempDir dir;
  const fs::path out = dir.path() / "out" / "boiler_data.xlsx";
  fs::create_directories(out.parent_path());
  write(dir.path() / "in" / "a.docx", {"Mill A",
                                       {{"GZP-0202", "Alder"}, {"R2", "Birch"}},
                                       {{"gzp-0202", "2024-01-10"}, {"R9", "2024-01-12"}}});
  write(dir.path() / "in" / "b.docx", B);
  std::ostringstream lines;
  std::ostringstream notes;
  TerminalSink sink(lines, notes, false);
  const CommandArgs args{dir.path() / "in", out, std::nullopt};
  const ExportResult first = cmd_export(args, sink);
  const std::string master = text::path_to_utf8(master_path_for(out));
  const std::string head = "master '" + master + "': ";
  const std::vector<std::string> check = {
      head +
          "2 boiler(s) of this run found no row in their report's executive summary: "
          "a.docx: boiler \"GZP-0202\", summary \"gzp-0202\" (likely a typing difference: "
          "letter case); a.docx: boiler \"R2\", no summary of that number",
      head +
          "2 executive summary row(s) of this run match no boiler and are not in the sheet "
          "\"Boilers + Executive Summary\": a.docx: summary \"gzp-0202\", boiler "
          "\"GZP-0202\" (likely a typing difference: letter case); a.docx: summary \"R9\", "
          "no boiler of that number",
      head +
          "a registration number typed differently in a report's boiler table and its "
          "executive summary keeps them apart: correct it in the report (or in the master's "
          "cell), then export the report again with --replace-exported"};
  EXPECT_EQ(notes.str(), check[0] + "\n" + check[1] + "\n" + check[2] + "\n");
  // What the join sheet lacks is a warning; boilers joined with empty cells are not.
  EXPECT_EQ(first.warnings, (std::vector<std::string>{check[1], check[2]}));
  EXPECT_EQ(lines.str(),
            "Parsing 2 file(s)...\n"
            "Boilers: 4 rows, 5 columns\n"
            "Operators: 0 rows, 0 columns\n"
            "Executive Summary: 4 rows, 4 columns\n"
            "Boilers + Executive Summary: 4 rows, 6 columns\n"
            "Errors: 0 file(s) failed to parse\n"
            "-> " +
                text::path_to_utf8(out) +
                "\n"
                "-> " +
                master +
                " (master file - now 4 boiler rows accumulated "
                "across all runs)\n");

  // Exported again, each joined boiler of b.docx meets both copies of its summary row.
  notes.str("");
  cmd_export(args, sink);
  EXPECT_EQ(lines_with(notes.str(), "holds 12 rows"),
            std::vector<std::string>{
                head + "the sheet \"Boilers + Executive Summary\" holds 12 rows for 8 boiler "
                       "rows, as 1 report(s) are in the master more than once and each of "
                       "their boilers is joined with every copy of its summary row: b.docx; "
                       "exporting them again with --replace-exported removes the repeats"});
}

}  // namespace
}  // namespace quillmere::pipeline
