// The parts of a workbook package as the writer makes them: each part's XML, in the form
// spreadsheet applications write and read back (the workbook writer puts them in order).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ooxml/zip_writer.hpp"
#include "table/xlsx.hpp"

namespace quillmere::table::detail {

/// The XML declaration that opens every part, its line break included.
inline constexpr std::string_view XML_DECLARATION =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

/// Where sheet `number` (from 1) lies from the workbook part's folder, "xl/", as the
/// workbook's relationships name it: "worksheets/sheet1.xml".
std::string sheet_part_in_workbook(std::size_t number);

/// The package's name of sheet `number` (from 1): "xl/worksheets/sheet1.xml".
std::string sheet_part_name(std::size_t number);

/// Whether `name` is a sheet part's package name, and then its `number`.
bool is_sheet_part_name(std::string_view name, std::size_t& number);

/// "sheet '{sheet}', cell {reference}": where a message places a cell of a zero-based row and
/// column.
std::string sheet_cell(const std::string& sheet, std::size_t row, std::size_t column);

/// Fails with WorkbookWriteError "{sheet_cell}: would hold {n} characters; ..." when `value`
/// is longer than a cell holds.
void check_cell_fits(const std::string& sheet, std::size_t row, std::size_t column,
                     const std::string& value);
/// The same for each cell with a text of the table row `row` (zero-based, the header row 0).
void check_row_fits(const std::string& sheet, std::size_t row,
                    const std::vector<SheetTable::Cell>& cells);

/// The rows and cells with a text that a sheet part holds, the header's among them.
struct SheetCount {
  std::size_t rows = 0;
  std::size_t cells = 0;
};

/// Whether the sheet writer writes a cell for `cell`: it has a text that no NUL cuts to
/// nothing (a text "\0..." is stored as no text at all).
inline bool writes_cell(const SheetTable::Cell& cell) {
  return cell && !cell->empty() && cell->front() != '\0';
}

/// Adds the cells of a table row that the sheet writer writes (writes_cell), and the row
/// when it has one, to `count`.
void count_written(const std::vector<SheetTable::Cell>& row, SheetCount& count);

/// The characters (code points) of the UTF-8 text `utf8`.
std::size_t code_points(std::string_view utf8);

/// Appends `text` to `out` with '&', '<' and '>' escaped, and '"' too when `attribute`.
void append_xml_escaped(std::string& out, std::string_view text, bool attribute);

/// `name` as a formula names its sheet: as it is when it holds only ASCII letters, digits,
/// '_' and '.', else in single quotes with each quote doubled ("'It''s'").
std::string quoted_sheet_name(std::string_view name);

/// Fails with WorkbookWriteError "cannot add sheet '{name}' to '{target_text}'" for the
/// first name a workbook cannot hold: longer than 31 characters, holding one of []:*?/\,
/// starting or ending with a quote, or another's name in other letter case. (An empty name
/// passes, as it always has.)
void check_sheet_names(const std::vector<NamedSheet>& sheets, const std::string& target_text);

/// The range of a sheet's autofilter, the header row and every table row ("A1:C3"; "A1"
/// for one cell), with '$' before each column and row when `absolute`; empty for a sheet
/// without columns, which has none.
std::string autofilter_range(std::size_t columns, std::size_t rows, bool absolute);

/// [Content_Types].xml, _rels/.rels and xl/_rels/workbook.xml.rels of `sheets` sheets, with
/// `data_item`: naming a custom XML data part (DATA_ITEM_PART) as spreadsheet applications do.
std::string content_types_xml(std::size_t sheets, bool data_item = false);
std::string package_relationships_xml();
std::string workbook_relationships_xml(std::size_t sheets, bool data_item = false);

/// The custom XML data part's properties part and the data part's relationships, which
/// name it. Its item id is one fixed GUID: a package holds one such part, always this one.
inline constexpr std::string_view DATA_ITEM_PROPS_PART = "customXml/itemProps1.xml";
inline constexpr std::string_view DATA_ITEM_RELS_PART = "customXml/_rels/item1.xml.rels";
inline constexpr std::string_view DATA_ITEM_ID = "{6F1D2C3A-8B4E-4F57-9A60-3C21B5D7E9F1}";
std::string data_item_props_xml(std::string_view schema);
std::string data_item_relationships_xml();

/// xl/workbook.xml: the sheets in order and the defined names of their autofilters.
std::string workbook_xml(const std::vector<NamedSheet>& sheets);

/// xl/styles.xml: the default cell format, and the header's bold one (index 1) when
/// `bold_used`, for a part holds only the formats that cells use.
std::string styles_xml(bool bold_used);

/// xl/theme/theme1.xml.
std::string_view theme_xml();

/// docProps/core.xml, made and changed at `now`, and docProps/app.xml naming the sheets.
std::string core_xml(std::chrono::system_clock::time_point now);
std::string app_xml(const std::vector<NamedSheet>& sheets);

/// Streams the part of `sheet` into `out`: its header row (bold, frozen, filtered), one row
/// per table row that holds a text, column widths from the first rows. `selected` marks the
/// sheet shown first. Fails with WorkbookWriteError naming the sheet and the cell when a
/// text, as stored, passes 32767 characters, and for a streamed sheet when a cell is too
/// long as handed (check_cell_fits) or its source hands other than its row count. Gives, of
/// a streamed sheet, what its source handed (counted as `count_written` counts); of a table,
/// nothing.
SheetCount write_sheet_part(ooxml::PartDeflater& out, const NamedSheet& sheet, bool selected);

}  // namespace quillmere::table::detail
