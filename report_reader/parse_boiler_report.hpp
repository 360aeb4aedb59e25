// The report reader: one report file into rows, and a batch of files into a ParsedBatch.
//
//     ParsedBatch batch = parse_all(expand_pattern("reports/*.docx"));
//     for (const ErrorRecord& e : batch.errors) ...;  // files that could not be read
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

/// What an "Operator Information" table gives: the "Number of Certified Operators" record
/// and one record per operator row ("Operator", "Certificate Number", "Class / Grade").
struct OperatorTable {
  RowRecord report_level;
  std::vector<RowRecord> operators;
};

/// The count is the first run of decimal digits of the first row's first cell, as written
/// (or that cell's whole trimmed text); every later row of four or more cells is one
/// operator: its first, third and last cells, each read with its checked options. Fails
/// with TableFormatError on a table without rows or a first row without cells.
OperatorTable parse_operator_table(const Table& table);

/// The label of the one field that every executive summary column without a name (past the
/// group cells' reach) shares.
inline constexpr std::string_view UNNAMED_SUMMARY_COLUMN = "(unnamed column)";

/// The executive summary's column names, one per cell of the second header row: the group
/// label of the first row's cell over that grid column (white space folded), a blank and
/// the sub-label. Positions no group cell reaches have no name. A grid span below 1 counts
/// as 1.
std::vector<std::optional<std::string>> build_exec_summary_columns(
    const std::vector<Cell>& group_cells, const std::vector<std::string>& sub_labels);

/// One record per boiler row of an executive summary table (a row whose first cell is not
/// empty), every column present; continuation rows add their values after "; ". A cell
/// writes to the column where it starts; cells past the last column are ignored. Fails with
/// TableFormatError on a table of fewer than two rows, and on one whose records times columns
/// pass limits::MAX_SUMMARY_CELLS.
std::vector<RowRecord> parse_executive_summary_table(const Table& table);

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

/// Reads every path in order; a file that fails in any way becomes one ErrorRecord and
/// contributes no rows, and the batch goes on. An error text longer than 2,000 bytes is cut
/// there and ends in "…". `progress` counts the files read; what it throws ends the batch
/// (as the user stopping the run does), so that it alone passes through.
ParsedBatch parse_all(const std::vector<std::filesystem::path>& paths,
                      const table::Progress& progress = {});

}  // namespace quillmere::report_reader
