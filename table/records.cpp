#include "table/records.hpp"

#include <unordered_map>

namespace quillmere::table {

RowRecord::RowRecord(std::initializer_list<Field> fields) {
  for (const auto& [label, value] : fields) set(label, value);
}

const std::string* RowRecord::find(std::string_view label) const {
  for (const auto& field : fields_) {
    if (field.first == label) return &field.second;
  }
  return nullptr;
}

void RowRecord::set(std::string label, std::string value) {
  for (auto& field : fields_) {
    if (field.first == label) {
      field.second = std::move(value);
      return;
    }
  }
  fields_.emplace_back(std::move(label), std::move(value));
}

RowRecord merge(const RowRecord& a, const RowRecord& b) {
  RowRecord out = a;
  for (const auto& [label, value] : b.fields()) out.set(label, value);
  return out;
}

SheetTable to_sheet_table(const std::vector<RowRecord>& records) {
  SheetTable table;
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
  table.columns = {"Source File", "Error"};
  table.rows.reserve(errors.size());
  for (const auto& e : errors) table.rows.push_back({e.source_file, e.error});
  return table;
}

}  // namespace quillmere::table
