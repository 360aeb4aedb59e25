#include "pipeline/batch.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <system_error>

#include "host/files.hpp"
#include "pipeline/detail/batch.hpp"
#include "pipeline/detail/notes.hpp"
#include "pipeline/detail/stopping.hpp"
#include "pipeline/master.hpp"
#include "report_reader/file_pattern.hpp"
#include "table/output_schema.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline {

namespace fs = std::filesystem;

namespace {

using detail::first_few;
using detail::quoted_path;

// Whether a folder entry's name is that of a report a folder's batch takes.
bool is_report_name(const std::string& name) {
  static const report_reader::NamePattern REPORT_PATTERNS[] = {
      report_reader::NamePattern("*.docx"), report_reader::NamePattern("*.docm")};
  return std::any_of(std::begin(REPORT_PATTERNS), std::end(REPORT_PATTERNS),
                     [&](const report_reader::NamePattern& p) { return p.matches(name); });
}

// True when `text` holds a wildcard of file-name patterns.
bool has_wildcard(std::string_view text) {
  return text.find_first_of("*?[") != std::string_view::npos;
}

constexpr std::string_view OWNER_FILE = "the lock file of a document open in Word";

// The tables of a report that give rows, as a note names them.
constexpr std::string_view REPORT_TABLES =
    "Boiler, Operator Information or Executive Summary table";

// A file that is no report, as a note names it: its name, and what an owner file is.
std::string other_file(const fs::path& path) {
  std::string name = report_reader::source_file_name(path);
  if (detail::is_owner_file(path)) name += " (" + std::string(OWNER_FILE) + ")";
  return name;
}

// What a note adds when some of `names` are documents of Word before 2007.
std::string old_word_hint(const std::vector<fs::path>& files) {
  const bool any_doc = std::any_of(files.begin(), files.end(), [](const fs::path& file) {
    return text::fold_case(text::path_to_utf8(file.extension())) == ".doc";
  });
  return any_doc ? "; to read a .doc file, open it in Word and save it as .docx" : "";
}

// The first folder of `path` and its parents that is missing or no folder, as a note says it.
std::optional<std::string> missing_folder(const fs::path& path) {
  std::vector<fs::path> folders;  // outermost first, each spelt as the user spelt it
  for (fs::path p = path; !p.empty() && p != p.parent_path(); p = p.parent_path()) {
    if (!p.filename().empty()) folders.insert(folders.begin(), p);
  }
  for (const fs::path& folder : folders) {
    if (has_wildcard(text::path_to_utf8(folder))) break;
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (fs::is_directory(status)) continue;
    if (!fs::exists(status)) return "the folder " + quoted_path(folder) + " does not exist";
    return quoted_path(folder) + " is " + std::string(host::entry_kind(status)) + ", not a folder";
  }
  return std::nullopt;
}

// The reports that a folder's subfolders hold, as far as a bounded search finds them.
struct SubfolderReports {
  std::size_t count = 0;
  std::map<std::string, std::size_t> by_subfolder;  // by the folder's text, one level down
  bool one_level_down = true;                       // every one directly in a subfolder
  bool docx = false;
  bool docm = false;
  bool cut_short = false;  // the search stopped at its bound
};

SubfolderReports reports_in_subfolders(const fs::path& folder,
                                       const detail::SubfolderSearch& search) {
  SubfolderReports found;
  std::error_code ec;
  std::size_t entries = 0;
  // Links to folders are not followed, so that a link back up cannot make a loop.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (++entries > search.max_entries) {
      found.cut_short = true;
      break;
    }
    const std::string name = text::path_to_utf8(it->path().filename());
    std::error_code type_ec;
    const bool is_folder = it->is_directory(type_ec);
    if (text::starts_with(name, ".")) {  // hidden, and the program's own folders
      if (is_folder) it.disable_recursion_pending();
      continue;
    }
    if (is_folder || it.depth() == 0 || !is_report_name(name) ||
        detail::is_owner_file(it->path())) {
      continue;
    }
    ++found.count;
    const fs::path subfolder = folder / *it->path().lexically_relative(folder).begin();
    ++found.by_subfolder[text::path_to_utf8(subfolder)];
    found.one_level_down = found.one_level_down && it.depth() == 1;
    const bool docm = text::fold_case(text::path_to_utf8(it->path().extension())) == ".docm";
    found.docm = found.docm || docm;
    found.docx = found.docx || !docm;
  }
  return found;
}

