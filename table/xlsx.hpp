// Writing SheetTables as the sheets of an .xlsx workbook.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "table/records.hpp"

namespace quillmere::table {

/// The most rows (the header row included), columns and characters (UTF-16 units) that a
/// sheet and a cell of a workbook can hold.
inline constexpr std::size_t SHEET_MAX_ROWS = 1'048'576;
inline constexpr std::size_t SHEET_MAX_COLUMNS = 16'384;
inline constexpr std::size_t CELL_MAX_CHARACTERS = 32'767;

/// One sheet to write: its name and its table (not owned).
struct NamedSheet {
  std::string name;
  const SheetTable* table;
};

/// Writes `sheets`, in order, as a workbook at `target`, replacing any file there only once
/// the new one is complete. Each sheet gets a header row of column names (bold, frozen, with
/// an autofilter) and one row per table row, every cell as text, missing cells empty; a
/// table without columns gives an empty sheet. Every text reads back exactly as given
/// (invalid UTF-8 is first made valid).
///
///     SheetTable boilers = to_sheet_table(rows);
///     write_workbook("out/reports.xlsx", {{"Boilers", &boilers}});
///
/// Fails with WorkbookWriteError, before `target` is touched, when a sheet is too large or
/// a cell too long (naming the sheet and the cell), or when the workbook cannot be written
/// (naming `target` and the reason).
void write_workbook(const std::filesystem::path& target, const std::vector<NamedSheet>& sheets);

/// Fails with WorkbookWriteError, naming the sheet and the cell, when a sheet of `sheets`
/// would pass the limits above (the check `write_workbook` makes before writing).
void check_workbook_limits(const std::vector<NamedSheet>& sheets);

/// One sheet read back from a workbook.
struct WorkbookSheet {
  std::string name;
  SheetTable table;
};

/// Reads every sheet of the workbook at `path`, in workbook order. A sheet's first row
/// gives the column names, each later row one row of cells; an empty cell reads as missing.
/// Fails with WorkbookReadError naming `path` and the reason.
std::vector<WorkbookSheet> read_workbook(const std::filesystem::path& path);

/// The form in which `text` is stored in a cell so that spreadsheet readers give `text`
/// back: valid UTF-8, a literal "_xHHHH_" written as "_x005F_xHHHH_", and the non-characters
/// U+FFFE and U+FFFF (which XML cannot hold) as "_xFFFE_" and "_xFFFF_". Control characters
/// are left for the workbook library, which escapes them the same way.
std::string escape_cell_text(const std::string& text);

/// The letters of a zero-based column: `column_letters(27)` is "AB".
std::string column_letters(std::size_t column);

/// The cell reference of a zero-based row and column: `cell_reference(11, 2)` is "C12".
std::string cell_reference(std::size_t row, std::size_t column);

}  // namespace quillmere::table
