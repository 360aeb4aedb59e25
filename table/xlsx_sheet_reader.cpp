#include <algorithm>
#include <charconv>
#include <cmath>

#include "table/detail/cell_text.hpp"
#include "table/detail/xlsx_sheet_reader.hpp"
#include "table/detail/xlsx_strings.hpp"
#include "table/xlsx.hpp"

namespace quillmere::table::detail {

namespace {

struct CellRef {
  std::uint64_t row;   // 1-based
  std::size_t column;  // 0-based
};

// The two failures are kept apart so that start_cell can word them differently.
enum class RefProblem { None, Malformed, OutOfRange };

// Parses "B3" (letters in either case, then the row number).
RefProblem parse_cell_reference(std::string_view ref, CellRef& out) {
  std::size_t i = 0;
  std::uint64_t column = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    const char upper = ref[i] >= 'a' ? static_cast<char>(ref[i] - 'a' + 'A') : ref[i];
    // Letters count in base 26 with A as 1: "AB" gives 1 * 26 + 2 = 28, stored as zero-based
    // column 27. Once past the limit the value stops growing, so a long run of letters cannot
    // overflow and still counts as out of range.
    if (column <= SHEET_MAX_COLUMNS) column = column * 26 + static_cast<unsigned>(upper - 'A' + 1);
    ++i;
  }
  if (i == 0 || i == ref.size()) return RefProblem::Malformed;
  const std::string_view digits = ref.substr(i);
  // Checked before parsing, so that a failure of parse_unsigned below can only mean a number too
  // large, which is out of range rather than malformed.
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return RefProblem::Malformed;
  }
  const auto row = parse_unsigned(digits);
  if (column > SHEET_MAX_COLUMNS || !row || *row < 1 || *row > SHEET_MAX_ROWS) {
    return RefProblem::OutOfRange;
  }
  out = {*row, static_cast<std::size_t>(column - 1)};
  return RefProblem::None;
}

class SheetReader {
 public:
  // A sheet read as a table hands its rows to `visitor`; one read in place keeps them.
  SheetReader(const std::string& sheet, const WorkbookContext& book, ReadContext& ctx,
              const SheetRowVisitor* visitor)
      : sheet_(sheet), book_(book), ctx_(ctx), visitor_(visitor) {}

  void read(XmlPart& xml) {
    while (xml.next()) {
      if (xml.is_element()) {
        open(xml);
      } else if (xml.is_end()) {
        close(xml);
      } else if (xml.is_text()) {
        text(xml);
      }
    }
    if (visitor_) {
      // Rows handed before a later row widened the table are counted at the final width, as
      // the table that holds them pads them.
      ctx_.keep_cells(rows_handed_ * columns_ - row_cells_kept_);
      return;
    }
    name_columns();
    for (auto& row : table_.rows) {
      if (row.size() < table_.columns.size()) {
        ctx_.keep_cells(table_.columns.size() - row.size());
        row.resize(table_.columns.size());
      }
    }
  }

  // The table of a sheet read in place, once read.
  SheetTable&& table() { return std::move(table_); }

 private:
  struct Cell {
    std::uint64_t row = 0;  // 1-based
    std::size_t column = 0;
    std::string type;
    std::optional<std::uint64_t> style;
    // Kept apart from the text, as an empty <v> leaves the value empty too.
    bool has_value = false;  // a <v> was met
    std::string value;
    bool has_inline = false;  // an <is> was met
  };

  [[noreturn]] void fail(std::string_view reason) const {
    ctx_.fail(cat("sheet ", in_quotes(sheet_), ": ", reason));
  }

  std::string where() const { return cat("cell ", cell_reference(cell_.row - 1, cell_.column)); }

