// The report reader: one report file into rows, a batch of files into a ParsedBatch, and
// the report-to-workbook converter.
//
//     ParsedBatch batch = parse_all(expand_pattern("reports/*.docx"));
//     for (const ErrorRecord& e : batch.errors) ...;  // files that could not be read
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "report_reader/document.hpp"
#include "report_reader/file_pattern.hpp"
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

/// A boiler table as label/value pairs: cells paired off in each row, labels normalised,
/// values trimmed, the first non-empty value of a label kept at the label's first place.
RowRecord parse_label_value_table(const Table& table);

/// The factory metadata from the first cell of each row of the document's first table:
/// "Factory Name", "Factory ID", "Address", "GPS Coordinates", each only when given, in the
/// order first set. Fails with TableFormatError on a row without cells.
RowRecord parse_title_block(const Document& doc);

/// The file name of `path` without its folder; "\" and "/" both separate.
std::string source_file_name(const std::filesystem::path& path);

/// True when `heading` is "Boiler", optional white space, then one or more decimal digits
/// and nothing else.
bool is_boiler_heading(std::string_view heading);

/// Reads one report: its metadata, then each table chosen by the heading paragraph before
/// it. Fails (with the failure's own kind) when the report cannot be read.
ReportRows parse_report(const std::filesystem::path& path);

/// The same for a document already opened; `source_file` fills "Source File".
ReportRows parse_report(const Document& doc, const std::string& source_file);

/// Reads every path in order; a file that fails in any way becomes one ErrorRecord and
/// contributes no rows, and the batch goes on.
ParsedBatch parse_all(const std::vector<std::filesystem::path>& paths);

/// The report-to-workbook converter: reads every file matching `input_glob` and writes the
/// sheets "Boilers", "Operators", "Executive Summary" and "Errors" to `output_xlsx`, then
/// prints one line per sheet. Fails with WorkbookWriteError, printing nothing, when the
/// workbook cannot be written.
void main(std::string_view input_glob, const std::filesystem::path& output_xlsx);

}  // namespace quillmere::report_reader
