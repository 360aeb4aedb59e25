// The master written from the first pass over its rows and row streams is the master that
// the whole tables give: part for part of the package (the XML), over the masters an export
// meets (written by an export, re-saved by LibreOffice, headers renamed or cleared, rows
// wider than their header, the user's own sheets) and the runs it adds (new reports, the
// same reports again, replaced reports, new columns).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ooxml/opc.hpp"
#include "pipeline/detail/export.hpp"
#include "pipeline/detail/master_export.hpp"
#include "pipeline/detail/master_index.hpp"
#include "pipeline/detail/reports_in_master.hpp"
#include "pipeline/join.hpp"
#include "pipeline/master.hpp"
#include "table/output_schema.hpp"
#include "table/xlsx.hpp"
#include "tests/support/docx_builder.hpp"
#include "tests/support/master_digest_read.hpp"
#include "tests/support/xlsx_builder.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline {
namespace {

namespace fs = std::filesystem;
using detail::ACCUMULATED_SHEETS;
using table::BOILERS_SHEET;
using table::ERRORS_SHEET;
using table::EXECUTIVE_SUMMARY_SHEET;
using table::JOIN_SHEET;
using table::OPERATORS_SHEET;
using table::SheetTable;
using Row = std::vector<SheetTable::Cell>;

// One run: its four sheets of rows and the reports it read.
struct RunSheets {
  SheetTable boilers, operators, summary, errors;
  std::vector<fs::path> paths;
  const SheetTable& of(std::string_view sheet) const {
    if (sheet == BOILERS_SHEET) return boilers;
    if (sheet == OPERATORS_SHEET) return operators;
    if (sheet == EXECUTIVE_SUMMARY_SHEET) return summary;
    return errors;
  }
};

const std::vector<std::string> BOILERS = {"Factory Name", "Source File", "Boiler #", "Boiler No.",
                                          "Make"};
const std::vector<std::string> OPERATORS = {"Factory Name", "Source File", "Operator"};
const std::vector<std::string> SUMMARY = {"Factory Name", "Source File", "Boiler Reg. No.",
                                          "Stage 1 Date", "Make"};

// A run of `reports`, each with two boilers, an operator and a summary row per boiler (the
// second report's second one of another number, so that it joins nothing); `factory` names
// the factory of every report; `extra` adds a column "Remarks" to boilers and summary.
RunSheets run_of(const std::vector<std::string>& reports, const std::string& factory = "Mill",
                 bool extra = false) {
  RunSheets run;
  run.boilers.columns = BOILERS;
  run.operators.columns = OPERATORS;
  run.summary.columns = SUMMARY;
  run.errors = table::to_sheet_table(std::vector<table::ErrorRecord>{});
  if (extra) {
    run.boilers.columns.push_back("Remarks");
    run.summary.columns.push_back("Remarks");
  }
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const std::string& f = reports[i];
    run.paths.emplace_back("in/" + f);
    for (int b = 1; b <= 2; ++b) {
      const std::string reg = f.substr(0, 1) + "-" + std::to_string(b);
      Row boiler = {factory, f, "Boiler " + std::to_string(b), reg, "Alder " + f};
      Row summary = {factory, f, i == 1 && b == 2 ? "X-9" : " " + reg,
                     "2024-01-0" + std::to_string(b), std::nullopt};
      if (extra) {
        boiler.emplace_back("boiler note " + reg);
        summary.emplace_back("summary note " + reg);
      }
      run.boilers.rows.push_back(boiler);
      run.summary.rows.push_back(summary);
    }
    run.operators.rows.push_back({factory, f, "Operator of " + f});
  }
  if (!reports.empty()) run.errors.rows.push_back({"broken.docx", "ReportError: not a report"});
  run.paths.emplace_back("in/broken.docx");
  return run;
}

// The sheets of a master in the order an export writes them, the user's own last.
std::vector<table::NamedSheet> in_master_order(const SheetTable& boilers,
                                               const SheetTable& operators,
                                               const SheetTable& summary, const SheetTable& join,
                                               const SheetTable& errors,
                                               const std::vector<table::WorkbookSheet>& others) {
  std::vector<table::NamedSheet> sheets = {{std::string(BOILERS_SHEET), &boilers},
                                           {std::string(OPERATORS_SHEET), &operators},
                                           {std::string(EXECUTIVE_SUMMARY_SHEET), &summary},
                                           {std::string(JOIN_SHEET), &join},
                                           {std::string(ERRORS_SHEET), &errors}};
  for (const auto& other : others) sheets.push_back({other.name, &other.table});
  return sheets;
}

