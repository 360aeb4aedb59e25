#include <libxml/parser.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include "table/detail/cell_text.hpp"
#include "table/detail/xlsx_write.hpp"
#include "table/files.hpp"
#include "table/libxml_setup.hpp"
#include "table/xlsx.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::table {

namespace {

namespace fs = std::filesystem;

// Column widths follow the longest line among the header and the first rows, within bounds
// that keep a sheet readable.
constexpr std::size_t WIDTH_SAMPLE_ROWS = 1000;
constexpr double MIN_COLUMN_WIDTH = 8;
constexpr double MAX_COLUMN_WIDTH = 60;
// Room for the autofilter's drop-down button beside a header name.
constexpr double FILTER_BUTTON_WIDTH = 3;
// Past this much text the package needs ZIP64 to stay readable.
constexpr std::size_t ZIP64_THRESHOLD_BYTES = std::size_t{1} << 30;

[[noreturn]] void fail(const std::string& message) {
  throw Failure(FailureKind::WorkbookWriteError, message);
}

std::string sheet_cell(const std::string& sheet, std::size_t row, std::size_t column) {
  return "sheet '" + sheet + "', cell " + detail::cell_reference(row, column);
}

void check_cell(const std::string& sheet, std::size_t row, std::size_t column,
                const std::string& value) {
  if (const std::size_t length = detail::characters_past_cell_limit(value)) {
    fail(detail::too_long_for_a_cell(sheet_cell(sheet, row, column), "would hold", length));
  }
}

}  // namespace

void check_workbook_limits(const std::vector<NamedSheet>& sheets) {
  for (const auto& sheet : sheets) {
    const SheetTable& t = *sheet.table;
    if (t.columns.size() > SHEET_MAX_COLUMNS) {
      fail("sheet '" + sheet.name + "' would have " + std::to_string(t.columns.size()) +
           " columns; a sheet holds at most " + std::to_string(SHEET_MAX_COLUMNS) + " (A to " +
           column_letters(SHEET_MAX_COLUMNS - 1) + ")");
    }
    if (t.rows.size() + 1 > SHEET_MAX_ROWS) {
      fail("sheet '" + sheet.name + "' would have " + std::to_string(t.rows.size() + 1) +
           " rows with its header; a sheet holds at most " + std::to_string(SHEET_MAX_ROWS));
    }
    for (std::size_t c = 0; c < t.columns.size(); ++c) check_cell(sheet.name, 0, c, t.columns[c]);
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
      for (std::size_t c = 0; c < t.rows[r].size(); ++c) {
        if (t.rows[r][c]) check_cell(sheet.name, r + 1, c, *t.rows[r][c]);
      }
    }
  }
}

namespace {

// Width in characters of the longest line of `text`.
std::size_t longest_line(const std::string& text) {
  std::size_t best = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    best = std::max(best, text::utf16_length(std::string_view(text).substr(start, end - start)));
    start = end + 1;
  }
  return best;
}

std::vector<double> column_widths(const SheetTable& t) {
  std::vector<double> widths;
  widths.reserve(t.columns.size());
  for (std::size_t c = 0; c < t.columns.size(); ++c) {
    double width = static_cast<double>(longest_line(t.columns[c])) + FILTER_BUTTON_WIDTH;
    const std::size_t sample = std::min(t.rows.size(), WIDTH_SAMPLE_ROWS);
    for (std::size_t r = 0; r < sample; ++r) {
      if (t.rows[r][c]) width = std::max(width, static_cast<double>(longest_line(*t.rows[r][c])));
    }
    widths.push_back(std::clamp(width + 1, MIN_COLUMN_WIDTH, MAX_COLUMN_WIDTH));
  }
  return widths;
}

std::size_t total_text_bytes(const std::vector<NamedSheet>& sheets) {
  std::size_t total = 0;
  for (const auto& sheet : sheets) {
    for (const auto& row : sheet.table->rows) {
      for (const auto& cell : row) total += cell ? cell->size() + 32 : 0;
    }
  }
  return total;
}

