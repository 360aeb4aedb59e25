#include <algorithm>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "pipeline/detail/notes.hpp"
#include "pipeline/detail/sheet_labels.hpp"
#include "pipeline/detail/stopping.hpp"
#include "pipeline/run_pipeline.hpp"
#include "report_reader/parse_boiler_report.hpp"
#include "table/csv.hpp"
#include "table/files.hpp"
#include "table/platform.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline {

namespace fs = std::filesystem;

namespace {

// A word processor's lock file beside an open document ("~$port.docx").
bool is_owner_file(const fs::path& path) {
  return text::starts_with(report_reader::source_file_name(path), "~$");
}

std::string joined(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && platform::PATH_SEPARATORS.find(out.back()) == std::string_view::npos) {
    out += platform::PREFERRED_SEPARATOR;
  }
  out += name;
  return out;
}

std::string count_text(std::size_t n) {
  return std::to_string(n);
}

// `path` with its last extension replaced by `suffix`; dots that only begin the file's name
// start no extension.
std::string with_suffix(std::string_view path, std::string_view suffix) {
  const std::size_t name_start = path.find_last_of(platform::PATH_SEPARATORS);
  const std::size_t begin = name_start == std::string_view::npos ? 0 : name_start + 1;
  std::size_t stem_start = begin;
  while (stem_start < path.size() && path[stem_start] == '.') ++stem_start;
  const std::size_t dot = path.rfind('.');
  const std::size_t cut = (dot != std::string_view::npos && dot > stem_start) ? dot : path.size();
  std::string out(path.substr(0, cut));
  out += suffix;
  return out;
}

// Fails before a report is read when `written` would replace one of the batch's reports.
void refuse_writing_over_a_report(const std::string& written, const std::vector<fs::path>& paths) {
  if (const auto report = table::find_same_file(text::path_from_utf8(written), paths)) {
    throw Failure(FailureKind::OSError, "cannot write '" + written + "': it is the report '" +
                                            text::path_to_utf8(*report) +
                                            "', which this discovery reads; choose another --out");
  }
}

// Takes over what an earlier discovery CSV at `out` holds before it is replaced: the
// canonical names typed into it go into `records`, and the file is kept at its backup path.
// Warns `sink` what it carried and what it could not.
void take_over_earlier_file(std::vector<LabelRecord>& records, const std::string& out,
                            ReportSink& sink) {
  std::error_code ec;
  const fs::path earlier = text::path_from_utf8(out);
  if (!fs::is_regular_file(earlier, ec)) return;
  const std::string backup = backup_csv_path(out);
  const auto keep_backup = [&] {
    table::replace_file(text::path_from_utf8(backup), [&](const fs::path& temp) {
      std::error_code copy_ec;
      table::copy_over(earlier, temp, copy_ec);
      if (copy_ec) {
        throw Failure(FailureKind::OSError, "cannot keep a copy of '" + out + "' as '" + backup +
                                                "': " + copy_ec.message());
      }
    });
  };
  std::vector<MappingLine> lines;
  try {
    lines = read_mapping_lines(out);
  } catch (const Failure& f) {
    keep_backup();
    sink.warning("discovery: the earlier '" + out + "' is kept as '" + backup +
                 "'; no canonical names could be carried over from it: " + f.what());
    return;
  }
  const bool named = std::any_of(lines.begin(), lines.end(), [](const MappingLine& line) {
    return !text::trim(line.canonical).empty();
  });
  if (!named) return;  // nothing typed into it: nothing to lose
  const CarriedNames carried = carry_canonical_names(records, lines);
  keep_backup();
  sink.warning("discovery: " + count_text(carried.carried) +
               " canonical name(s) carried over from the earlier '" + out +
               "', which is kept as '" + backup + "'; " + count_text(carried.new_labels) +
               " label(s) are new since that file, their canonical empty");
  for (const RepairedMappingLine& r : carried.repaired) {
    sink.warning("discovery: line " + count_text(r.line) + " (" + r.sheet + ") of '" + out +
                 "' reads " + detail::in_quotes(r.as_read) + ", which is " +
                 detail::in_quotes(r.label) +
                 " as a program that opened the file as Windows-1252 saved it; its name is "
                 "carried to " +
                 detail::in_quotes(r.label));
  }
  if (!carried.left_behind.empty()) {
    sink.warning("discovery: " + count_text(carried.left_behind.size()) +
                 " canonical name(s) for labels that this batch does not have are only in '" +
                 backup +
                 "': " + detail::first_few(carried.left_behind, [](const MappingLine& line) {
                   return "line " + count_text(line.line) + " (" + line.sheet + ", " +
                          detail::in_quotes(line.label) + ")";
                 }));
  }
}

}  // namespace

std::vector<fs::path> resolve_paths(std::string_view input) {
  std::vector<fs::path> candidates;
  std::error_code ec;
  const fs::path folder = text::path_from_utf8(input);
  if (fs::is_directory(folder, ec)) {
    // The folder is taken literally; only the entries' names are matched, in one listing.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = text::path_to_utf8(it->path().filename());
      if (report_reader::match_name("*.docx", name) || report_reader::match_name("*.docm", name)) {
        candidates.push_back(text::path_from_utf8(joined(input, name)));
      }
    }
  } else {
    candidates = report_reader::expand_pattern(input);
  }
  std::erase_if(candidates, is_owner_file);
  report_reader::sort_paths(candidates);
  return candidates;
}

