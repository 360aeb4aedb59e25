// The two table readers that parse_report dispatches to besides the boiler tables: the
// operator table and the executive summary.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report_reader/document.hpp"
#include "table/records.hpp"

namespace quillmere::report_reader::detail {

/// What an "Operator Information" table gives: the "Number of Certified Operators" record
/// and one record per operator row ("Operator", "Certificate Number", "Class / Grade").
struct OperatorTable {
  table::RowRecord report_level;
  std::vector<table::RowRecord> operators;
};

/// The count is the first run of decimal digits of the first row's first cell, as written
/// (or that cell's whole trimmed text); every later row of four or more cells is one
/// operator: its first, third and last cells, each read with its checked options. Fails
/// with TableFormatError on a table without rows or a first row without cells.
OperatorTable parse_operator_table(const Table& table);

/// The label of the one field that every executive summary column without a name (past the
/// group cells' reach) shares.
inline constexpr std::string_view UNNAMED_SUMMARY_COLUMN = "(unnamed column)";

/// One record per boiler row of an executive summary table (a row whose first cell is not
/// empty), every column present; continuation rows add their values after "; ". The column
/// names come from the two header rows: per cell of the second, the group label of the
/// first row's cell over that grid column (white space folded), a blank and the sub-label;
/// positions no group cell reaches are UNNAMED_SUMMARY_COLUMN. A cell writes to the column
/// where it starts; cells past the last column are ignored. Fails with TableFormatError on
/// a table of fewer than two rows, and on one whose records times columns pass
/// limits::MAX_SUMMARY_CELLS.
std::vector<table::RowRecord> parse_executive_summary_table(const Table& table);

}  // namespace quillmere::report_reader::detail
