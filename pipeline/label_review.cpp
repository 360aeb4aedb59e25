#include "pipeline/label_review.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "host/files.hpp"
#include "host/platform.hpp"
#include "pipeline/detail/discovery.hpp"
#include "pipeline/detail/mapping.hpp"
#include "pipeline/detail/notes.hpp"
#include "pipeline/detail/rows_record.hpp"
#include "table/csv.hpp"
#include "table/output_schema.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// The sheets whose lines a mapping applies; a line of any other sheet maps nothing.
bool is_mapped_sheet(std::string_view sheet) {
  return sheet == table::BOILERS_SHEET || sheet == table::OPERATORS_SHEET ||
         sheet == table::EXECUTIVE_SUMMARY_SHEET;
}

// The name the export gives `label` of `sheet` by the line with `canonical`: the canonical,
// trimmed, unless it is blank or the label itself.
std::string mapped_name(std::string_view sheet, const std::string& label,
                        const std::string& canonical) {
  const std::string_view name = text::trim(canonical);
  if (!is_mapped_sheet(sheet) || label.empty() || name.empty() || name == label) return label;
  return std::string(name);
}

// A sheet and a label (or a name) as one key.
std::string key_of(std::string_view sheet, std::string_view label) {
  std::string key(sheet);
  key += '\0';
  key += label;
  return key;
}

// A count as read; a field that is no number (a user cleared it) counts 0.
std::size_t count_of(std::string_view field) {
  field = text::trim(field);
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), n);
  return ec == std::errc() && end == field.data() + field.size() ? n : 0;
}

// One row's editable fields.
struct Fields {
  std::string canonical;
  std::string suggested_by;
};

// One row's change in an edit step.
struct Change {
  std::size_t row;
  Fields before;
  Fields after;
};

using Step = std::vector<Change>;

[[noreturn]] void refuse_save(const fs::path& path, const std::string& why) {
  throw Failure(FailureKind::OSError,
                "cannot save " + detail::quoted_path(path) + ": " + why + "; the edits are kept");
}

}  // namespace

struct LabelReview::State {
  fs::path path;
  std::vector<ReviewRow> rows;
  bool has_suggestions = false;
  // The form the file was read in, which saving keeps.
  char separator = ',';
  std::string line_end;
  bool byte_order_mark = false;
  // Columns that discovery does not write (a user's notes), kept after its own.
  std::vector<std::string> extra_columns;
  std::vector<std::vector<std::string>> extra_values;  // per row

  std::optional<host::FileVersion> version;  // of the file as read or last saved
  std::vector<ReviewRow> saved;               // the rows as read or last saved
  bool modified = false;
  std::vector<Step> undo;
  std::vector<Step> redo;

  // Each distinct sheet and label of the list is a label number; the last line of one
  // decides its name, as the export reads a mapping.
  std::vector<std::size_t> label_of_row;
  std::vector<std::size_t> deciding_row;                       // per label number
  std::unordered_map<std::string, std::size_t> label_numbers;  // key_of(sheet, label)

  // The record of rows as label numbers, when it fits the list.
  bool counts_known = false;
  std::optional<std::string> why_no_counts;
  struct CountedSet {
    std::vector<std::size_t> labels;
    std::size_t rows = 0;
  };
  std::vector<CountedSet> present_sets;
  std::vector<CountedSet> value_sets;

  // What the rows' canonicals give, worked out once per edit.
  std::vector<std::string> final_names;            // per row
  std::vector<std::size_t> cluster;                // per row
  std::vector<std::vector<std::size_t>> members;   // per cluster, in file order
  std::vector<std::optional<std::size_t>> joined;  // per row
  std::vector<std::size_t> dropped;                // per cluster
  std::vector<std::size_t> harmless;               // per cluster

