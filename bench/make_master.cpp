// make-master ROWS OUT.xlsx BATCH_DIR: writes a master workbook of ROWS boiler rows,
// as repeated exports would have left it: the reports of BATCH_DIR read by the report
// reader, taken again and again (each later round under new file names, so that every
// boiler keeps its own join key) until at least ROWS boiler rows are reached (whole
// reports only), then the five sheets of a master (Boilers, Operators, Executive Summary,
// Boilers + Executive Summary, Errors) written by the workbook writer the export uses.
// Prints one line with the row counts.
//
// When that writer refuses the workbook (it does for masters past about 460,000 boiler
// rows, whose size estimate asks for ZIP64: its own check rejects the ZIP64 package the
// workbook library writes), the same sheets are written directly with the workbook library
// instead, without ZIP64, so that the export can still be measured against such a master;
// a line on standard error says so.
#include <xlsxwriter.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/run_pipeline.hpp"
#include "report_reader/parse_boiler_report.hpp"
#include "table/output_schema.hpp"
#include "table/xlsx.hpp"
#include "text/failure.hpp"

namespace {

namespace fs = std::filesystem;
using quillmere::table::RowRecord;
using quillmere::table::SOURCE_FILE_COLUMN;

// "Riverside_000001.docx" in round 3 gives "Riverside_000001_r3.docx".
std::string renamed(const std::string& file, std::size_t round) {
  if (round == 0) return file;
  const std::size_t dot = file.rfind('.');
  return file.substr(0, dot) + "_r" + std::to_string(round) + file.substr(dot);
}

void add(std::vector<RowRecord>& out, const std::vector<RowRecord>& rows, std::size_t round) {
  for (RowRecord r : rows) {
    if (const std::string* source = r.find(SOURCE_FILE_COLUMN))
      r.set(std::string(SOURCE_FILE_COLUMN), renamed(*source, round));
    out.push_back(std::move(r));
  }
}

// The sheets as the export writes them (bold frozen header with an autofilter, then the
// rows, every cell as text), without the export's checks.
void write_directly(const fs::path& out, const std::vector<quillmere::table::NamedSheet>& sheets) {
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(out.c_str(), &options);
  if (wb == nullptr) throw std::runtime_error("cannot create " + out.string());
  lxw_format* bold = workbook_add_format(wb);
  format_set_bold(bold);
  for (const auto& sheet : sheets) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, sheet.name.c_str());
    const auto& t = *sheet.table;
    if (t.columns.empty()) continue;
    worksheet_set_column(ws, 0, static_cast<lxw_col_t>(t.columns.size() - 1), 18, nullptr);
    worksheet_freeze_panes(ws, 1, 0);
    worksheet_autofilter(ws, 0, 0, static_cast<lxw_row_t>(t.rows.size()),
                         static_cast<lxw_col_t>(t.columns.size() - 1));
    for (std::size_t c = 0; c < t.columns.size(); ++c) {
      worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), t.columns[c].c_str(), bold);
    }
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
      for (std::size_t c = 0; c < t.rows[r].size(); ++c) {
        const auto& cell = t.rows[r][c];
        if (!cell || cell->empty()) continue;
        worksheet_write_string(ws, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c),
                               cell->c_str(), nullptr);
      }
    }
  }
  const lxw_error rc = workbook_close(wb);
  if (rc != LXW_NO_ERROR)
    throw std::runtime_error(std::string("cannot write: ") + lxw_strerror(rc));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: make-master ROWS OUT.xlsx BATCH_DIR\n"
                 "  Writes a master workbook of ROWS boiler rows from the reports of BATCH_DIR.\n");
    return 2;
  }
  namespace rr = quillmere::report_reader;
  namespace tb = quillmere::table;
  try {
    const std::size_t wanted = std::strtoull(argv[1], nullptr, 10);
    const fs::path out = argv[2];
    std::vector<rr::ReportRows> reports;
    for (const fs::path& p : quillmere::pipeline::resolve_paths(argv[3])) {
      reports.push_back(rr::parse_report(p));
    }
    if (reports.empty()) throw std::runtime_error("no reports in " + std::string(argv[3]));

    std::vector<RowRecord> boilers, operators, summary;
    for (std::size_t round = 0; boilers.size() < wanted; ++round) {
      for (const rr::ReportRows& r : reports) {
        if (boilers.size() >= wanted) break;
        add(boilers, r.boilers, round);
        add(operators, r.operators, round);
        add(summary, r.executive_summary, round);
      }
    }
    const tb::SheetTable b = tb::to_sheet_table(boilers);
    boilers.clear();
    boilers.shrink_to_fit();
    const tb::SheetTable o = tb::to_sheet_table(operators);
    operators.clear();
    operators.shrink_to_fit();
    const tb::SheetTable s = tb::to_sheet_table(summary);
    summary.clear();
    summary.shrink_to_fit();
    const tb::SheetTable joined = quillmere::pipeline::build_combined_sheet(b, s);
    const tb::SheetTable errors = tb::to_sheet_table(std::vector<tb::ErrorRecord>{});
    const std::vector<tb::NamedSheet> sheets = {{std::string(tb::BOILERS_SHEET), &b},
                                                {std::string(tb::OPERATORS_SHEET), &o},
                                                {std::string(tb::EXECUTIVE_SUMMARY_SHEET), &s},
                                                {std::string(tb::JOIN_SHEET), &joined},
                                                {std::string(tb::ERRORS_SHEET), &errors}};
    try {
      tb::write_workbook(out, sheets);
    } catch (const quillmere::Failure& f) {
      if (f.kind() != quillmere::FailureKind::WorkbookWriteError) throw;
      std::fprintf(
          stderr, "make-master: the workbook writer refused the master (%s); writing it directly\n",
          f.what());
      write_directly(out, sheets);
    }
    std::printf("%zu boiler rows, %zu operator rows, %zu summary rows, %zu joined rows -> %s\n",
                b.rows.size(), o.rows.size(), s.rows.size(), joined.rows.size(),
                out.string().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-master: %s\n", e.what());
    return 1;
  }
  return 0;
}
