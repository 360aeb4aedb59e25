// Workbooks (.xlsx): written from SheetTables or from rows handed one at a time, and read
// back as tables or row by row.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ooxml/kept_package.hpp"
#include "table/progress.hpp"
#include "table/records.hpp"

namespace quillmere::table {

namespace detail {
struct ReadLimits;
struct OpenWorkbook;
}  // namespace detail

/// The most rows (the header row included), columns and characters (UTF-16 units) that a
/// sheet and a cell of a workbook can hold.
inline constexpr std::size_t SHEET_MAX_ROWS = 1'048'576;
inline constexpr std::size_t SHEET_MAX_COLUMNS = 16'384;
inline constexpr std::size_t CELL_MAX_CHARACTERS = 32'767;

/// Gathers, in the pass a caller makes over a sheet's rows anyway, what the writer must know
/// of rows handed to it one at a time before it writes the first: a few bytes a column,
/// where the table of a master's 500,000 Boilers rows (28 columns) takes some 600 MB.
class SheetMeasure {
 public:
  /// Takes in the next row's cells.
  void add(const std::vector<SheetTable::Cell>& cells);
  /// The width of each of `columns` that `write_workbook` gives a table of these columns and
  /// rows: its longest line among the name (with room for the filter button) and the first
  /// 1,000 rows' cells, within 8 and 60 characters.
  std::vector<double> widths(const std::vector<std::string>& columns) const;
  /// Whether the rows taken in already settle the widths (later ones count for their text).
  bool widths_complete() const;
  /// The rows' text, with a cell's markup, by which the writer chooses ZIP64 (a workbook of
  /// 1 GB of text and more needs it).
  std::uint64_t text_bytes() const { return text_bytes_; }
  /// Counts rows past those that settle the widths by their text alone (`text_bytes_of`
  /// each), so that a caller who measured them earlier need not hand their cells again.
  void add_text_bytes(std::uint64_t bytes) { text_bytes_ += bytes; }
  /// What `add` counts of `cells` toward `text_bytes`.
  static std::uint64_t text_bytes_of(std::span<const SheetTable::Cell> cells);
  /// The same of `cells` as a reader gets them back once written (`cell_read_back` of each),
  /// without copying them; 0 for a row that is not read back, as it holds no text.
  static std::uint64_t read_back_bytes_of(std::span<const SheetTable::Cell> cells);

 private:
  std::size_t rows_ = 0;
  std::vector<std::size_t> longest_;  // line of each column over the rows sampled
  std::uint64_t text_bytes_ = 0;
};

/// Hands on one row of a sheet being written; the row need live only through the call.
using RowSink = std::function<void(const std::vector<SheetTable::Cell>& cells)>;
/// Hands a sheet's rows, in order, to the sink it is given.
using RowSource = std::function<void(const RowSink& put)>;

/// A sheet handed to the writer row by row, never held whole: the master's Boilers sheet read
/// by `read_sheet_rows` and written straight into the new workbook.
struct StreamedSheet {
  std::vector<std::string> columns;
  /// The rows `source` hands, those without a text among them (each keeps its row number).
  std::size_t rows = 0;
  /// Of the same rows, in the same order.
  SheetMeasure measure;
  /// Called once, on the thread that writes the sheet (not for a sheet without columns,
  /// which is written empty); a row may have more cells than `columns`, as a table's may.
  RowSource source;
};

/// One sheet to write: its name and either its table or its rows handed one at a time (not
/// owned).
struct NamedSheet {
  NamedSheet(std::string name, const SheetTable* table) : name(std::move(name)), table(table) {}
  NamedSheet(std::string name, const StreamedSheet* streamed)
      : name(std::move(name)), streamed(streamed) {}

  /// The column names, and the rows the sheet gets below its header row.
  const std::vector<std::string>& columns() const {
    return table ? table->columns : streamed->columns;
  }
  std::size_t row_count() const { return table ? table->rows.size() : streamed->rows; }

