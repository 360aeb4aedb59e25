#include <algorithm>

#include "report_reader/parse_boiler_report.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::report_reader {

namespace {

// A cell occupies at least one grid column, so positions never go backwards.
int columns_spanned(const Cell& cell) {
  return std::max(cell.grid_span(), 1);
}

}  // namespace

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
  // Every record starts with every distinct name, in the order of first positions.
  RowRecord blank;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    if (!blank.contains(name_at(k))) blank.set(name_at(k), "");
  }

  std::vector<RowRecord> records;
  for (std::size_t r = 2; r < rows.size(); ++r) {
    const std::vector<Cell> cells = dedup_row_cells(rows[r]);
    if (cells.empty()) continue;
    std::vector<std::string> values;
    for (const Cell& c : cells) values.push_back(cell_value_with_checkboxes(c));
    if (!values.front().empty()) records.push_back(blank);
    if (records.empty()) continue;  // rows before the first boiler
    RowRecord& current = records.back();
    std::size_t position = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const std::string& value = values[i];
      if (!value.empty() && position < columns.size()) {
        const std::string name = name_at(position);
        const std::string& stored = *current.find(name);
        current.set(name, stored.empty() ? value : stored + "; " + value);
      }
      position += static_cast<std::size_t>(columns_spanned(cells[i]));
    }
  }
  return records;
}

}  // namespace quillmere::report_reader
