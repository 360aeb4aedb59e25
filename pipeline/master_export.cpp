#include "pipeline/detail/master_export.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "table/output_schema.hpp"

namespace quillmere::pipeline::detail {

namespace {

using table::SheetTable;

// Tells which of a sheet's master rows a replacement removes, asked of rows in ascending
// order: it walks SheetIndex::removed alongside, so that a pass over a sheet of 500,000 rows
// costs one comparison a row, as a search for each would not.
class RemovedRows {
 public:
  explicit RemovedRows(const SheetIndex& sheet)
      : next_(sheet.removed.begin()), end_(sheet.removed.end()) {}
  bool contains(std::size_t r) {
    while (next_ != end_ && *next_ < r) ++next_;
    return next_ != end_ && *next_ == r;
  }

 private:
  std::vector<std::uint32_t>::const_iterator next_;
  std::vector<std::uint32_t>::const_iterator end_;
};

// The rows of a table that stands in for a sheet in check_workbook_limits, so that a
// failure is worded as the writer words it: `count` rows, all empty but the last, which
// holds `last` (when given).
SheetTable stand_in(const std::vector<std::string>& columns, std::size_t count,
                    std::vector<Cell> last = {}) {
  SheetTable t;
  t.columns = columns;
  t.rows.resize(count);
  if (count > 0) t.rows.back() = std::move(last);
  return t;
}

void check_stand_in(const std::string& name, const SheetTable& t) {
  table::check_workbook_limits({{name, &t}});
}

// A cell that may pass the cell limit: a cell never has more UTF-16 units than bytes.
bool may_be_too_long(const Cell& cell) {
  return cell && cell->size() > table::CELL_MAX_CHARACTERS;
}

// Fails as check_workbook_limits would on a sheet of `columns` and `rows` rows, whose rows
// from `first_run_row` on are `run_rows` (a function giving row i of them); the rows before
// were checked as they were read.
template <typename RunRow>
void check_sheet(const std::string& name, const std::vector<std::string>& columns, std::size_t rows,
                 std::size_t first_run_row, std::size_t run_count, const RunRow& run_row) {
  if (columns.size() > table::SHEET_MAX_COLUMNS || rows + 1 > table::SHEET_MAX_ROWS) {
    check_stand_in(name, stand_in(columns, rows));
  }
  for (const std::string& column : columns) {
    if (column.size() > table::CELL_MAX_CHARACTERS) check_stand_in(name, stand_in(columns, 0));
  }
  for (std::size_t r = 0; r < run_count; ++r) {
    std::vector<Cell> row = run_row(r);
    if (std::ranges::any_of(row, may_be_too_long)) {
      check_stand_in(name, stand_in(columns, first_run_row + r + 1, std::move(row)));
    }
  }
}

// The cells of the columns `columns` of `row`, missing past its end.
std::optional<std::string_view> cell_at(std::span<const Cell> row, std::size_t c) {
  if (c >= row.size() || !row[c]) return std::nullopt;
  return std::string_view(*row[c]);
}

// One side of the join over the rows written: the master's kept rows from the index, the
// run's from its rows in the sheet's columns.
JoinSide side_of(MasterIndex& index, const AppendedSheet& sheet, std::size_t file_column,
                 const std::vector<std::size_t>& registration) {
  JoinSide side;
  const SheetIndex& master = sheet.master();
  side.files.reserve(sheet.rows());
  side.numbers.reserve(sheet.rows());
  RemovedRows removed(master);
  for (std::size_t r = 0; r < master.rows; ++r) {
    if (removed.contains(r)) continue;
    side.files.push_back(master.files.empty() ? TextPool::NONE : master.files[r]);
    side.numbers.push_back(master.numbers.empty() ? TextPool::NONE : master.numbers[r]);
  }
  for (std::size_t r = 0; r < sheet.run().rows.size(); ++r) {
    const std::vector<Cell> row = sheet.run_row(r);
    const auto file = cell_at(row, file_column);
    const auto number = registration_number(row, registration);
    side.files.push_back(file ? index.pool().intern(*file) : TextPool::NONE);
    side.numbers.push_back(number ? index.pool().intern(*number) : TextPool::NONE);
  }
  side.run_rows = sheet.run().rows.size();
  return side;
}

bool key_before(const KeyedRow& a, const KeyedRow& b) {
  return a.key < b.key;
}

// The reports of the master written, each once: the master's, from its digest or from the
// first pass's pool (each report of the kept rows of its three sheets of rows, marked by its
// number: 125,000 names of a 500,000-row master cost a bit each, their texts being in the
// pool already), and the run's, from its rows (`run_names` holds their texts).
std::vector<std::string_view> reports_written(const StreamedMaster& master,
                                              const std::vector<const AppendedSheet*>& sheets,
                                              std::vector<std::string>& run_names) {
  std::vector<std::string_view> out;
  const MasterIndex& index = master.index;
  if (master.digest) {
    out.assign(master.digest->reports.begin(), master.digest->reports.end());
  } else {
    std::vector<bool> held(index.pool().size() + 1, false);
    for (const AppendedSheet* sheet : sheets) {
      const SheetIndex& rows = sheet->master();
      RemovedRows removed(rows);
      for (std::size_t r = 0; r < rows.files.size(); ++r) {
        if (!removed.contains(r)) held[rows.files[r]] = true;
      }
    }
    for (std::uint32_t id = 1; id < held.size(); ++id) {
      if (held[id]) out.push_back(index.pool().text(id));
    }
  }
  for (const AppendedSheet* sheet : sheets) {
    const auto file = std::ranges::find(sheet->columns(), table::SOURCE_FILE_COLUMN);
    if (file == sheet->columns().end()) continue;
    const auto c = static_cast<std::size_t>(file - sheet->columns().begin());
    for (std::size_t r = 0; r < sheet->run().rows.size(); ++r) {
      const std::vector<Cell> row = sheet->run_row(r);
      if (auto name = table::cell_read_back(row[c])) {
        if (run_names.empty() || run_names.back() != *name) run_names.push_back(std::move(*name));
      }
    }
  }
  out.insert(out.end(), run_names.begin(), run_names.end());
  return out;
}

}  // namespace

ColumnUnion column_union(const std::vector<std::string>& master,
                         const std::vector<std::string>& run) {
  ColumnUnion out{master, {}};
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t c = 0; c < out.columns.size(); ++c) index.emplace(out.columns[c], c);
  for (const std::string& name : run) {
    auto [it, added] = index.emplace(name, out.columns.size());
    if (added) out.columns.push_back(name);
    out.target.push_back(it->second);
  }
  return out;
}

