#include "pipeline/export.hpp"

#include <cstdlib>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "host/files.hpp"
#include "pipeline/detail/batch.hpp"
#include "pipeline/detail/export.hpp"
#include "pipeline/detail/join_check.hpp"
#include "pipeline/detail/master_export.hpp"
#include "pipeline/detail/master_file.hpp"
#include "pipeline/detail/master_index.hpp"
#include "pipeline/detail/near_miss_names.hpp"
#include "pipeline/detail/notes.hpp"
#include "pipeline/detail/reports_in_master.hpp"
#include "pipeline/detail/stopping.hpp"
#include "pipeline/join.hpp"
#include "pipeline/mapping.hpp"
#include "pipeline/master.hpp"
#include "pipeline/renaming.hpp"
#include "report_reader/parse_boiler_report.hpp"
#include "table/output_schema.hpp"
#include "table/xlsx.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline {

namespace fs = std::filesystem;

namespace {

using table::BOILERS_SHEET;
using table::ErrorRecord;
using table::ERRORS_SHEET;
using table::EXECUTIVE_SUMMARY_SHEET;
using table::JOIN_SHEET;
using table::OPERATORS_SHEET;
using table::RowRecord;
using table::SheetTable;
using table::SOURCE_FILE_COLUMN;

constexpr std::string_view MASTER_PREFIX = "master_";

// A join failure that a mapping line caused says which line to change.
[[noreturn]] void explain_join_failure(const Failure& f, const CommandArgs& args,
                                       const LabelMapping& mapping) {
  std::string message = f.what();
  for (std::string_view sheet : {BOILERS_SHEET, EXECUTIVE_SUMMARY_SHEET}) {
    if (const auto line = mapping.line_of(sheet, std::string(SOURCE_FILE_COLUMN))) {
      message += "; line " + std::to_string(*line) + " of the mapping file '" +
                 text::path_to_utf8(args.mapping.value_or(fs::path())) +
                 "' renames \"Source File\" in " + std::string(sheet) +
                 ": leave its canonical empty";
      break;
    }
  }
  throw Failure(f.kind(), message);
}

// Fails, before any report is read, when the run workbook's folder is missing or cannot be
// written, when the run workbook or the master would be written over the mapping file or a
// report of the batch, and when the run workbook would replace a master.
void check_outputs(const CommandArgs& args, const fs::path& master_path,
                   const std::vector<fs::path>& paths, const ReportSink& sink) {
  const fs::path& out = args.out;
  const std::string out_shown = text::path_to_utf8(out);
  detail::check_output_folder(FailureKind::WorkbookWriteError, out, detail::quoted_path(out));
  constexpr std::string_view READER = "this export";
  const std::string out_option = sink.control_name(Control::Out);
  const std::string REMEDY = "choose another " + out_option;
  host::SameFiles reports(paths);  // each report looked at once for both targets
  for (const auto& [target, what] :
       {std::pair{&out, "the run workbook"}, std::pair{&master_path, "the master workbook"}}) {
    const std::string written = std::string(what) + " '" + text::path_to_utf8(*target) + "'";
    if (args.mapping && !args.mapping->empty() && host::find_same_file(*target, {*args.mapping})) {
      detail::refuse_writing_over_an_input(
          FailureKind::WorkbookWriteError, written,
          "the mapping file '" + text::path_to_utf8(*args.mapping) + "'", READER, REMEDY);
    }
    detail::refuse_writing_over_a_report(FailureKind::WorkbookWriteError, *target, written,
                                         reports, READER, REMEDY);
  }
  const std::string name = text::path_to_utf8(out.filename());
  const std::string run_name = text::starts_with(name, MASTER_PREFIX)
                                   ? name.substr(MASTER_PREFIX.size())
                                   : std::string("boiler_data.xlsx");
  detail::refuse_replacing_a_master(
      out, "the run workbook '" + out_shown + "'",
      "give " + out_option + " the run workbook's name, such as '" +
          text::path_to_utf8(out.parent_path() / text::path_from_utf8(run_name)) +
          "', and the master beside it is found by its name");
}

SheetTable join(const SheetTable& boilers, const SheetTable& summary, const CommandArgs& args,
                const LabelMapping& mapping) {
  try {
    return build_combined_sheet(boilers, summary);
  } catch (const Failure& f) {
    if (f.kind() != FailureKind::JoinError) throw;
    explain_join_failure(f, args, mapping);
  }
}

// The master's join sheet, whose failure says which mapping line caused it.
detail::JoinSheet master_join(detail::MasterIndex& index, const detail::AppendedSheet& boilers,
                              const detail::AppendedSheet& summary, const CommandArgs& args,
                              const LabelMapping& mapping) {
  try {
    return detail::JoinSheet(index, boilers, summary);
  } catch (const Failure& f) {
    if (f.kind() != FailureKind::JoinError) throw;
    explain_join_failure(f, args, mapping);
  }
}

// The master's sheets as the export writes them: its rows that stay, then the run's. Built
// in place and never moved: the join sheet refers to the index, the sheets to the run's
// tables.
struct MasterSheets {
  MasterSheets(detail::MasterIndex& index, const SheetTable& run_boilers,
               const SheetTable& run_operators, const SheetTable& run_summary,
               const SheetTable& run_errors, const CommandArgs& args, const LabelMapping& mapping)
      : boilers(BOILERS_SHEET, index.sheet(BOILERS_SHEET), run_boilers),
        operators(OPERATORS_SHEET, index.sheet(OPERATORS_SHEET), run_operators),
        summary(EXECUTIVE_SUMMARY_SHEET, index.sheet(EXECUTIVE_SUMMARY_SHEET), run_summary),
        errors(ERRORS_SHEET, index.sheet(ERRORS_SHEET), run_errors),
        join(master_join(index, boilers, summary, args, mapping)) {}
  MasterSheets(const MasterSheets&) = delete;
  MasterSheets& operator=(const MasterSheets&) = delete;

