/*
 * Turns the table of certified operators into one record per operator plus a report-level count.
 * The first row supplies the count and each later row with enough cells supplies one operator. A
 * table with no rows, or with a first row without cells, throws TableFormatError.
 */
#include "report_reader/detail/report_tables.hpp"
#include "report_reader/parse_boiler_report.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::report_reader {

namespace {

// The first run of decimal digits of `header`, as written, or the whole header.
std::string operator_count(std::string_view header) {
  // npos marks that no digit has been met. The scan stops at the first non-digit after one, so
  // "Operators: 12 of 15" gives "12". Stepping by d.length keeps both ends of the slice on whole
  // UTF-8 sequences.
  std::size_t begin = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < header.size()) {
    const text::Decoded d = text::decode_utf8(header, pos);
    const bool digit = text::is_decimal_digit(d.code_point);
    if (digit && begin == std::string_view::npos) begin = pos;
    if (!digit && begin != std::string_view::npos) break;
    pos += d.length;
  }
  if (begin == std::string_view::npos) return std::string(header);
  return std::string(header.substr(begin, pos - begin));
}

}  // namespace

namespace detail {

OperatorTable parse_operator_table(const Table& table) {
  const std::vector<TableRow> rows = table.rows();
  if (rows.empty()) throw Failure(FailureKind::TableFormatError, "the table has no rows");
  const std::vector<Cell> header = dedup_row_cells(rows.front());
  if (header.empty()) {
    throw Failure(FailureKind::TableFormatError, "the table's first row has no cells");
  }

  OperatorTable out;
  const std::string header_text = header.front().text();
  out.report_level.set("Number of Certified Operators", operator_count(text::trim(header_text)));
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const std::vector<Cell> cells = dedup_row_cells(rows[r]);
    // Shorter rows are skipped without an error. The class comes from the last cell, so a row of
    // five cells gives cells 0, 2 and 4.
    if (cells.size() < 4) continue;
    // Checked options, not every option's label, for a class chosen with checkboxes.
    RowRecord op;
    op.set("Operator", cell_value_with_checkboxes(cells[0]));
    op.set("Certificate Number", cell_value_with_checkboxes(cells[2]));
    op.set("Class / Grade", cell_value_with_checkboxes(cells.back()));
    out.operators.push_back(std::move(op));
  }
  return out;
}

}  // namespace detail

}  // namespace quillmere::report_reader
