// read-master MASTER.xlsx: times the master read of an export on its own: the
// load_master_sheets call that export makes (the sheets an export keeps, read into memory;
// the join sheet, which export rebuilds, is not read). Prints one line of key=value pairs:
// elapsed_s, the cells with a value read and the grid cells (rows x columns, header rows
// included) over the sheets read.
#include <chrono>
#include <cstdio>
#include <exception>

#include "pipeline/run_pipeline.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read-master MASTER.xlsx\n");
    return 2;
  }
  try {
    const auto start = std::chrono::steady_clock::now();
    const auto sheets = quillmere::pipeline::load_master_sheets(argv[1]);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::size_t cells = 0;
    std::size_t grid = 0;
    for (const auto& [name, t] : sheets) {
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