  // Boilers, Operators and Executive Summary, as write_master takes them.
  std::vector<const detail::AppendedSheet*> of_rows() const {
    return {&boilers, &operators, &summary};
  }

  const detail::AppendedSheet boilers;
  const detail::AppendedSheet operators;
  const detail::AppendedSheet summary;
  const detail::AppendedSheet errors;
  const detail::JoinSheet join;
};

// Leaves out of `table` the rows whose "Source File" is one of `reports`, and the columns
// that only their rows had, as if they had never been read.
void drop_rows_of(SheetTable& table, const std::set<std::string>& reports) {
  const auto c = table::column_index(table, SOURCE_FILE_COLUMN);
  if (!c) return;
  // `reports` are named as the master holds them, made valid UTF-8.
  std::erase_if(table.rows, [&](const auto& row) {
    return row[*c] && reports.contains(text::make_valid_utf8(*row[*c]));
  });
  // A row that lacks a label has no cell there; one that has it with empty text has one.
  std::vector<bool> kept(table.columns.size(), false);
  for (const auto& row : table.rows) {
    for (std::size_t i = 0; i < row.size(); ++i) kept[i] = kept[i] || row[i].has_value();
  }
  SheetTable narrowed;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (kept[i]) narrowed.columns.push_back(std::move(table.columns[i]));
  }
  for (auto& row : table.rows) {
    std::vector<SheetTable::Cell> cells;
    cells.reserve(narrowed.columns.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (kept[i]) cells.push_back(std::move(row[i]));
    }
    narrowed.rows.push_back(std::move(cells));
  }
  table = std::move(narrowed);
}

