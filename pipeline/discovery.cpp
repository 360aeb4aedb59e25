#include "pipeline/discovery.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <set>
#include <system_error>

#include "host/files.hpp"
#include "pipeline/detail/batch.hpp"
#include "pipeline/detail/discovery.hpp"
#include "pipeline/detail/notes.hpp"
#include "pipeline/detail/rows_record.hpp"
#include "pipeline/detail/sheet_labels.hpp"
#include "pipeline/detail/suggestion.hpp"
#include "pipeline/detail/synonyms.hpp"
#include "report_reader/parse_boiler_report.hpp"
#include "table/csv.hpp"
#include "table/output_schema.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline {

namespace fs = std::filesystem;
using detail::CarriedNames;
using detail::FileNumber;
using detail::LabelRecord;
using table::ErrorRecord;
using table::RowRecord;

namespace {

std::string count_text(std::size_t n) {
  return std::to_string(n);
}

// `path` with the last extension of its file name replaced by `suffix`; dots that only begin
// the name start no extension (".csv" has none, as a file manager shows it). The folder part
// stays as `path` spells it.
fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  const std::string name = text::path_to_utf8(path.filename());
  const std::size_t stem_start = name.find_first_not_of('.');
  const std::size_t dot = name.rfind('.');
  const bool has_extension =
      stem_start != std::string::npos && dot != std::string::npos && dot > stem_start;
  std::string renamed = name.substr(0, has_extension ? dot : name.size());
  renamed += suffix;
  fs::path out = path;
  out.replace_filename(text::path_from_utf8(renamed));
  return out;
}

// Fails before a report is read when `written` would replace one of the batch's reports.
void refuse_writing_over_a_report(const fs::path& written, host::SameFiles& reports,
                                  const ReportSink& sink) {
  detail::refuse_writing_over_a_report(FailureKind::OSError, written, detail::quoted_path(written),
                                       reports, "this discovery",
                                       "choose another " + sink.control_name(Control::Out));
}

// Takes over what an earlier discovery CSV at `out` holds before it is replaced: the
// canonical names typed into it go into `records`, and the file is kept at its backup path.
// Warns `sink` what it carried and what it could not.
void take_over_earlier_file(std::vector<LabelRecord>& records, const fs::path& out,
                            ReportSink& sink) {
  std::error_code ec;
  if (!fs::is_regular_file(out, ec)) return;
  const std::string shown = text::path_to_utf8(out);
  const fs::path backup = detail::backup_csv_path(out);
  const std::string backup_shown = text::path_to_utf8(backup);
  const auto keep_backup = [&] {
    host::replace_file(backup, [&](const fs::path& temp) {
      std::error_code copy_ec;
      host::copy_over(out, temp, copy_ec);
      if (copy_ec) {
        throw Failure(FailureKind::OSError, "cannot keep a copy of '" + shown + "' as '" +
                                                backup_shown + "': " + copy_ec.message());
      }
    });
  };
  std::vector<MappingLine> lines;
  try {
    lines = read_mapping_lines(out);
  } catch (const Failure& f) {
    keep_backup();
    sink.warning("discovery: the earlier '" + shown + "' is kept as '" + backup_shown +
                 "'; no canonical names could be carried over from it: " + f.what());
    return;
  }
  const bool named = std::any_of(lines.begin(), lines.end(), [](const MappingLine& line) {
    return !text::trim(line.canonical).empty();
  });
  if (!named) return;  // nothing typed into it: nothing to lose
  const CarriedNames carried = detail::carry_canonical_names(records, lines);
  keep_backup();
  sink.warning("discovery: " + count_text(carried.carried) +
               " canonical name(s) carried over from the earlier '" + shown +
               "', which is kept as '" + backup_shown + "'; " + count_text(carried.new_labels) +
               " label(s) are new since that file, their canonical empty");
  for (const RepairedMappingLine& r : carried.repaired) {
    sink.warning("discovery: line " + count_text(r.line) + " (" + r.sheet + ") of '" + shown +
                 "' reads " + detail::in_quotes(r.as_read) + ", which is " +
                 detail::in_quotes(r.label) +
                 " as a program that opened the file as Windows-1252 saved it; its name is "
                 "carried to " +
                 detail::in_quotes(r.label));
  }
  if (!carried.left_behind.empty()) {
    sink.warning("discovery: " + count_text(carried.left_behind.size()) +
                 " canonical name(s) for labels that this batch does not have are only in '" +
                 backup_shown +
                 "': " + detail::first_few(carried.left_behind, [](const MappingLine& line) {
                   return "line " + count_text(line.line) + " (" + line.sheet + ", " +
                          detail::in_quotes(line.label) + ")";
                 }));
  }
}