AppendedSheet::AppendedSheet(std::string_view name, const SheetIndex& master, const SheetTable& run)
    : name_(name),
      master_(&master),
      run_(&run),
      union_(detail::column_union(master.columns, run.columns)) {}

std::vector<Cell> AppendedSheet::run_row(std::size_t r) const {
  std::vector<Cell> row(union_.columns.size());
  const auto& cells = run_->rows[r];
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (cells[c]) row[union_.target[c]] = cells[c];
  }
  return row;
}

void AppendedSheet::each_row(const RowSource& master_rows, const RowVisitor& row) const {
  const std::size_t width = union_.columns.size();
  std::vector<Cell> written;
  std::size_t r = 0;
  RemovedRows removed(*master_);
  if (master_->rows > 0) {
    master_rows([&](std::vector<Cell>& cells) {
      if (removed.contains(r++)) return;
      written = std::move(cells);
      written.resize(width);
      row(written);
    });
  }
  for (std::size_t i = 0; i < run_->rows.size(); ++i) {
    written = run_row(i);
    row(written);
  }
}

JoinSheet::JoinSheet(MasterIndex& index, const AppendedSheet& boilers, const AppendedSheet& summary)
    : index_(&index),
      layout_(join_layout(boilers.columns(), boilers.rows() > 0, summary.columns(),
                          summary.rows() > 0)) {
  // The join check looks at both sides whether or not the sheets join.
  const auto side = [&](const AppendedSheet& sheet) {
    const auto file = std::ranges::find(sheet.columns(), table::SOURCE_FILE_COLUMN);
    return side_of(index, sheet, static_cast<std::size_t>(file - sheet.columns().begin()),
                   registration_columns(sheet.name(), sheet.columns()));
  };
  boilers_ = side(boilers);
  summary_ = side(summary);
  rows_ = boilers.rows();
  run_rows_ = boilers_.run_rows;
  if (!layout_.joins) return;
  // The master's summary rows with a key keep their carried cells in the index; the run's
  // are added there, in the sheet's columns.
  const SheetIndex& master = summary.master();
  RemovedRows removed(master);
  for (const KeyedRow& keyed : master.keyed) {
    if (!removed.contains(keyed.position)) keyed_.push_back(keyed);
  }
  std::vector<bool> carried(summary.columns().size(), false);
  for (std::size_t c : layout_.carried) carried[c] = true;
  const std::size_t first_run = master.kept_rows();
  for (std::size_t r = 0; r < summary.run().rows.size(); ++r) {
    const std::uint32_t file = summary_.files[first_run + r];
    const std::uint32_t number = summary_.numbers[first_run + r];
    if (file == TextPool::NONE || number == TextPool::NONE) continue;
    const std::vector<Cell> row = summary.run_row(r);
    keyed_.push_back(
        {join_key(file, number), static_cast<std::uint32_t>(r), index.carried().add(row, carried)});
  }
  std::stable_sort(keyed_.begin(), keyed_.end(), key_before);
  rows_ = 0;
  run_rows_ = 0;
  const std::size_t first_run_boiler = boilers_.files.size() - boilers_.run_rows;
  for (std::size_t r = 0; r < boilers_.files.size(); ++r) {
    const std::size_t joined =
        std::max<std::size_t>(1, matches(boilers_.files[r], boilers_.numbers[r]));
    rows_ += joined;
    if (r >= first_run_boiler) run_rows_ += joined;
  }
}

