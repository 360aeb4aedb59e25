// CSV files: written with minimal quoting in UTF-8 without a byte-order mark, each line
// ending with the host's line end; read back with quoted fields, doubled quotes and line
// breaks inside quotes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "table/records.hpp"

namespace quillmere::table {

/// `value` as one CSV field: in double quotes (its own doubled) only when it holds a comma,
/// a double quote, a carriage return or a line feed. `csv_field("a,b")` is "\"a,b\"".
std::string csv_field(std::string_view value);

/// The table as CSV text: the header row of column names, then one line per row, a missing
/// cell an empty field. The text is UTF-8: each byte that is not (a file name on Linux may
/// hold any) becomes U+FFFD.
std::string to_csv(const SheetTable& table);

/// Writes `to_csv(table)` at `target`, replacing any file there only once the new one is
/// complete. Fails with OSError naming `target`.
void write_csv(const std::filesystem::path& target, const SheetTable& table);

/// One record read back from CSV text, with the line on which it starts (from 1).
struct CsvRecord {
  std::vector<std::string> fields;
  std::size_t line;
};

/// The records of CSV text, in order. A field in double quotes may hold commas, line breaks
/// and doubled quotes; a quote inside an unquoted field is an ordinary character. A line
/// break is LF, CR LF or CR. Lines with nothing on them are passed over; nothing is trimmed.
std::vector<CsvRecord> parse_csv(std::string_view text);

}  // namespace quillmere::table