// Rows a sheet must hold once written: the header and every row with a non-empty cell.
std::size_t rows_written(const SheetTable& t) {
  if (t.columns.empty()) return 0;
  std::size_t n = 1;
  for (const auto& row : t.rows) {
    if (std::ranges::any_of(row, [](const SheetTable::Cell& c) { return c && !c->empty(); })) ++n;
  }
  return n;
}

// Cells a sheet must hold once written: the header's and every non-empty cell.
std::size_t cells_written(const SheetTable& t) {
  std::size_t n = t.columns.size();
  for (const auto& row : t.rows) {
    n += static_cast<std::size_t>(
        std::ranges::count_if(row, [](const SheetTable::Cell& c) { return c && !c->empty(); }));
  }
  return n;
}

bool is_sheet_part(std::string_view name, std::size_t& number) {
  constexpr std::string_view SHEET_PREFIX = "xl/worksheets/sheet";
  if (!name.starts_with(SHEET_PREFIX) || !name.ends_with(".xml")) return false;
  number = std::strtoul(std::string(name.substr(SHEET_PREFIX.size())).c_str(), nullptr, 10);
  return true;
}

}  // namespace

// The library escapes '<' and '>' in every text and attribute value, so in its sheets each
// '<' opens a tag that a '>' closes, and a tag's name follows its '<' at once. `bytes` is
// the next piece of the part (empty at its end); `carry` keeps the piece's last bytes, where
// a tag may start that the next piece completes.
void detail::scan_sheet_bytes(std::string_view bytes, std::string& carry, SheetScan& scan) {
  scan.opening += static_cast<std::size_t>(std::ranges::count(bytes, '<'));
  scan.closing += static_cast<std::size_t>(std::ranges::count(bytes, '>'));
  scan.tail.append(bytes);
  constexpr std::size_t TAIL = 64;
  if (scan.tail.size() > TAIL) scan.tail.erase(0, scan.tail.size() - TAIL);

  constexpr std::size_t KEEP = 4;  // one less than the longest pattern, "<row "
  const bool last = bytes.empty();
  if (!last && bytes.size() < KEEP) {
    carry.append(bytes);
    return;
  }
  // Counts the tags of `text` that start before `limit`.
  const auto count_tags = [&](std::string_view text, std::size_t limit) {
    for (std::size_t at = text.find('<'); at < limit; at = text.find('<', at + 1)) {
      const std::string_view rest = text.substr(at);
      if (rest.starts_with("<c ")) ++scan.cells;
      if (rest.starts_with("<row ")) ++scan.rows;
    }
  };
  if (!carry.empty()) {
    const std::string joined = carry + std::string(bytes.substr(0, KEEP));
    count_tags(joined, carry.size());
  }
  const std::size_t limit = last ? 0 : bytes.size() - KEEP;
  count_tags(bytes, limit);
  carry.assign(bytes.substr(limit));
}

namespace {

using detail::SheetScan;

// What one SAX pass over a part found: whether it failed.
struct ParseCheck {
  bool failed = false;
};

void mark_failed(void* ctx, const xmlError* error) {
  if (error != nullptr && error->level >= XML_ERR_ERROR) {
    static_cast<ParseCheck*>(ctx)->failed = true;
  }
}

void mark_failed_structured(void* ctx, xmlErrorPtr error) {
  mark_failed(ctx, error);
}

void refuse_doctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  static_cast<ParseCheck*>(ctx)->failed = true;  // the library never writes one
}

