// The master as an export writes it, computed from the first pass over it (MasterIndex) and
// this run's tables, with the master's rows read as a stream: each accumulating sheet's
// columns and rows, the join sheet's rows made from each Boilers row as it goes by, and the
// checks that fail before anything is written.
//
//     AppendedSheet boilers(BOILERS_SHEET, index.sheet(BOILERS_SHEET), run_boilers);
//     JoinSheet join(index, boilers, summary);
//     boilers.each_row(master_rows, [&](std::vector<Cell>& row) { join.rows_for(row, write); });
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/detail/master_index.hpp"
#include "table/progress.hpp"
#include "table/records.hpp"
#include "table/xlsx.hpp"

namespace quillmere::pipeline::detail {

/// A sheet's columns once the run's are added: the master's, then the run's new ones.
struct ColumnUnion {
  std::vector<std::string> columns;
  std::vector<std::size_t> target;  ///< where each run column lands
};
ColumnUnion column_union(const std::vector<std::string>& master,
                         const std::vector<std::string>& run);

/// Takes one row at a time, as wide as its sheet's columns; it may take the row (its cells
/// or the whole vector), so that a row's memory goes where it is written.
using RowVisitor = std::function<void(std::vector<Cell>&)>;
/// Hands the master's rows of one sheet, in order, as its reader reads them (a row may be
/// narrower than the sheet's columns); the visitor may take them.
using RowSource = std::function<void(const RowVisitor&)>;

/// One accumulating sheet of the master as an export writes it: the master's rows but those
/// a replacement removes, then this run's, in the union of their columns.
class AppendedSheet {
 public:
  AppendedSheet(std::string_view name, const SheetIndex& master, const table::SheetTable& run);

  const std::string& name() const { return name_; }
  const std::vector<std::string>& columns() const { return union_.columns; }
  const SheetIndex& master() const { return *master_; }
  const table::SheetTable& run() const { return *run_; }
  std::size_t rows() const { return master_->kept_rows() + run_->rows.size(); }

  /// Hands each row written, as wide as the columns: those of `master_rows` that stay, then
  /// the run's in their target columns.
  void each_row(const RowSource& master_rows, const RowVisitor& row) const;
  /// The run's row `r` in the sheet's columns.
  std::vector<Cell> run_row(std::size_t r) const;

 private:
  std::string name_;
  const SheetIndex* master_;
  const table::SheetTable* run_;
  ColumnUnion union_;
};

/// One side of the join over the rows written: each row's "Source File" and registration
/// number in the pool (NONE without), this run's last.
struct JoinSide {
  std::vector<std::uint32_t> files;
  std::vector<std::uint32_t> numbers;
  std::size_t run_rows = 0;
};

/// The master's join sheet: each Boilers row followed by the carried cells of every summary
/// row of its report and registration number (as build_combined_sheet joins them), from the
/// summary's keys and carried cells that the index keeps.
class JoinSheet {
 public:
  /// Fails with JoinError, naming the table, when a sheet that it joins lacks "Source File".
  /// Interns the run's files and numbers in `index`'s pool.
  JoinSheet(MasterIndex& index, const AppendedSheet& boilers, const AppendedSheet& summary);

  const std::vector<std::string>& columns() const { return layout_.columns; }
  std::size_t rows() const { return rows_; }
  /// Of rows(), those made of the run's Boilers rows (the last): what an append writes.
  std::size_t run_rows() const { return run_rows_; }
  const JoinSide& boilers() const { return boilers_; }
  const JoinSide& summary() const { return summary_; }

  /// Hands the join sheet's rows of one row of the Boilers sheet written (`boiler_row`, as
  /// wide as its columns): one per summary row it matches, or one with missing cells.
  void rows_for(std::span<const Cell> boiler_row, const RowVisitor& row) const;
  /// What table::SheetMeasure counts of the text of all the join's rows, given that of each
  /// Boilers row written, in order.
  std::uint64_t text_bytes(std::span<const std::uint32_t> boiler_bytes) const;

 private:
  std::size_t matches(std::uint32_t file, std::uint32_t number) const;
  std::pair<std::vector<KeyedRow>::const_iterator, std::vector<KeyedRow>::const_iterator> matching(
      std::uint32_t file, std::uint32_t number) const;

