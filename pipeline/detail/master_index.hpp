// What an export needs of the master before it writes a row, gathered in one pass over the
// master's rows: each accumulating sheet's columns and row count, each row's report and
// registration number as numbers into one pool of texts, the factory each report names, and
// the summary's cells that the join carries. The other cells are never kept: a master of
// 500,000 boiler rows (1.3 million rows in its four sheets, a summary row per boiler) leaves
// 69 MB here, 53 bytes a row, 38 MB of it the summary's carried cells, where its cells take
// over 1.3 GB once read.
//
//     MasterIndex index;
//     index.begin_sheet("Boilers", header);
//     for (each row the reader hands) index.add_row(row);
//     index.end_sheet();
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pipeline/detail/join.hpp"
#include "pipeline/detail/master_digest.hpp"
#include "pipeline/master.hpp"
#include "table/output_schema.hpp"
#include "table/progress.hpp"
#include "table/records.hpp"
#include "table/xlsx.hpp"

namespace quillmere::pipeline::detail {

/// The sheets whose rows the master accumulates from export to export, in the order it
/// holds them (the join sheet between the summary and Errors is rebuilt, never read).
inline constexpr std::string_view ACCUMULATED_SHEETS[] = {
    table::BOILERS_SHEET, table::OPERATORS_SHEET, table::EXECUTIVE_SUMMARY_SHEET,
    table::ERRORS_SHEET};

/// Texts kept once each in one buffer, each known by a number from 1 on (0, NONE, is no
/// text): a master's 500,000 boiler rows name about 100,000 reports, each in many rows.
class TextPool {
 public:
  static constexpr std::uint32_t NONE = 0;

  /// The number of `text`, given a new one when the pool lacks it.
  std::uint32_t intern(std::string_view text);
  /// The number of `text`, or NONE when the pool lacks it.
  std::uint32_t find(std::string_view text) const;
  /// The text of `id` (not NONE).
  std::string_view text(std::uint32_t id) const;
  /// The memory the pool holds.
  std::size_t bytes() const;
  /// How many texts it holds: their numbers are 1 to size().
  std::uint32_t size() const { return static_cast<std::uint32_t>(ends_.size()); }

 private:
  std::size_t slot_of(std::string_view text) const;

  std::string text_;
  std::vector<std::uint64_t> ends_;   // where the text of id i ends, at i - 1
  std::vector<std::uint32_t> slots_;  // open addressing by hash; NONE marks a free slot
};

/// A join key: a row's report and registration number, both in the pool. Rows without either
/// have none.
using JoinKey = std::uint64_t;
inline JoinKey join_key(std::uint32_t file, std::uint32_t number) {
  return (static_cast<JoinKey>(file) << 32) | number;
}

/// The summary's cells that the join carries, of many rows: a row keeps its present cells
/// only, each with its column and its text, which is kept once however many cells hold it
/// (a summary repeats its dates and answers from row to row).
class CarriedCells {
 public:
  /// Keeps the cells of `row` in the columns `carried` marks, and gives the row's number.
  std::uint32_t add(Cells row, const std::vector<bool>& carried);
  /// Appends to `out`, for each column of `columns` (ascending) in order, the cell of `row`
  /// there.
  void append(std::uint32_t row, const std::vector<std::size_t>& columns,
              std::vector<Cell>& out) const;
  std::size_t bytes() const;