// Keeps the master in its history, then replaces it; the copy is warned of and given, and
// taken back when the master could not be replaced, so that it stands for no lost version.
// The master must still be the version `read` when the copy is kept and when the new master
// is complete, so that a save by another program meanwhile is never replaced; the failure
// says that the run workbook was written by then. A master with other names is warned of,
// in `warnings` too.
std::optional<fs::path> replace_master(const fs::path& master_file, const std::string& master_path,
                                       const std::function<void(const table::Progress&)>& write,
                                       std::size_t history_kept,
                                       const std::optional<host::FileVersion>& read,
                                       const fs::path& run_workbook, ReportSink& sink,
                                       std::vector<std::string>& warnings) {
  const std::string left = "the run workbook '" + text::path_to_utf8(run_workbook) +
                           "' was written; the master holds what the other program saved, "
                           "without this run";
  const auto unchanged = [&] {
    detail::check_unchanged(master_file, read, master_path, "export", left);
  };
  unchanged();
  std::optional<detail::KeptCopy> kept;
  std::error_code ec;
  if (history_kept > 0 && read) kept = detail::keep_in_history(master_file);
  try {
    const table::Progress progress = detail::progress_to(sink, Stage::WritingMaster);
    write([&](std::size_t done, std::size_t total) {
      progress(done, total);
      if (done == total) unchanged();  // complete, about to replace the master
    });
  } catch (...) {
    if (kept && kept->made) fs::remove(kept->path, ec);
    // A save by another program meanwhile is what the failure says, whatever it broke on
    // the way (where the master cannot be held open, Windows, it breaks the master's read).
    unchanged();
    throw;
  }
  detail::prune_history(master_file, history_kept);
  if (auto note = detail::other_names_note(read, master_path)) {
    detail::warn(sink, warnings, std::move(*note));
  }
  if (!kept) return std::nullopt;
  sink.warning("master '" + master_path + "': the earlier master is kept as '" +
               text::path_to_utf8(kept->path) + "' (" + sink.control_name(Control::Restore) +
               " puts it back)");
  return kept->path;
}

// The progress of reading the master, in the sheets that writing it counts: the join sheet,
// which is rebuilt and never read, counts as read with the last sheet, so that a master of
// five sheets reads as "5 of 5 sheets" as it is then written.
table::Progress reading_master(ReportSink& sink) {
  return [told = detail::progress_to(sink, Stage::ReadingMaster)](std::size_t done,
                                                                  std::size_t total) {
    told(done, total + 1);
    if (done == total) told(total + 1, total + 1);
  };
}

// Takes the master's lock; while another export holds it, says once whose export is waited
// for, and tells the seconds waited as the progress of WaitingForLock.
host::FileLock lock_the_master(const fs::path& master_file, const fs::path& named_master,
                               const std::string& head, ReportSink& sink) {
  const fs::path folder = named_master.parent_path();
  const std::string where =
      folder.empty() ? std::string("the current folder") : detail::quoted_path(folder);
  bool said = false;
  const table::Progress told = detail::progress_to(sink, Stage::WaitingForLock);
  return detail::lock_master(
      master_file, text::path_to_utf8(named_master), [&](std::size_t done, std::size_t total) {
        if (!said) {
          sink.warning(head + "another export is writing it; waiting for the export in " + where +
                       " to finish (up to " + std::to_string(total) + " seconds)");
          said = true;
        }
        told(done, total);
      });
}

// Removes what an earlier export, killed before it could clean up, left beside the master:
// its temporaries, some as large as the master. Called with the master's lock held.
void remove_leftovers(const fs::path& master_file, const std::string& head, ReportSink& sink) {
  const std::vector<fs::path> removed = host::remove_leftover_temporaries(master_file);
  if (removed.empty()) return;
  sink.warning(
      head + "removed " + std::to_string(removed.size()) +
      " temporary file(s) that an earlier export, stopped before it could clean up, "
      "left beside it: " +
      detail::first_few(removed, [](const fs::path& p) { return detail::quoted_path(p); }));
}