  void index_labels();
  void take_record(const fs::path& record_path);
  void work_out();
  void count_shared_rows(const std::vector<std::size_t>& cluster_of_label);
  Fields fields_of(std::size_t row) const {
    const ReviewRow& r = rows.at(row);
    return {r.canonical, r.suggested_by};
  }
  void apply(const Step& step, bool forward);
  void record_step(Step step);
  std::string file_text() const;
};

void LabelReview::State::index_labels() {
  label_of_row.resize(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto [it, added] =
        label_numbers.try_emplace(key_of(rows[r].sheet, rows[r].label), deciding_row.size());
    if (added) deciding_row.push_back(r);
    deciding_row[it->second] = r;  // a later line wins
    label_of_row[r] = it->second;
  }
}

void LabelReview::State::take_record(const fs::path& record_path) {
  const std::string shown = detail::quoted_path(record_path);
  const std::string again = "; a discovery of the batch writes it anew";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(record_path, ec))) {
    why_no_counts =
        "there is no record of the batch's rows (" + shown + ") beside the list" + again;
    return;
  }
  const std::optional<detail::RowsRecord> record = detail::read_rows_record(record_path);
  if (!record) {
    why_no_counts = "the record of the batch's rows, " + shown + ", cannot be read" + again;
    return;
  }
  std::vector<bool> in_batch(deciding_row.size(), false);
  bool fits = true;
  const auto numbered = [&](const std::string& sheet, const std::vector<detail::RecordedSet>& sets,
                            std::vector<CountedSet>& out) {
    for (const detail::RecordedSet& set : sets) {
      CountedSet& counted = out.emplace_back();
      counted.rows = set.rows;
      for (const std::string& label : set.labels) {
        const auto it = label_numbers.find(key_of(sheet, label));
        if (it == label_numbers.end()) {
          fits = false;  // a label the list lacks: the list is not this batch's
          continue;
        }
        counted.labels.push_back(it->second);
        in_batch[it->second] = true;
      }
    }
  };
  for (const auto& [sheet, sets] : *record) {
    numbered(sheet, sets.present, present_sets);
    numbered(sheet, sets.with_values, value_sets);
  }
  for (std::size_t r = 0; r < rows.size(); ++r) rows[r].in_batch = in_batch[label_of_row[r]];
  counts_known = fits;
  if (!fits) {
    why_no_counts = "the record of the batch's rows, " + shown +
                    ", has labels that the list lacks, so it is not this list's batch" + again;
    present_sets.clear();
    value_sets.clear();
  }
}

void LabelReview::State::work_out() {
  const std::size_t n = rows.size();
  std::vector<std::string> label_names(deciding_row.size());
  for (std::size_t l = 0; l < deciding_row.size(); ++l) {
    const ReviewRow& deciding = rows[deciding_row[l]];
    label_names[l] = mapped_name(deciding.sheet, deciding.label, deciding.canonical);
  }
  final_names.assign(n, {});
  cluster.assign(n, 0);
  members.clear();
  joined.assign(n, std::nullopt);
  std::unordered_map<std::string, std::size_t> cluster_numbers;
  cluster_numbers.reserve(n);
  for (std::size_t r = 0; r < n; ++r) {
    final_names[r] = label_names[label_of_row[r]];
    const auto [it, added] =
        cluster_numbers.try_emplace(key_of(rows[r].sheet, final_names[r]), members.size());
    if (added) members.emplace_back();
    members[it->second].push_back(r);
    cluster[r] = it->second;
    // The name is another label's own, which keeps it: this label's values join that column.
    if (final_names[r] == rows[r].label) continue;
    const auto other = label_numbers.find(key_of(rows[r].sheet, final_names[r]));
    if (other != label_numbers.end() && label_names[other->second] == final_names[r]) {
      joined[r] = deciding_row[other->second];
    }
  }
  std::vector<std::size_t> cluster_of_label(deciding_row.size());
  for (std::size_t l = 0; l < deciding_row.size(); ++l)
    cluster_of_label[l] = cluster[deciding_row[l]];
  count_shared_rows(cluster_of_label);
}