  std::string name;
  const SheetTable* table = nullptr;
  const StreamedSheet* streamed = nullptr;  ///< when `table` is null
};

/// Sheets that passed `check_workbook_limits`, in order, with what the check's walk over
/// their cells measured for writing them; their tables must stay as they were checked until
/// they are written. Only the check makes one.
class CheckedWorkbook;

/// Fails with WorkbookWriteError, naming the sheet and the cell, when a sheet of `sheets`
/// would pass the limits above (of a streamed sheet, what is known before its rows come:
/// columns, rows and column names), walking each table's cells once. What it gives lets
/// `write_workbook` write the sheets without walking them again, so that an export checks
/// its master before anything is written, and once only.
CheckedWorkbook check_workbook_limits(const std::vector<NamedSheet>& sheets);

class CheckedWorkbook {
 public:
  /// One sheet checked, and what writing it needs of the walk.
  struct Sheet {
    NamedSheet sheet;
    std::uint64_t text_bytes = 0;   ///< its cells' text, with a cell's markup: ZIP64 from 1 GB
    std::size_t rows_written = 0;   ///< of a table: the header and each row with a cell written
    std::size_t cells_written = 0;  ///< of a table: the header's cells and each cell written
  };
  const std::vector<Sheet>& sheets() const { return sheets_; }