// Says, before anything is written, the files that the run holds more than once: each copy
// is read as a report of its own.
void report_copies(const std::vector<fs::path>& paths, ReportSink& sink,
                   std::vector<std::string>& warnings) {
  const auto copies = detail::copies_in_run(paths);
  if (copies.empty()) return;
  detail::warn(sink, warnings,
               "export: " + std::to_string(copies.size()) +
                   " file(s) of this run are there more than once, under one name in "
                   "several folders, and each copy is read as a report of its own: " +
                   detail::first_few(copies,
                                     [](const std::vector<fs::path>& same) {
                                       std::string out;
                                       for (const fs::path& p : same) {
                                         out += (out.empty() ? "" : " = ") + detail::quoted_path(p);
                                       }
                                       return out;
                                     }) +
                   "; remove the copies from the input, or choose a pattern that matches one "
                   "of them");
}

// The four sheets of rows of the master and of this run, side by side.
struct RowSheets {
  std::string_view name;
  const table::SheetTable* run;
};

// Removes the master's rows of the reports of this run that it holds (by file name, from its
// four sheets of rows), so that appending the run puts the run's rows in their place at the
// end, and says per sheet what was replaced. Fails, with nothing written, when
// such a report names another factory than the master's rows of its name. Returns whether
// a row was removed.
bool replace_rows(detail::MasterIndex& master, const std::vector<fs::path>& paths,
                  const std::vector<RowSheets>& sheets, const std::string& head,
                  const std::string& nothing_written, ReportSink& sink) {
  const std::vector<std::string> held =
      detail::reports_in_master(master, paths, detail::HeldBy::RowAndErrorSheets);
  if (held.empty()) return false;
  std::vector<const detail::SheetIndex*> held_rows;
  std::vector<const SheetTable*> run_rows;
  for (const RowSheets& s : sheets) {
    if (s.name == ERRORS_SHEET) continue;
    held_rows.push_back(&master.sheet(s.name));
    run_rows.push_back(s.run);
  }
  detail::refuse_another_factory(held_rows, master.pool(), run_rows, held, nothing_written);
  bool removed = false;
  std::string without_file;
  std::size_t without_file_count = 0;
  for (const RowSheets& s : sheets) {
    detail::SheetIndex& sheet = master.sheet(s.name);
    if (const std::size_t n = detail::rows_without_source_file(sheet, master.pool())) {
      without_file +=
          (without_file.empty() ? "" : ", ") + std::string(s.name) + " " + std::to_string(n);
      without_file_count += n;
    }
    const detail::ReplacedRows done =
        detail::remove_rows_of(sheet, master.pool(), s.name, *s.run, held);
    removed = removed || done.removed > 0;
    if (done.removed == 0 && done.added == 0) continue;
    sink.warning(head + done.sheet + ": " + std::to_string(done.removed) + " row(s) of " +
                 std::to_string(done.reports.size()) +
                 " report(s) already in it replaced by this run's " + std::to_string(done.added) +
                 ": " + detail::first_few(done.reports, [](const std::string& n) { return n; }));
  }
  if (without_file_count > 0) {
    sink.warning(head + std::to_string(without_file_count) + " row(s) without a \"" +
                 std::string(SOURCE_FILE_COLUMN) + "\" (" + without_file +
                 ") belong to no report that a replacement can tell, and stay as they are");
  }
  return removed;
}

// The master's first pass without its rows, where a run that leaves nothing out may take it
// (glance_master_file); else nothing, and `why` says why where there is a master.
// `damaged` as glance_master_file sets it.
std::optional<detail::StreamedMaster> glance_for_append(const fs::path& master_file,
                                                        const CommandArgs& args, std::string& why,
                                                        bool& damaged) {
  damaged = false;
  if (args.in_master == ReportsInMaster::Replace) return std::nullopt;
  std::string refused;
  std::optional<detail::StreamedMaster> glanced =
      detail::glance_master_file(master_file, refused, damaged);
  std::error_code ec;
  if (!glanced && fs::exists(master_file, ec)) why = std::move(refused);
  return glanced;
}

