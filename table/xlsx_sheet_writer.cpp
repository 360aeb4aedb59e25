// The sheet parts of a workbook: a header row and rows of inline texts, streamed into the
// package as they are made, with no formatting call and no copy of a plain cell's text.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <optional>

#include "table/detail/cell_text.hpp"
#include "table/detail/xlsx_parts.hpp"
#include "table/xlsx.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::table::detail {

namespace {

// Spreadsheet applications keep a width in pixels of the default font (Calibri 11), whose
// digits are 7 pixels wide, with 5 pixels of padding, and store it in 256ths of a digit.
constexpr double DIGIT_PIXELS = 7;
constexpr double PADDING_PIXELS = 5;

// The style of the header's cells: the bold format, second in the styles part.
constexpr std::string_view HEADER_STYLE = " s=\"1\"";

constexpr std::string_view SHEET_START =
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
constexpr std::string_view FROZEN_HEADER =
    "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
    "<selection pane=\"bottomLeft\"/>";
constexpr std::string_view PAGE_MARGINS =
    "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
    "footer=\"0.3\"/>";

// The widths of a table's columns, from its header and first rows.
std::vector<double> column_widths(const SheetTable& t) {
  SheetMeasure measure;
  for (const auto& row : t.rows) {
    if (measure.widths_complete()) break;
    measure.add(row);
  }
  return measure.widths(t.columns);
}

// The width attribute of a column `width` characters wide (at least 1), as stored.
std::string stored_width(double width) {
  const auto pixels = static_cast<std::uint16_t>(
      static_cast<std::uint16_t>(width * DIGIT_PIXELS + 0.5) + PADDING_PIXELS);
  const double stored =
      static_cast<std::uint16_t>(static_cast<double>(pixels) / DIGIT_PIXELS * 256.0) / 256.0;
  char text[32];
  std::snprintf(text, sizeof text, "%.16g", stored);
  return text;
}

// Bytes of a text that the plain path cannot copy as they are: control characters, the
// three XML escapes, an underscore that may start a "_xHHHH_" escape, and every non-ASCII
// byte (which may be invalid UTF-8 or a non-character).
constexpr std::array<bool, 256> SPECIAL = [] {
  std::array<bool, 256> special{};
  for (std::size_t b = 0; b < 0x20; ++b) special[b] = true;
  for (std::size_t b = 0x80; b < 0x100; ++b) special[b] = true;
  special['&'] = special['<'] = special['>'] = special['_'] = true;
  return special;
}();

bool is_plain(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return SPECIAL[static_cast<unsigned char>(c)]; });
}

// Whether `text` may be stored otherwise than given (see escape_cell_text): a NUL, where
// the stored text ends, a possible "_xHHHH_" or non-character, invalid UTF-8. Most texts
// that the plain path declines (for an accent, an '&' or an underscore) are stored as
// given, without a copy.
bool may_be_stored_otherwise(std::string_view text) {
  return text.find('\0') != std::string_view::npos || text.find("_x") != std::string_view::npos ||
         text.find('\xEF') != std::string_view::npos || !text::is_valid_utf8(text);
}

// Whether spreadsheet applications would drop white space at the ends of `stored`.
bool needs_preserve(std::string_view stored) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  return blank(stored.front()) || blank(stored.back());
}

// The segments of a part made as text, where the writer deflates them otherwise: each cut
// starts the next one.
class SegmentText {
 public:
  explicit SegmentText(SheetSegments& segments) : segments_(segments) {}
  void append(std::string_view bytes) { at().append(bytes); }
  void append_decimal(std::uint64_t n) { at().append(std::to_string(n)); }
  void cut() { ++segment_; }

 private:
  std::string& at() {
    return segment_ == 0 ? segments_.head : segment_ == 1 ? segments_.rows : segments_.tail;
  }
  SheetSegments& segments_;
  int segment_ = 0;
};

// Writes a sheet part into `Out` (a PartDeflater, or SegmentText): the header row and every
// row, or (`appended_from`) the rows from that table row on alone.
template <typename Out>
class SheetPartWriter {
 public:
  SheetPartWriter(Out& out, const NamedSheet& sheet,
                  std::optional<std::size_t> appended_from = std::nullopt)
      : out_(out),
        sheet_(sheet),
        with_header_(!appended_from),
        first_row_(appended_from.value_or(0)) {}