  // Each branch asks for its parent's flag, so an element of the same name elsewhere in the part
  // is passed over. An empty element is finished here at once rather than left to close.
  void open(XmlPart& xml) {
    if (xml.is_main("sheetData")) {
      in_sheet_data_ = !xml.is_empty_element();
    } else if (in_sheet_data_ && !in_row_ && xml.is_main("row")) {
      start_row(xml);
      if (xml.is_empty_element()) finish_row();
    } else if (in_row_ && !in_cell_ && xml.is_main("c")) {
      start_cell(xml);
      if (xml.is_empty_element()) finish_cell();
    } else if (in_cell_ && !in_inline_ && xml.is_main("v")) {
      cell_.has_value = true;
      in_v_ = !xml.is_empty_element();
    } else if (in_cell_ && !in_inline_ && xml.is_main("is")) {
      cell_.has_inline = true;
      // The same RichText serves all cells, so the text of an earlier one must be cleared.
      inline_.reset();
      in_inline_ = !xml.is_empty_element();
    } else if (in_inline_) {
      inline_.open(xml);
    }
  }

  void close(XmlPart& xml) {
    // Inside an inline string just the end of <is> matters to the reader; other end tags belong to
    // the RichText. The gathered text stays there until cell_text takes it.
    if (in_inline_) {
      if (xml.is_main("is")) {
        in_inline_ = false;
      } else {
        inline_.close(xml);
      }
    } else if (in_v_ && xml.is_main("v")) {
      in_v_ = false;
    } else if (in_cell_ && xml.is_main("c")) {
      finish_cell();
    } else if (in_row_ && xml.is_main("row")) {
      finish_row();
    } else if (xml.is_main("sheetData")) {
      in_sheet_data_ = false;
    }
  }

  void text(const XmlPart& xml) {
    if (in_v_) {
      const std::string_view v = xml.value();
      // A value may come in several pieces, so the sum is checked before each is appended.
      if (cell_.value.size() + v.size() > MAX_RAW_CELL_BYTES) too_long();
      cell_.value.append(v);
    } else if (in_inline_ && !inline_.text(xml, MAX_RAW_CELL_BYTES)) {
      too_long();
    }
  }

  [[noreturn]] void too_long() const {
    fail_raw_text_too_long(cat("sheet ", in_quotes(sheet_), ": ", where()), ctx_);
  }

  // A row without a number follows the last one: after row 5 comes 6. Numbers serve checks and
  // messages only; gaps between them add no empty rows to the table.
  void start_row(XmlPart& xml) {
    in_row_ = true;
    next_column_ = 0;
    if (const auto r = xml.attribute("r")) {
      const auto number = parse_unsigned(*r);
      if (!number) fail(cat("row number ", in_quotes(*r), " is not a number"));
      if (*number < 1 || *number > SHEET_MAX_ROWS) {
        fail(cat("row number ", in_quotes(*r), " is out of range"));
      }
      row_ = *number;
    } else {
      if (row_ >= SHEET_MAX_ROWS) {
        fail(cat("it has more than ", std::to_string(SHEET_MAX_ROWS), " rows"));
      }
      ++row_;
    }
  }

  void start_cell(XmlPart& xml) {
    in_cell_ = true;
    cell_ = Cell{};
    cell_.row = row_;
    std::optional<std::string> ref;
    xml.for_each_attribute([&](std::string_view ns, std::string_view name, std::string_view value) {
      if (!ns.empty()) return;
      if (name == "r") ref.emplace(value);
      if (name == "t") cell_.type = value;
      // A style that is not a number is taken as no style.
      if (name == "s") cell_.style = parse_unsigned(value);
    });
    if (ref) {
      CellRef parsed{};
      switch (parse_cell_reference(*ref, parsed)) {
        case RefProblem::Malformed:
          fail(cat("cell reference ", in_quotes(*ref), " is not a cell reference"));
        case RefProblem::OutOfRange:
          fail(cat("cell reference ", in_quotes(*ref), " is out of range"));
        case RefProblem::None:
          break;
      }
      cell_.row = parsed.row;
      cell_.column = parsed.column;
    } else {
      if (next_column_ >= SHEET_MAX_COLUMNS) {
        fail(cat("row ", std::to_string(row_), " has a cell past column ",
                 column_letters(SHEET_MAX_COLUMNS - 1)));
      }
      cell_.column = next_column_;
    }
    // A cell without a reference follows the one before it, even if that one had a reference:
    // after "C1" (column 2) comes column 3.
    next_column_ = cell_.column + 1;
  }