std::pair<std::vector<KeyedRow>::const_iterator, std::vector<KeyedRow>::const_iterator>
JoinSheet::matching(std::uint32_t file, std::uint32_t number) const {
  if (file == TextPool::NONE || number == TextPool::NONE) return {keyed_.end(), keyed_.end()};
  return std::equal_range(keyed_.begin(), keyed_.end(), KeyedRow{join_key(file, number), 0, 0},
                          key_before);
}

std::size_t JoinSheet::matches(std::uint32_t file, std::uint32_t number) const {
  const auto [first, last] = matching(file, number);
  return static_cast<std::size_t>(last - first);
}

std::uint64_t JoinSheet::text_bytes(std::span<const std::uint32_t> boiler_bytes) const {
  std::uint64_t total = 0;
  std::vector<Cell> carried;
  for (std::size_t r = 0; r < boiler_bytes.size(); ++r) {
    if (!layout_.joins) {
      total += boiler_bytes[r];
      continue;
    }
    const auto [first, last] = matching(boilers_.files[r], boilers_.numbers[r]);
    total += boiler_bytes[r] * std::max<std::uint64_t>(1, static_cast<std::uint64_t>(last - first));
    for (auto match = first; match != last; ++match) {
      carried.clear();
      index_->carried().append(match->cells, layout_.carried, carried);
      total += table::SheetMeasure::text_bytes_of(carried);
    }
  }
  return total;
}

