// The reader of one worksheet part: its rows and cells as a SheetTable.
#pragma once

#include <string>
#include <vector>

#include "table/detail/xlsx_numbers.hpp"
#include "table/detail/xlsx_read_context.hpp"
#include "table/detail/xml_part.hpp"
#include "table/records.hpp"
#include "table/xlsx.hpp"

namespace quillmere::table::detail {

/// What the sheets of one workbook are read with.
struct WorkbookContext {
  std::vector<std::string> shared_strings;
  Styles styles;
  bool date1904 = false;
};

/// How a sheet's rows become a table: from its first row with a value, rows without one
/// left out (`Table`), or each cell at its row and column (`InPlace`), as `read_workbook`
/// describes them.
enum class SheetLayout { Table, InPlace };

/// Hands the rows of the worksheet part `xml`, the sheet named `sheet`, to `visitor` as
/// `read_sheet_rows` describes them (the `Table` layout).
void read_sheet_rows(XmlPart& xml, const std::string& sheet, const WorkbookContext& book,
                     ReadContext& ctx, const SheetRowVisitor& visitor);

/// The table of the worksheet part `xml`, the sheet named `sheet`, as `read_workbook`
/// describes it: in the `Table` layout, the rows `read_sheet_rows` hands, padded. Fails,
/// naming the sheet and the cell, on a malformed or out-of-range cell or row reference, a
/// shared string index out of range or a cell longer than a cell holds.
SheetTable read_sheet(XmlPart& xml, const std::string& sheet, const WorkbookContext& book,
                      ReadContext& ctx, SheetLayout layout = SheetLayout::Table);

}  // namespace quillmere::table::detail