// For each cluster, the values its merge drops: in each recorded set of labels with values,
// those of its labels beyond the first (the export keeps a row's first value under a name
// and drops each later one); and the rows where its labels meet with at most one value.
void LabelReview::State::count_shared_rows(const std::vector<std::size_t>& cluster_of_label) {
  dropped.assign(members.size(), 0);
  harmless.assign(members.size(), 0);
  if (!counts_known) return;
  std::vector<std::size_t> met(members.size(), 0);  // per cluster, in the set at hand
  std::vector<std::size_t> touched;
  // Calls `shared(cluster, labels, rows)` for each cluster that has two labels or more in a set.
  const auto each_shared = [&](const std::vector<CountedSet>& sets, const auto& shared) {
    for (const CountedSet& set : sets) {
      touched.clear();
      for (const std::size_t label : set.labels) {
        const std::size_t c = cluster_of_label[label];
        if (met[c]++ == 0) touched.push_back(c);
      }
      for (const std::size_t c : touched) {
        if (met[c] >= 2) shared(c, met[c], set.rows);
        met[c] = 0;
      }
    }
  };
  std::vector<std::size_t> both_valued(members.size(), 0);
  each_shared(value_sets, [&](std::size_t c, std::size_t labels, std::size_t set_rows) {
    dropped[c] += (labels - 1) * set_rows;
    both_valued[c] += set_rows;
  });
  each_shared(present_sets,
              [&](std::size_t c, std::size_t, std::size_t set_rows) { harmless[c] += set_rows; });
  // The rows where two labels carry values are among those where two are present.
  for (std::size_t c = 0; c < members.size(); ++c)
    harmless[c] -= std::min(harmless[c], both_valued[c]);
}

void LabelReview::State::apply(const Step& step, bool forward) {
  for (const Change& change : step) {
    const Fields& to = forward ? change.after : change.before;
    rows[change.row].canonical = to.canonical;
    rows[change.row].suggested_by = to.suggested_by;
  }
  modified = rows != saved;
  work_out();
}

void LabelReview::State::record_step(Step step) {
  std::erase_if(step, [](const Change& c) {
    return c.before.canonical == c.after.canonical && c.before.suggested_by == c.after.suggested_by;
  });
  if (step.empty()) return;  // nothing changed: nothing to undo
  apply(step, true);
  undo.push_back(std::move(step));
  redo.clear();
}

std::string LabelReview::State::file_text() const {
  std::vector<detail::LabelRecord> records;
  records.reserve(rows.size());
  for (const ReviewRow& r : rows) {
    records.push_back({r.sheet, r.label, r.files, r.rows_with_value, r.sample_value, r.canonical,
                       r.suggested_by});
  }
  table::SheetTable t = detail::discovery_table(records, has_suggestions);
  t.columns.insert(t.columns.end(), extra_columns.begin(), extra_columns.end());
  for (std::size_t r = 0; r < rows.size() && !extra_columns.empty(); ++r) {
    t.rows[r].insert(t.rows[r].end(), extra_values[r].begin(), extra_values[r].end());
  }
  std::string text = byte_order_mark ? std::string(BYTE_ORDER_MARK) : std::string();
  text += table::to_csv(t, separator, line_end);
  return text;
}

namespace {

// The discovery columns found in the header, and the other columns, kept as they stand.
struct Columns {
  std::vector<std::optional<std::size_t>> own;  // per discovery column
  std::vector<std::size_t> extra;
};

Columns columns_of(const std::vector<std::string>& header) {
  Columns out;
  const std::vector<std::string> own = detail::discovery_columns(true);
  std::set<std::size_t> taken;
  for (const std::string& name : own) {
    out.own.push_back(detail::mapping_column(header, name));
    if (out.own.back()) taken.insert(*out.own.back());
  }
  for (std::size_t c = 0; c < header.size(); ++c) {
    if (!taken.contains(c)) out.extra.push_back(c);
  }
  return out;
}

}  // namespace