void JoinSheet::rows_for(std::span<const Cell> boiler_row, const RowVisitor& row) const {
  std::vector<Cell> joined(boiler_row.begin(), boiler_row.end());
  if (!layout_.joins) {
    row(joined);
    return;
  }
  const auto file = cell_at(boiler_row, layout_.boiler_file);
  const auto number = registration_number(boiler_row, layout_.boiler_registration);
  auto first = keyed_.end();
  auto last = keyed_.end();
  if (file && number) {
    const std::uint32_t f = index_->pool().find(*file);
    const std::uint32_t n = index_->pool().find(*number);
    if (f != TextPool::NONE && n != TextPool::NONE) {
      std::tie(first, last) = std::equal_range(keyed_.begin(), keyed_.end(),
                                               KeyedRow{join_key(f, n), 0, 0}, key_before);
    }
  }
  joined.reserve(layout_.columns.size());
  if (first == last) {
    joined.resize(layout_.columns.size());
    row(joined);
    return;
  }
  for (auto match = first; match != last; ++match) {
    joined.assign(boiler_row.begin(), boiler_row.end());
    index_->carried().append(match->cells, layout_.carried, joined);
    row(joined);
  }
}

void check_master_limits(const std::vector<const AppendedSheet*>& sheets, const JoinSheet& join,
                         const AppendedSheet& errors,
                         const std::vector<table::NamedSheet>& others) {
  const auto check = [](const AppendedSheet& s) {
    check_sheet(s.name(), s.columns(), s.rows(), s.master().kept_rows(), s.run().rows.size(),
                [&](std::size_t r) { return s.run_row(r); });
  };
  for (const AppendedSheet* s : sheets) check(*s);
  // The join sheet's cells are the Boilers' and the summary's, checked above.
  check_sheet(std::string(table::JOIN_SHEET), join.columns(), join.rows(), 0, 0,
              [](std::size_t) { return std::vector<Cell>(); });
  check(errors);
  table::check_workbook_limits(others);
}

RowSource rows_read_from(const std::optional<table::WorkbookRows>& master, std::string_view name) {
  if (!master) return [](const RowVisitor&) {};
  return [book = &*master, name = std::string(name)](const RowVisitor& row) {
    read_master_rows(*book, name, {[](std::vector<std::string>&) {}, row});
  };
}

table::SheetMeasure measure_written(const AppendedSheet& sheet, const SheetSample& sample,
                                    const RowSource& master_rows,
                                    std::vector<std::vector<Cell>>* head) {
  const SheetIndex& master = sheet.master();
  const std::size_t width = sheet.columns().size();
  table::SheetMeasure measure;
  std::uint64_t master_bytes = sample.all_text.value_or(0);  // of the master's rows kept
  if (sample.all_text && !master.removed.empty()) {
    throw std::logic_error("measure_written: rows removed from a master whose rows were not read");
  }
  bool sample_holds_a_removed_row = false;
  RemovedRows removed(master);
  for (std::size_t r = 0; r < master.rows && r < sample.text.size(); ++r) {
    if (removed.contains(r)) {
      if (r < sample.first.size()) sample_holds_a_removed_row = true;
      continue;
    }
    master_bytes += sample.text[r];
  }
  std::uint64_t fed_bytes = 0;  // of the master's rows handed to the measure
  std::size_t fed_run = 0;
  const auto feed = [&](const std::vector<Cell>& row, bool is_master) {
    if (head) head->push_back(row);
    measure.add(row);
    if (is_master) {
      fed_bytes += table::SheetMeasure::text_bytes_of(row);
    } else {
      ++fed_run;
    }
  };
  if (sample_holds_a_removed_row && sample.first.size() < master.rows) {
    // The rows kept among those sampled settle no widths: the master's rows are read again
    // until they do (or until the run's rows take over).
    struct Settled {};
    try {
      std::size_t handed = 0;
      sheet.each_row(master_rows, [&](std::vector<Cell>& row) {
        if (measure.widths_complete()) throw Settled{};
        feed(row, handed++ < master.kept_rows());
      });
    } catch (const Settled&) {
    }
  } else {
    RemovedRows gone(master);
    std::vector<Cell> row;
    for (std::size_t r = 0; r < sample.first.size() && r < master.rows; ++r) {
      if (gone.contains(r)) continue;
      if (measure.widths_complete()) break;
      row = sample.first[r];
      row.resize(width);
      feed(row, true);
    }
  }
  measure.add_text_bytes(master_bytes - fed_bytes);
  for (std::size_t r = fed_run; r < sheet.run().rows.size(); ++r) {
    const std::vector<Cell> row = sheet.run_row(r);
    if (head && !measure.widths_complete()) head->push_back(row);
    measure.add(row);
  }
  return measure;
}

