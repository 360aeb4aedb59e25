// The shared row types: RowRecord (one output row), SheetTable (one sheet of rows) and
// ErrorRecord (one failed file).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "table/output_schema.hpp"

namespace quillmere::table {

/// One output row: labels in insertion order, each label once, every value text.
class RowRecord {
 public:
  using Field = std::pair<std::string, std::string>;

  RowRecord() = default;
  /// A record from fields in order; a repeated label keeps its first place and last value.
  RowRecord(std::initializer_list<Field> fields);

  /// The value stored under `label`, or nullptr.
  const std::string* find(std::string_view label) const;
  bool contains(std::string_view label) const { return find(label) != nullptr; }

  /// Stores `value` under `label`: in place when the label is present, appended otherwise.
  void set(std::string label, std::string value);

  const std::vector<Field>& fields() const { return fields_; }
  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }

  friend bool operator==(const RowRecord& a, const RowRecord& b) { return a.fields_ == b.fields_; }

 private:
  // Up to this many fields a scan finds a label faster than a hash; past it the labels are
  // indexed, so a table of 100,000 labels costs linear time, not quadratic.
  static constexpr std::size_t SCANNED_FIELDS = 32;

  struct LabelHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };

  // The place of `label` in fields_, or fields_.size().
  std::size_t position(std::string_view label) const;

  std::vector<Field> fields_;
  // Label to place in fields_; empty while the record has at most SCANNED_FIELDS fields.
  std::unordered_map<std::string, std::size_t, LabelHash, std::equal_to<>> index_;
};

/// A's labels in A's order (with B's value where B has the same label), then B's other
/// labels in B's order.
RowRecord merge(const RowRecord& a, const RowRecord& b);

/// One failed file: its name without folder and "{kind}: {message}".
struct ErrorRecord {
  std::string source_file;
  std::string error;

  friend bool operator==(const ErrorRecord&, const ErrorRecord&) = default;
};

/// One sheet: column names and rows of cells that are text or missing.
struct SheetTable {
  using Cell = std::optional<std::string>;

  std::vector<std::string> columns;
  std::vector<std::vector<Cell>> rows;  ///< each row has exactly columns.size() cells
};

/// The place of the first column named `name`, or nothing when the table has none.
std::optional<std::size_t> column_index(const SheetTable& table, std::string_view name);

/// Columns are the union of the records' labels in order of first appearance; a record
/// without a column has a missing cell there.
SheetTable to_sheet_table(const std::vector<RowRecord>& records);

/// Exactly the columns "Source File" and "Error", also when `errors` is empty.
SheetTable to_sheet_table(const std::vector<ErrorRecord>& errors);

}  // namespace quillmere::table