// The label statistics of a batch's three sheets, taken report by report on the workers that
// read them, each run of reports into a BatchLabels of its own, merged in batch order into
// the batch's, so that a discovery keeps a few reports' rows at a time.
struct BatchLabels final : report_reader::ReportFold {
  detail::SourceFiles files;  // shared: each name is kept once for the three sheets
  detail::LabelStats boilers;
  detail::LabelStats operators;
  detail::LabelStats executive_summary;

  void add(std::size_t, report_reader::ReportRows&& rows) override {
    for (const RowRecord& row : rows.boilers) boilers.add(row, files);
    for (const RowRecord& row : rows.operators) operators.add(row, files);
    for (const RowRecord& row : rows.executive_summary) executive_summary.add(row, files);
  }

  // Takes over the counts of the reports that follow this one's.
  void merge(BatchLabels&& next) {
    if (files.empty()) {  // nothing counted yet: the first run's counts are the batch's
      *this = std::move(next);
      return;
    }
    const std::vector<detail::FileNumber> renumbered = files.merge(next.files);
    boilers.merge(std::move(next.boilers), renumbered);
    operators.merge(std::move(next.operators), renumbered);
    executive_summary.merge(std::move(next.executive_summary), renumbered);
  }

  // The records of the discovery CSV, sorted.
  std::vector<LabelRecord> records() const {
    std::vector<LabelRecord> all = boilers.records(table::BOILERS_SHEET);
    for (const auto& [stats, sheet] :
         {std::pair{&operators, table::OPERATORS_SHEET},
          std::pair{&executive_summary, table::EXECUTIVE_SUMMARY_SHEET}}) {
      std::vector<LabelRecord> more = stats->records(sheet);
      all.insert(all.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
    }
    detail::sort_label_records(all);
    return all;
  }

  // Suggests names for the labels of `records` sheet by sheet.
  detail::SuggestionCounts suggest_names(std::vector<LabelRecord>& records,
                                         const detail::SynonymTable& synonyms) const {
    detail::SuggestionCounts counts;
    for (const auto& [stats, sheet] :
         {std::pair{&boilers, table::BOILERS_SHEET}, std::pair{&operators, table::OPERATORS_SHEET},
          std::pair{&executive_summary, table::EXECUTIVE_SUMMARY_SHEET}}) {
      std::vector<LabelRecord*> by_number;
      for (LabelRecord& r : records) {
        if (r.sheet != sheet) continue;
        const auto number = stats->number_of(r.label);
        if (!number) continue;
        if (by_number.size() <= *number) by_number.resize(*number + 1);
        by_number[*number] = &r;
      }
      counts += detail::suggest_names(by_number, stats->labels_with_values(), synonyms);
    }
    return counts;
  }

  // Which labels shared the batch's rows, by name, for the record beside the CSV.
  detail::RowsRecord rows_record() const {
    detail::RowsRecord record;
    for (const auto& [stats, sheet] :
         {std::pair{&boilers, table::BOILERS_SHEET}, std::pair{&operators, table::OPERATORS_SHEET},
          std::pair{&executive_summary, table::EXECUTIVE_SUMMARY_SHEET}}) {
      // Captured under a name of its own: clang 14 cannot capture a structured binding.
      const auto named = [stats = stats](const detail::SharedRows& shared) {
        std::vector<detail::RecordedSet> out;
        for (const detail::SharedRows::Set& set : shared.sets()) {
          detail::RecordedSet& named_set = out.emplace_back();
          named_set.rows = set.rows;
          for (const detail::LabelNumber n : *set.labels) {
            named_set.labels.push_back(stats->label_of(n));
          }
        }
        return out;
      };
      detail::SheetRowSets sets{named(stats->labels_present()), named(stats->labels_with_values())};
      if (!sets.present.empty()) record.emplace(std::string(sheet), std::move(sets));
    }
    return record;
  }
};

// Where the user's own synonym table goes: beside the discovery CSV `out`.
fs::path synonyms_beside(const fs::path& out) {
  return out.parent_path() / text::path_from_utf8(detail::USER_SYNONYMS_NAME);
}

// The user's synonym table for a discovery that suggests names: the one the user named, or
// the one beside the discovery CSV, or none.
std::optional<fs::path> user_synonyms(const CommandArgs& args) {
  if (args.synonyms) return args.synonyms;
  const fs::path beside = synonyms_beside(args.out);
  std::error_code ec;
  if (fs::is_regular_file(beside, ec)) return beside;
  return std::nullopt;
}

// Tells `sink` which synonyms the suggestions go by, and where the user's own go.
void report_synonyms(const std::optional<fs::path>& user_file, const fs::path& out,
                     const detail::SynonymTable& synonyms, ReportSink& sink) {
  if (user_file) {
    sink.warning("discovery: suggestions use the synonyms of '" + text::path_to_utf8(*user_file) +
                 "' and those that come with the program, " + count_text(synonyms.size()) +
                 " group(s) in all");
    return;
  }
  sink.warning("discovery: suggestions use the " + count_text(synonyms.size()) +
               " synonym group(s) that come with the program; to add your own, save '" +
               text::path_to_utf8(synonyms_beside(out)) + "' with the header \"" +
               std::string(detail::SYNONYMS_HEADER) +
               "\" and one line a field: its name, then its other wordings");
}

void report_suggestions(const detail::SuggestionCounts& counts, ReportSink& sink) {
  sink.warning("discovery: suggested a canonical name for " + count_text(counts.labels) +
               " label(s) in " + count_text(counts.clusters) + " cluster(s); the column " +
               std::string(detail::SUGGESTED_BY_COLUMN) +
               " says why. To turn one down for good, write the label itself as its canonical "
               "name");
  if (counts.spelling_cut_short) {
    sink.warning(
        "discovery: this batch has too many labels to compare all their spellings; some "
        "misspelt labels got no suggestion");
  }
}

void write_discovery_csv(const std::vector<LabelRecord>& records, const fs::path& out,
                         bool with_suggestions) {
  table::write_csv(out, detail::discovery_table(records, with_suggestions));
}

// Writes the record of rows beside the discovery CSV `out`. One that cannot be written
// costs the review its counts of dropped values, not the discovery: it is warned of, and
// an older record that would not fit the new list is removed.
void write_rows_record(const BatchLabels& labels, const fs::path& out, ReportSink& sink) {
  const fs::path record = detail::rows_record_path(out);
  try {
    detail::write_rows_record(record, labels.rows_record());
  } catch (const Failure& f) {
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(record, ec))) fs::remove(record, ec);
    sink.warning("discovery: " + std::string(f.what()) +
                 "; the review of the labels cannot count the values a merge would drop");
  }
}

}  // namespace

