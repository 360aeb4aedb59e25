// The opening that the commands share: announcing the batch, refusing to write over what a
// command reads, and reading the reports.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/files.hpp"
#include "host/platform.hpp"
#include "pipeline/report_sink.hpp"
#include "report_reader/parse_boiler_report.hpp"
#include "text/failure.hpp"

namespace quillmere::pipeline::detail {

/// Whether `path` names a word processor's owner file, which stands beside a document open
/// in it ("~$port.docx") and is no report.
bool is_owner_file(const std::filesystem::path& path);

/// How far why_nothing_matched looks for reports in a folder's subfolders.
struct SubfolderSearch {
  /// Entries listed at most, at every depth below the folder: a year of monthly folders of
  /// 200 reports is 2,400, and 10,000 are listed in well under a second on a local disk and
  /// in a few seconds on a network share, so that a folder such as a whole drive, or a link
  /// to one, never holds the run up for long.
  std::size_t max_entries = 10'000;
};

/// Why `input` gave no report, as a note that the user reads after "No .docx files
/// matched", or nothing when there is nothing to add: a folder that does not exist (or the
/// folder a pattern looks in); a folder whose reports are in its subfolders (how many, and
/// where, from a search bounded by `search`); a folder or a pattern that has only files of
/// other kinds (the first few named); an empty folder.
std::optional<std::string> why_nothing_matched(const std::filesystem::path& input,
                                               const SubfolderSearch& search = {});

/// The reports of `input` (resolve_paths), told to `sink`: "No .docx files matched: X" when
/// there are none, then why_nothing_matched as a note, kept in `warnings` too; else
/// "Parsing N file(s)...".
std::vector<std::filesystem::path> announce_batch(const std::filesystem::path& input,
                                                  ReportSink& sink,
                                                  std::vector<std::string>& warnings);

/// Fails with `kind`, before any report is read, when the file `target` ("the run workbook
/// 'out/boiler_data.xlsx'" as `written` gives it) cannot be written: its folder does not
/// exist, is not a folder, or takes no new file (host::why_not_writable: a read-only disk,
/// share or mount, a system folder), each as "cannot write {written}: the folder 'out' ...".
void check_output_folder(FailureKind kind, const std::filesystem::path& target,
                         const std::string& written);

/// Fails with `kind` when `target` is one of the batch's `reports`: "cannot write
/// {written}: it is the report 'R', which {reader} reads; {remedy}", so that a run never
/// writes over its own input before it reads it.
void refuse_writing_over_a_report(FailureKind kind, const std::filesystem::path& target,
                                  const std::string& written,
                                  const std::vector<std::filesystem::path>& reports,
                                  std::string_view reader, std::string_view remedy);

/// The same with the batch's reports in `reports`, each looked at once for all the files
/// a command checks.
void refuse_writing_over_a_report(FailureKind kind, const std::filesystem::path& target,
                                  const std::string& written, host::SameFiles& reports,
                                  std::string_view reader, std::string_view remedy);

/// Fails the same way, with `input` the description of what `written` is ("the mapping
/// file 'm.csv'").
[[noreturn]] void refuse_writing_over_an_input(FailureKind kind, const std::string& written,
                                               const std::string& input, std::string_view reader,
                                               std::string_view remedy);

/// Fails with WorkbookWriteError when `target` is a master workbook, which holds the rows
/// of every export: "cannot write {written}: it is a master workbook (...); {remedy}".
void refuse_replacing_a_master(const std::filesystem::path& target, const std::string& written,
                               std::string_view remedy);

/// A batch as read_reports reads it.
struct ReadBatch {
  report_reader::ParsedBatch parsed;      ///< as parse_all gives it
  std::vector<std::string> without_rows;  ///< the files read that gave no row, in batch order
};

/// Reads the batch as parse_all does, on up to `workers` threads, its progress to `sink`,
/// and names the files that were read but gave no row (neither a Boiler, an Operator
/// Information nor an Executive Summary table). When `sink` asks to stop, fails with
/// Cancelled, its message ending in `left`, what the stop left behind.
ReadBatch read_reports(const std::vector<std::filesystem::path>& reports, ReportSink& sink,
                       const std::string& left, std::size_t workers = platform::usable_cores());

/// Reads the batch the same way with parse_folded, each report folded into `folded`'s fold
/// on the worker that read it; gives the files read that gave no row, in batch order.
std::vector<std::string> read_folded_reports(const std::vector<std::filesystem::path>& reports,
                                             const report_reader::FoldedReports& folded,
                                             ReportSink& sink, const std::string& left,
                                             std::size_t workers = platform::usable_cores());

/// Tells `sink`, as a note kept in `warnings` too, how many of the batch's `files` were read
/// but added no row, naming the first few of `without_rows`: "{head}: 2 of 5 file(s) ...";
/// when every file that could be read (all but `failed`) is such, the note adds that
/// `input` may hold other documents than these reports. Nothing when there are none.
void report_files_without_rows(const std::vector<std::string>& without_rows, std::size_t files,
                               std::size_t failed, const std::filesystem::path& input,
                               std::string_view head, ReportSink& sink,
                               std::vector<std::string>& warnings);

}  // namespace quillmere::pipeline::detail