std::string subfolders_note(const fs::path& folder, const SubfolderReports& found,
                            std::size_t max_entries) {
  const std::vector<std::pair<std::string, std::size_t>> by_subfolder(found.by_subfolder.begin(),
                                                                      found.by_subfolder.end());
  std::string note = "the folder " + quoted_path(folder) +
                     " holds no .docx or .docm file itself, but its subfolders hold " +
                     (found.cut_short ? "at least " : "") + std::to_string(found.count) + ": " +
                     first_few(by_subfolder, [](const auto& entry) {
                       return "'" + entry.first + "' (" + std::to_string(entry.second) + ")";
                     });
  if (found.cut_short) {
    note += " (the search stopped after " + std::to_string(max_entries) + " entries)";
  }
  note += ". A run reads one folder, not its subfolders: name one of these";
  if (found.one_level_down && !found.cut_short) {
    const char* names = found.docx && found.docm ? "*.doc[xm]" : found.docm ? "*.docm" : "*.docx";
    note += ", or all of them at once with the pattern " + quoted_path(folder / "*" / names);
  }
  return note;
}

// Why the folder `folder` gave no report.
std::string why_folder_gave_none(const fs::path& folder, const detail::SubfolderSearch& search) {
  std::vector<fs::path> others;  // the files that are not reports, hidden ones left out
  bool has_subfolders = false;
  std::error_code ec;
  for (const host::FolderEntry& entry : host::list_folder(folder, ec)) {
    if (text::starts_with(text::path_to_utf8(entry.name), ".")) continue;
    if (entry.is_folder) {
      has_subfolders = true;
    } else {
      others.push_back(folder / entry.name);
    }
  }
  if (ec) return "the folder " + quoted_path(folder) + " cannot be listed: " + ec.message();
  report_reader::sort_paths(others);
  SubfolderReports below;
  if (has_subfolders) {
    below = reports_in_subfolders(folder, search);
    if (below.count > 0) return subfolders_note(folder, below, search.max_entries);
  }
  if (!others.empty()) {
    return "the folder " + quoted_path(folder) + " holds no .docx or .docm report, but " +
           std::to_string(others.size()) + " other file(s): " + first_few(others, other_file) +
           old_word_hint(others);
  }
  if (has_subfolders) {
    return "the folder " + quoted_path(folder) + " and its subfolders hold no .docx or .docm file" +
           (below.cut_short
                ? " among the first " + std::to_string(search.max_entries) + " entries searched"
                : std::string());
  }
  return "the folder " + quoted_path(folder) + " is empty";
}

}  // namespace

std::vector<fs::path> resolve_paths(const fs::path& input) {
  std::vector<fs::path> candidates;
  std::error_code ec;
  if (fs::is_directory(input, ec)) {
    // The folder is taken literally; only the entries' names are matched, in one listing.
    for (const host::FolderEntry& entry : host::list_folder(input, ec)) {
      if (is_report_name(text::path_to_utf8(entry.name))) candidates.push_back(input / entry.name);
    }
  } else {
    candidates = report_reader::expand_pattern(text::path_to_utf8(input));
  }
  std::erase_if(candidates, detail::is_owner_file);
  report_reader::sort_paths(candidates);
  return candidates;
}