LabelReview LabelReview::open(const fs::path& csv) {
  auto state = std::make_unique<State>();
  state->path = csv;
  state->version = host::file_version(csv);
  detail::MappingCsv file = detail::read_mapping_csv(csv, platform::LINE_END);
  state->separator = file.separator;
  state->line_end = std::string(file.line_end);
  state->byte_order_mark = file.byte_order_mark;

  const std::vector<std::string>& header = file.records.front().fields;
  const Columns columns = columns_of(header);
  // The places of detail::discovery_columns(true).
  enum { SHEET, LABEL, FILES, ROWS_WITH_VALUE, SAMPLE, CANONICAL, SUGGESTED_BY };
  state->has_suggestions = columns.own[SUGGESTED_BY].has_value();
  // A column without a name and without a value (trailing separators) is no column to keep.
  std::vector<std::size_t> kept_extra;
  for (const std::size_t c : columns.extra) {
    const bool holds_values = std::any_of(
        file.records.begin() + 1, file.records.end(),
        [c](const table::CsvRecord& r) { return c < r.fields.size() && !r.fields[c].empty(); });
    if (holds_values || !text::trim(header[c]).empty()) kept_extra.push_back(c);
  }
  for (const std::size_t c : kept_extra) state->extra_columns.push_back(header[c]);

  state->rows.reserve(file.records.size() - 1);
  for (std::size_t i = 1; i < file.records.size(); ++i) {
    const std::vector<std::string>& fields = file.records[i].fields;
    const auto field = [&](std::size_t own) {
      const std::optional<std::size_t> c = columns.own[own];
      return c && *c < fields.size() ? fields[*c] : std::string();
    };
    state->rows.push_back({field(SHEET), field(LABEL), count_of(field(FILES)),
                           count_of(field(ROWS_WITH_VALUE)), field(SAMPLE), field(CANONICAL),
                           field(SUGGESTED_BY), true});
    std::vector<std::string>& extra = state->extra_values.emplace_back();
    for (const std::size_t c : kept_extra) {
      extra.push_back(c < fields.size() ? fields[c] : std::string());
    }
  }
  state->saved = state->rows;
  state->index_labels();
  state->take_record(detail::rows_record_path(csv));
  state->saved = state->rows;  // with in_batch known
  state->work_out();
  return LabelReview(std::move(state));
}

LabelReview::LabelReview(std::unique_ptr<State> state) : state_(std::move(state)) {}
LabelReview::LabelReview(LabelReview&&) noexcept = default;
LabelReview& LabelReview::operator=(LabelReview&&) noexcept = default;
LabelReview::~LabelReview() = default;

const fs::path& LabelReview::path() const {
  return state_->path;
}

const std::vector<ReviewRow>& LabelReview::rows() const {
  return state_->rows;
}

bool LabelReview::has_suggestions_column() const {
  return state_->has_suggestions;
}

std::string LabelReview::final_name(std::size_t row) const {
  return state_->final_names.at(row);
}

std::vector<std::size_t> LabelReview::cluster_of(std::size_t row) const {
  return state_->members[state_->cluster.at(row)];
}

std::optional<std::size_t> LabelReview::dropped_values(std::size_t row) const {
  const std::size_t cluster = state_->cluster.at(row);
  if (!state_->counts_known) return std::nullopt;
  return state_->dropped[cluster];
}

const std::optional<std::string>& LabelReview::why_no_counts() const {
  return state_->why_no_counts;
}

std::size_t LabelReview::harmless_shared_rows(std::size_t row) const {
  return state_->harmless[state_->cluster.at(row)];
}

std::optional<std::size_t> LabelReview::joined_label(std::size_t row) const {
  return state_->joined.at(row);
}

