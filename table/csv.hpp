// CSV files as spreadsheet applications open them: written in UTF-8 without a byte-order
// mark, each line ending with the host's line end, quoted where a field would otherwise
// split or be evaluated; read back with quoted fields, doubled quotes and line breaks inside
// quotes, by the separator the file was saved with.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "table/records.hpp"

namespace quillmere::table {

/// Put before a field that a spreadsheet application would evaluate as a formula (one that
/// begins with "=", "+", "-" or "@"): the application keeps "'=2+3" as text, and saves it
/// back so. `parse_csv` takes one off again.
inline constexpr char FORMULA_GUARD = '\'';

/// `value` as one CSV field. It stands in double quotes (its own doubled) when it holds a
/// comma, a double quote, a carriage return, a line feed, a semicolon or a tab (the
/// separators an import may split at) or begins with a formula character, which also gets
/// the FORMULA_GUARD: `csv_field("a; b")` is "\"a; b\"", `csv_field("=2+3")` is "\"'=2+3\"".
std::string csv_field(std::string_view value);

/// The table as CSV text: the header row of column names, then one line per row, a missing
/// cell an empty field. The text is UTF-8: each byte that is not (a file name on Linux may
/// hold any) becomes U+FFFD.
std::string to_csv(const SheetTable& table);

/// `to_csv(table)` with its fields split by `separator` and its lines ended by `line_end`,
/// for a file written back in the form that it was read in (";" and "\r\n" where Excel in
/// a German locale saved it). A row may have more cells than there are columns.
std::string to_csv(const SheetTable& table, char separator, std::string_view line_end);

/// Writes `to_csv(table)` at `target`, replacing any file there only once the new one is
/// complete. Fails with OSError naming `target`.
void write_csv(const std::filesystem::path& target, const SheetTable& table);

/// Writes `text`, a CSV file's bytes, at `target` as write_csv writes its table.
void write_csv_text(const std::filesystem::path& target, std::string_view text);

/// One record read back from CSV text, with the line on which it starts (from 1).
struct CsvRecord {
  std::vector<std::string> fields;
  std::size_t line;
};

/// A double quote that opened a field and took in the lines after it as no spreadsheet
/// application writes: no quote closes it, or the quote that does, on a later line, has more
/// of the field after it (the quote of `"24.02, 90.44` left open on line 5 is closed by the
/// first quote of `"24.02, 90.44"` on line 33, and the lines between are one value).
struct StrayQuote {
  std::size_t line;                      ///< the line of the quote (from 1)
  std::size_t offset;                    ///< its place in the text, in bytes
  std::optional<std::size_t> closed_on;  ///< the line of the quote that closed it, if any
};

/// CSV text split into records, and the first stray quote, if there is one: a quote left
/// open on line 5 of a 100,000-line file takes the 99,995 lines after it into one field.
struct CsvText {
  std::vector<CsvRecord> records;
  std::optional<StrayQuote> stray_quote;
};

/// The records of CSV text whose fields are split at `separator` (",", or the ";" or tab of
/// other saves), in order. A field in double quotes may hold separators, line breaks and
/// doubled quotes; a quote inside an unquoted field is an ordinary character. A line break
/// is LF, CR LF or CR. Lines with nothing on them are passed over; nothing is trimmed. A
/// field that is a FORMULA_GUARD before a guarded field loses that guard, so what
/// `to_csv` wrote reads back as it was.
CsvText split_csv(std::string_view text, char separator = ',');

/// The records of `split_csv(text, separator)`, with no word of a stray quote.
std::vector<CsvRecord> parse_csv(std::string_view text, char separator = ',');

/// `field` as `split_csv` gives it: a guarded field without its FORMULA_GUARD ("'=2+3" gives
/// "=2+3"), any other as it is, for fields that a spreadsheet application read from CSV
/// and saved in another form.
std::string without_formula_guard(std::string field);

}  // namespace quillmere::table