  // Writes the part; gives, of a streamed sheet, what its source handed.
  SheetCount write(bool selected) {
    const std::vector<std::string>& columns = sheet_.columns();
    const std::string range = autofilter_range(columns.size(), sheet_.row_count(), false);
    out_.append(XML_DECLARATION);
    out_.append(SHEET_START);
    out_.append("<dimension ref=\"");
    out_.append(range.empty() ? std::string_view("A1") : std::string_view(range));
    out_.append("\"/><sheetViews><sheetView ");
    if (selected) out_.append("tabSelected=\"1\" ");
    out_.append("workbookViewId=\"0\"");
    if (columns.empty()) {
      out_.append("/></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/><sheetData/>");
    } else {
      out_.append(">");
      out_.append(FROZEN_HEADER);
      out_.append("</sheetView></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>");
      write_columns();
      out_.append("<sheetData>");
      // The rows stand alone in the deflated stream, between a head and a tail that an
      // append writes anew (ooxml/kept_package.hpp).
      out_.cut();
      write_rows();
      out_.cut();
      out_.append("</sheetData><autoFilter ref=\"");
      out_.append(range);
      out_.append("\"/>");
    }
    out_.append(PAGE_MARGINS);
    out_.append("</worksheet>");
    return handed_;
  }

 private:
  void write_columns() {
    const std::vector<double> widths = sheet_.table
                                           ? column_widths(*sheet_.table)
                                           : sheet_.streamed->measure.widths(sheet_.columns());
    out_.append("<cols>");
    for (std::size_t c = 0; c < widths.size(); ++c) {
      out_.append("<col min=\"");
      out_.append_decimal(c + 1);
      out_.append("\" max=\"");
      out_.append_decimal(c + 1);
      out_.append("\" width=\"");
      out_.append(stored_width(widths[c]));
      out_.append("\" customWidth=\"1\"/>");
    }
    out_.append("</cols>");
  }

  void write_rows() {
    const std::vector<std::string>& columns = sheet_.columns();
    if (with_header_) {
      start_row(0);
      for (std::size_t c = 0; c < columns.size(); ++c) write_cell(c, columns[c], true);
      out_.append("</row>");
    }
    if (sheet_.table) {
      const SheetTable& t = *sheet_.table;
      for (std::size_t r = first_row_; r < t.rows.size(); ++r) write_row(r, t.rows[r]);
    } else {
      write_streamed_rows();
    }
  }

  // The rows of a streamed sheet as its source hands them, each checked before it is
  // written and counted for the read-back check.
  void write_streamed_rows() {
    const StreamedSheet& sheet = *sheet_.streamed;
    if (with_header_) handed_ = {1, sheet.columns.size()};
    std::size_t r = first_row_;
    sheet.source([&](const std::vector<SheetTable::Cell>& row) {
      if (r == sheet.rows) {
        fail_handed("more than the " + std::to_string(sheet.rows - first_row_) +
                    " rows it was given");
      }
      check_row_fits(sheet_.name, r + 1, row);
      count_written(row, handed_);
      write_row(r++, row);
    });
    if (r != sheet.rows) {
      fail_handed(std::to_string(r - first_row_) + " of the " +
                  std::to_string(sheet.rows - first_row_) + " rows it was given");
    }
  }

  [[noreturn]] void fail_handed(const std::string& how_many) const {
    throw Failure(FailureKind::WorkbookWriteError,
                  "sheet '" + sheet_.name + "': its rows' source handed " + how_many);
  }

  void write_row(std::size_t r, const std::vector<SheetTable::Cell>& row) {
    bool open = false;
    for (std::size_t c = 0; c < row.size(); ++c) {
      // A row is written only with a cell in it.
      if (!writes_cell(row[c])) continue;
      if (!open) {
        start_row(r + 1);
        open = true;
      }
      write_cell(c, *row[c], false);
    }
    if (open) out_.append("</row>");
  }