table::SheetMeasure measure_join(const JoinSheet& join, const AppendedSheet& boilers,
                                 const SheetSample& sample,
                                 const std::vector<std::vector<Cell>>& boiler_head,
                                 const SheetSample* join_sample) {
  table::SheetMeasure measure;
  if (join_sample) {
    // The master's joined rows, each its boiler's alone, as its join sheet holds them; then
    // the run's, joined with the run's summary rows alone (its reports are new).
    for (const std::vector<Cell>& row : join_sample->first) measure.add(row);
    std::uint64_t total = join_sample->all_text.value_or(0);
    for (std::size_t r = 0; r < boilers.run().rows.size(); ++r) {
      join.rows_for(boilers.run_row(r), [&](std::vector<Cell>& joined) {
        total += table::SheetMeasure::text_bytes_of(joined);
        if (!measure.widths_complete()) measure.add(joined);
      });
    }
    measure.add_text_bytes(total - std::min(total, measure.text_bytes()));
    return measure;
  }
  for (const std::vector<Cell>& row : boiler_head) {
    join.rows_for(row, [&](std::vector<Cell>& joined) { measure.add(joined); });
  }
  std::vector<std::uint32_t> boiler_bytes;
  boiler_bytes.reserve(boilers.rows());
  const SheetIndex& master = boilers.master();
  RemovedRows removed(master);
  for (std::size_t r = 0; r < master.rows && r < sample.text.size(); ++r) {
    if (!removed.contains(r)) boiler_bytes.push_back(sample.text[r]);
  }
  for (std::size_t r = 0; r < boilers.run().rows.size(); ++r) {
    boiler_bytes.push_back(
        static_cast<std::uint32_t>(table::SheetMeasure::text_bytes_of(boilers.run_row(r))));
  }
  const std::uint64_t total = join.text_bytes(boiler_bytes);
  measure.add_text_bytes(total - std::min(total, measure.text_bytes()));
  return measure;
}