// The append of the run to the master `glanced` found, where the master's digest stands for
// its rows: every report of the run new to it (by the digest's reports), no sheet gaining a
// column, and the record matching the parts appended to (master_append). Nothing where the
// master's rows must be read after all (the export then reads them as ever); nothing is
// said or written either way; `why` gets the debug note of the append.
std::optional<detail::MasterAppend> append_without_rows(
    detail::StreamedMaster& glanced, const fs::path& master_file,
    const std::vector<fs::path>& paths, const SheetTable& boilers, const SheetTable& operators,
    const SheetTable& summary, const std::vector<ErrorRecord>& errors, const CommandArgs& args,
    const LabelMapping& mapping, std::string& why) {
  if (!detail::reports_in_master(glanced.digest->reports, paths).empty()) return std::nullopt;
  const SheetTable run_errors = table::to_sheet_table(errors);
  const MasterSheets sheets(glanced.index, boilers, operators, summary, run_errors, args, mapping);
  std::optional<detail::MasterAppend> append = detail::master_append(
      master_file, glanced, sheets.of_rows(), sheets.join, sheets.errors, {}, "", why);
  why += " (the master's rows were not read)";
  return append;
}

// Tells `progress` the master's sheets read, as the full pass tells them, for a master whose
// rows the digest stood for.
void tell_sheets_read(const detail::StreamedMaster& glanced, const table::Progress& progress) {
  std::size_t total = 0;
  for (const table::WorkbookRows::Sheet& sheet : glanced.book->sheets()) {
    if (sheet.name != JOIN_SHEET) ++total;
  }
  for (std::size_t done = 0; done <= total; ++done) progress(done, total);
}

// Why a run exports no row, for its note.
std::string why_nothing_exported(bool left_out, std::size_t failed, std::size_t files) {
  if (left_out) return "every report of this run with rows was left out, as the master holds them";
  if (failed == files) return "no file of this run could be read";
  return "no file of this run gave a row";
}

}  // namespace

fs::path master_path_for(const fs::path& out) {
  const fs::path name =
      text::path_from_utf8(std::string(MASTER_PREFIX) + text::path_to_utf8(out.filename()));
  fs::path folder = out;
  folder.remove_filename();  // as the user spelt it, with the separator that ended it
  if (folder.empty() || folder == folder.root_name()) return folder / name;  // "C:run.xlsx"
  // A folder that is a root alone ("/", "C:/") is spelt with the host's separator.
  if (!folder.has_relative_path()) {
    fs::path root = folder.root_name();
    root += fs::path::preferred_separator;
    return root / name;
  }
  // The separator that ended the folder gives way to the host's, with which every folder is
  // joined; one more that the user typed ("out//run.xlsx") stays.
  fs::path::string_type spelt = folder.native();
  spelt.pop_back();
  return fs::path(spelt) / name;
}

