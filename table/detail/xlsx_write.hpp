// The workbook writer with its size-dependent choice and its sheet check exposed, for the
// tests.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/platform.hpp"
#include "table/xlsx.hpp"

namespace quillmere::table::detail {

/// `table::write_workbook`, writing the package with ZIP64 extensions once the estimated
/// text reaches `zip64_threshold_bytes` (0: always), and up to `sheet_threads` sheets at once.
void write_workbook(const std::filesystem::path& target, const std::vector<NamedSheet>& sheets,
                    std::size_t zip64_threshold_bytes, const Progress& progress = {},
                    std::size_t sheet_threads = platform::usable_cores(),
                    const DataItem* item = nullptr);
void write_workbook(const std::filesystem::path& target, const CheckedWorkbook& sheets,
                    std::size_t zip64_threshold_bytes, const Progress& progress = {},
                    std::size_t sheet_threads = platform::usable_cores(),
                    const DataItem* item = nullptr);

/// What the check of a written sheet part counted in it.
struct SheetScan {
  std::size_t rows = 0;     ///< "<row " start tags
  std::size_t cells = 0;    ///< "<c " start tags
  std::size_t opening = 0;  ///< '<' characters
  std::size_t closing = 0;  ///< '>' characters
  std::string tail;         ///< the last bytes, where the closing root tag is
};

/// Adds the next piece `bytes` of a sheet part (empty at its end) to `scan`; `carry` holds
/// what the last piece left for this one, empty at first.
void scan_sheet_bytes(std::string_view bytes, std::string& carry, SheetScan& scan);

}  // namespace quillmere::table::detail