 private:
  friend CheckedWorkbook check_workbook_limits(const std::vector<NamedSheet>& sheets);
  explicit CheckedWorkbook(std::vector<Sheet> sheets) : sheets_(std::move(sheets)) {}
  std::vector<Sheet> sheets_;
};

/// An application's own data that a workbook carries out of its user's view: a custom XML
/// data part (DATA_ITEM_PART, with its properties part naming `schema`, related from the
/// workbook part, as Excel writes such parts and keeps them through a save). Its XML is
/// made by `xml`, called once, after every sheet's rows were handed (so that it may tell
/// what the sources handed); it must be well-formed XML in the namespace `schema`.
struct DataItem {
  std::string schema;
  std::function<std::string()> xml;
};

/// The package name of the data item's part.
inline constexpr std::string_view DATA_ITEM_PART = "customXml/item1.xml";

/// Writes `sheets`, in order, as a workbook at `target`, replacing any file there only once
/// the new one is complete. Each sheet gets a header row of column names (bold, frozen, with
/// an autofilter) and one row per table row, every cell as text, missing cells empty; a
/// table without columns gives an empty sheet. Every text reads back exactly as given
/// (invalid UTF-8 is first made valid).
///
///     SheetTable boilers = to_sheet_table(rows);
///     write_workbook("out/reports.xlsx", {{"Boilers", &boilers}});
///
/// A streamed sheet is written as the table of the rows its source hands would be, part for
/// part the same XML; tables and streamed sheets mix in one workbook.
///
/// Fails with WorkbookWriteError, before `target` is touched, when a sheet is too large or
/// a cell too long (naming the sheet and the cell), or when the workbook cannot be written
/// (naming `target` and the reason). A streamed sheet's columns and row count are checked
/// before writing, each cell as it is written, and its source must hand exactly its rows:
/// the workbook is written to a temporary file that replaces `target` only once complete
/// and read back, so what fails midway leaves `target` as it was. `progress` counts the
/// sheets written, the last count once the workbook is complete and before it replaces
/// `target`; what it throws, or a source, leaves `target` as it was.
///
/// With `item`, the workbook carries it too.
void write_workbook(const std::filesystem::path& target, const std::vector<NamedSheet>& sheets,
                    const Progress& progress = {}, const DataItem* item = nullptr);

/// As above, for sheets checked already.
void write_workbook(const std::filesystem::path& target, const CheckedWorkbook& sheets,
                    const Progress& progress = {}, const DataItem* item = nullptr);

/// A sheet's part as `write_workbook` writes it, in the three segments that an append to a
/// kept part writes anew or adds (ooxml/kept_package.hpp): `head`, up to and with
/// <sheetData> (the dimension and the column widths of all the sheet's rows); `rows`, the
/// rows from one table row on at their places; `tail`, from </sheetData> on (the filter's
/// range). A sheet without columns has no rows to add to: all of it is `head`.
struct SheetSegments {
  std::string head;
  std::string rows;
  std::string tail;
};

/// The segments of `sheet` (`selected`: the sheet shown first): its header row and every
/// row, or (`appended_from`) only the rows from that table row on (sheet row
/// `appended_from` + 2 on), as an append puts them after the kept ones: an append of 100
/// rows to a master of 500,000 makes the XML of its 100 rows, each as a rewrite writes it
/// at its place. A streamed sheet's source then hands only those rows (`rows` still counts
/// them all). Fails as `write_workbook` fails on a cell too long, or a source that hands
/// other than its rows.
SheetSegments sheet_segments(const NamedSheet& sheet, bool selected,
                             std::optional<std::size_t> appended_from = std::nullopt);

/// Of an append to a workbook that `write_workbook` wrote: for each sheet, the rows it held
/// then (the new ones follow them), or nothing for a sheet written as it was, whose part is
/// copied (a sheet without columns always: it has no rows to add to).
using KeptRows = std::vector<std::optional<std::size_t>>;

/// The package names of the sheets that `kept` appends to, for ooxml::appendable.
std::vector<std::string> appended_sheet_parts(const KeptRows& kept);

/// Writes at `target`, by an append, the workbook that `write_workbook` would write of
/// `sheets`: `target` is one it wrote of the same sheets with their first `kept` rows, and
/// `package` is ooxml::appendable of it at appended_sheet_parts(kept). Each sheet appended to
/// gets its head and tail anew and its new rows (a streamed sheet's source hands only those,
/// its `rows` and `measure` still count them all) as sheet_segments makes them; the
/// workbook part and docProps are replaced whole; every other part is copied as deflated
/// bytes. As `write_workbook`, it writes a temporary that is read back (ooxml::check_appended)
/// before it replaces `target`, and `progress` counts the sheets, the last count once the
/// package is complete; a failure, a throw of `progress` or a change of `target` meanwhile
/// (WorkbookWriteError) leaves `target` as it was. With `item`, whose part `target` must
/// hold already (holds_data_item; its relationships and content type are then copied), the
/// part is replaced by the item made anew.
void append_workbook(const std::filesystem::path& target, const ooxml::KeptPackage& package,
                     const std::vector<NamedSheet>& sheets, const KeptRows& kept,
                     const Progress& progress = {}, const DataItem* item = nullptr);

/// Whether `package` (ooxml::appendable of a workbook) holds a data item's parts, as
/// write_workbook with an item writes them.
bool holds_data_item(const ooxml::KeptPackage& package);

/// The data item of the workbook `file`, whose `package` ooxml::appendable found (so that
/// the record this system wrote covers the part's CRC): inflated with its CRC checked, at
/// most `max_bytes`. Nothing, and `why` says so, when it has none or it does not read. A
/// workbook another program saved has no record, and so no item this system reads.
std::optional<std::string> read_data_item(const std::filesystem::path& file,
                                          const ooxml::KeptPackage& package,
                                          std::uint64_t max_bytes, std::string& why);

/// `text` as the sheet writer stores a cell's text in XML (valid UTF-8, cut at a NUL,
/// "_xHHHH_" escapes for what XML cannot hold, '&', '<', '>' and '"' escaped), for an
/// application's own XML in a workbook; `stored_text_read` gives back what a reader of
/// the cell gets ("" where the cell reads as missing): stored_text_read of the XML text's
/// content (its references decoded).
std::string stored_text_xml(std::string_view text);
std::string stored_text_read(std::string_view stored);

/// What read_workbook gives back of a cell written with `cell`: missing for a missing or
/// empty text (or one a NUL cuts to nothing), else the text cut at its first NUL and made
/// valid UTF-8.
SheetTable::Cell cell_read_back(const SheetTable::Cell& cell);

/// One sheet read back from a workbook.
struct WorkbookSheet {
  std::string name;
  SheetTable table;
};

/// Reads every sheet of the workbook at `path`, in workbook order; chart sheets, which hold
/// no table, are left out. Each sheet's XML is streamed, never held whole.
///
///     for (const WorkbookSheet& sheet : read_workbook("out/master.xlsx")) { ... }
///
/// Rows: a sheet's first row that holds a value gives the column names, left to right up to
/// its last value (an empty cell between gives the name ""). Each later row that holds a
/// value gives one row of `columns.size()` cells; a value right of the last named column
/// adds columns named "" up to its own, so that no value is lost. Rows without a value are
/// skipped, and a sheet without any value reads as an empty table (no columns, no rows).
/// Column c of the table is always column c of the sheet (A is 0).
///
/// Cells are text or missing. A shared or inline string reads as its text (rich runs joined,
/// phonetic runs left out, "_xHHHH_" escapes decoded, so "_x005F_x0041_" gives "_x0041_"); a
/// formula as its cached value, missing without one; a boolean as "TRUE" or "FALSE"; an
/// error as stored ("#N/A"); an empty text as missing. A number reads as a person sees it:
/// - when its cell's number format shows a date: "YYYY-MM-DD", with " HH:MM:SS" when the
///   format shows a time or the value has one (rounded to the second; serial days counted
///   from 1900 or 1904 as the workbook says);
/// - when the format shows only a time: "HH:MM:SS" (elapsed hours, as in "[h]:mm", may pass 23);
/// - otherwise an integer as its digits ("42", "-7") and any other number in its shortest
///   form that reads back exactly ("0.1", "3.25", "1e+20").
/// A date cell (ISO text) reads the same way: "2024-03-04" or "2024-03-04 14:30:00".
///
/// Fails with WorkbookReadError naming `path` and the reason: not a ZIP archive, an old .xls
/// or encrypted (OLE2) file, a damaged archive or part, a missing part, malformed XML or a
/// document type declaration, a cell reference or shared string index out of range, a cell
/// longer than CELL_MAX_CHARACTERS, or a part or the workbook past the reader's limits on
/// inflated size, compression ratio, cells and text kept in memory.
std::vector<WorkbookSheet> read_workbook(const std::filesystem::path& path);

/// Decides by a sheet's name whether `read_workbook` reads it.
using SheetFilter = std::function<bool(std::string_view name)>;

/// As `read_workbook(path)`, but only the sheets that `wanted` accepts (asked once per
/// sheet); the others are never parsed (so a damaged one goes unnoticed). `progress` counts
/// the accepted sheets read.
std::vector<WorkbookSheet> read_workbook(const std::filesystem::path& path,
                                         const SheetFilter& wanted, const Progress& progress = {});

/// As `read_workbook(path, wanted, progress)`, but a sheet that `in_place` accepts keeps each
/// cell at its row and column, as a sheet that is no table needs (a user's notes): its first
/// row gives the column names (all "" when it is empty), sheet row r + 2 gives table row r,
/// and a row without a value between gives a row of missing cells; the table ends at the
/// last row with a value. `write_workbook` puts every cell of such a table back where it
/// stood: A2, an empty row 3 and A4 stay A2 and A4.
std::vector<WorkbookSheet> read_workbook(const std::filesystem::path& path,
                                         const SheetFilter& wanted, const SheetFilter& in_place,
                                         const Progress& progress = {});

/// What `read_sheet_rows` hands a sheet's rows to, as they are read, on the calling thread;
/// what either throws ends the read and is thrown on.
struct SheetRowVisitor {
  /// Once, before any row, with the column names that the sheet's first row with a value
  /// gives; never for a sheet without a value. Yours to move from.
  std::function<void(std::vector<std::string>& names)> columns;
  /// Each later row that holds a value, its cells as `read_workbook` reads them: as many as
  /// the columns named so far, or more when a value right of the last one adds columns named
  /// "" up to its own (rows handed before keep their count: padded with missing cells to the
  /// last row's count, the rows make `read_workbook`'s table). Yours to move from; the
  /// vector is the reader's again once the call returns.
  std::function<void(std::vector<SheetTable::Cell>& cells)> row;
};

/// Reads the worksheet `sheet` of the workbook at `path` row by row, handing each row to
/// `visitor` as it is read and keeping none (the package, its shared strings and styles are
/// held as `read_workbook` holds them, the file read by ranges): a master's Boilers sheet of
/// 500,000 rows (a 170 MB file) copied through it and a StreamedSheet peaks at 10 MiB, where
/// `read_workbook` and `write_workbook` take 670 MiB. Rows, cells, failures
/// and limits are those of `read_workbook` (the cells and text that it would keep counted
/// as kept, so that both read the same workbooks); a failure met after some rows were
/// handed is thrown then. False, with nothing handed, when the workbook has no worksheet of
/// that name (a chart sheet holds no rows). Opens the workbook for this one read: to read
/// several sheets, or one sheet twice, open it once as a WorkbookRows.
///
///     read_sheet_rows("out/master.xlsx", "Boilers",
///                     {[&](auto& names) { header = names; }, [&](auto& cells) { copy(cells); }});
bool read_sheet_rows(const std::filesystem::path& path, std::string_view sheet,
                     const SheetRowVisitor& visitor);

/// A workbook opened once, its sheets then read row by row as often as asked: an export that
/// reads a master's four accumulating sheets twice (a first pass gathering what it needs,
/// then the copy into the new workbook) opens the package once, not eight times. Opening
/// reads the package, the workbook part and its relationships, the shared strings, the
/// number formats and the date system, and fails as `read_workbook` does on what they hold;
/// a sheet's part is parsed only when that sheet is read, so a damaged sheet fails its own
/// reads and leaves the others readable.
///
///     const WorkbookRows master("out/master.xlsx");
///     master.read_rows("Boilers", {[&](auto& names) { ... }, [&](auto& cells) { ... }});
///
/// Until destroyed it holds, of a workbook opened from a path, a handle of its file and the
/// package's directory (some kilobytes; each part is read from the file by its byte range
/// when asked, so a master of 500,000 rows, a 158 MB file, is not held), of one opened from
/// bytes those bytes; its shared strings (none of a master this program
/// wrote, whose cells keep their text; of a master saved by a spreadsheet application each
/// distinct text of every sheet: 2.1 MB of a 100,000-row master of repeated reports re-saved
/// by LibreOffice), its number formats, and each sheet's name and part. No row is held.
///
/// A file written in place while it is open fails the next sheet's read as damaged (the
/// package layer tells it by the file's version and each part's CRC); one that another
/// program renames over it (a spreadsheet application's save) leaves it reading the file it
/// opened. Reads never change it: reads of one sheet or of different ones may run on
/// different threads at once (the writer writes each sheet on a thread of its own, where a
/// StreamedSheet's source reads its sheet of the master).
class WorkbookRows {
 public:
  /// One sheet of the workbook; only a worksheet holds rows (not a chart, dialog or macro
  /// sheet).
  struct Sheet {
    std::string name;
    bool worksheet = false;
  };

