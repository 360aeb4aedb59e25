// Export: a batch of reports, its labels renamed, into the run workbook and into the master
// workbook beside it, which accumulates every export.
//
//     TerminalSink sink(std::cout, std::cerr, false);
//     ExportResult done = cmd_export(args, sink);  // reports its lines to `sink`
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/batch.hpp"
#include "pipeline/report_sink.hpp"
#include "table/records.hpp"

namespace quillmere::pipeline {

/// The master workbook beside a run workbook: "out/boiler_data.xlsx" gives
/// "out/master_boiler_data.xlsx" (joined with the host's separator); no folder part, the
/// current folder.
std::filesystem::path master_path_for(const std::filesystem::path& out);

/// What an export found and wrote.
struct ExportResult {
  std::size_t files = 0;                              ///< reports read; 0 when none matched
  std::vector<table::ErrorRecord> failed;             ///< the reports that could not be read
  std::optional<std::filesystem::path> workbook;      ///< the run workbook: `args.out`
  std::optional<std::filesystem::path> master;        ///< the master, which holds this run
  std::size_t master_boiler_rows = 0;                 ///< its Boilers rows after this run
  std::optional<std::filesystem::path> history_copy;  ///< the master before this run, kept
  /// How the master was written and why, a note for debugging: "appended: ..." or
  /// "rewritten: {reason}" (also to the sink's warnings when QUILLMERE_DEBUG_EXPORT is set);
  /// empty when the master was left as it was.
  std::string master_written;
  /// The notes of this run that the user must not miss (reports already in the master,
  /// values dropped, files that added nothing, ...), each as the sink was told it.
  std::vector<std::string> warnings;
};

/// Export: reads the batch of `args.input`, renames its labels by `args.mapping`, writes the
/// run workbook at `args.out` (Boilers, Operators, Errors) and folds this run into the master
/// beside it (Boilers, Operators, Executive Summary, Boilers + Executive Summary, Errors, then
/// the user's own sheets), then reports seven summary lines to `sink`, with its progress
/// while reading the reports, waiting for another export's lock, reading the master and
/// writing both workbooks. The master is replaced only by a complete new file, only while
/// this export holds its lock (under which the temporaries that a killed export left beside
/// it are removed), and only after the earlier one is kept in the history folder (the newest
/// `args.history_kept`). Before a report is read it fails when a folder it writes in is
/// missing or cannot be written; before anything is written, when the master cannot take
/// the run (see read_master; a link leading nowhere, a read-only master, one open in a
/// spreadsheet application, not a file) or when `args.out` is an input or an existing
/// master. A warning says how many of the run's reports the master holds already (by file
/// name); `args.in_master` leaves them out, or replaces the master's rows of them in its
/// four sheets of rows (saying per sheet how many, and refusing before anything is written
/// a run with two reports of one name, or one whose name the master holds from another
/// factory's rows). Before anything is written it says the files the run holds twice; once
/// the master's join sheet is built, what of this run it leaves out or repeats (the join
/// check). When `sink` asks it to stop, it fails with
/// Cancelled and the master as it was; the message says whether the run workbook was
/// written by then. A run that exports no row writes its run workbook all the same (sheets
/// without rows) and says so.
ExportResult cmd_export(const CommandArgs& args, ReportSink& sink);

}  // namespace quillmere::pipeline
