// A mapping CSV as it was split, for the review that writes it back in the same form.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "table/csv.hpp"

namespace quillmere::pipeline::detail {

/// A mapping CSV read as read_mapping_lines reads it, with the form it was saved in.
struct MappingCsv {
  char separator = ',';                   ///< the one under which the header names the columns
  std::string_view line_end = "\n";       ///< of its first line: "\r\n", "\n" or "\r"
  bool byte_order_mark = false;           ///< whether it began with one (Excel's "CSV UTF-8")
  std::vector<table::CsvRecord> records;  ///< the header first, then every line
};

/// Reads the mapping CSV at `path` and checks it as read_mapping_lines does, failing with
/// the same MappingFileError. A file without a line break gives `fallback_line_end`.
MappingCsv read_mapping_csv(const std::filesystem::path& path, std::string_view fallback_line_end);

/// The column that `name` ("sheet", "num_files", ...) names in a mapping's header, in any
/// letter case and with blanks around it (the leftmost when it repeats), if any.
std::optional<std::size_t> mapping_column(const std::vector<std::string>& header,
                                          std::string_view name);

}  // namespace quillmere::pipeline::detail