namespace detail {

bool is_owner_file(const fs::path& path) {
  return text::starts_with(report_reader::source_file_name(path), "~$");
}

std::optional<std::string> why_nothing_matched(const fs::path& input,
                                               const SubfolderSearch& search) {
  std::error_code ec;
  if (fs::is_directory(input, ec)) return why_folder_gave_none(input, search);
  const std::string shown = text::path_to_utf8(input);
  const bool pattern = has_wildcard(text::path_to_utf8(input.filename()));
  // A last part with an extension names files; one without names a folder, as "reports" does.
  const bool names_files = pattern || !input.filename().extension().empty();
  if (auto missing = missing_folder(names_files ? input.parent_path() : input)) return missing;
  if (!names_files) return std::nullopt;
  if (!has_wildcard(shown) && fs::exists(fs::symlink_status(input, ec))) {
    if (!is_owner_file(input)) return std::nullopt;
    return "'" + shown + "' is " + std::string(OWNER_FILE) + ", no report";
  }
  fs::path any_kind = input;
  any_kind.replace_extension(".*");
  std::vector<fs::path> others = report_reader::expand_pattern(text::path_to_utf8(any_kind));
  std::erase_if(others, [](const fs::path& p) {
    std::error_code type_ec;
    return fs::is_directory(p, type_ec);
  });
  if (others.empty()) {
    if (pattern) return std::nullopt;
    return "'" + shown + "' does not exist";
  }
  return (pattern ? "no file matches '" + shown + "'" : "'" + shown + "' does not exist") +
         ", but " + std::to_string(others.size()) + " file(s) of other kinds match " +
         quoted_path(any_kind) + ": " + first_few(others, other_file) + old_word_hint(others);
}

std::vector<fs::path> announce_batch(const fs::path& input, ReportSink& sink,
                                     std::vector<std::string>& warnings) {
  std::vector<fs::path> reports = resolve_paths(input);
  if (reports.empty()) {
    sink.line("No .docx files matched: " + text::path_to_utf8(input));
    if (std::optional<std::string> why = why_nothing_matched(input)) {
      warn(sink, warnings, std::move(*why));
    }
  } else {
    sink.line("Parsing " + std::to_string(reports.size()) + " file(s)...");
  }
  return reports;
}

void check_output_folder(FailureKind kind, const fs::path& target, const std::string& written) {
  const fs::path folder = target.parent_path();
  const std::string named =
      folder.empty() ? std::string("the current folder") : "the folder " + quoted_path(folder);
  std::error_code ec;
  if (!folder.empty()) {
    const fs::file_status status = fs::status(folder, ec);
    if (!fs::exists(status)) {
      throw Failure(kind, "cannot write " + written + ": " + named + " does not exist");
    }
    if (!fs::is_directory(status)) {
      throw Failure(kind, "cannot write " + written + ": " + quoted_path(folder) + " is " +
                              std::string(host::entry_kind(status)) + ", not a folder");
    }
  }
  if (const std::optional<std::string> why = host::why_not_writable(target)) {
    throw Failure(kind,
                  "cannot write " + written + ": " + named + " is not writable (" + *why + ")");
  }
}

void refuse_writing_over_an_input(FailureKind kind, const std::string& written,
                                  const std::string& input, std::string_view reader,
                                  std::string_view remedy) {
  throw Failure(kind, "cannot write " + written + ": it is " + input + ", which " +
                          std::string(reader) + " reads; " + std::string(remedy));
}

void refuse_writing_over_a_report(FailureKind kind, const fs::path& target,
                                  const std::string& written, const std::vector<fs::path>& reports,
                                  std::string_view reader, std::string_view remedy) {
  host::SameFiles same(reports);
  refuse_writing_over_a_report(kind, target, written, same, reader, remedy);
}

void refuse_writing_over_a_report(FailureKind kind, const fs::path& target,
                                  const std::string& written, host::SameFiles& reports,
                                  std::string_view reader, std::string_view remedy) {
  if (const auto report = reports.find(target)) {
    refuse_writing_over_an_input(kind, written, "the report '" + text::path_to_utf8(*report) + "'",
                                 reader, remedy);
  }
}

void refuse_replacing_a_master(const fs::path& target, const std::string& written,
                               std::string_view remedy) {
  if (!is_master_workbook(target)) return;
  throw Failure(FailureKind::WorkbookWriteError,
                "cannot write " + written + ": it is a master workbook (it has the sheet \"" +
                    std::string(table::JOIN_SHEET) + "\"), which holds the rows of every export; " +
                    std::string(remedy));
}

ReadBatch read_reports(const std::vector<fs::path>& reports, ReportSink& sink,
                       const std::string& left, std::size_t workers) {
  ReadBatch batch;
  batch.without_rows = read_folded_reports(reports, report_reader::keeping_rows(batch.parsed),
                                           sink, left, workers);
  return batch;
}

namespace {

// A run's fold that also names, on its worker, the files of the run that gave no row.
class NotingFilesWithoutRows final : public report_reader::ReportFold {
 public:
  NotingFilesWithoutRows(const std::vector<fs::path>& reports,
                         std::unique_ptr<report_reader::ReportFold> inner)
      : reports_(reports), inner_(std::move(inner)) {}