 private:
  struct Entry {
    std::uint32_t column;
    std::uint32_t text;  // in texts_
  };
  TextPool texts_;
  std::vector<Entry> entries_;
  std::vector<std::uint64_t> first_ = {0};  // row r's entries are [first_[r], first_[r + 1])
};

/// A summary row with a join key: where it stands and where its carried cells are.
struct KeyedRow {
  JoinKey key;
  std::uint32_t position;  ///< its row in the master's sheet, or in the run's
  std::uint32_t cells;     ///< its row in CarriedCells
};

/// One accumulating sheet as the first pass keeps it.
struct SheetIndex {
  /// As read_master names them, once the sheet is done: a column without a name that holds
  /// values is "Column R" (another of that name: "Column R (2)").
  std::vector<std::string> columns;
  std::size_t rows = 0;
  std::optional<std::size_t> source_file;  ///< the first "Source File" column
  /// Per row, its "Source File" in the pool (NONE where the cell is missing; an empty text
  /// is a text), or nothing kept at all when the sheet has no such column.
  std::vector<std::uint32_t> files;
  /// Per row of Boilers and Executive Summary, its registration number in the pool, NONE
  /// without one.
  std::vector<std::uint32_t> numbers;
  std::vector<std::size_t> registration;  ///< the registration-like columns
  /// Boilers, Operators and Executive Summary: the first row of each report that names a
  /// factory, in row order: its "Source File", Factory Name and Factory ID (trimmed).
  struct NamedFactory {
    std::uint32_t file;
    std::uint32_t name;
    std::uint32_t id;
  };
  std::vector<NamedFactory> factories;
  /// Rows that a replacement removes, ascending.
  std::vector<std::uint32_t> removed;
  /// Executive Summary: its rows with a join key, in order, and which columns are carried.
  std::vector<KeyedRow> keyed;
  std::vector<bool> carried;

  /// The rows kept once the removed rows are gone.
  std::size_t kept_rows() const { return rows - removed.size(); }

  // What the pass keeps only while the sheet is read.
  std::vector<bool> holds_values;
  std::unordered_set<std::uint32_t> named_a_factory;
  std::optional<std::size_t> factory_name;
  std::optional<std::size_t> factory_id;
};

/// The first pass over the master, fed one accumulating sheet at a time: begin_sheet, its
/// rows in order, end_sheet. A sheet never fed reads as empty.
class MasterIndex {
 public:
  MasterIndex();

  /// Begins the accumulating sheet `sheet` whose first row gives `columns` (as read, "" for
  /// an empty cell between names).
  void begin_sheet(std::string_view sheet, std::vector<std::string> columns);
  /// One row of the sheet begun. A row wider than the columns so far adds columns named "".
  void add_row(Cells row);
  /// Ends the sheet begun: names its columns without a name that hold values.
  void end_sheet();
  /// Ends the sheet begun, of whose rows none was fed (the master's digest stands for them):
  /// it counts `rows` rows, and knows of no row its report or join key.
  void end_unread_sheet(std::size_t rows);

  /// Sees every row fed, with its sheet and place, as it goes by: the hook where a sheet's
  /// column widths (the writer's, from the header and the first rows written) can be
  /// gathered in the same pass.
  using RowWatcher = std::function<void(std::string_view sheet, std::size_t row, Cells cells)>;
  void watch_rows(RowWatcher watcher) { watcher_ = std::move(watcher); }

  const SheetIndex& sheet(std::string_view name) const;
  SheetIndex& sheet(std::string_view name);
  TextPool& pool() { return pool_; }
  const TextPool& pool() const { return pool_; }
  CarriedCells& carried() { return carried_; }
  const CarriedCells& carried() const { return carried_; }

  /// What naming the columns without a name changed, in read_master's words and order.
  std::vector<std::string> notes() const;
  /// The memory the index holds, for the benchmarks.
  std::size_t bytes() const;