// Inflates one part of the package; a sheet part is scanned for its rows and cells
// (`sheet` filled), any other part parsed by one SAX pass. False when the part does not
// inflate, its CRC is wrong, or (not a sheet) it does not parse.
bool check_part(zip_t* za, zip_uint64_t index, SheetScan* sheet) {
  init_libxml_once();
  zip_file_t* file = zip_fopen_index(za, index, 0);
  if (file == nullptr) return false;
  ParseCheck check;
  xmlParserCtxtPtr ctxt = nullptr;
  if (sheet == nullptr) {
    xmlSAXHandler sax =
        sax2_handler({.document_type = refuse_doctype, .error = mark_failed_structured});
    ctxt = xmlCreatePushParserCtxt(&sax, &check, nullptr, 0, nullptr);
    if (ctxt == nullptr) {
      zip_fclose(file);
      throw std::bad_alloc();
    }
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
  }
  constexpr std::size_t CHUNK = 256 * 1024;
  const std::unique_ptr<char[]> buffer(new char[CHUNK]);
  std::string carry;
  bool inflated = true;
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer.get(), CHUNK);
    if (n < 0) {
      inflated = false;
      break;
    }
    if (sheet != nullptr) {
      detail::scan_sheet_bytes(std::string_view(buffer.get(), static_cast<std::size_t>(n)), carry,
                               *sheet);
    } else {
      xmlParseChunk(ctxt, buffer.get(), static_cast<int>(n), n == 0 ? 1 : 0);
    }
    if (n == 0 || check.failed) break;
  }
  bool well_formed = true;
  if (ctxt != nullptr) {
    well_formed = ctxt->wellFormed != 0;
    xmlFreeParserCtxt(ctxt);
  }
  const bool complete = zip_fclose(file) == 0;  // also checks the CRC
  return inflated && complete && well_formed && !check.failed;
}

// Reads the finished package back before it may replace anything: every part must inflate
// with a sound CRC, every other XML part parse, and every sheet hold, tag for tag, the rows
// and cells written, and end with its closing tag. The workbook library stages sheet data
// in temporary files whose write errors (a full disk) it does not report, so without this a
// truncated workbook could replace a good one. Sheets, nearly all of a package, are scanned
// rather than parsed: that costs a fraction of a parse and misses nothing a lost piece of
// the staged file could cause but a hole inside one text.
void verify_package(const fs::path& file, const std::vector<NamedSheet>& sheets,
                    const std::string& target_text) {
  const auto damaged = [&](const std::string& why) {
    fail("cannot write '" + target_text + "': the written workbook is incomplete (" + why +
         "); is the disk or the temporary folder full?");
  };
  int error = 0;
  // No ZIP_CHECKCONS: libzip takes the library's ZIP64 archives for inconsistent although
  // they are sound; every entry's CRC is still checked as it is read.
  zip_t* za = zip_open(text::path_to_utf8(file).c_str(), ZIP_RDONLY, &error);
  if (za == nullptr) damaged("not a readable ZIP package");
  struct Closer {
    zip_t* za;
    ~Closer() { zip_discard(za); }
  } closer{za};
  const zip_int64_t entries = zip_get_num_entries(za, 0);
  std::size_t sheets_found = 0;
  for (zip_int64_t i = 0; i < entries; ++i) {
    const std::string name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
    if (!name.ends_with(".xml") && !name.ends_with(".rels")) continue;
    std::size_t number = 0;
    const bool is_sheet = is_sheet_part(name, number) && number >= 1 && number <= sheets.size();
    SheetScan scan;
    if (!check_part(za, static_cast<zip_uint64_t>(i), is_sheet ? &scan : nullptr)) {
      damaged("part '" + name + "' is cut short");
    }
    if (!is_sheet) continue;
    ++sheets_found;
    const NamedSheet& sheet = sheets[number - 1];
    const std::string_view tail = text::trim(scan.tail);
    if (scan.opening != scan.closing || !tail.ends_with("</worksheet>")) {
      damaged("part '" + name + "' is cut short");
    }
    const std::size_t rows = rows_written(*sheet.table);
    const std::size_t cells = cells_written(*sheet.table);
    if (scan.rows != rows || scan.cells != cells) {
      damaged("sheet '" + sheet.name + "' holds " + std::to_string(scan.rows) + " of " +
              std::to_string(rows) + " rows and " + std::to_string(scan.cells) + " of " +
              std::to_string(cells) + " cells");
    }
  }
  if (sheets_found != sheets.size()) {
    damaged(std::to_string(sheets_found) + " of " + std::to_string(sheets.size()) +
            " sheets are in it");
  }
}

