#include <algorithm>
#include <unordered_map>

#include "report_reader/detail/report_tables.hpp"
#include "report_reader/limits.hpp"
#include "report_reader/parse_boiler_report.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::report_reader {

namespace {

// A cell occupies at least one grid column, so positions never go backwards.
int columns_spanned(const Cell& cell) {
  return std::max(cell.grid_span(), 1);
}

// The executive summary's column names, one per cell of the second header row: the group
// label of the first row's cell over that grid column (white space folded), a blank and
// the sub-label. Positions no group cell reaches have no name. A grid span below 1 counts
// as 1.
std::vector<std::optional<std::string>> build_exec_summary_columns(
    const std::vector<Cell>& group_cells, const std::vector<std::string>& sub_labels) {
  const std::size_t n = sub_labels.size();
  std::vector<std::optional<std::string>> columns(n);
  std::size_t k = 0;
  for (const Cell& group_cell : group_cells) {
    if (k >= n) break;
    const std::string group = normalize_label(group_cell.text());
    for (int i = 0, span = columns_spanned(group_cell); i < span && k < n; ++i, ++k) {
      const std::string_view sub = text::trim(sub_labels[k]);
      if (sub.empty()) {
        columns[k] = group;
        continue;
      }
      std::string name = group;
      name += ' ';
      name += sub;
      columns[k] = std::string(text::trim(name));
    }
  }
  return columns;
}

}  // namespace

namespace detail {

std::vector<RowRecord> parse_executive_summary_table(const Table& table) {
  const std::vector<TableRow> rows = table.rows();
  if (rows.size() < 2) {
    throw Failure(FailureKind::TableFormatError,
                  "the table has " + std::to_string(rows.size()) +
                      " row(s); an executive summary has two header rows");
  }
  std::vector<std::string> sub_labels;
  for (const Cell& c : dedup_row_cells(rows[1]))
    sub_labels.push_back(cell_value_with_checkboxes(c));
  const std::vector<std::optional<std::string>> columns =
      build_exec_summary_columns(dedup_row_cells(rows[0]), sub_labels);
  const auto name_at = [&](std::size_t position) -> std::string {
    return columns[position].value_or(std::string(UNNAMED_SUMMARY_COLUMN));
  };
  // Every record holds every distinct name, in the order of first positions; `slot_of` is
  // the place of each position's name among them.
  std::vector<std::string> names;
  std::vector<std::size_t> slot_of(columns.size());
  {
    std::unordered_map<std::string, std::size_t> slots;
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const auto [it, added] = slots.emplace(name_at(k), names.size());
      if (added) names.push_back(it->first);
      slot_of[k] = it->second;
    }
  }
  RowRecord blank;
  for (const std::string& name : names) blank.set(name, "");

  // The values of the record being read, one per name, folded in place: a long run of
  // continuation rows costs time in proportion to its text, never to its square.
  std::vector<RowRecord> records;
  std::vector<std::string> values_of_record;
  const auto finish_record = [&] {
    if (records.empty()) return;
    for (std::size_t j = 0; j < names.size(); ++j) {
      if (values_of_record[j].empty()) continue;
      records.back().set(names[j], std::move(values_of_record[j]));
    }
  };
  std::vector<std::string> values;  // of the row being read, its room kept from row to row
  for (std::size_t r = 2; r < rows.size(); ++r) {
    const std::vector<Cell> cells = dedup_row_cells(rows[r]);
    if (cells.empty()) continue;
    values.clear();
    for (const Cell& c : cells) values.push_back(cell_value_with_checkboxes(c));
    if (!values.front().empty()) {
      // Each record repeats every column, so records times columns grows faster than the
      // table's XML: past the limit the report fails before memory runs out.
      if ((records.size() + 1) * names.size() > limits::MAX_SUMMARY_CELLS) {
        throw Failure(FailureKind::TableFormatError,
                      "it gives more than " + std::to_string(limits::MAX_SUMMARY_CELLS) +
                          " cells (rows of " + std::to_string(names.size()) +
                          " columns each), past what an executive summary may give");
      }
      finish_record();
      records.push_back(blank);
      values_of_record.assign(names.size(), std::string());
    }
    if (records.empty()) continue;  // rows before the first boiler
    std::size_t position = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const std::string& value = values[i];
      if (!value.empty() && position < columns.size()) {
        std::string& stored = values_of_record[slot_of[position]];
        if (!stored.empty()) stored += "; ";
        stored += value;
      }
      position += static_cast<std::size_t>(columns_spanned(cells[i]));
    }
  }
  finish_record();
  return records;
}

}  // namespace detail

}  // namespace quillmere::report_reader