std::vector<LabelRecord> collect_label_stats(const std::vector<RowRecord>& rows,
                                             std::string_view sheet) {
  struct Stats {
    std::unordered_set<std::string> files;
    std::size_t rows_with_value = 0;
    std::optional<std::string> sample;
  };
  std::vector<std::pair<std::string, Stats>> stats;  // in first-met order
  std::unordered_map<std::string, std::size_t> index;
  for (const RowRecord& row : rows) {
    const std::string* source = row.find(table::SOURCE_FILE_COLUMN);
    const std::string file = source ? *source : std::string();
    for (const auto& [label, value] : row.fields()) {
      auto [it, added] = index.emplace(label, stats.size());
      if (added) stats.emplace_back(label, Stats{});
      Stats& s = stats[it->second].second;
      s.files.insert(file);
      if (!value.empty()) {
        ++s.rows_with_value;
        if (!s.sample) s.sample = value;
      }
    }
  }
  std::vector<LabelRecord> records;
  records.reserve(stats.size());
  for (auto& [label, s] : stats) {
    records.push_back(LabelRecord{std::string(sheet), label, s.files.size(), s.rows_with_value,
                                  std::move(s.sample), ""});
  }
  return records;
}

void sort_label_records(std::vector<LabelRecord>& records) {
  std::stable_sort(records.begin(), records.end(), [](const LabelRecord& a, const LabelRecord& b) {
    if (a.sheet != b.sheet) return a.sheet < b.sheet;  // std::string compares as unsigned
    return a.num_files > b.num_files;
  });
}

void write_discovery_csv(const std::vector<LabelRecord>& records, const fs::path& out) {
  table::SheetTable t;
  t.columns = {"sheet", "label", "num_files", "num_rows_with_value", "sample_value", "canonical"};
  t.rows.reserve(records.size());
  for (const LabelRecord& r : records) {
    t.rows.push_back({r.sheet, r.label, count_text(r.num_files), count_text(r.num_rows_with_value),
                      r.sample_value, r.canonical});
  }
  table::write_csv(out, t);
}

void write_errors_csv(const std::vector<ErrorRecord>& errors, const fs::path& out) {
  table::write_csv(out, table::to_sheet_table(errors));
}

std::string errors_csv_path(std::string_view discovery_path) {
  return with_suffix(discovery_path, "_errors.csv");
}

std::string backup_csv_path(std::string_view discovery_path) {
  return with_suffix(discovery_path, "_backup.csv");
}

CarriedNames carry_canonical_names(std::vector<LabelRecord>& records,
                                   const std::vector<MappingLine>& earlier) {
  CarriedNames out;
  std::map<std::string, detail::SheetLabels, std::less<>> labels;  // per sheet
  for (const LabelRecord& r : records) labels[r.sheet].add(r.label);
  using Key = std::pair<std::string, std::string>;  // sheet, label
  std::map<Key, std::string> names;
  std::set<Key> known;
  for (const MappingLine& line : earlier) {
    const bool typed = !text::trim(line.canonical).empty();
    const auto sheet = labels.find(line.sheet);
    std::string label = line.label;
    if (sheet != labels.end() && !sheet->second.contains(label)) {
      if (const std::string* meant = sheet->second.misread_from(label)) {
        if (typed) out.repaired.push_back({line.sheet, line.label, *meant, line.line});
        label = *meant;
      }
    }
    known.emplace(line.sheet, label);
    if (!typed) continue;
    if (sheet == labels.end() || !sheet->second.contains(label)) out.left_behind.push_back(line);
    names.insert_or_assign(Key{line.sheet, label}, line.canonical);
  }
  for (LabelRecord& r : records) {
    Key key{r.sheet, r.label};
    if (const auto it = names.find(key); it != names.end()) {
      r.canonical = it->second;
      ++out.carried;
    }
    if (!known.contains(key)) ++out.new_labels;
  }
  return out;
}

DiscoveryResult cmd_discover(const CommandArgs& args, ReportSink& sink) {
  DiscoveryResult result;
  const std::vector<fs::path> paths = resolve_paths(args.input);
  if (paths.empty()) {
    sink.line("No .docx files matched: " + args.input);
    return result;
  }
  result.files = paths.size();
  sink.line("Parsing " + count_text(paths.size()) + " file(s)...");
  const std::string errors_path = errors_csv_path(args.out);
  refuse_writing_over_a_report(args.out, paths);
  refuse_writing_over_a_report(errors_path, paths);
  report_reader::ParsedBatch batch = detail::telling_what_a_stop_left("nothing was written", [&] {
    return report_reader::parse_all(paths, detail::progress_to(sink, Stage::ReadingReports));
  });

  std::vector<LabelRecord> records = collect_label_stats(batch.boilers, BOILERS_SHEET);
  for (const auto& [rows, sheet] : {std::pair{&batch.operators, OPERATORS_SHEET},
                                    std::pair{&batch.executive_summary, EXECUTIVE_SUMMARY_SHEET}}) {
    std::vector<LabelRecord> more = collect_label_stats(*rows, sheet);
    records.insert(records.end(), std::make_move_iterator(more.begin()),
                   std::make_move_iterator(more.end()));
  }
  sort_label_records(records);
  take_over_earlier_file(records, args.out, sink);
  // Written even when every file failed: the header alone, so the errors CSV that follows
  // is what the user sees next.
  write_discovery_csv(records, text::path_from_utf8(args.out));
  result.csv = args.out;
  result.labels = records.size();
  sink.line(count_text(records.size()) + " unique labels across " + count_text(paths.size()) +
            " file(s) -> " + args.out);

  result.failed = std::move(batch.errors);
  if (result.failed.empty()) return result;
  write_errors_csv(result.failed, text::path_from_utf8(errors_path));
  result.errors_csv = errors_path;
  sink.line(count_text(result.failed.size()) + " file(s) failed to parse -> " + errors_path);
  return result;
}

}  // namespace quillmere::pipeline