namespace detail {

FileNumber SourceFiles::number(std::string_view name) {
  if (last_ && name == last_->first) return last_->second;
  last_ = &*numbers_.try_emplace(std::string(name), static_cast<FileNumber>(numbers_.size())).first;
  return last_->second;
}

std::vector<FileNumber> SourceFiles::merge(const SourceFiles& other) {
  std::vector<const std::string*> names(other.numbers_.size());
  for (const auto& [name, number] : other.numbers_) names[number] = &name;
  std::vector<FileNumber> here;
  here.reserve(names.size());
  for (const std::string* name : names) here.push_back(number(*name));
  return here;
}

bool FileNumbers::insert(FileNumber number) {
  const auto follows = [](FileNumber before, FileNumber after) {
    return std::uint64_t{before} + 1 == after;
  };
  // A batch's files come in order: the number is almost always past the last run.
  if (runs_.empty() || std::uint64_t{runs_.back().last} + 1 < number) {
    runs_.push_back({number, number});
  } else if (follows(runs_.back().last, number)) {
    runs_.back().last = number;
  } else {
    // The first run that ends at or past `number`: it holds it, or it begins past it.
    const auto next = std::partition_point(runs_.begin(), runs_.end(),
                                           [number](const Run& r) { return r.last < number; });
    if (next->first <= number) return false;
    const bool joins_before = next != runs_.begin() && follows(std::prev(next)->last, number);
    const bool joins_after = follows(number, next->first);
    if (joins_before && joins_after) {
      std::prev(next)->last = next->last;
      runs_.erase(next);
    } else if (joins_before) {
      std::prev(next)->last = number;
    } else if (joins_after) {
      next->first = number;
    } else {
      runs_.insert(next, {number, number});
    }
  }
  ++size_;
  return true;
}

void FileNumbers::merge(const FileNumbers& other, const std::vector<FileNumber>& renumbered) {
  for (const Run& run : other.runs_) {
    for (std::uint64_t n = run.first; n <= run.last; ++n) insert(renumbered[n]);
  }
}

void SharedRows::add(std::vector<LabelNumber>& labels) {
  // The rows of one report, and of one template, come one after another with the same
  // labels in the same order: such a row's set is found already.
  if (last_rows_ && labels == last_) {
    ++*last_rows_;
    return;
  }
  last_ = labels;
  std::sort(labels.begin(), labels.end());
  const auto [it, added] = rows_.try_emplace(labels, 0);  // copied only when it is new
  if (added) order_.push_back(&*it);
  last_rows_ = &it->second;
  ++*last_rows_;
}

void SharedRows::merge(const SharedRows& other, const std::vector<LabelNumber>& renumbered) {
  std::vector<LabelNumber> labels;
  for (const Counts::value_type* entry : other.order_) {
    labels.clear();
    for (const LabelNumber n : entry->first) labels.push_back(renumbered[n]);
    std::sort(labels.begin(), labels.end());
    const auto [it, added] = rows_.try_emplace(labels, 0);
    if (added) order_.push_back(&*it);
    it->second += entry->second;
  }
  last_rows_ = nullptr;  // the next row's set is looked up afresh
}

std::vector<std::vector<std::uint32_t>> SharedRows::sets_of_labels(std::size_t count) const {
  std::vector<std::vector<std::uint32_t>> out(count);
  std::uint32_t set = 0;
  for (const Counts::value_type* entry : order_) {
    for (const LabelNumber label : entry->first) {
      if (label < count) out[label].push_back(set);
    }
    ++set;
  }
  return out;
}

std::vector<SharedRows::Set> SharedRows::sets() const {
  std::vector<Set> out;
  out.reserve(order_.size());
  for (const Counts::value_type* entry : order_) out.push_back({&entry->first, entry->second});
  return out;
}

std::size_t SharedRows::Hash::operator()(const std::vector<LabelNumber>& labels) const noexcept {
  std::size_t h = labels.size();
  for (const LabelNumber label : labels) h = h * 0x100000001B3ULL ^ label;
  return h;
}

void LabelStats::add(const RowRecord& row, SourceFiles& files) {
  const std::string* source = row.find(table::SOURCE_FILE_COLUMN);
  const FileNumber file = files.number(source ? std::string_view(*source) : std::string_view());
  row_labels_.clear();
  row_values_.clear();
  for (const auto& [label, value] : row.fields()) {
    auto it = index_.find(label);
    if (it == index_.end()) {
      it = index_.emplace(label, stats_.size()).first;
      stats_.push_back(Stats{label, {}, 0, std::nullopt});
    }
    Stats& s = stats_[it->second];
    const auto number = static_cast<LabelNumber>(it->second);
    row_labels_.push_back(number);
    s.files.insert(file);
    if (!value.empty()) {
      row_values_.push_back(number);
      ++s.rows_with_value;
      if (!s.sample) s.sample = value;
    }
  }
  present_.add(row_labels_);
  with_values_.add(row_values_);
}

void LabelStats::merge(LabelStats&& other, const std::vector<FileNumber>& files) {
  std::vector<LabelNumber> renumbered;
  renumbered.reserve(other.stats_.size());
  for (Stats& theirs : other.stats_) {
    auto it = index_.find(theirs.label);
    if (it == index_.end()) {
      it = index_.emplace(theirs.label, stats_.size()).first;
      stats_.push_back(Stats{std::move(theirs.label), {}, 0, std::nullopt});
    }
    Stats& s = stats_[it->second];
    renumbered.push_back(static_cast<LabelNumber>(it->second));
    s.files.merge(theirs.files, files);
    s.rows_with_value += theirs.rows_with_value;
    if (!s.sample) s.sample = std::move(theirs.sample);
  }
  present_.merge(other.present_, renumbered);
  with_values_.merge(other.with_values_, renumbered);
}

std::optional<LabelNumber> LabelStats::number_of(std::string_view label) const {
  const auto it = index_.find(label);
  if (it == index_.end()) return std::nullopt;
  return static_cast<LabelNumber>(it->second);
}

std::vector<LabelRecord> LabelStats::records(std::string_view sheet) const {
  std::vector<LabelRecord> records;
  records.reserve(stats_.size());
  for (const Stats& s : stats_) {
    records.push_back(LabelRecord{std::string(sheet), s.label, s.files.size(), s.rows_with_value,
                                  s.sample, "", ""});
  }
  return records;
}

std::vector<LabelRecord> collect_label_stats(const std::vector<RowRecord>& rows,
                                             std::string_view sheet) {
  SourceFiles files;
  LabelStats stats;
  for (const RowRecord& row : rows) stats.add(row, files);
  return stats.records(sheet);
}

void sort_label_records(std::vector<LabelRecord>& records) {
  std::stable_sort(records.begin(), records.end(), [](const LabelRecord& a, const LabelRecord& b) {
    if (a.sheet != b.sheet) return a.sheet < b.sheet;  // std::string compares as unsigned
    return a.num_files > b.num_files;
  });
}

fs::path errors_csv_path(const fs::path& discovery_path) {
  return with_suffix(discovery_path, "_errors.csv");
}

fs::path backup_csv_path(const fs::path& discovery_path) {
  return with_suffix(discovery_path, "_backup.csv");
}

fs::path rows_record_path(const fs::path& discovery_path) {
  return with_suffix(discovery_path, "_rows.csv");
}

std::vector<std::string> discovery_columns(bool with_suggestions) {
  std::vector<std::string> columns = {
      "sheet", "label", "num_files", "num_rows_with_value", "sample_value", "canonical"};
  if (with_suggestions) columns.emplace_back(SUGGESTED_BY_COLUMN);
  return columns;
}

table::SheetTable discovery_table(const std::vector<LabelRecord>& records, bool with_suggestions) {
  table::SheetTable t;
  t.columns = discovery_columns(with_suggestions);
  t.rows.reserve(records.size());
  for (const LabelRecord& r : records) {
    t.rows.push_back({r.sheet, r.label, count_text(r.num_files), count_text(r.num_rows_with_value),
                      r.sample_value, r.canonical});
    if (with_suggestions) t.rows.back().emplace_back(r.suggested_by);
  }
  return t;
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

}  // namespace detail

DiscoveryResult cmd_discover(const CommandArgs& args, ReportSink& sink) {
  DiscoveryResult result;
  // Read first, so that a table that cannot be used stops the run before it begins.
  const std::optional<fs::path> synonyms_file = args.suggest ? user_synonyms(args) : std::nullopt;
  const detail::SynonymTable synonyms =
      args.suggest ? detail::load_synonyms(synonyms_file) : detail::SynonymTable();
  const std::vector<fs::path> paths = detail::announce_batch(args.input, sink, result.warnings);
  if (paths.empty()) return result;
  result.files = paths.size();
  const fs::path errors_path = detail::errors_csv_path(args.out);
  host::SameFiles reports(paths);
  refuse_writing_over_a_report(args.out, reports, sink);
  refuse_writing_over_a_report(errors_path, reports, sink);
  refuse_writing_over_a_report(detail::rows_record_path(args.out), reports, sink);
  // Its errors CSV and backup go beside it, into the same folder.
  detail::check_output_folder(FailureKind::OSError, args.out, detail::quoted_path(args.out));
  BatchLabels labels;
  const report_reader::FoldedReports folded{
      .start = [] { return std::make_unique<BatchLabels>(); },
      .take =
          [&](std::unique_ptr<report_reader::ReportFold>&& run) {
            labels.merge(std::move(static_cast<BatchLabels&>(*run)));
          },
      .failed = [&](ErrorRecord&& error) { result.failed.push_back(std::move(error)); },
  };
  const std::vector<std::string> without_rows =
      detail::read_folded_reports(paths, folded, sink, "nothing was written", args.workers);
  detail::report_files_without_rows(without_rows, paths.size(), result.failed.size(), args.input,
                                    "discovery", sink, result.warnings);

  std::vector<LabelRecord> records = labels.records();
  take_over_earlier_file(records, args.out, sink);
  const detail::SuggestionCounts suggested =
      args.suggest ? labels.suggest_names(records, synonyms) : detail::SuggestionCounts();
  // Written even when every file failed: the header alone, so the errors CSV that follows
  // is what the user sees next.
  write_discovery_csv(records, args.out, args.suggest);
  write_rows_record(labels, args.out, sink);
  if (args.suggest) {  // told once they are in the file
    report_synonyms(synonyms_file, args.out, synonyms, sink);
    report_suggestions(suggested, sink);
  }
  result.csv = args.out;
  result.labels = records.size();
  sink.line(count_text(records.size()) + " unique labels across " + count_text(paths.size()) +
            " file(s) -> " + text::path_to_utf8(args.out));

  if (result.failed.empty()) return result;
  table::write_csv(errors_path, table::to_sheet_table(result.failed));
  result.errors_csv = errors_path;
  // A line, as always, and a warning the window's completion box lists.
  std::string failed = count_text(result.failed.size()) + " file(s) failed to parse -> " +
                       text::path_to_utf8(errors_path);
  sink.line(failed);
  result.warnings.push_back(std::move(failed));
  return result;
}

}  // namespace quillmere::pipeline