// A master as an export writes it, from the whole tables of `runs` exported in turn.
void write_exported(const fs::path& path, const std::vector<RunSheets>& runs,
                    const std::vector<table::WorkbookSheet>& others = {}) {
  SheetTable b, o, s, e;
  for (const RunSheets& run : runs) {
    b = detail::append_table(std::move(b), run.boilers);
    o = detail::append_table(std::move(o), run.operators);
    s = detail::append_table(std::move(s), run.summary);
    e = detail::append_table(std::move(e), run.errors);
  }
  const SheetTable join = build_combined_sheet(b, s);
  table::write_workbook(path, in_master_order(b, o, s, join, e, others));
}

std::string cell(const std::string& ref, const std::string& text) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}
std::string row(int r, const std::string& cells) {
  return "<row r=\"" + std::to_string(r) + "\">" + cells + "</row>";
}

// A master whose users cleared two header cells (B1 of Boilers, over values, and D1 of the
// summary) and typed values right of the last named column (F2 of Boilers, G3 of the
// summary) and a row without "Source File".
void write_hand_edited(const fs::path& path) {
  const std::string boilers =
      row(1, cell("A1", "Factory Name") + cell("C1", "Source File") + cell("D1", "Boiler No.") +
                 cell("E1", "Make")) +
      row(2, cell("A2", "Mill") + cell("B2", "kept") + cell("C2", "a.docx") + cell("D2", "a-1") +
                 cell("F2", "far right")) +
      row(3, cell("A3", "Mill") + cell("C3", "a.docx") + cell("D3", "a-2") + cell("E3", "Birch")) +
      row(4, cell("A4", "Typed by hand") + cell("D4", "T-1"));
  const std::string summary =
      row(1, cell("A1", "Factory Name") + cell("B1", "Source File") +
                 cell("C1", "Boiler Reg. No.") + cell("E1", "Stage 1 Date")) +
      row(2, cell("A2", "Mill") + cell("B2", "a.docx") + cell("C2", "a-1") +
                 cell("D2", "under none") + cell("E2", "2023-05-01")) +
      row(3, cell("A3", "Mill") + cell("B3", "a.docx") + cell("C3", "a-2") + cell("G3", "wide"));
  const std::string operators = row(1, cell("A1", "Source File") + cell("B1", "Operator")) +
                                row(2, cell("A2", "a.docx") + cell("B2", "Ann"));
  const std::string errors = row(1, cell("A1", "Source File") + cell("B1", "Error")) +
                             row(2, cell("A2", "z.docx") + cell("B2", "ReportError: old"));
  test::write_zip(path,
                  test::book_files(test::Book({{std::string(BOILERS_SHEET), boilers},
                                               {std::string(OPERATORS_SHEET), operators},
                                               {std::string(EXECUTIVE_SUMMARY_SHEET), summary},
                                               {std::string(JOIN_SHEET), ""},
                                               {std::string(ERRORS_SHEET), errors},
                                               {"Notes", row(2, cell("B2", "a note"))}})));
}

// The run's reports that the master's row and error sheets hold, as the whole tables tell.
std::set<std::string> held_by_tables(const MasterWorkbook& master, const RunSheets& run) {
  std::set<std::string> held;
  for (std::string_view name : ACCUMULATED_SHEETS) {
    const SheetTable& t = master.sheets.at(std::string(name));
    const auto c = table::column_index(t, table::SOURCE_FILE_COLUMN);
    if (!c) continue;
    for (const fs::path& p : run.paths) {
      const std::string file = text::path_to_utf8(p.filename());
      if (std::ranges::any_of(t.rows, [&](const Row& r) { return r[*c] == file; })) {
        held.insert(file);
      }
    }
  }
  return held;
}