std::optional<MasterAppend> master_append(const std::filesystem::path& master_file,
                                          const StreamedMaster& master,
                                          const std::vector<const AppendedSheet*>& sheets,
                                          const JoinSheet& join, const AppendedSheet& errors,
                                          const std::vector<table::NamedSheet>& others,
                                          const std::string& refused, std::string& why) {
  const auto refuse = [&](std::string reason) -> std::optional<MasterAppend> {
    why = "rewritten: " + std::move(reason);
    return std::nullopt;
  };
  if (!master.book) return refuse("there is no master yet");
  if (!refused.empty()) return refuse(refused);
  std::vector<std::string> names;
  for (const AppendedSheet* sheet : sheets) names.push_back(sheet->name());
  names.emplace_back(table::JOIN_SHEET);
  names.push_back(errors.name());
  for (const table::NamedSheet& other : others) names.push_back(other.name);
  std::vector<std::string> held;
  for (const table::WorkbookRows::Sheet& sheet : master.book->sheets()) {
    held.push_back(sheet.name);
    if (!sheet.worksheet) return refuse("its sheet '" + sheet.name + "' holds no table");
  }
  if (held != names) return refuse("its sheets are not those an export writes, in its order");
  std::vector<const AppendedSheet*> accumulating = sheets;
  accumulating.push_back(&errors);
  for (const AppendedSheet* sheet : accumulating) {
    if (sheet->master().kept_rows() != sheet->master().rows) {
      return refuse("rows of its sheet " + sheet->name() + " are replaced");
    }
    if (sheet->columns().size() != sheet->master().columns.size()) {
      return refuse("its sheet " + sheet->name() + " gains columns");
    }
  }
  const AppendedSheet& boilers = *sheets.front();
  const AppendedSheet& summary = *sheets.at(2);
  const JoinLayout held_join = join_layout(boilers.master().columns, boilers.master().rows > 0,
                                           summary.master().columns, summary.master().rows > 0);
  if (held_join.columns != join.columns()) {
    return refuse("its sheet " + std::string(table::JOIN_SHEET) + " gains columns");
  }
  // What each sheet holds already; a sheet that gets no row is copied as it is.
  MasterAppend append;
  const auto kept_of = [](std::size_t columns, std::size_t held_rows, std::size_t run_rows) {
    return columns == 0 || run_rows == 0 ? std::nullopt : std::optional<std::size_t>(held_rows);
  };
  for (const AppendedSheet* sheet : sheets) {
    append.kept.push_back(
        kept_of(sheet->columns().size(), sheet->master().rows, sheet->run().rows.size()));
  }
  append.kept.push_back(
      kept_of(join.columns().size(), join.rows() - join.run_rows(), join.run_rows()));
  append.kept.push_back(
      kept_of(errors.columns().size(), errors.master().rows, errors.run().rows.size()));
  append.kept.resize(names.size());  // the user's sheets, copied
  ooxml::Appendability found =
      ooxml::appendable(master_file, table::appended_sheet_parts(append.kept));
  if (!found) return refuse(found.why);
  // The digest of the master's rows is made anew with every write; a master without one
  // gets it by a rewrite.
  if (!table::holds_data_item(found.package)) return refuse("it keeps no digest of its rows");
  append.package = std::move(found.package);
  why = "appended: every report of the run is new to the master, its sheets gain no column";
  return append;
}

MasterDigest digest_before_run(const StreamedMaster& master,
                               const std::vector<const AppendedSheet*>& sheets,
                               const JoinSheet& join, const AppendedSheet& errors) {
  MasterDigest digest;
  if (master.digest) {
    digest.sheets = master.digest->sheets;
    digest.join = master.digest->join;
    return digest;
  }
  std::vector<const AppendedSheet*> accumulating = sheets;
  accumulating.push_back(&errors);
  for (const AppendedSheet* sheet : accumulating) {
    const SheetIndex& held = sheet->master();
    if (!held.removed.empty()) throw std::logic_error("digest_before_run: rows removed");
    SheetDigest& d = digest.sheets[sheet->name()];
    d.columns = held.columns;
    d.rows = held.rows;
    for (std::uint32_t bytes : master.sample(sheet->name()).text) d.text += bytes;
  }
  const AppendedSheet& boilers = *sheets.front();
  const std::vector<std::uint32_t>& boiler_bytes = master.sample(boilers.name()).text;
  digest.join.text = join.text_bytes(
      std::span(boiler_bytes).first(std::min(boiler_bytes.size(), boilers.master().rows)));
  digest.join.rows = join.rows() - join.run_rows();
  return digest;
}