struct WorkbookCloser {
  void operator()(lxw_workbook* wb) const { workbook_close(wb); }
};

void write_sheet(lxw_workbook* wb, lxw_format* bold, const NamedSheet& sheet,
                 const std::string& target_text) {
  lxw_worksheet* ws = workbook_add_worksheet(wb, sheet.name.c_str());
  if (ws == nullptr) fail("cannot add sheet '" + sheet.name + "' to '" + target_text + "'");
  const SheetTable& t = *sheet.table;
  if (t.columns.empty()) return;

  const auto check = [&](lxw_error rc, std::size_t row, std::size_t column) {
    if (rc != LXW_NO_ERROR) {
      fail(sheet_cell(sheet.name, row, column) + ": " + lxw_strerror(rc));
    }
  };
  // Column settings and the frozen header precede the rows in constant-memory mode.
  const std::vector<double> widths = column_widths(t);
  for (std::size_t c = 0; c < widths.size(); ++c) {
    const auto col = static_cast<lxw_col_t>(c);
    check(worksheet_set_column(ws, col, col, widths[c], nullptr), 0, c);
  }
  worksheet_freeze_panes(ws, 1, 0);
  const auto last_col = static_cast<lxw_col_t>(t.columns.size() - 1);
  check(worksheet_autofilter(ws, 0, 0, static_cast<lxw_row_t>(t.rows.size()), last_col), 0, 0);

  for (std::size_t c = 0; c < t.columns.size(); ++c) {
    const std::string stored = detail::escape_cell_text(t.columns[c]);
    check(worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), stored.c_str(), bold), 0, c);
  }
  for (std::size_t r = 0; r < t.rows.size(); ++r) {
    const auto& row = t.rows[r];
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (!row[c] || row[c]->empty()) continue;
      const std::string stored = detail::escape_cell_text(*row[c]);
      check(worksheet_write_string(ws, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c),
                                   stored.c_str(), nullptr),
            r + 1, c);
    }
  }
}

}  // namespace

void write_workbook(const fs::path& target, const std::vector<NamedSheet>& sheets,
                    const Progress& progress) {
  detail::write_workbook(target, sheets, ZIP64_THRESHOLD_BYTES, progress);
}

void detail::write_workbook(const fs::path& target, const std::vector<NamedSheet>& sheets,
                            std::size_t zip64_threshold_bytes, const Progress& progress) {
  check_workbook_limits(sheets);
  const std::string target_text = text::path_to_utf8(target);
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    fail("cannot write '" + target_text + "': the folder '" + text::path_to_utf8(folder) +
         "' does not exist");
  }
  if (fs::is_directory(target, ec)) {
    fail("cannot write '" + target_text + "': it is a folder");
  }
  const bool zip64 = total_text_bytes(sheets) >= zip64_threshold_bytes;

  replace_file(target, [&](const fs::path& temp) {
    const std::string temp_text = temp.string();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = zip64 ? LXW_TRUE : LXW_FALSE;
    lxw_workbook* raw = workbook_new_opt(temp_text.c_str(), &options);
    if (raw == nullptr) fail("cannot write '" + target_text + "': out of memory");
    std::unique_ptr<lxw_workbook, WorkbookCloser> wb(raw);
    lxw_format* bold = workbook_add_format(raw);
    format_set_bold(bold);
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      if (progress) progress(i, sheets.size());
      write_sheet(raw, bold, sheets[i], target_text);
    }
    const lxw_error rc = workbook_close(wb.release());
    if (rc != LXW_NO_ERROR) fail("cannot write '" + target_text + "': " + lxw_strerror(rc));
    verify_package(temp, sheets, target_text);
    // The last word before the rename: a stop asked for during the close still counts.
    if (progress) progress(sheets.size(), sheets.size());
  });
}

}  // namespace quillmere::table