  // The text of the finished cell, or nothing for a cell without a value.
  std::optional<std::string> cell_text() const {
    // The type decides how the raw value is read. Styles matter just for dates and numbers, so
    // their kind is looked up after the other types are dealt with.
    const std::string_view type = cell_.type;
    if (type == "inlineStr") {
      if (cell_.has_inline) return decode_escapes(inline_.raw());
      if (cell_.has_value) return decode_escapes(cell_.value);
      return std::nullopt;
    }
    if (!cell_.has_value) return std::nullopt;  // e.g. a formula without its cached value
    const std::string_view v = cell_.value;
    if (type == "s") {
      const auto index = parse_unsigned(trim_ascii(v));
      if (!index) fail(cat(where(), ": shared string index ", in_quotes(v), " is not a number"));
      // Indexes are zero-based: with 10 shared strings, 9 is the last that passes.
      if (*index >= book_.shared_strings.size()) {
        fail(cat(where(), ": shared string index ", std::to_string(*index),
                 " is out of range (the workbook has ", std::to_string(book_.shared_strings.size()),
                 " shared strings)"));
      }
      return book_.shared_strings[*index];
    }
    if (type == "b") {
      const std::string_view b = trim_ascii(v);
      if (b == "1" || b == "true") return "TRUE";
      if (b == "0" || b == "false") return "FALSE";
      return std::string(v);
    }
    if (type == "e") return std::string(v);
    const NumberKind kind = book_.styles.kind(cell_.style);
    if (type == "d") {
      const std::string_view iso = trim_ascii(v);
      return iso_date_text(iso, kind).value_or(std::string(iso));
    }
    if (type == "n" || type.empty()) {
      const std::string_view digits = trim_ascii(v);
      double number = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
      // The number must fill the whole text and be finite, as from_chars also accepts "inf" and
      // "nan". Otherwise the value is kept as stored, blanks included.
      if (ec == std::errc() && end == digits.data() + digits.size() && std::isfinite(number)) {
        return kind == NumberKind::Number ? number_text(number)
                                          : serial_text(number, kind, book_.date1904);
      }
      return std::string(v);
    }
    return decode_escapes(v);  // "str": a formula's text; anything else as stored
  }

  void finish_cell() {
    in_cell_ = false;
    in_v_ = false;
    in_inline_ = false;
    std::optional<std::string> value = cell_text();
    // An empty text counts as no value, so it neither widens the row nor keeps it from being left
    // out.
    if (!value || value->empty()) return;
    check_cell_length(
        *value, [&] { return cat("sheet ", in_quotes(sheet_), ": ", where()); }, ctx_);
    // A value right of the header's last column widens the table (finish_row).
    if (cell_.column >= row_cells_.size()) row_cells_.resize(cell_.column + 1);
    // If two cells name the same column, the later one with a text wins.
    row_cells_[cell_.column] = std::move(value);
  }

  void finish_row() {
    in_row_ = false;
    std::uint64_t bytes = 0;
    std::size_t width = 0;
    for (std::size_t c = 0; c < row_cells_.size(); ++c) {
      if (row_cells_[c]) {
        width = c + 1;
        bytes += row_cells_[c]->size();
      }
    }
    if (width == 0) return;  // a row without a value is left out
    // A sheet read in place keeps the row where it stands.
    if (!visitor_) {
      place_row(width, bytes);
      row_cells_.assign(table_.columns.size(), std::nullopt);
      return;
    }
    ctx_.keep_cells(width);
    ctx_.keep_text(bytes);
    if (!have_header_) {
      std::vector<std::string> names;
      names.reserve(width);
      for (std::size_t c = 0; c < width; ++c) {
        names.push_back(row_cells_[c] ? std::move(*row_cells_[c]) : std::string());
      }
      have_header_ = true;
      columns_ = width;
      visitor_->columns(names);
    } else {
      // Nothing a user typed is dropped: a value past the header's last column adds columns
      // without a name up to it.
      columns_ = std::max(columns_, width);
      row_cells_.resize(columns_);
      row_cells_kept_ += width;
      ++rows_handed_;
      visitor_->row(row_cells_);
    }
    row_cells_.assign(columns_, std::nullopt);
  }