// The master written from the whole tables, as an export did before the index: the tables
// read, the replaced reports' rows removed, the run's appended, the join built of them.
// Gives what table::SheetMeasure counts of the text of Boilers, Operators, Executive
// Summary, the join sheet and Errors, by which the writer chooses ZIP64.
std::vector<std::uint64_t> write_from_tables(const fs::path& master_path, const RunSheets& run,
                                             bool replace, const fs::path& out) {
  MasterWorkbook master = read_master(master_path);
  const std::set<std::string> held =
      replace ? held_by_tables(master, run) : std::set<std::string>{};
  std::vector<SheetTable> tables;
  for (std::string_view name : ACCUMULATED_SHEETS) {
    SheetTable t = std::move(master.sheets.at(std::string(name)));
    if (const auto c = table::column_index(t, table::SOURCE_FILE_COLUMN)) {
      std::erase_if(t.rows, [&](const Row& r) { return r[*c] && held.contains(*r[*c]); });
    }
    tables.push_back(detail::append_table(std::move(t), run.of(name)));
  }
  const SheetTable join = build_combined_sheet(tables[0], tables[2]);
  const std::vector<table::NamedSheet> sheets =
      in_master_order(tables[0], tables[1], tables[2], join, tables[3], master.other_sheets);
  table::check_workbook_limits(sheets);
  // With the digest a reader of the master written gets back from its cells.
  table::write_workbook(out, sheets);
  const detail::MasterDigest digest = test::digest_as_read(out);
  const table::DataItem item{std::string(detail::MASTER_DIGEST_NAMESPACE),
                             [&] { return detail::master_digest_xml(digest); }};
  table::write_workbook(out, sheets, {}, &item);
  std::vector<std::uint64_t> text;
  for (const SheetTable* t : std::initializer_list<const SheetTable*>{
           &tables[0], &tables[1], &tables[2], &join, &tables[3]}) {
    table::SheetMeasure measure;
    for (const Row& row : t->rows) measure.add(row);
    text.push_back(measure.text_bytes());
  }
  return text;
}

// The master written from the first pass over its rows, as an export does: the index
// either fed from the whole tables (`streamed` false) or read row by row from the master's
// file, the master's rows streamed from the file again as they are written. Gives the
// index's notes and the held reports it found, and (into `text`) the text of each sheet as
// write_from_tables gives it, as measured before the rows are written.
std::pair<std::vector<std::string>, std::vector<std::string>> write_from_index(
    const fs::path& master_path, const RunSheets& run, bool replace, const fs::path& out,
    bool streamed, std::vector<std::uint64_t>* text = nullptr) {
  detail::StreamedMaster master;
  if (streamed) {
    master = detail::index_master_file(master_path);
  } else {
    MasterWorkbook read = detail::read_master_as_read(master_path);
    master.index = detail::index_master(read);
    master.other_sheets = std::move(read.other_sheets);
    // The samples that the streamed pass gathers, from the same rows.
    for (const auto& [name, table] : read.sheets) {
      detail::SheetSample& sample = master.samples[name];
      for (const Row& row : table.rows) {
        sample.text.push_back(static_cast<std::uint32_t>(table::SheetMeasure::text_bytes_of(row)));
        if (!sample.settled.widths_complete()) {
          sample.settled.add({});
          sample.first.push_back(row);
        }
      }
    }
    if (fs::exists(master_path)) master.book.emplace(master_path);
  }
  detail::MasterIndex& index = master.index;
  const std::vector<std::string> held =
      detail::reports_in_master(index, run.paths, detail::HeldBy::RowAndErrorSheets);
  if (replace) {
    for (std::string_view name : ACCUMULATED_SHEETS) {
      detail::remove_rows_of(index.sheet(name), index.pool(), name, run.of(name), held);
    }
  }
  const detail::AppendedSheet b(BOILERS_SHEET, index.sheet(BOILERS_SHEET), run.boilers);
  const detail::AppendedSheet o(OPERATORS_SHEET, index.sheet(OPERATORS_SHEET), run.operators);
  const detail::AppendedSheet s(EXECUTIVE_SUMMARY_SHEET, index.sheet(EXECUTIVE_SUMMARY_SHEET),
                                run.summary);
  const detail::AppendedSheet e(ERRORS_SHEET, index.sheet(ERRORS_SHEET), run.errors);
  const detail::JoinSheet join(index, b, s);
  std::vector<table::NamedSheet> others;
  for (const auto& other : master.other_sheets) others.push_back({other.name, &other.table});
  detail::check_master_limits({&b, &o, &s}, join, e, others);
  detail::write_master(out, master, {&b, &o, &s}, join, e, others, nullptr, {});
  if (text) {
    std::vector<std::vector<Row>> boiler_head;
    for (const detail::AppendedSheet* sheet : {&b, &o, &s}) {
      const auto rows = detail::rows_read_from(master.book, sheet->name());
      text->push_back(detail::measure_written(*sheet, master.sample(sheet->name()), rows,
                                              sheet == &b ? &boiler_head.emplace_back() : nullptr)
                          .text_bytes());
    }
    text->push_back(detail::measure_join(join, b, master.sample(BOILERS_SHEET), boiler_head.front())
                        .text_bytes());
    text->push_back(detail::measure_written(e, master.sample(ERRORS_SHEET),
                                            detail::rows_read_from(master.book, ERRORS_SHEET))
                        .text_bytes());
  }
  return {index.notes(), held};
}