  const MasterIndex* index_;
  JoinLayout layout_;
  JoinSide boilers_;
  JoinSide summary_;
  std::vector<KeyedRow> keyed_;  // the summary rows written with a key, by key, in sheet order
  std::size_t rows_ = 0;
  std::size_t run_rows_ = 0;
};

/// Fails as table::check_workbook_limits would on the master about to be written: `sheets`
/// (Boilers, Operators, Executive Summary), then the join sheet, then `errors`, then
/// `others`. The master's own cells were checked as they were read.
void check_master_limits(const std::vector<const AppendedSheet*>& sheets, const JoinSheet& join,
                         const AppendedSheet& errors, const std::vector<table::NamedSheet>& others);

/// The rows of the master's accumulating sheet `name`, read again from the master opened
/// once (none while there is no master), each handed as read_master_rows reads it, on the
/// calling thread.
RowSource rows_read_from(const std::optional<table::WorkbookRows>& master, std::string_view name);

/// What the writer must know of `sheet` as written before its first row: the widths of its
/// first written rows and all its rows' text, from the first pass's `sample` of its master
/// rows, reading them again (through `master_rows`, as far as the widths need) only when a
/// replacement removed rows among those sampled. `head` (if given) gets the rows that settle
/// the widths, as written.
table::SheetMeasure measure_written(const AppendedSheet& sheet, const SheetSample& sample,
                                    const RowSource& master_rows,
                                    std::vector<std::vector<Cell>>* head = nullptr);

/// The same of the join sheet, from the Boilers rows that settle the Boilers widths
/// (`boiler_head`, as written) and the Boilers sample; of a master whose rows were not read,
/// from `join_sample`, its join sheet's own rows that settle its widths and its digest's text
/// (the run's reports all new to it, the master's joined rows are those it holds).
table::SheetMeasure measure_join(const JoinSheet& join, const AppendedSheet& boilers,
                                 const SheetSample& sample,
                                 const std::vector<std::vector<Cell>>& boiler_head,
                                 const SheetSample* join_sample = nullptr);

/// The digest of the master's rows before this run's are added, for an append (nothing
/// replaced), its reports aside: its own, where the rows were not read; else made from the
/// first pass.
MasterDigest digest_before_run(const StreamedMaster& master,
                               const std::vector<const AppendedSheet*>& sheets,
                               const JoinSheet& join, const AppendedSheet& errors);

/// A master that takes the run by an append: the package found appendable, and the rows
/// each of its sheets (in write_master's order) keeps.
struct MasterAppend {
  ooxml::KeptPackage package;
  table::KeptRows kept;
};

/// Whether the master at `master_file` may take the run by an append rather than a rewrite,
/// given that the caller found every run report new to it and nothing replaced (`refused`
/// empty; else its reason is the answer's). It may when its sheets are, in order, those
/// write_master writes (the user's own last, copied as they are); no sheet gains a column
/// and none loses a row; its record matches every part (ooxml::appendable: a master
/// that another program saved, or changed by a byte, has none that matches); and it carries
/// a digest's part to replace (one an earlier version wrote lacks it, and is rewritten
/// once). `why` gets the reason either way, for the export's debug note.
std::optional<MasterAppend> master_append(const std::filesystem::path& master_file,
                                          const StreamedMaster& master,
                                          const std::vector<const AppendedSheet*>& sheets,
                                          const JoinSheet& join, const AppendedSheet& errors,
                                          const std::vector<table::NamedSheet>& others,
                                          const std::string& refused, std::string& why);

/// The one place where the master is written: Boilers, Operators, Executive Summary
/// (`sheets`), the join sheet (its rows made from the Boilers rows as they are written),
/// `errors`, then `others`, as table::write_workbook writes tables of the same rows (with its
/// `progress`), each accumulating sheet streamed from the master opened once, read again on
/// the thread that writes it. With `append` (master_append's), the same master is written
/// by table::append_workbook: only the run's rows are made, the master's stay as deflated.
/// Either way the master carries the digest of its rows as written (MasterDigest), the one
/// part that differs from a workbook of the same tables.
void write_master(const std::filesystem::path& target, const StreamedMaster& master,
                  const std::vector<const AppendedSheet*>& sheets, const JoinSheet& join,
                  const AppendedSheet& errors, const std::vector<table::NamedSheet>& others,
                  const MasterAppend* append, const table::Progress& progress);

}  // namespace quillmere::pipeline::detail
