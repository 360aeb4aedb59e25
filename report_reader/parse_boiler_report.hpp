// The report reader: one report file into rows, and a batch of files into a ParsedBatch.
//
//     ParsedBatch batch = parse_all(expand_pattern("reports/*.docx"));
//     for (const ErrorRecord& e : batch.errors) ...;  // files that could not be read
//     parse_each(paths, {.read = count_rows, .failed = keep_error});  // one report at a time
//     parse_folded(paths, {.start = new_counts, .take = merge_counts, .failed = keep_error});
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/platform.hpp"
#include "report_reader/document.hpp"
#include "report_reader/file_pattern.hpp"
#include "table/progress.hpp"
#include "table/records.hpp"

namespace quillmere::report_reader {

using table::ErrorRecord;
using table::RowRecord;

/// The rows of one report, each list in document order.
struct ReportRows {
  std::vector<RowRecord> boilers;
  std::vector<RowRecord> operators;
  std::vector<RowRecord> executive_summary;
};

/// The rows of a batch, in file order, and one error record per file that failed.
struct ParsedBatch {
  std::vector<RowRecord> boilers;
  std::vector<RowRecord> operators;
  std::vector<RowRecord> executive_summary;
  std::vector<ErrorRecord> errors;
};

/// The file name of `path` without its folder, as "Source File" holds it; "\" and "/" both
/// separate on every host, so that a name reads the same wherever the batch is read.
std::string source_file_name(const std::filesystem::path& path);

/// Reads one report: its metadata, from the first cell of each row of the document's first
/// table ("Factory Name", "Factory ID", "Address", "GPS Coordinates", each only when given),
/// then each table chosen by the heading paragraph before it: "Boiler" and a number heads a
/// boiler table of label/value pairs, "Operator Information" the operator table, a heading
/// beginning "EXECUTIVE SUMMARY" the summary table. Fails (with the failure's own kind) when the
/// report cannot be read, and when its rows would not fit a workbook's sheets: with ValueError for
/// a label or value longer than a cell holds, with TableFormatError for more rows or different
/// labels than a sheet holds (the Boilers' and Executive Summary's labels counted together, as
/// their join holds both).
ReportRows parse_report(const std::filesystem::path& path);

/// The same for a document already opened; `source_file` fills "Source File".
ReportRows parse_report(const Document& doc, const std::string& source_file);

/// Where parse_each hands each file of a batch as it is read: its rows, or, for a file that
/// could not be read, the error record that stands for it.
struct EachReport {
  std::function<void(ReportRows&& rows)> read;
  std::function<void(ErrorRecord&& error)> failed;
};

/// Reads every path, on up to `workers` threads, and hands each file on to `each` in path
/// order, on the calling thread, as soon as it and those before it are read, so that a caller
/// that needs only counts keeps a few reports' rows at a time (the rows of 20,000 reports take
/// about 350 MiB); what `each` is handed is the same whatever `workers` is. A file that fails
/// in any way becomes one ErrorRecord, and the batch goes on. An error text longer than 2,000
/// bytes is cut there and ends in "…". A failure while `each.read` takes a file's rows (memory
/// running out as they are kept) is that file's failure like any other, handed to
/// `each.failed` too. `progress` counts the files handed on; what it throws ends the batch
/// (as the user stopping the run does), so that it alone passes through.
void parse_each(const std::vector<std::filesystem::path>& paths, const EachReport& each,
                const table::Progress& progress = {},
                std::size_t workers = platform::usable_cores());

/// What a worker folds a run of a batch's consecutive reports into (the counts of their
/// labels, or their rows kept), so that each report's rows are taken, and freed, on the
/// thread that read them, and the calling thread is handed one fold a run.
class ReportFold {
 public:
  virtual ~ReportFold() = default;
  /// Takes the rows of the report `index` of the batch, on the worker that read it; a run's
  /// reports come in batch order. What it throws (memory running out) is that report's
  /// failure, as the failure of a `read` of parse_each is.
  virtual void add(std::size_t index, ReportRows&& rows) = 0;
};

/// Where parse_folded folds a batch and hands it on.
struct FoldedReports {
  /// A new, empty fold for a run of reports; called on a worker, or on the calling thread.
  std::function<std::unique_ptr<ReportFold>()> start;
  /// A run's fold, on the calling thread, the runs in batch order, each once the progress
  /// of its reports was told and their failures handed to `failed`; what it throws ends
  /// the batch and is thrown on.
  std::function<void(std::unique_ptr<ReportFold>&& fold)> take;
  /// The error record of a file that could not be read, on the calling thread, in batch
  /// order.
  std::function<void(ErrorRecord&& error)> failed;
};

/// Reads every path as parse_each does, on up to `workers` threads, but folds each report
/// into the fold of its run on the worker that read it (runs of host::run_length reports)
/// and hands the folds on in batch order: what merging them in turn builds is what one fold
/// given every report in turn builds, whatever `workers` is. With one worker, one fold takes
/// the whole batch. `progress` is told of each file, on the calling thread, as parse_each
/// tells it, and what it throws ends the batch the same way (the run under way is not
/// handed on); the error records are parse_each's.
void parse_folded(const std::vector<std::filesystem::path>& paths, const FoldedReports& folded,
                  const table::Progress& progress = {},
                  std::size_t workers = platform::usable_cores());

/// What parse_all reads a batch with: each run's rows kept on its worker, then moved, in
/// batch order, to the end of `batch`'s lists, and the error records to `batch.errors`.
/// `batch` outlives the reading.
FoldedReports keeping_rows(ParsedBatch& batch);

/// parse_folded's files gathered with keeping_rows: the rows of every file in file order, and
/// its error records.
ParsedBatch parse_all(const std::vector<std::filesystem::path>& paths,
                      const table::Progress& progress = {},
                      std::size_t workers = platform::usable_cores());

}  // namespace quillmere::report_reader