// The parts of a written workbook but its creation time (docProps/core.xml).
std::vector<std::pair<std::string, std::string>> parts_of(const fs::path& workbook,
                                                          std::size_t sheets) {
  const ooxml::opc::PackageLimits limits{1u << 30, 1u << 30, 1000, 1u << 20};
  std::string bytes = ooxml::opc::read_package_file(
      workbook, limits.package_bytes,
      [](const ooxml::opc::Problem&) { throw std::runtime_error("unreadable"); });
  const ooxml::opc::Package package(std::move(bytes), limits, [](const ooxml::opc::Problem&) {
    throw std::runtime_error("damaged");
  });
  std::vector<std::string> names = {"[Content_Types].xml",        "_rels/.rels",
                                    "xl/_rels/workbook.xml.rels", "xl/workbook.xml",
                                    "xl/theme/theme1.xml",        "xl/styles.xml",
                                    "docProps/app.xml",           "customXml/item1.xml",
                                    "customXml/itemProps1.xml",   "customXml/_rels/item1.xml.rels"};
  for (std::size_t i = 1; i <= sheets; ++i) {
    names.push_back("xl/worksheets/sheet" + std::to_string(i) + ".xml");
  }
  std::vector<std::pair<std::string, std::string>> parts;
  for (const std::string& name : names) parts.emplace_back(name, package.read_part(name).value());
  return parts;
}