void write_master(const std::filesystem::path& target, const StreamedMaster& master,
                  const std::vector<const AppendedSheet*>& sheets, const JoinSheet& join,
                  const AppendedSheet& errors, const std::vector<table::NamedSheet>& others,
                  const MasterAppend* append, const table::Progress& progress) {
  // The digest of the master written: an append's adds the run's rows to the master's; a
  // rewrite's counts every row as it is handed. The sheets' columns are those written.
  MasterDigest digest;
  if (append) digest = digest_before_run(master, sheets, join, errors);
  std::vector<const AppendedSheet*> accumulating = sheets;
  accumulating.push_back(&errors);
  std::vector<SheetDigester> digesters;
  for (const AppendedSheet* sheet : accumulating) {
    SheetDigest& d = digest.sheets[sheet->name()];
    d.columns = sheet->columns();
    digesters.emplace_back(d);
  }
  SheetDigester join_digester(digest.join);
  const auto digester_of = [&](const AppendedSheet& sheet) {
    return &digesters[static_cast<std::size_t>(std::ranges::find(accumulating, &sheet) -
                                               accumulating.begin())];
  };
  // An append hands only the run's rows; the measures still count the master's.
  const auto run_rows = [](const AppendedSheet& sheet, const table::RowSink& put) {
    for (std::size_t r = 0; r < sheet.run().rows.size(); ++r) {
      std::vector<Cell> row = sheet.run_row(r);
      put(row);
    }
  };
  const auto streamed_of = [&](const AppendedSheet& sheet, std::vector<std::vector<Cell>>* head) {
    RowSource rows = rows_read_from(master.book, sheet.name());
    table::StreamedSheet out;
    out.columns = sheet.columns();
    out.rows = sheet.rows();
    out.measure = measure_written(sheet, master.sample(sheet.name()), rows, head);
    SheetDigester* digester = digester_of(sheet);
    if (append) {
      out.source = [&sheet, run_rows, digester](const table::RowSink& put) {
        run_rows(sheet, [&](const std::vector<Cell>& row) {
          digester->add(row);
          put(row);
        });
      };
    } else {
      out.source = [&sheet, rows, digester](const table::RowSink& put) {
        sheet.each_row(rows, [&](std::vector<Cell>& row) {
          digester->add(row);
          put(row);
        });
      };
    }
    return out;
  };
  std::vector<std::vector<Cell>> boiler_head;
  const AppendedSheet& boilers = *sheets.front();
  std::vector<table::StreamedSheet> streamed;
  streamed.reserve(sheets.size() + 2);
  for (const AppendedSheet* sheet : sheets) {
    streamed.push_back(streamed_of(*sheet, sheet == &boilers ? &boiler_head : nullptr));
  }
  table::StreamedSheet joined;
  joined.columns = join.columns();
  joined.rows = join.rows();
  joined.measure = measure_join(join, boilers, master.sample(boilers.name()), boiler_head,
                                master.digest ? &master.sample(table::JOIN_SHEET) : nullptr);
  std::vector<std::vector<Cell>>().swap(boiler_head);
  SheetDigester* const join_rows = &join_digester;
  if (append) {
    joined.source = [&join, &boilers, join_rows](const table::RowSink& put) {
      for (std::size_t r = 0; r < boilers.run().rows.size(); ++r) {
        join.rows_for(boilers.run_row(r), [&](std::vector<Cell>& joined_row) {
          join_rows->add(joined_row);
          put(joined_row);
        });
      }
    };
  } else {
    joined.source = [&join, &boilers, join_rows,
                     rows =
                         rows_read_from(master.book, boilers.name())](const table::RowSink& put) {
      boilers.each_row(rows, [&](std::vector<Cell>& row) {
        join.rows_for(row, [&](std::vector<Cell>& joined_row) {
          join_rows->add(joined_row);
          put(joined_row);
        });
      });
    };
  }
  const table::StreamedSheet error_sheet = streamed_of(errors, nullptr);
  std::vector<table::NamedSheet> named;
  for (std::size_t i = 0; i < sheets.size(); ++i)
    named.push_back({sheets[i]->name(), &streamed[i]});
  named.push_back({std::string(table::JOIN_SHEET), &joined});
  named.push_back({errors.name(), &error_sheet});
  named.insert(named.end(), others.begin(), others.end());
  // The one place where the master gets its digest, by a rewrite or an append alike: made
  // once every row was handed.
  const table::DataItem item{std::string(MASTER_DIGEST_NAMESPACE), [&] {
                               std::vector<std::string> run_names;
                               return master_digest_xml(digest,
                                                        reports_written(master, sheets, run_names));
                             }};
  if (append) {
    table::append_workbook(target, append->package, named, append->kept, progress, &item);
  } else {
    table::write_workbook(target, named, progress, &item);
  }
}

}  // namespace quillmere::pipeline::detail
