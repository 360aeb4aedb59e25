// The workbook writer with its size-dependent choice exposed, for the tests.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "table/xlsx.hpp"

namespace quillmere::table::detail {

/// `table::write_workbook`, writing the package with ZIP64 extensions once the estimated
/// text reaches `zip64_threshold_bytes` (0: always).
void write_workbook(const std::filesystem::path& target, const std::vector<NamedSheet>& sheets,
                    std::size_t zip64_threshold_bytes);

}  // namespace quillmere::table::detail