namespace detail {

SheetTable append_table(SheetTable master, const SheetTable& run) {
  ColumnUnion joined = column_union(master.columns, run.columns);
  SheetTable out = std::move(master);
  out.columns = std::move(joined.columns);
  for (auto& row : out.rows) row.resize(out.columns.size());
  out.rows.reserve(out.rows.size() + run.rows.size());
  for (const auto& run_row : run.rows) {
    std::vector<SheetTable::Cell> row(out.columns.size());
    for (std::size_t c = 0; c < run_row.size(); ++c) {
      if (run_row[c]) row[joined.target[c]] = run_row[c];
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

}  // namespace detail

ExportResult cmd_export(const CommandArgs& args, ReportSink& sink) {
  ExportResult result;
  const std::vector<fs::path> paths = detail::announce_batch(args.input, sink, result.warnings);
  if (paths.empty()) return result;
  result.files = paths.size();
  // A mapping that cannot be used, or an output that cannot be written, fails the run
  // before its reports are read, which takes minutes for a large batch.
  LabelMapping mapping = load_mapping(args.mapping);
  const fs::path named_master = master_path_for(args.out);
  const std::string master_path = text::path_to_utf8(named_master);  // as the lines show it
  check_outputs(args, named_master, paths, sink);
  const std::string nothing_written =
      "nothing was written, and the master '" + master_path + "' is as it was";
  report_copies(paths, sink, result.warnings);
  if (args.in_master == ReportsInMaster::Replace) {
    detail::refuse_one_name_twice(paths, nothing_written);
  }
  const fs::path master_file = detail::writable_master(named_master, master_path);
  // A master kept elsewhere through a link is written, and locked, in its own folder; one
  // beside the run workbook is in the folder check_outputs has just probed.
  if (master_file != named_master) {
    detail::check_output_folder(FailureKind::WorkbookWriteError, master_file,
                                "the master '" + master_path + "'");
  }

  detail::ReadBatch read = detail::read_reports(paths, sink, nothing_written);
  report_reader::ParsedBatch& batch = read.parsed;
  detail::report_files_without_rows(read.without_rows, paths.size(), batch.errors.size(),
                                    args.input, "export", sink, result.warnings);
  MappedBatch mapped = map_batch(std::move(batch), mapping);  // the batch keeps its errors
  if (args.mapping && !args.mapping->empty()) {
    for (std::string& note : report_mapping_use(mapped.use, *args.mapping, sink)) {
      result.warnings.push_back(std::move(note));
    }
  }
  // Each sheet's renamed rows are let go once its table is built, as a large batch's rows
  // are much of an export's memory.
  const auto table_of = [](std::vector<RowRecord>& rows) {
    SheetTable t = table::to_sheet_table(rows);
    std::vector<RowRecord>().swap(rows);
    return t;
  };
  SheetTable boilers = table_of(mapped.boilers);
  SheetTable operators = table_of(mapped.operators);
  SheetTable summary = table_of(mapped.executive_summary);
  SheetTable run_join = join(boilers, summary, args, mapping);
  std::vector<ErrorRecord> errors = batch.errors;

  // One export at a time may read and rewrite a master. The master is read, and checked,
  // before anything is written, so a master that cannot take this run leaves no run
  // workbook behind either.
  const std::string head = "master '" + master_path + "': ";
  const host::FileLock lock = detail::telling_what_a_stop_left(
      nothing_written, [&] { return lock_the_master(master_file, named_master, head, sink); });
  remove_leftovers(master_file, head, sink);
  const std::optional<host::FileVersion> master_read = host::file_version(master_file);
  // What must be known of the master before a row is written is gathered in one pass over
  // its rows, which are never held: the index, not the cells, answers every check below.
  // Where the run appends to a master that keeps a digest of its rows, the digest stands
  // for them, and they are not read at all.
  std::string rows_read_because;
  bool digest_damaged = false;
  std::string appended_unread;
  std::optional<detail::MasterAppend> light_append;
  std::optional<detail::StreamedMaster> glanced = detail::telling_what_a_stop_left(
      nothing_written,
      [&] { return glance_for_append(master_file, args, rows_read_because, digest_damaged); });
  if (glanced) {
    light_append = append_without_rows(*glanced, master_file, paths, boilers, operators, summary,
                                       errors, args, mapping, appended_unread);
    if (!light_append) glanced.reset();
  }
  detail::StreamedMaster master = detail::telling_what_a_stop_left(nothing_written, [&] {
    if (!glanced) return detail::index_master_file(master_file, reading_master(sink));
    tell_sheets_read(*glanced, reading_master(sink));
    return std::move(*glanced);
  });
  detail::MasterIndex& index = master.index;
  for (const std::string& note : index.notes()) sink.warning(head + note);

  // Exporting a report again puts its rows in the master twice (and its joined rows four
  // times): it is said, or the reports are left out of this run, or their rows in the master
  // give way to the run's.
  std::vector<std::string> again;
  bool replaced = false;
  if (args.in_master == ReportsInMaster::Replace) {
    const SheetTable errors_read = table::to_sheet_table(errors);
    replaced = replace_rows(index, paths,
                            {{BOILERS_SHEET, &boilers},
                             {OPERATORS_SHEET, &operators},
                             {EXECUTIVE_SUMMARY_SHEET, &summary},
                             {ERRORS_SHEET, &errors_read}},
                            head, nothing_written, sink);
  } else {
    again = detail::reports_in_master(index, paths, detail::HeldBy::RowSheets);
  }
  if (!again.empty()) {
    const auto plain = [](const std::string& name) { return name; };
    if (args.in_master == ReportsInMaster::LeaveOut) {
      const std::set<std::string> left_out(again.begin(), again.end());
      for (SheetTable* table : {&boilers, &operators, &summary}) drop_rows_of(*table, left_out);
      std::erase_if(errors, [&](const ErrorRecord& e) {
        return left_out.contains(text::make_valid_utf8(e.source_file));
      });
      run_join = join(boilers, summary, args, mapping);
      detail::warn(sink, result.warnings,
                   head + std::to_string(again.size()) +
                       " report(s) left out of this run, as the master holds their rows "
                       "already: " +
                       detail::first_few(again, plain));
    } else {
      detail::warn(sink, result.warnings,
                   head + std::to_string(again.size()) + " of this run's " +
                       std::to_string(paths.size()) +
                       " report(s) are in the master already, and their rows will be there "
                       "twice: " +
                       detail::first_few(again, plain) + " (" +
                       sink.control_name(Control::SkipExported) + " leaves them out of the run, " +
                       sink.control_name(Control::ReplaceExported) + " replaces their rows)");
    }
  }
  const SheetTable run_errors = table::to_sheet_table(errors);

  const MasterSheets written(index, boilers, operators, summary, run_errors, args, mapping);
  const detail::AppendedSheet& m_boilers = written.boilers;
  const detail::AppendedSheet& m_operators = written.operators;
  const detail::AppendedSheet& m_summary = written.summary;
  const detail::JoinSheet& m_join = written.join;
  for (const std::string& note :
       detail::near_miss_names(mapping, args.mapping.value_or(fs::path()),
                               {{BOILERS_SHEET, boilers.columns, m_boilers.columns()},
                                {OPERATORS_SHEET, operators.columns, m_operators.columns()},
                                {EXECUTIVE_SUMMARY_SHEET, summary.columns, m_summary.columns()}})) {
    detail::warn(sink, result.warnings, note);
  }
  // What the join sheet leaves out of this run, or repeats, is a warning; boilers joined
  // with empty summary cells a note.
  for (const detail::JoinNote& note :
       detail::join_check({index.pool(), m_join.boilers(), m_join.summary(), m_join.rows()},
                          sink.control_name(Control::ReplaceExported))) {
    if (note.sheet_is_wrong) {
      detail::warn(sink, result.warnings, head + note.text);
    } else {
      sink.warning(head + note.text);
    }
  }

  std::vector<table::NamedSheet> other_sheets;
  for (const table::WorkbookSheet& other : master.other_sheets) {
    other_sheets.push_back({other.name, &other.table});
  }
  try {
    detail::check_master_limits(written.of_rows(), m_join, written.errors,
                                other_sheets);
  } catch (const Failure& f) {
    throw Failure(f.kind(), "the master '" + master_path + "' cannot take this run: " + f.what() +
                                ". Start a new master: move '" + master_path +
                                "' to another folder (or rename it), then export again");
  }
  // An append adds the run's rows to the master's kept parts, without a row of the master
  // made again; it is chosen only where it writes what the rewrite would.
  std::string refused;
  if (args.in_master == ReportsInMaster::Replace) {
    refused = sink.control_name(Control::ReplaceExported) + " rewrites it";
  } else if (digest_damaged) {
    refused = "its digest of rows is damaged (" + rows_read_because + ")";
    rows_read_because.clear();
  } else if (!again.empty()) {
    refused = std::to_string(again.size()) + " report(s) of the run are in it already" +
              (args.in_master == ReportsInMaster::LeaveOut ? " (left out)" : "");
  }
  std::string written_by;
  std::optional<detail::MasterAppend> append;
  if (light_append) {
    append = std::move(light_append);
    written_by = std::move(appended_unread);
  } else {
    append = detail::master_append(master_file, master, written.of_rows(), m_join,
                                   written.errors, other_sheets, refused, written_by);
    if (!rows_read_because.empty()) {
      written_by += " (the master's rows were read: " + rows_read_because + ")";
    }
  }
  // The one place where the master is written from its rows.
  const auto write_the_master = [&](const table::Progress& progress) {
    detail::write_master(master_file, master, written.of_rows(), m_join, written.errors,
                         other_sheets, append ? &*append : nullptr, progress);
  };

  detail::telling_what_a_stop_left(nothing_written, [&] {
    table::write_workbook(args.out,
                          {{std::string(BOILERS_SHEET), &boilers},
                           {std::string(OPERATORS_SHEET), &operators},
                           {std::string(ERRORS_SHEET), &run_errors}},
                          detail::progress_to(sink, Stage::WritingWorkbook));
  });
  // A run that exports nothing writes its run workbook all the same (sheets without rows,
  // the Errors sheet with its failed files), as the run's own record; it is said, as a
  // workbook without rows looks like a fault.
  const bool exports_rows =
      !boilers.rows.empty() || !operators.rows.empty() || !summary.rows.empty();
  if (!exports_rows) {
    detail::warn(
        sink, result.warnings,
        "export: nothing was exported: " +
            why_nothing_exported(args.in_master == ReportsInMaster::LeaveOut && !again.empty(),
                                 batch.errors.size(), paths.size()) +
            "; the run workbook " + detail::quoted_path(args.out) +
            " holds no Boilers or Operators row");
  }
  // A run that adds no row (all its reports left out) leaves an existing master as it is,
  // so that exporting a folder with nothing new fills no history with copies of one master;
  // one that replaced rows by none still changes it.
  std::error_code ec;
  const bool adds_rows = exports_rows || !run_errors.rows.empty() || replaced;
  result.workbook = args.out;
  if (adds_rows || !fs::exists(master_file, ec)) {
    const std::string run_only = "the run workbook '" + text::path_to_utf8(args.out) +
                                 "' was written, but the master '" + master_path +
                                 "' is as it was and does not hold this run";
    result.history_copy = detail::telling_what_a_stop_left(run_only, [&] {
      return replace_master(master_file, master_path, write_the_master, args.history_kept,
                            master_read, args.out, sink, result.warnings);
    });
    result.master_written = std::move(written_by);
    if (std::getenv("QUILLMERE_DEBUG_EXPORT") != nullptr) {
      sink.warning(head + result.master_written);
    }
  } else {
    sink.warning(head + "this run adds no row to it, so it is left as it was");
  }
  result.master = named_master;
  result.master_boiler_rows = m_boilers.rows();
  result.failed = std::move(errors);

  sink.line(detail::sheet_counts(BOILERS_SHEET, boilers));
  sink.line(detail::sheet_counts(OPERATORS_SHEET, operators));
  sink.line(detail::sheet_counts(EXECUTIVE_SUMMARY_SHEET, summary));
  sink.line(detail::sheet_counts(JOIN_SHEET, run_join));
  std::string failed =
      "Errors: " + std::to_string(result.failed.size()) + " file(s) failed to parse";
  sink.line(failed);
  // A line, as always, and a warning the window's completion box lists.
  if (!result.failed.empty()) result.warnings.push_back(std::move(failed));
  sink.line("-> " + text::path_to_utf8(args.out));
  sink.line("-> " + master_path + " (master file - now " +
            std::to_string(result.master_boiler_rows) +
            " boiler rows accumulated across all runs)");
  return result;
}

}  // namespace quillmere::pipeline
