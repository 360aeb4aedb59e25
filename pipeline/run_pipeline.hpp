// The batch pipeline: the two commands over a batch of reports (discovery of labels, and
// export with the label mapping) and their command line.
//
//     CommandArgs args{.input = "reports", .out = "out/discovery.csv"};
//     TerminalSink sink(std::cout, std::cerr, false);
//     DiscoveryResult found = cmd_discover(args, sink);  // reports its lines to `sink`
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pipeline/report_sink.hpp"
#include "report_reader/parse_boiler_report.hpp"
#include "table/records.hpp"
#include "table/xlsx.hpp"

namespace quillmere::pipeline {

using table::ErrorRecord;
using table::RowRecord;

using report_reader::BOILERS_SHEET;
using report_reader::ERRORS_SHEET;
using report_reader::EXECUTIVE_SUMMARY_SHEET;
using report_reader::JOIN_SHEET;
using report_reader::OPERATORS_SHEET;

/// How many earlier versions of a master an export keeps in its history folder: ten exports
/// back, a week or two of daily work.
inline constexpr std::size_t DEFAULT_HISTORY_KEPT = 10;

/// The arguments of a command, as UTF-8 text exactly as the user gave them.
struct CommandArgs {
  std::string input;                   ///< a folder, or a file-name pattern
  std::string out;                     ///< the output path
  std::optional<std::string> mapping;  ///< export only: the mapping CSV, if any
  bool skip_exported = false;          ///< export only: leave out reports the master holds rows of
  std::size_t history_kept = DEFAULT_HISTORY_KEPT;  ///< export only: earlier masters kept
};

/// The report paths of a batch, sorted by their text code point by code point. A folder
/// gives its *.docx and *.docm entries (not those of its subfolders); anything else is a
/// file-name pattern. Names beginning with "~$" (a word processor's owner files) are left
/// out. Each path keeps the folder part as the argument spelled it.
std::vector<std::filesystem::path> resolve_paths(std::string_view input);

/// One row of the discovery CSV.
struct LabelRecord {
  std::string sheet;
  std::string label;
  std::size_t num_files = 0;                ///< distinct "Source File" values of rows with it
  std::size_t num_rows_with_value = 0;      ///< rows where its value is not empty
  std::optional<std::string> sample_value;  ///< the first such value
  std::string canonical;                    ///< always empty as discovery writes it

  friend bool operator==(const LabelRecord&, const LabelRecord&) = default;
};

/// One record per distinct label of `rows`, in first-met order, with `sheet` set.
std::vector<LabelRecord> collect_label_stats(const std::vector<RowRecord>& rows,
                                             std::string_view sheet);

/// Sorts stably by sheet (code point order), then by num_files, most first.
void sort_label_records(std::vector<LabelRecord>& records);

/// Writes the discovery CSV: the header sheet,label,num_files,num_rows_with_value,
/// sample_value,canonical and one line per record.
void write_discovery_csv(const std::vector<LabelRecord>& records, const std::filesystem::path& out);

/// Writes the errors CSV: the header Source File,Error and one line per record.
void write_errors_csv(const std::vector<ErrorRecord>& errors, const std::filesystem::path& out);

/// The errors CSV beside a discovery CSV: its last extension replaced by "_errors.csv"
/// ("out/discovery.csv" gives "out/discovery_errors.csv"; ".csv" gives ".csv_errors.csv").
std::string errors_csv_path(std::string_view discovery_path);

/// The copy of an edited discovery CSV that a new discovery keeps before replacing it: its
/// last extension replaced by "_backup.csv" ("out/discovery.csv" gives
/// "out/discovery_backup.csv").
std::string backup_csv_path(std::string_view discovery_path);

/// What a discovery found and wrote.
struct DiscoveryResult {
  std::size_t files = 0;                  ///< reports read; 0 when none matched
  std::size_t labels = 0;                 ///< records of the discovery CSV
  std::vector<ErrorRecord> failed;        ///< the reports that could not be read
  std::optional<std::string> csv;         ///< the discovery CSV, as `args.out` spells it
  std::optional<std::string> errors_csv;  ///< written when some report failed
};

/// Discovery: reads the batch of `args.input`, writes the discovery CSV at `args.out` and,
/// when some file failed, the errors CSV beside it, reporting a line to `sink` for each step
/// and its progress while reading. Reports a line and writes nothing when no report matched.
/// Fails with OSError before reading a report when either CSV would be written over a report
/// of the batch, and with Cancelled, having written nothing, when `sink` asks it to stop. A
/// discovery CSV already at `args.out` whose canonical column holds names is kept at
/// backup_csv_path, and its names are carried into the new file (carry_canonical_names),
/// which a warning reports.
DiscoveryResult cmd_discover(const CommandArgs& args, ReportSink& sink);

/// A label's canonical name, per sheet.
using LabelMap = std::unordered_map<std::string, std::string>;

/// One map for each of "Boilers", "Operators" and "Executive Summary".
struct LabelMapping {
  std::map<std::string, LabelMap, std::less<>> by_sheet;
  /// The line of the mapping file that set each entry, per sheet, for messages.
  std::map<std::string, std::unordered_map<std::string, std::size_t>, std::less<>> lines;

