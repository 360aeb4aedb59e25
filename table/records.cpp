/*
 * Keeps the labelled text fields of a record and lays lists of records out as tables. Lookup and
 * storage both go through position, which scans a short record and asks a hash index once set has
 * built one. A table of records takes two passes, the first gathering columns from the labels and
 * the second filling rows, since the width of a row is known only when every record has been seen.
 */
#include "table/records.hpp"

#include <algorithm>
#include <unordered_map>

namespace quillmere::table {

RowRecord::RowRecord(std::initializer_list<Field> fields) {
  for (const auto& [label, value] : fields) set(label, value);
}

std::size_t RowRecord::position(std::string_view label) const {
  if (!index_.empty()) {
    const auto it = index_.find(label);
    return it == index_.end() ? fields_.size() : it->second;
  }
  std::size_t i = 0;
  while (i < fields_.size() && fields_[i].first != label) ++i;
  return i;
}

const std::string* RowRecord::find(std::string_view label) const {
  const std::size_t i = position(label);
  return i < fields_.size() ? &fields_[i].second : nullptr;
}

void RowRecord::set(std::string label, std::string value) {
  if (const std::size_t i = position(label); i < fields_.size()) {
    fields_[i].second = std::move(value);
    return;
  }
  if (!index_.empty()) {
    // Copies the label, because the append below moves from it.
    index_.emplace(label, fields_.size());
  } else if (fields_.size() == SCANNED_FIELDS) {
    // The 33rd distinct label builds the index: the 32 fields already held go in at 0 to 31, the
    // new one at 32. A partial index would make position report stored labels as absent.
    for (std::size_t i = 0; i < fields_.size(); ++i) index_.emplace(fields_[i].first, i);
    index_.emplace(label, fields_.size());
  }
  fields_.emplace_back(std::move(label), std::move(value));
}

RowRecord merge(const RowRecord& a, const RowRecord& b) {
  RowRecord out = a;
  for (const auto& [label, value] : b.fields()) out.set(label, value);
  return out;
}

std::optional<std::size_t> column_index(const SheetTable& table, std::string_view name) {
  const auto it = std::ranges::find(table.columns, name);
  if (it == table.columns.end()) return std::nullopt;
  return static_cast<std::size_t>(it - table.columns.begin());
}

SheetTable to_sheet_table(const std::vector<RowRecord>& records) {
  SheetTable table;
  // The keys view labels inside `records`, which stay put during the call, so no label is copied
  // for a lookup.
  std::unordered_map<std::string_view, std::size_t> index;
  for (const auto& record : records) {
    for (const auto& field : record.fields()) {
      if (index.emplace(field.first, table.columns.size()).second) {
        table.columns.push_back(field.first);
      }
    }
  }
  table.rows.reserve(records.size());
  for (const auto& record : records) {
    std::vector<SheetTable::Cell> row(table.columns.size());
    for (const auto& [label, value] : record.fields()) row[index.at(label)] = value;
    table.rows.push_back(std::move(row));
  }
  return table;
}

SheetTable to_sheet_table(const std::vector<ErrorRecord>& errors) {
  SheetTable table;
  table.columns = {std::string(SOURCE_FILE_COLUMN), std::string(ERROR_COLUMN)};
  table.rows.reserve(errors.size());
  for (const auto& e : errors) table.rows.push_back({e.source_file, e.error});
  return table;
}

}  // namespace quillmere::table