std::vector<std::string> LabelReview::completions(std::string_view sheet) const {
  std::set<std::string> names;
  for (const ReviewRow& r : state_->rows) {
    if (r.sheet != sheet) continue;
    if (!r.label.empty()) names.insert(r.label);
    const std::string_view canonical = text::trim(r.canonical);
    if (!canonical.empty()) names.emplace(canonical);
  }
  return {names.begin(), names.end()};
}

void LabelReview::set_canonical(std::size_t row, std::string name) {
  merge_into({row}, name);
}

void LabelReview::merge_into(const std::vector<std::size_t>& rows, const std::string& name) {
  Step step;
  for (const std::size_t r : rows) {
    const Fields before = state_->fields_of(r);
    // A name other than the one suggested is the user's own: the reason no longer applies.
    const std::string reason = before.canonical == name ? before.suggested_by : std::string();
    step.push_back({r, before, {name, reason}});
  }
  state_->record_step(std::move(step));
}

void LabelReview::accept_cluster(std::size_t row) {
  Step step;
  for (const std::size_t r : cluster_of(row)) {
    const Fields before = state_->fields_of(r);
    if (!before.suggested_by.empty()) step.push_back({r, before, {before.canonical, ""}});
  }
  state_->record_step(std::move(step));
}

void LabelReview::turn_down_cluster(std::size_t row) {
  Step step;
  for (const std::size_t r : cluster_of(row)) {
    const Fields before = state_->fields_of(r);
    if (!before.suggested_by.empty()) step.push_back({r, before, {state_->rows[r].label, ""}});
  }
  state_->record_step(std::move(step));
}

void LabelReview::accept_all_suggestions() {
  Step step;
  for (std::size_t r = 0; r < state_->rows.size(); ++r) {
    const Fields before = state_->fields_of(r);
    if (!before.suggested_by.empty()) step.push_back({r, before, {before.canonical, ""}});
  }
  state_->record_step(std::move(step));
}

bool LabelReview::can_undo() const {
  return !state_->undo.empty();
}

bool LabelReview::can_redo() const {
  return !state_->redo.empty();
}

bool LabelReview::undo() {
  if (state_->undo.empty()) return false;
  state_->apply(state_->undo.back(), false);
  state_->redo.push_back(std::move(state_->undo.back()));
  state_->undo.pop_back();
  return true;
}

bool LabelReview::redo() {
  if (state_->redo.empty()) return false;
  state_->apply(state_->redo.back(), true);
  state_->undo.push_back(std::move(state_->redo.back()));
  state_->redo.pop_back();
  return true;
}

bool LabelReview::modified() const {
  return state_->modified;
}

bool LabelReview::changed_on_disk() const {
  const std::optional<host::FileVersion> now = host::file_version(state_->path);
  if (!now || !state_->version) return now.has_value() != state_->version.has_value();
  return !now->same_as(*state_->version);
}

void LabelReview::save() {
  const fs::path& path = state_->path;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (fs::exists(status)) {
    if (!fs::is_regular_file(status)) {
      refuse_save(path, "it is not a file but " + std::string(host::entry_kind(status)));
    }
    if (host::is_read_only(status)) {
      refuse_save(path,
                  "it is read-only; make it writable again (its properties, or chmod u+w) and "
                  "save again");
    }
    if (const std::optional<fs::path> lock = host::standing_lock_file(path)) {
      refuse_save(path, "it is open in a spreadsheet application (its lock file '" +
                            text::path_to_utf8(*lock) +
                            "' stands beside it), whose next save would undo this one; close "
                            "it there and save again (if no application has it open, delete "
                            "that lock file)");
    }
  }
  if (const std::optional<std::string> why = host::why_not_writable(path)) refuse_save(path, *why);
  try {
    table::write_csv_text(path, state_->file_text());
  } catch (const Failure& f) {
    throw Failure(FailureKind::OSError, std::string(f.what()) + "; the edits are kept");
  }
  state_->version = host::file_version(path);
  state_->saved = state_->rows;
  state_->modified = false;
}

}  // namespace quillmere::pipeline