  /// The map of `sheet` (empty for a sheet without one).
  const LabelMap& operator[](std::string_view sheet) const;
  /// The line that maps `label` of `sheet`, if one does.
  std::optional<std::size_t> line_of(std::string_view sheet, const std::string& label) const;
};

/// One line of a mapping file as read: its sheet, label and canonical fields exactly as
/// written (but for the formula guard that the CSV form puts before "=2+3"), and the line of
/// the file on which it starts.
struct MappingLine {
  std::string sheet;
  std::string label;
  std::string canonical;
  std::size_t line = 0;
};

/// The lines of a mapping file: a discovery CSV as a spreadsheet application saved it, its
/// columns found by the header names sheet, label and canonical (exactly so), its fields
/// split at commas, or at semicolons or tabs when only that split gives all three names. A
/// byte-order mark is passed over. Fails with MappingFileError when the file cannot be read,
/// is larger than 64 MB, is empty, is not UTF-8, lacks one of the three columns (the message
/// names it, shows the header as read and points out a name in another case or with blanks
/// around it) or holds a line with more values than the header has columns.
std::vector<MappingLine> read_mapping_lines(const std::string& path);

/// Reads an edited discovery CSV with read_mapping_lines. A line counts when its sheet is one
/// of the three, its label is not empty and its canonical, trimmed, is neither empty nor the
/// label; a later line replaces an earlier one. No path (or an empty one) gives three empty
/// maps. Fails as read_mapping_lines does.
LabelMapping load_mapping(const std::optional<std::string>& mapping_csv);

/// The rows with their labels renamed by `label_map`. Labels that end up under one name
/// keep the place of the first, and the first non-empty value among them.
std::vector<RowRecord> apply_mapping(const std::vector<RowRecord>& rows, const LabelMap& label_map);

/// A mapping line whose label no row of the batch carries in that sheet.
struct UnusedMappingLine {
  std::string sheet;
  std::string label;
  std::size_t line = 0;
};

/// A mapping line whose label is a label of the batch as a program that took the UTF-8 file
/// for Windows-1252 saved it ("Inspector\u00E2\u20AC\u2122s Remarks"): it maps that label.
struct RepairedMappingLine {
  std::string sheet;
  std::string as_read;
  std::string label;
  std::size_t line = 0;
};

/// A value that renaming dropped: its row held a non-empty value under the new name already.
struct DroppedValue {
  std::string sheet;
  std::string source_file;  ///< the row's "Source File", empty when it has none
  std::string label;        ///< the label whose value was dropped
  std::string name;         ///< the name it was renamed to
};

/// What a mapping did to one batch.
struct MappingUse {
  std::size_t renamed = 0;                ///< (sheet, label) pairs of the batch that were renamed
  std::vector<UnusedMappingLine> unused;  ///< in line order
  std::vector<RepairedMappingLine> repaired;  ///< in line order
  std::vector<DroppedValue> dropped;          ///< in row order, sheet by sheet
};

/// A batch's rows after renaming, and what the renaming did.
struct MappedBatch {
  std::vector<RowRecord> boilers;
  std::vector<RowRecord> operators;
  std::vector<RowRecord> executive_summary;
  MappingUse use;
};

/// Renames each sheet's rows by its map, as apply_mapping does, after moving each entry
/// whose label is a Windows-1252 misreading of a label of that sheet's rows (and that no row
/// carries as it is) onto that label, unless the label has an entry of its own.
MappedBatch map_batch(const report_reader::ParsedBatch& batch, LabelMapping& mapping);

/// Warns `sink` what the mapping at `mapping_path` did: how many labels it renamed, its
/// lines that matched nothing (the first few), the lines read as the label they are a
/// misreading of, and the values dropped where two labels of one row met.
void report_mapping_use(const MappingUse& use, std::string_view mapping_path, ReportSink& sink);

/// What a discovery took over from the discovery CSV it replaces.
struct CarriedNames {
  std::size_t carried = 0;               ///< records given a canonical name of the earlier file
  std::size_t new_labels = 0;            ///< records whose sheet and label the earlier file lacks
  std::vector<MappingLine> left_behind;  ///< named lines for labels the batch lacks
  std::vector<RepairedMappingLine> repaired;  ///< lines read as the label they garble
};

/// Gives each record the canonical name (as typed, when it is not blank) of the earlier
/// file's line for the same sheet and label, the last such line when several are; a line
/// whose label is a Windows-1252 misreading of a record's label, and matches none as it is,
/// counts for that record.
CarriedNames carry_canonical_names(std::vector<LabelRecord>& records,
                                   const std::vector<MappingLine>& earlier);

/// The registration-like names among `columns`, in order: lower-cased and cut into tokens at
/// every character outside a-z, a name has the token "boiler" and one of "reg", "no" and
/// "number" ("Boiler Reg. no.", "Boiler Registration Number"); names in `exclude` never.
std::vector<std::string> find_boiler_reg_columns(const std::vector<std::string>& columns,
                                                 const std::vector<std::string>& exclude = {});

/// A registration number per row: the first non-blank value across the registration-like
/// columns, in column order, trimmed (blank: missing, empty, "nan" or "None"). Nothing at
/// all when the table has no registration-like column.
std::optional<std::vector<std::optional<std::string>>> coalesced_boiler_reg(
    const table::SheetTable& table, const std::vector<std::string>& exclude = {});

/// Per row, "{Source File}||{registration number}", or nothing when the row has no number
/// (or no file name).
std::vector<std::optional<std::string>> make_join_key(
    const std::vector<table::SheetTable::Cell>& source_file,
    const std::vector<std::optional<std::string>>& value);

/// The suffix that tells a carried summary column apart from a boiler column of the same
/// name: "Remarks" and "Remarks (Executive Summary)".
inline constexpr std::string_view SUMMARY_COLUMN_SUFFIX = " (Executive Summary)";

/// Each boiler row followed by the cells of every summary row with the same join key (one
/// result row per match; missing cells without one), in the summary's columns other than
/// the metadata and registration columns. The boiler table unchanged when either table has
/// no rows or no registration-like column. Fails with JoinError when a table lacks
/// "Source File".
table::SheetTable build_combined_sheet(const table::SheetTable& boilers,
                                       const table::SheetTable& summary);

/// The master workbook beside a run workbook: "out/boiler_data.xlsx" gives
/// "out/master_boiler_data.xlsx" (host separator); no folder part, the current folder.
std::string master_path_for(std::string_view out);

/// The master workbook as an export reads it.
struct MasterWorkbook {
  /// "Boilers", "Operators", "Executive Summary" and "Errors"; an empty table for a sheet
  /// the master lacks, and for all four while there is no master.
  std::map<std::string, table::SheetTable, std::less<>> sheets;
  /// Every other sheet but the join sheet (which is rebuilt), in workbook order: the user's
  /// own, written back after the five.
  std::vector<table::WorkbookSheet> other_sheets;
  /// What reading changed so as to keep every value (columns named by their place).
  std::vector<std::string> notes;
};

/// Reads the master at `master_path`, telling `progress` the sheets read. A value under no
/// column name in an accumulating sheet
/// gets a column named by its place ("Column R"). Fails with WorkbookReadError when the file
/// cannot be read as a workbook, when an accumulating sheet is missing but one with its name
/// in another case or with blanks around it stands there ("BOILERS", "Boilers "), and when a
/// non-empty accumulating sheet has no "Source File" in its first row (a title row above the
/// header); each message says what to change.
MasterWorkbook read_master(const std::string& master_path, const table::Progress& progress = {});

/// The accumulating sheets of read_master.
std::map<std::string, table::SheetTable, std::less<>> load_master_sheets(
    const std::string& master_path);

/// The master's rows, then the run's; the master's columns, then the run's new ones.
table::SheetTable append_table(table::SheetTable master, const table::SheetTable& run);

/// What an export found and wrote.
struct ExportResult {
  std::size_t files = 0;                    ///< reports read; 0 when none matched
  std::vector<ErrorRecord> failed;          ///< the reports that could not be read
  std::optional<std::string> workbook;      ///< the run workbook, as `args.out` spells it
  std::optional<std::string> master;        ///< the master, which holds this run
  std::size_t master_boiler_rows = 0;       ///< the master's Boilers rows after this run
  std::optional<std::string> history_copy;  ///< where the master before this run is kept
};

/// Export: reads the batch of `args.input`, renames its labels by `args.mapping`, writes the
/// run workbook at `args.out` (Boilers, Operators, Errors) and folds this run into the master
/// beside it (Boilers, Operators, Executive Summary, Boilers + Executive Summary, Errors, then
/// the user's own sheets), then reports seven summary lines to `sink`, with its progress
/// while reading the reports and reading and writing the master. The master is replaced only
/// by a complete new file, only while this export holds its lock, and only after the earlier
/// one is kept in the history folder (the newest `args.history_kept`). Before anything is
/// written it fails when the master cannot take the run (see read_master; a link leading
/// nowhere, a read-only master, one open in a spreadsheet application, not a file) or when
/// `args.out` is an input or an existing master. A warning says how many of the run's
/// reports the master holds already; `args.skip_exported` leaves them out. When `sink` asks
/// it to stop, it fails with Cancelled and the master as it was; the message says whether
/// the run workbook was written by then.
ExportResult cmd_export(const CommandArgs& args, ReportSink& sink);

/// Restore: puts the kept copy `copy` back as the master `master` (by default the master
/// whose history folder holds the copy), under the export's lock and through the same safe
/// replace, after keeping the master it replaces in the history folder, and warns `sink`
/// what it did. Fails, leaving the master as it was, when the copy is no readable master or
/// the master could not be replaced by an export.
void cmd_restore(const std::string& copy, const std::optional<std::string>& master,
                 std::size_t history_kept, ReportSink& sink);

/// The pipeline's command line: parses `argv` and runs the chosen subcommand, its lines on
/// standard output and its notes and progress on standard error. Returns the process's exit
/// status: 0 after a run, help or the version, 2 on a usage error, 1 when a command fails
/// (its description on standard error), 130 when Ctrl-C stopped it.
int main(int argc, const char* const* argv);

}  // namespace quillmere::pipeline