  void start_row(std::size_t row) {
    row_ = row;
    const auto [end, error] =
        std::to_chars(row_digits_.data(), row_digits_.data() + row_digits_.size(), row + 1);
    row_text_ =
        std::string_view(row_digits_.data(), static_cast<std::size_t>(end - row_digits_.data()));
    out_.append("<row r=\"");
    out_.append(row_text_);
    out_.append("\">");
  }

  std::string_view letters(std::size_t column) {
    while (letters_.size() <= column) letters_.push_back(column_letters(letters_.size()));
    return letters_[column];
  }

  void write_cell(std::size_t column, const std::string& text, bool header) {
    if (is_plain(text)) {
      open_cell(column, header, !text.empty(), !text.empty() && needs_preserve(text));
      if (!text.empty()) close_text(text);
      return;
    }
    std::string copy;
    std::string_view stored = text;
    if (may_be_stored_otherwise(text)) {
      copy = escape_cell_text(std::string(up_to_nul(text)));
      if (copy.empty()) {
        if (header) open_cell(column, header, false, false);
        return;
      }
      // A cell's limit holds for its stored text too, escapes and all, counted in code points.
      if (code_points(copy) > CELL_MAX_CHARACTERS) {
        throw Failure(FailureKind::WorkbookWriteError,
                      sheet_cell(sheet_.name, row_, column) +
                          ": String exceeds Excel's limit of 32,767 characters.");
      }
      stored = copy;
    }
    open_cell(column, header, true, needs_preserve(stored));
    std::size_t from = 0;
    for (std::size_t i = 0; i < stored.size(); ++i) {
      const auto c = static_cast<unsigned char>(stored[i]);
      std::string_view escape;
      char control[8];
      if (c == '&') {
        escape = "&amp;";
      } else if (c == '<') {
        escape = "&lt;";
      } else if (c == '>') {
        escape = "&gt;";
      } else if (is_escaped_control(c)) {
        std::snprintf(control, sizeof control, "_x%04X_", c);
        escape = std::string_view(control, 7);
      } else {
        continue;
      }
      out_.append(stored.substr(from, i - from));
      out_.append(escape);
      from = i + 1;
    }
    close_text(stored.substr(from));
  }

  // Opens a cell; one without text is a blank cell of its own (the header's empty name).
  void open_cell(std::size_t column, bool header, bool has_text, bool preserve) {
    out_.append("<c r=\"");
    out_.append(letters(column));
    out_.append(row_text_);
    out_.append("\"");
    if (header) out_.append(HEADER_STYLE);
    if (!has_text) {
      out_.append("/>");
      return;
    }
    out_.append(preserve ? " t=\"inlineStr\"><is><t xml:space=\"preserve\">"
                         : " t=\"inlineStr\"><is><t>");
  }

  void close_text(std::string_view rest) {
    out_.append(rest);
    out_.append("</t></is></c>");
  }

  Out& out_;
  const NamedSheet& sheet_;
  bool with_header_;
  std::size_t first_row_;
  std::vector<std::string> letters_;
  std::array<char, 20> row_digits_{};
  std::string_view row_text_;
  std::size_t row_ = 0;
  SheetCount handed_;
};

// "A1" or "$A$1" for a zero-based row and column.
std::string cell_name(std::size_t row, std::size_t column, bool absolute) {
  const std::string dollar = absolute ? "$" : "";
  return dollar + column_letters(column) + dollar + std::to_string(row + 1);
}

}  // namespace

std::string autofilter_range(std::size_t columns, std::size_t rows, bool absolute) {
  if (columns == 0) return {};
  const std::string first = cell_name(0, 0, absolute);
  if (columns == 1 && rows == 0) return first;
  return first + ":" + cell_name(rows, columns - 1, absolute);
}

SheetCount write_sheet_part(ooxml::PartDeflater& out, const NamedSheet& sheet, bool selected) {
  return SheetPartWriter<ooxml::PartDeflater>(out, sheet).write(selected);
}

}  // namespace quillmere::table::detail

namespace quillmere::table {

SheetSegments sheet_segments(const NamedSheet& sheet, bool selected,
                             std::optional<std::size_t> appended_from) {
  SheetSegments segments;
  detail::SegmentText out(segments);
  detail::SheetPartWriter<detail::SegmentText>(out, sheet, appended_from).write(selected);
  return segments;
}

}  // namespace quillmere::table
