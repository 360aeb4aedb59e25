// copy-sheet whole|rows MASTER.xlsx OUT.xlsx [SHEET]: copies one sheet of a master (Boilers
// unless SHEET is given) into a new workbook of that one sheet, `whole` through
// read_workbook and write_workbook (the sheet held as a table), `rows` through
// read_sheet_rows and a StreamedSheet (a first pass measures the rows, the writer's source
// reads them again: one row held at a time). Both write the same parts. Prints one line of
// key=value pairs: elapsed_s, rows and columns; bench/run measures its peak memory with
// /usr/bin/time -v.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "table/xlsx.hpp"

namespace {

namespace tb = quillmere::table;

struct Copied {
  std::size_t rows = 0;
  std::size_t columns = 0;
};

Copied copy_whole(const char* master, const char* out, const std::string& name) {
  const auto sheets =
      tb::read_workbook(master, [&](std::string_view sheet) { return sheet == name; });
  if (sheets.empty()) throw std::runtime_error("the master has no sheet " + name);
  tb::write_workbook(out, {{name, &sheets.front().table}});
  return {sheets.front().table.rows.size(), sheets.front().table.columns.size()};
}

Copied copy_rows(const char* master, const char* out, const std::string& name) {
  tb::StreamedSheet sheet;
  const tb::SheetRowVisitor measure{
      [&](std::vector<std::string>& names) { sheet.columns = std::move(names); },
      [&](std::vector<tb::SheetTable::Cell>& cells) {
        if (cells.size() > sheet.columns.size()) sheet.columns.resize(cells.size());
        sheet.measure.add(cells);
        ++sheet.rows;
      }};
  if (!tb::read_sheet_rows(master, name, measure)) {
    throw std::runtime_error("the master has no sheet " + name);
  }
  sheet.source = [&](const tb::RowSink& put) {
    tb::read_sheet_rows(master, name,
                        {[](std::vector<std::string>&) {},
                         [&](std::vector<tb::SheetTable::Cell>& cells) {
                           cells.resize(sheet.columns.size());
                           put(cells);
                         }});
  };
  tb::write_workbook(out, {{name, &sheet}});
  return {sheet.rows, sheet.columns.size()};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view how = argc > 1 ? argv[1] : "";
  if ((argc != 4 && argc != 5) || (how != "whole" && how != "rows")) {
    std::fprintf(stderr, "usage: copy-sheet whole|rows MASTER.xlsx OUT.xlsx [SHEET]\n");
    return 2;
  }
  const std::string name = argc == 5 ? argv[4] : std::string(tb::BOILERS_SHEET);
  try {
    const auto start = std::chrono::steady_clock::now();
    const Copied copied =
        how == "whole" ? copy_whole(argv[2], argv[3], name) : copy_rows(argv[2], argv[3], name);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("elapsed_s=%.6f rows=%zu columns=%zu\n", elapsed.count(), copied.rows,
                copied.columns);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "copy-sheet: %s\n", e.what());
    return 1;
  }
  return 0;
}