  // Keeps the row's `width` cells at its number: row 1 holds the column names, row r is the
  // table's row r - 2, and the rows before it that held no value are rows without cells
  // until the end (read). A row given twice, or out of order, adds its values to its place.
  void place_row(std::size_t width, std::uint64_t bytes) {
    ctx_.keep_cells(width);
    ctx_.keep_text(bytes);
    if (width > table_.columns.size()) table_.columns.resize(width);
    std::vector<SheetTable::Cell>* place = &names_;
    if (row_ > 1) {
      const auto index = static_cast<std::size_t>(row_ - 2);
      if (table_.rows.size() <= index) {
        // A row without a value costs about a cell until it gets its cells (read).
        ctx_.keep_cells(index + 1 - table_.rows.size());
        table_.rows.resize(index + 1);
      }
      place = &table_.rows[index];
    }
    if (place->size() < width) place->resize(width);
    for (std::size_t c = 0; c < width; ++c) {
      if (row_cells_[c]) (*place)[c] = std::move(row_cells_[c]);
    }
  }

  // The columns of a sheet read in place: named by its first row, "" where it has no value.
  void name_columns() {
    for (std::size_t c = 0; c < names_.size(); ++c) {
      if (names_[c]) table_.columns[c] = std::move(*names_[c]);
    }
  }

  const std::string& sheet_;
  const WorkbookContext& book_;
  ReadContext& ctx_;
  const SheetRowVisitor* visitor_;  // none for a sheet read in place
  SheetTable table_;  // of a sheet read in place
  bool have_header_ = false;
  std::size_t columns_ = 0;              // of a sheet read as a table, so far
  std::uint64_t rows_handed_ = 0;        // to the visitor
  std::uint64_t row_cells_kept_ = 0;     // counted for those rows
  std::vector<SheetTable::Cell> names_;  // the first row of a sheet read in place
  // The row being read: one cell per column (before the header, as many as it reaches).
  std::vector<SheetTable::Cell> row_cells_;
  std::uint64_t row_ = 0;  // 1-based number of the current (or last) row
  std::size_t next_column_ = 0;
  Cell cell_;
  RichText inline_;
  bool in_sheet_data_ = false;
  bool in_row_ = false;
  bool in_cell_ = false;
  bool in_v_ = false;
  bool in_inline_ = false;
};

}  // namespace

void read_sheet_rows(XmlPart& xml, const std::string& sheet, const WorkbookContext& book,
                     ReadContext& ctx, const SheetRowVisitor& visitor) {
  SheetReader(sheet, book, ctx, &visitor).read(xml);
}

SheetTable read_sheet(XmlPart& xml, const std::string& sheet, const WorkbookContext& book,
                      ReadContext& ctx, SheetLayout layout) {
  if (layout == SheetLayout::InPlace) {
    SheetReader reader(sheet, book, ctx, nullptr);
    reader.read(xml);
    return std::move(reader.table());
  }
  SheetTable table;
  const SheetRowVisitor keep{
      [&](std::vector<std::string>& names) { table.columns = std::move(names); },
      [&](std::vector<SheetTable::Cell>& cells) {
        if (cells.size() > table.columns.size()) table.columns.resize(cells.size());
        table.rows.push_back(std::move(cells));
      }};
  read_sheet_rows(xml, sheet, book, ctx, keep);
  // Rows read before a later row widened the table get their missing cells now.
  for (auto& row : table.rows) row.resize(table.columns.size());
  return table;
}

}  // namespace quillmere::table::detail
