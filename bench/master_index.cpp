// master-index MASTER.xlsx: the first pass of an export over the master on its own: the
// master's accumulating sheets read row by row, as an export reads them, each row fed to the
// index that the export's checks and its join answer from as it is read. Prints one line of
// key=value pairs: the rows of the four accumulating sheets, the summary rows with a join
// key, the memory the index holds (bytes, and bytes per master row, every accumulating
// sheet's rows counted), and the seconds the pass took (the read included, as the rows are
// indexed while they are read).
#include <chrono>
#include <cstdio>
#include <exception>

#include "pipeline/detail/master_index.hpp"
#include "table/output_schema.hpp"

int main(int argc, char** argv) {
  namespace detail = quillmere::pipeline::detail;
  namespace table = quillmere::table;
  if (argc != 2) {
    std::fprintf(stderr, "usage: master-index MASTER.xlsx\n");
    return 2;
  }
  try {
    const auto start = std::chrono::steady_clock::now();
    const detail::StreamedMaster master = detail::index_master_file(argv[1]);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const detail::MasterIndex& index = master.index;
    std::size_t rows = 0;
    for (std::string_view sheet : detail::ACCUMULATED_SHEETS) {
      rows += index.sheet(sheet).rows;
    }
    const std::size_t bytes = index.bytes();
    std::printf(
        "boiler_rows=%zu summary_rows=%zu keyed_summary_rows=%zu master_rows=%zu "
        "index_bytes=%zu bytes_per_master_row=%.1f bytes_per_boiler_row=%.1f "
        "carried_bytes=%zu pool_bytes=%zu index_s=%.6f\n",
        index.sheet(table::BOILERS_SHEET).rows, index.sheet(table::EXECUTIVE_SUMMARY_SHEET).rows,
        index.sheet(table::EXECUTIVE_SUMMARY_SHEET).keyed.size(), rows, bytes,
        rows ? static_cast<double>(bytes) / static_cast<double>(rows) : 0.0,
        index.sheet(table::BOILERS_SHEET).rows
            ? static_cast<double>(bytes) /
                  static_cast<double>(index.sheet(table::BOILERS_SHEET).rows)
            : 0.0,
        index.carried().bytes(), index.pool().bytes(), elapsed.count());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "master-index: %s\n", e.what());
    return 1;
  }
  return 0;
}
