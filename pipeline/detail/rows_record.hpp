// The record of rows that a discovery keeps beside its CSV: per sheet, the distinct sets of
// labels that the batch's rows have, and the distinct sets of labels that carry a value in
// one row, each with how many rows had it. From it the review counts the values that a
// merge would drop, as the export would, without reading the batch again. It is CSV as
// discovery writes it (comma separated, the formula guard), the labels of a set in the
// fields from the fourth on:
//
//     sheet,kind,rows,labels
//     Boilers,present,120,Boiler Number,Boiler No.,Pressure
//     Boilers,values,118,Boiler Number,Pressure
//
// A batch of a few template generations gives a few dozen lines; rows whose empty cells
// differ give a values line each such set. Sets of values with fewer than two labels drop
// nothing and are left out.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::pipeline::detail {

/// A distinct set of labels of a sheet's rows and how many rows had it.
struct RecordedSet {
  std::vector<std::string> labels;
  std::size_t rows = 0;

  friend bool operator==(const RecordedSet&, const RecordedSet&) = default;
};

/// What the record holds of one sheet.
struct SheetRowSets {
  std::vector<RecordedSet> present;      ///< the labels that rows have, with a value or not
  std::vector<RecordedSet> with_values;  ///< the labels that carry a value in rows

  friend bool operator==(const SheetRowSets&, const SheetRowSets&) = default;
};

/// The record, by sheet.
using RowsRecord = std::map<std::string, SheetRowSets, std::less<>>;

/// The record as its CSV text, lines ending as the host's do.
std::string rows_record_csv(const RowsRecord& record);

/// Writes the record at `target`, replacing any file there whole. Fails with OSError.
void write_rows_record(const std::filesystem::path& target, const RowsRecord& record);

/// The record at `path`, or nothing when there is none or it cannot be read as one (another
/// header, a count that is no number): the review then knows no counts.
std::optional<RowsRecord> read_rows_record(const std::filesystem::path& path);

}  // namespace quillmere::pipeline::detail
