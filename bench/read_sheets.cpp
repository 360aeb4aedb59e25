// read-sheets open|each MASTER.xlsx [PASSES [together]]: reads the four sheets of a master
// that an export accumulates (Boilers, Operators, Executive Summary, Errors) row by row,
// PASSES times over (2 unless given: an export's first pass and its copy into the new
// workbook), `open` through one WorkbookRows opened once, `each` through a read_sheet_rows
// call per sheet and pass (the workbook opened each time); with `together`, the four sheets
// of a pass are read at once on threads of their own, as the writer's threads read them. Each row's
// cells are counted and their text summed, so that both do the same work on what they are handed.
// Prints one line of key=value pairs: elapsed_s, passes, rows, cells and text_bytes. Its peak
// memory is measured with /usr/bin/time -v; bench/run does not run it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "table/output_schema.hpp"
#include "table/xlsx.hpp"

namespace {

namespace tb = quillmere::table;

constexpr std::string_view SHEETS[] = {tb::BOILERS_SHEET, tb::OPERATORS_SHEET,
                                       tb::EXECUTIVE_SUMMARY_SHEET, tb::ERRORS_SHEET};

struct Seen {
  std::size_t rows = 0;
  std::size_t cells = 0;
  std::uint64_t text_bytes = 0;
};

tb::SheetRowVisitor counting(Seen& seen) {
  return {[&](std::vector<std::string>& names) { seen.cells += names.size(); },
          [&](std::vector<tb::SheetTable::Cell>& cells) {
            ++seen.rows;
            for (const auto& cell : cells) {
              if (!cell) continue;
              ++seen.cells;
              seen.text_bytes += cell->size();
            }
          }};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view how = argc > 1 ? argv[1] : "";
  const bool together = argc == 5 && std::string_view(argv[4]) == "together";
  if (argc < 3 || argc > 5 || (argc == 5 && !together) || (how != "open" && how != "each")) {
    std::fprintf(stderr, "usage: read-sheets open|each MASTER.xlsx [PASSES [together]]\n");
    return 2;
  }
  const char* master = argv[2];
  const int passes = argc >= 4 ? std::atoi(argv[3]) : 2;
  try {
    const auto start = std::chrono::steady_clock::now();
    constexpr std::size_t sheets = std::size(SHEETS);
    std::vector<Seen> seen(sheets);
    std::optional<tb::WorkbookRows> book;
    if (how == "open") book.emplace(master);
    const auto read = [&](std::size_t s) {
      const tb::SheetRowVisitor visitor = counting(seen[s]);
      if (book) {
        book->read_rows(SHEETS[s], visitor);
      } else {
        tb::read_sheet_rows(master, SHEETS[s], visitor);
      }
    };
    for (int pass = 0; pass < passes; ++pass) {
      if (!together) {
        for (std::size_t s = 0; s < sheets; ++s) read(s);
        continue;
      }
      std::vector<std::exception_ptr> failed(sheets);
      std::vector<std::thread> threads;
      for (std::size_t s = 0; s < sheets; ++s) {
        threads.emplace_back([&, s] {
          try {
            read(s);
          } catch (...) {
            failed[s] = std::current_exception();
          }
        });
      }
      for (auto& thread : threads) thread.join();
      for (const auto& failure : failed) {
        if (failure) std::rethrow_exception(failure);
      }
    }
    Seen all;
    for (const Seen& s : seen) {
      all.rows += s.rows;
      all.cells += s.cells;
      all.text_bytes += s.text_bytes;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("elapsed_s=%.6f passes=%d rows=%zu cells=%zu text_bytes=%llu\n", elapsed.count(),
                passes, all.rows, all.cells, static_cast<unsigned long long>(all.text_bytes));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "read-sheets: %s\n", e.what());
    return 1;
  }
  return 0;
}