 private:
  std::map<std::string, SheetIndex, std::less<>> sheets_;
  TextPool pool_;
  CarriedCells carried_;
  std::map<std::string, std::vector<std::string>, std::less<>> sheet_notes_;
  SheetIndex* current_ = nullptr;
  std::string current_name_;
  RowWatcher watcher_;
};

/// Gives each column of `columns` that holds values (`holds_values`) but has no name a name
/// after its place ("Column R", or "Column R (2)" when that is taken), noting each in `notes`
/// as read_master says it.
void name_unnamed_columns(std::vector<std::string>& columns, const std::vector<bool>& holds_values,
                          std::string_view sheet, std::vector<std::string>& notes);

/// read_master without naming the columns that have no name (which MasterIndex does).
MasterWorkbook read_master_as_read(const std::filesystem::path& master_path,
                                   const table::Progress& progress = {});

/// The one place where the master's rows are fed to the first pass from whole tables: each
/// accumulating sheet of `master` (read by read_master_as_read), row by row.
MasterIndex index_master(const MasterWorkbook& master);

/// The one place where an export reads a sheet of the master row by row, from the master
/// opened once (reads of several sheets, or one sheet twice, may run on several threads at
/// once). False when the master has no such worksheet.
bool read_master_rows(const table::WorkbookRows& master, std::string_view sheet,
                      const table::SheetRowVisitor& visitor);

/// What the writer must know of an accumulating sheet's master rows before it writes the
/// first, gathered in the first pass: copies of the rows that settle the column widths (the
/// first 1,000, some 300 KB of a master's Boilers sheet) and each row's text by its size
/// (table::SheetMeasure::text_bytes_of; a row of at most 16,384 cells of 32,767 characters
/// stays below 4 GB), 4 bytes a row.
struct SheetSample {
  std::vector<std::vector<Cell>> first;
  std::vector<std::uint32_t> text;
  table::SheetMeasure settled;  ///< counts the rows copied, until the widths are settled
  /// Of a master whose rows past `first` were not read (glance_master_file): the text of all
  /// its rows, from its digest, where `text` is empty.
  std::optional<std::uint64_t> all_text;
};

/// The master as the streamed export reads it: the first pass over its accumulating sheets
/// (never held whole), the user's own sheets (small, read whole, each cell in place).
struct StreamedMaster {
  /// The master opened once, for the first pass and again for writing (it holds the file
  /// whole: 160 MiB of a master of 500,000 rows); nothing while there is no master.
  std::optional<table::WorkbookRows> book;
  MasterIndex index;
  std::vector<table::WorkbookSheet> other_sheets;
  std::map<std::string, SheetSample, std::less<>> samples;  ///< by accumulating sheet
  /// The digest the master keeps of its rows, when glance_master_file read it in place of
  /// them: the index then knows each sheet's columns and row count, no row's report or key.
  std::optional<MasterDigest> digest;

  /// The sample of `sheet`, empty when the master has no rows there.
  const SheetSample& sample(std::string_view sheet) const;
};

/// The first pass without the master's rows, where the master at `master_path` allows it:
/// its record matches (ooxml::appendable) and it carries a digest of this version whose
/// columns are its sheets' headers, all named, and whose join sheet repeats no row. Reads
/// the digest, each accumulating sheet's header and the rows that settle its widths, and
/// the join sheet's, and checks the sheet names and headers as index_master_file does (failing
/// as it fails); nothing, with `why`, where the full pass must be made. A master with
/// sheets of the user's own is left to the full pass, which reads them (an append refuses
/// such a master). Some 20 ms for a master of 500,000 rows, where the full pass takes 4 s.
/// `damaged` is set when the record matches but the digest's bytes do not inflate to the CRC
/// it gives: a byte of the master changed, which an append would copy, so it is rewritten.
std::optional<StreamedMaster> glance_master_file(const std::filesystem::path& master_path,
                                                 std::string& why, bool& damaged);

/// Reads the master at `master_path` as read_master_as_read does, failing as it fails (in its
/// words, the checks of sheet names and headers made from the headers), but the accumulating
/// sheets row by row into the index: what it holds is the index, the samples and the user's
/// sheets, not the master's cells. `progress` counts the sheets read. A master that is not
/// there gives an empty index.
StreamedMaster index_master_file(const std::filesystem::path& master_path,
                                 const table::Progress& progress = {});

}  // namespace quillmere::pipeline::detail