  void add(std::size_t index, report_reader::ReportRows&& rows) override {
    if (rows.boilers.empty() && rows.operators.empty() && rows.executive_summary.empty()) {
      without_rows_.push_back(report_reader::source_file_name(reports_[index]));
    }
    inner_->add(index, std::move(rows));
  }

  std::vector<std::string>& without_rows() { return without_rows_; }
  std::unique_ptr<report_reader::ReportFold>& inner() { return inner_; }

 private:
  const std::vector<fs::path>& reports_;
  std::unique_ptr<report_reader::ReportFold> inner_;
  std::vector<std::string> without_rows_;
};

}  // namespace

std::vector<std::string> read_folded_reports(const std::vector<fs::path>& reports,
                                             const report_reader::FoldedReports& folded,
                                             ReportSink& sink, const std::string& left,
                                             std::size_t workers) {
  std::vector<std::string> without_rows;
  const report_reader::FoldedReports noting{
      .start = [&] { return std::make_unique<NotingFilesWithoutRows>(reports, folded.start()); },
      .take =
          [&](std::unique_ptr<report_reader::ReportFold>&& run) {
            auto& noted = static_cast<NotingFilesWithoutRows&>(*run);
            std::move(noted.without_rows().begin(), noted.without_rows().end(),
                      std::back_inserter(without_rows));
            folded.take(std::move(noted.inner()));
          },
      .failed = folded.failed,
  };
  telling_what_a_stop_left(left, [&] {
    report_reader::parse_folded(reports, noting, progress_to(sink, Stage::ReadingReports), workers);
  });
  return without_rows;
}

void report_files_without_rows(const std::vector<std::string>& without_rows, std::size_t files,
                               std::size_t failed, const fs::path& input, std::string_view head,
                               ReportSink& sink, std::vector<std::string>& warnings) {
  if (without_rows.empty()) return;
  const auto plain = [](const std::string& name) { return name; };
  std::string note(head);
  if (without_rows.size() + failed < files) {
    note += ": " + std::to_string(without_rows.size()) + " of " + std::to_string(files) +
            " file(s) hold no " + std::string(REPORT_TABLES) +
            ", so they add no row: " + first_few(without_rows, plain);
  } else {
    note += ": none of the " + std::to_string(without_rows.size()) + " file(s) " +
            (failed > 0 ? "that could be read " : "") + "holds a " + std::string(REPORT_TABLES) +
            ", so they add no row: " + first_few(without_rows, plain) + ". " + quoted_path(input) +
            " may hold other documents than boiler safety reports";
  }
  warn(sink, warnings, std::move(note));
}

}  // namespace detail

}  // namespace quillmere::pipeline
