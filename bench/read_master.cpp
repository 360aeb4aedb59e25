// read-master MASTER.xlsx: times the master read of an export on its own: the
// read_workbook call that load_master_sheets makes, every sheet kept in memory. Prints one
// line of key=value pairs: elapsed_s, the cells with a value read and the grid cells
// (rows x columns, header rows included) over all sheets.
#include <chrono>
#include <cstdio>
#include <exception>

#include "table/xlsx.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read-master MASTER.xlsx\n");
    return 2;
  }
  try {
    const auto start = std::chrono::steady_clock::now();
    const auto sheets = quillmere::table::read_workbook(argv[1]);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::size_t cells = 0;
    std::size_t grid = 0;
    for (const auto& sheet : sheets) {
      const auto& t = sheet.table;
      cells += t.columns.size();
      grid += t.columns.size() * (t.rows.size() + 1);
      for (const auto& row : t.rows) {
        for (const auto& c : row) cells += c && !c->empty() ? 1 : 0;
      }
    }
    std::printf("elapsed_s=%.6f sheets=%zu cells=%zu grid_cells=%zu\n", elapsed.count(),
                sheets.size(), cells, grid);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "read-master: %s\n", e.what());
    return 1;
  }
  return 0;
}