  /// Opens the workbook at `path`; fails with WorkbookReadError as `read_workbook` does.
  explicit WorkbookRows(const std::filesystem::path& path);
  /// The same within `limits` (tests pass small ones).
  WorkbookRows(const std::filesystem::path& path, const detail::ReadLimits& limits);
  /// The workbook in `bytes`, named `shown_name` in failure messages.
  WorkbookRows(std::string bytes, std::string_view shown_name, const detail::ReadLimits& limits);
  WorkbookRows(WorkbookRows&&) noexcept;
  WorkbookRows& operator=(WorkbookRows&&) noexcept;
  ~WorkbookRows();

  /// Every sheet, in workbook order.
  const std::vector<Sheet>& sheets() const;

  /// Hands the rows of the first worksheet named `sheet` to `visitor` as `read_sheet_rows`
  /// does: the same rows, cells, columns and failures, its limits counted from what the
  /// opening kept. False, with nothing handed, when there is no worksheet of that name.
  bool read_rows(std::string_view sheet, const SheetRowVisitor& visitor) const;

  /// The worksheets that `wanted` accepts (all without it), as `read_workbook(path, wanted,
  /// in_place, progress)` reads them: on threads of their own, limits counted over them all.
  std::vector<WorkbookSheet> read_tables(const SheetFilter& wanted = nullptr,
                                         const SheetFilter& in_place = nullptr,
                                         const Progress& progress = {}) const;

 private:
  std::unique_ptr<const detail::OpenWorkbook> book_;
};

/// The names of the workbook's sheets, in workbook order, without parsing any sheet. Fails
/// as `read_workbook` does on a file that is no workbook.
std::vector<std::string> read_sheet_names(const std::filesystem::path& path);

/// How many rows the worksheet `sheet` spans by the range it records of itself (its
/// dimension: "A1:K1235" spans 1,235 rows, the header row among them), read without parsing
/// a cell or the shared strings: a sheet of 100,000 rows in a 34 MB workbook answers in
/// about 25 ms, where reading it takes 0.6 s. Every spreadsheet application records the
/// range, which may take in formatted rows without a value. Nothing when the workbook has
/// no worksheet of that name or the sheet records no range (or a malformed one). Fails as
/// `read_workbook` does on a file that is no workbook.
std::optional<std::size_t> recorded_row_span(const std::filesystem::path& path,
                                             std::string_view sheet);

/// The letters of a zero-based column: `column_letters(27)` is "AB".
std::string column_letters(std::size_t column);

}  // namespace quillmere::table