TEST(MasterIndex, TheMasterWrittenFromTheIndexIsTheOneTheWholeTablesGive) {
  const fs::path libreoffice =
      fs::path(QUILLMERE_SOURCE_DIR) / "tests/table/fixtures/master-resaved-by-libreoffice.xlsx";
  const RunSheets ab = run_of({"a.docx", "b.docx"});
  // A master longer than the rows that settle the column widths, whose first report, with
  // the widest cell, is replaced: the widths come from rows past those sampled.
  RunSheets wide_first = run_of({"a.docx"});
  wide_first.boilers.rows[0][4] = std::string(50, 'W');
  wide_first.summary.rows[0][3] = std::string(40, 'S');
  std::vector<std::string> many_reports;
  for (int i = 1000; i < 1600; ++i) {
    std::string name = std::to_string(i);
    name += ".docx";
    many_reports.push_back(std::move(name));
  }
  RunSheets many = run_of(many_reports);
  many.boilers.rows[998][4] = std::string(45, 'V');  // the master's row 1,001, past the sample
  const struct {
    const char* name;
    std::function<void(const fs::path&)> master;  // nothing written: no master yet
    RunSheets run;
    bool replace;
    std::size_t sheets;     // of the master written
    std::size_t join_rows;  // of its join sheet, so that no case passes on empty sheets
    std::vector<std::string> notes;
  } cases[] = {
      {"a first export", [](const fs::path&) {}, ab, false, 5, 4, {}},
      {"the same reports again, joined with every copy of their summary rows",
       [&](const fs::path& p) { write_exported(p, {ab}); },
       ab,
       false,
       5,
       14,
       {}},
      {"three exports of one report",
       [&](const fs::path& p) {
         write_exported(p, {ab, ab});
       },
       ab,
       false,
       5,
       30,
       {}},
      {"replaced reports, and a new one",
       [&](const fs::path& p) {
         write_exported(p, {ab, run_of({"c.docx"})});
       },
       run_of({"a.docx", "d.docx"}),
       true,
       5,
       8,
       {}},
      {"a replaced report among the rows that settle the widths",
       [&](const fs::path& p) {
         write_exported(p, {wide_first, many});
       },
       run_of({"a.docx"}),
       true,
       5,
       1202,
       {}},
      {"a long master added to",
       [&](const fs::path& p) {
         write_exported(p, {wide_first, many});
       },
       run_of({"c.docx"}),
       false,
       5,
       1204,
       {}},
      {"new columns",
       [&](const fs::path& p) { write_exported(p, {ab}); },
       run_of({"c.docx"}, "Mill", true),
       false,
       5,
       6,
       {}},
      {"the user's own sheets",
       [&](const fs::path& p) {
         SheetTable notes;
         notes.columns = {"", "Note"};
         notes.rows = {{std::nullopt, std::nullopt}, {"x", "kept in place"}};
         write_exported(p, {ab}, {{"My notes", notes}});
       },
       run_of({"c.docx"}),
       false,
       6,
       6,
       {}},
      {"renamed headers",
       [&](const fs::path& p) {
         RunSheets renamed = ab;
         renamed.boilers.columns[4] = "Manufacturer";
         renamed.boilers.columns[3] = "Boiler Reg No";
         renamed.summary.columns[3] = "Stage One";
         write_exported(p, {renamed});
       },
       run_of({"c.docx"}),
       false,
       5,
       6,
       {}},
      {"cleared headers, rows wider than their header, a row typed by hand, replaced",
       write_hand_edited,
       run_of({"a.docx"}),
       true,
       6,
       3,
       {"the sheet \"Boilers\" has values in column B, which has no name in the header row; "
        "they are kept under \"Column B\"",
        "the sheet \"Boilers\" has values in column F, which has no name in the header row; "
        "they are kept under \"Column F\"",
        "the sheet \"Executive Summary\" has values in column D, which has no name in the "
        "header row; they are kept under \"Column D\"",
        "the sheet \"Executive Summary\" has values in column G, which has no name in the "
        "header row; they are kept under \"Column G\""}},
      {"cleared headers, added to",
       write_hand_edited,
       run_of({"a.docx"}),
       false,
       6,
       9,
       {"the sheet \"Boilers\" has values in column B, which has no name in the header row; "
        "they are kept under \"Column B\"",
        "the sheet \"Boilers\" has values in column F, which has no name in the header row; "
        "they are kept under \"Column F\"",
        "the sheet \"Executive Summary\" has values in column D, which has no name in the "
        "header row; they are kept under \"Column D\"",
        "the sheet \"Executive Summary\" has values in column G, which has no name in the "
        "header row; they are kept under \"Column G\""}},
      {"a master re-saved by LibreOffice",
       [&](const fs::path& p) { fs::copy_file(libreoffice, p); },
       ab,
       false,
       5,
       0,
       {}},
      {"a master re-saved by LibreOffice, its reports replaced",
       [&](const fs::path& p) { fs::copy_file(libreoffice, p); },
       ab,
       true,
       5,
       0,
       {}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path master = dir.path() / "master.xlsx";
    c.master(master);
    const std::vector<std::uint64_t> text_by_tables =
        write_from_tables(master, c.run, c.replace, dir.path() / "by_tables.xlsx");
    const auto by_tables = parts_of(dir.path() / "by_tables.xlsx", c.sheets);
    for (const bool streamed : {false, true}) {
      const std::string how = std::string(c.name) + (streamed ? ", streamed" : ", from tables");
      const fs::path written_path = dir.path() / (streamed ? "streamed.xlsx" : "by_index.xlsx");
      std::vector<std::uint64_t> text;
      const auto [notes, held] =
          write_from_index(master, c.run, c.replace, written_path, streamed, &text);
      EXPECT_EQ(text, text_by_tables) << how << ": the text measured for ZIP64";
      EXPECT_EQ(notes, read_master(master).notes) << how;
      EXPECT_EQ(notes, c.notes) << how;
      if (fs::exists(master)) {
        const std::set<std::string> by_tables_held = held_by_tables(read_master(master), c.run);
        EXPECT_EQ(std::set<std::string>(held.begin(), held.end()), by_tables_held) << how;
      }
      const auto by_index = parts_of(written_path, c.sheets);
      for (std::size_t i = 0; i < by_index.size(); ++i) {
        EXPECT_TRUE(by_index[i].second == by_tables[i].second)
            << how << ": the part " << by_index[i].first << " differs";
      }
      const auto written = table::read_workbook(written_path);
      ASSERT_EQ(written.size(), c.sheets) << how;
      if (c.join_rows > 0) {
        EXPECT_EQ(written[3].table.rows.size(), c.join_rows) << how;
      }
    }
  }
}

// The master's rows are read again as the new master is written, from the master opened
// once: a save by another program since the first pass changes none of the rows written.
// Where a file held open cannot be saved over (Windows), the master is opened for each read
// instead, and the save then fails the write rather than mixing two masters' rows.
TEST(MasterIndex, ASaveSinceTheFirstPassChangesNoRowWritten) {
  test::TempDir dir;
  const fs::path master = dir.path() / "master.xlsx";
  const fs::path target = dir.path() / "target.xlsx";
  write_exported(master, {run_of({"a.docx", "b.docx"})});
  detail::StreamedMaster read = detail::index_master_file(master);
  write_exported(master, {run_of({"a.docx"})});  // saved meanwhile, fewer rows
  const RunSheets run = run_of({"c.docx"});
  detail::MasterIndex& index = read.index;
  const detail::AppendedSheet b(BOILERS_SHEET, index.sheet(BOILERS_SHEET), run.boilers);
  const detail::AppendedSheet o(OPERATORS_SHEET, index.sheet(OPERATORS_SHEET), run.operators);
  const detail::AppendedSheet s(EXECUTIVE_SUMMARY_SHEET, index.sheet(EXECUTIVE_SUMMARY_SHEET),
                                run.summary);
  const detail::AppendedSheet e(ERRORS_SHEET, index.sheet(ERRORS_SHEET), run.errors);
  const detail::JoinSheet join(index, b, s);
#ifdef _WIN32
  try {
    detail::write_master(target, read, {&b, &o, &s}, join, e, {}, nullptr, {});
    ADD_FAILURE() << "the master saved meanwhile was read as the one opened";
  } catch (const Failure& f) {
    EXPECT_THAT(f.what(), testing::HasSubstr("(the file changed while it was open)"));
  }
  EXPECT_FALSE(fs::exists(target));
#else
  detail::write_master(target, read, {&b, &o, &s}, join, e, {}, nullptr, {});
  const MasterWorkbook written = read_master(target);
  EXPECT_EQ(written.sheets.at(std::string(BOILERS_SHEET)).rows.size(), 6u);  // 4 read, 2 run
  EXPECT_EQ(written.sheets.at(std::string(OPERATORS_SHEET)).rows.size(), 3u);
#endif
}

// The pool keeps each text once, tells an empty text from none, and finds every text again
// once its table has grown many times over.
TEST(TextPool, KeepsEachTextOnceAndFindsItAgainAfterGrowing) {
  detail::TextPool pool;
  EXPECT_EQ(pool.find(""), detail::TextPool::NONE);
  const std::uint32_t empty = pool.intern("");
  EXPECT_NE(empty, detail::TextPool::NONE);
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 5000; ++i) ids.push_back(pool.intern("report_" + std::to_string(i)));
  EXPECT_EQ(pool.intern(""), empty);
  EXPECT_EQ(pool.text(empty), "");
  for (int i = 0; i < 5000; ++i) {
    const std::string text = "report_" + std::to_string(i);
    ASSERT_EQ(pool.find(text), ids[i]) << text;
    ASSERT_EQ(pool.intern(text), ids[i]) << text;
    ASSERT_EQ(pool.text(ids[i]), text);
  }
  EXPECT_EQ(std::set<std::uint32_t>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(pool.find("report_5000"), detail::TextPool::NONE);
}

// The first pass keeps a row's report and number, and lets what watches the rows see each
// one with its place; a row wider than the header widens the sheet.
TEST(MasterIndex, KeepsEachRowsReportAndNumberAndShowsEveryRowToItsWatcher) {
  detail::MasterIndex index;
  std::vector<std::string> seen;
  index.watch_rows([&](std::string_view sheet, std::size_t r, detail::Cells cells) {
    seen.push_back(std::string(sheet) + " " + std::to_string(r) + " " +
                   std::to_string(cells.size()));
  });
  index.begin_sheet(BOILERS_SHEET, {"Source File", "Boiler #", "Boiler No."});
  const std::vector<Row> rows = {{"a.docx", "Boiler 1", " R-1 "},
                                 {std::nullopt, "Boiler 2", "nan", "wide"},
                                 {"", std::nullopt}};
  for (const Row& r : rows) index.add_row(r);
  index.end_sheet();
  const detail::SheetIndex& b = index.sheet(BOILERS_SHEET);
  const auto text = [&](std::uint32_t id) {
    return id == detail::TextPool::NONE ? std::string("(none)")
                                        : std::string(index.pool().text(id));
  };
  EXPECT_EQ(b.rows, 3u);
  EXPECT_EQ(b.columns,
            (std::vector<std::string>{"Source File", "Boiler #", "Boiler No.", "Column D"}));
  EXPECT_EQ(text(b.files[0]) + "|" + text(b.files[1]) + "|" + text(b.files[2]), "a.docx|(none)|");
  EXPECT_EQ(text(b.numbers[0]) + "|" + text(b.numbers[1]) + "|" + text(b.numbers[2]),
            "R-1|(none)|(none)");
  EXPECT_EQ(seen, (std::vector<std::string>{"Boilers 0 3", "Boilers 1 4", "Boilers 2 2"}));
  EXPECT_EQ(index.sheet(OPERATORS_SHEET).rows, 0u);
}

// What writing fails with, or "" when it does not.
std::string failure_of(const std::function<void()>& write) {
  try {
    write();
  } catch (const Failure& f) {
    return f.what();
  }
  return "";
}

// The checks before writing fail on the index as on the whole tables, naming the same sheet
// and cell: the run's cells land after the master's rows that stay, and the join sheet's
// columns are the boilers' and the summary's carried ones.
TEST(MasterIndex, TheLimitsFailAsOnTheWholeTables) {
  const std::string too_long(table::CELL_MAX_CHARACTERS + 1, 'x');
  RunSheets long_boiler = run_of({"c.docx"});
  long_boiler.boilers.rows[1][4] = too_long;
  RunSheets long_error = run_of({"c.docx"});
  long_error.errors.rows[0][1] = too_long;
  RunSheets long_name = run_of({"c.docx"});
  const std::string longest_name(table::CELL_MAX_CHARACTERS, 'R');
  long_name.boilers.columns.push_back(longest_name);
  long_name.summary.columns.push_back(longest_name);
  for (auto& r : long_name.boilers.rows) r.emplace_back("b");
  for (auto& r : long_name.summary.rows) r.emplace_back("s");
  RunSheets wide = run_of({"c.docx"});
  for (std::size_t i = 0; i < table::SHEET_MAX_COLUMNS / 2 + 1; ++i) {
    for (auto* columns : {&wide.boilers.columns, &wide.summary.columns}) {
      std::string name = columns == &wide.boilers.columns ? "b" : "s";
      name += std::to_string(i);
      columns->push_back(std::move(name));
    }
  }
  for (auto& r : wide.boilers.rows) r.resize(wide.boilers.columns.size());
  for (auto& r : wide.summary.rows) r.resize(wide.summary.columns.size());
  const RunSheets ab = run_of({"a.docx", "b.docx"});
  const struct {
    const char* name;
    RunSheets run;
    bool replace;
    std::string fails_on;  // a part of the message
  } cases[] = {
      {"a run's cell too long, after the master's rows", long_boiler, false, "cell E9"},
      {"a run's cell too long, after the master's rows that stay", long_boiler, true, "cell E7"},
      {"a run's error too long", long_error, false, "sheet 'Errors'"},
      {"a carried name made too long by its suffix", long_name, false,
       "sheet 'Boilers + Executive Summary'"},
      {"a join sheet of more columns than a sheet holds", wide, false, "columns"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path master = dir.path() / "master.xlsx";
    write_exported(master, {ab, run_of({"c.docx"})});
    const std::string by_tables = failure_of(
        [&] { write_from_tables(master, c.run, c.replace, dir.path() / "by_tables.xlsx"); });
    EXPECT_NE(by_tables.find(c.fails_on), std::string::npos) << c.name << ": " << by_tables;
    for (const bool streamed : {false, true}) {
      const std::string by_index = failure_of([&] {
        write_from_index(master, c.run, c.replace, dir.path() / "by_index.xlsx", streamed);
      });
      EXPECT_EQ(by_index, by_tables) << c.name << (streamed ? ", streamed" : "");
    }
  }
}

}  // namespace
}  // namespace quillmere::pipeline
