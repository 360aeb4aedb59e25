#include "pipeline/mapping.hpp"

#include <cstdint>
#include <limits>
#include <span>

#include "ooxml/opc.hpp"
#include "pipeline/detail/edited_csv.hpp"
#include "pipeline/detail/mapping.hpp"
#include "table/csv.hpp"
#include "table/output_schema.hpp"
#include "table/xlsx.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline {

namespace {

// A mapping read as CSV only (the earlier discovery CSV that discovery carries names from),
// and one that may be a workbook too (the mapping of an export).
constexpr detail::EditedCsvKind MAPPING_CSV{"mapping file", "labels"};
constexpr detail::EditedCsvKind MAPPING_FILE{
    "mapping file", "labels", "\"CSV UTF-8 (comma delimited)\" or \"Excel Workbook (.xlsx)\""};

[[noreturn]] void fail(const std::string& path, const std::string& why) {
  detail::fail_on_edited_csv(MAPPING_FILE, path, why);
}

constexpr std::string_view NEEDED_COLUMNS[] = {"sheet", "label", "canonical"};

// A header field names a column in any letter case and with blanks around it: "Canonical"
// and " label " are what a user who retyped the header line gets.
bool names_column(std::string_view field, std::string_view name) {
  return text::fold_case(text::trim(field)) == name;
}

// The column of `name` in the header (the leftmost when it repeats), if any.
std::optional<std::size_t> column_of(const std::vector<std::string>& header,
                                     std::string_view name) {
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (names_column(header[i], name)) return i;
  }
  return std::nullopt;
}

std::size_t needed_columns_found(const std::vector<std::string>& header) {
  std::size_t found = 0;
  for (std::string_view name : NEEDED_COLUMNS) found += column_of(header, name).has_value();
  return found;
}

struct SplitFile {
  char separator = ',';
  table::CsvText csv;
};

// The file split at the separator under which its header names all three columns, or,
// when none does, at the one under which it names the most (comma first).
SplitFile split_by_header(std::string_view content) {
  SplitFile best;
  std::size_t best_found = 0;
  for (const char separator : detail::CSV_SEPARATORS) {
    table::CsvText csv = table::split_csv(content, separator);
    const std::size_t found =
        csv.records.empty() ? 0 : needed_columns_found(csv.records.front().fields);
    if (separator == detail::CSV_SEPARATORS[0] || found > best_found) {
      best = {separator, std::move(csv)};
      best_found = found;
    }
    if (found == std::size(NEEDED_COLUMNS)) break;
  }
  return best;
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "\"" : ", \"") + name + "\"";
  return out;
}

// Where a header was found, and how to keep it so, for the message that refuses it.
struct HeaderPlace {
  std::string where;   // "its header line"
  std::string how;     // ", split at each comma"
  std::string remedy;  // how to save the file
};

constexpr std::string_view DISCOVERY_HEADER =
    "sheet, label, num_files, num_rows_with_value, sample_value, canonical";

// Why a header without one of the columns cannot be used, and how to save the file so that
// it can: the missing names and the header as read.
[[noreturn]] void fail_on_header(const std::string& path, const std::vector<std::string>& header,
                                 const HeaderPlace& place) {
  std::vector<std::string> missing;
  for (std::string_view name : NEEDED_COLUMNS) {
    if (!column_of(header, name)) missing.emplace_back(name);
  }
  fail(path, place.where + " has no column " + quoted_list(missing) + " (the header reads " +
                 quoted_list(header) + place.how + "). " + place.remedy);
}

[[noreturn]] void fail_on_csv_header(const std::string& path, const SplitFile& file) {
  fail_on_header(path, file.csv.records.front().fields,
                 {"its header line", ", split at each " + detail::separator_name(file.separator),
                  "Keep the header line that discovery wrote (" + std::string(DISCOVERY_HEADER) +
                      ") and save the file as CSV, comma or semicolon separated, in UTF-8 "
                      "(\"CSV UTF-8\" in Excel, \"Text CSV\" with the character set Unicode "
                      "(UTF-8) in LibreOffice), or as an Excel workbook (.xlsx)"});
}

// Most characters of a line that a message shows: enough to find it in the file.
constexpr std::size_t SHOWN_CHARACTERS = 40;

// The text of `content` from `offset` to the end of its line, cut at SHOWN_CHARACTERS.
std::string rest_of_line(std::string_view content, std::size_t offset) {
  std::string_view rest = content.substr(offset);
  rest = rest.substr(0, rest.find_first_of("\r\n"));
  std::size_t end = 0;
  for (std::size_t shown = 0; end < rest.size() && shown < SHOWN_CHARACTERS; ++shown) {
    end += text::decode_utf8(rest, end).length;
  }
  return std::string(rest.substr(0, end)) + (end < rest.size() ? "..." : "");
}

// A value whose quote is never closed, or closed only by another value's quote, takes in
// the lines after it, which then map nothing without a word.
[[noreturn]] void fail_on_stray_quote(const std::string& path, std::string_view content,
                                      const table::StrayQuote& quote) {
  const std::string closed =
      quote.closed_on ? "that only a quote on line " + std::to_string(*quote.closed_on) +
                            " closes, with more of the value after it, so that value takes in "
                            "the lines between"
                      : "that is never closed, so that value would take in the rest of the file";
  fail(path, "line " + std::to_string(quote.line) + " opens a value with a double quote " + closed +
                 " (from the quote on, the line reads " + rest_of_line(content, quote.offset) +
                 "). End the value with a double quote, and write a double quote inside a "
                 "quoted value as two (\"\")");
}

// The mapping lines of the records after the header.
std::vector<MappingLine> to_lines(const std::vector<std::string>& header,
                                  std::span<const table::CsvRecord> body) {
  const std::size_t sheet_col = *column_of(header, "sheet");
  const std::size_t label_col = *column_of(header, "label");
  const std::size_t canonical_col = *column_of(header, "canonical");
  std::vector<MappingLine> lines;
  lines.reserve(body.size());
  for (const table::CsvRecord& record : body) {
    const auto field = [&record](std::size_t col) {
      return col < record.fields.size() ? record.fields[col] : std::string();
    };
    lines.push_back({field(sheet_col), field(label_col), field(canonical_col), record.line});
  }
  return lines;
}

// The file split by its header, checked: refused with the reason when it is no mapping.
SplitFile checked_split(const std::string& path, std::string_view content) {
  SplitFile file = split_by_header(content);
  if (file.csv.stray_quote) fail_on_stray_quote(path, content, *file.csv.stray_quote);
  const std::vector<table::CsvRecord>& records = file.csv.records;
  if (records.empty()) fail(path, "it is empty; it needs at least the header line");
  const std::vector<std::string>& header = records.front().fields;
  if (needed_columns_found(header) < std::size(NEEDED_COLUMNS)) fail_on_csv_header(path, file);
  // Values past the header's columns belong to no column; only empty ones (a spreadsheet
  // application may leave trailing separators) are let through, since a stray separator
  // in an unquoted value would otherwise shift it silently.
  for (const table::CsvRecord& record : records) {
    for (std::size_t i = header.size(); i < record.fields.size(); ++i) {
      if (record.fields[i].empty()) continue;
      fail(path, "line " + std::to_string(record.line) + " has " +
                     std::to_string(record.fields.size()) + " values but the header names " +
                     std::to_string(header.size()) + " columns; put a value that holds a " +
                     detail::separator_name(file.separator) + " in double quotes");
    }
  }
  return file;
}

std::vector<MappingLine> csv_lines(const std::string& path, std::string_view content) {
  const SplitFile file = checked_split(path, content);
  const std::vector<table::CsvRecord>& records = file.csv.records;
  return to_lines(records.front().fields, std::span(records).subspan(1));
}

// The line end of the text's first line, if it has a line break.
std::optional<std::string_view> first_line_end(std::string_view content) {
  const std::size_t at = content.find_first_of("\r\n");
  if (at == std::string_view::npos) return std::nullopt;
  if (content[at] == '\n') return "\n";
  return content.substr(at + 1, 1) == "\n" ? std::string_view("\r\n") : std::string_view("\r");
}

// What a ZIP package that is no workbook is, as a person names it, when its parts say so.
std::optional<std::string> other_document(std::string bytes) {
  struct Unreadable {};
  constexpr std::uint64_t ANY = std::numeric_limits<std::uint64_t>::max();
  try {
    // Only the names of its parts are looked at, so no limit on what they inflate to.
    const ooxml::opc::Package package(std::move(bytes), {ANY, ANY, ANY, ANY},
                                      [](const ooxml::opc::Problem&) { throw Unreadable{}; });
    if (package.find("word/document.xml")) return "a Word document";
    if (package.find("ppt/presentation.xml")) return "a PowerPoint presentation";
    if (package.find("mimetype") && package.find("content.xml")) {
      return "an OpenDocument file (such as LibreOffice's own .ods or .odt)";
    }
  } catch (const Unreadable&) {
    // The workbook reader says what is wrong with it.
  }
  return std::nullopt;
}

std::vector<table::WorkbookSheet> first_worksheet(const std::filesystem::path& file,
                                                  const std::string& path) {
  try {
    const std::vector<std::string> names = table::read_sheet_names(file);
    if (names.empty()) return {};
    return table::read_workbook(file, [&](std::string_view name) { return name == names[0]; });
  } catch (const Failure& f) {
    fail(path, "it is a ZIP package, as a workbook is, but it cannot be read as one (" +
                   std::string(f.what()) + ")");
  }
}

// A workbook's first worksheet as the CSV form's records: its header row, then one record
// a row, each cell as text and without the formula guard that the CSV form put before
// "=2+3" (the application kept it as the cell's text).
std::vector<MappingLine> workbook_lines(const std::filesystem::path& file, const std::string& path,
                                        std::string bytes) {
  if (const std::optional<std::string> other = other_document(std::move(bytes))) {
    fail(path, "it is " + *other +
                   ", not the discovery list. Give the discovery CSV, or the list saved as an "
                   "Excel workbook (.xlsx)");
  }
  const std::vector<table::WorkbookSheet> sheets = first_worksheet(file, path);
  if (sheets.empty()) fail(path, "it is a workbook without a worksheet");
  const table::WorkbookSheet& sheet = sheets.front();
  const std::string named = "\"" + sheet.name + "\"";
  if (sheet.table.columns.empty()) {
    fail(path, "the workbook's first sheet, " + named + ", is empty; it needs the header row");
  }
  std::vector<std::string> header;
  for (const std::string& name : sheet.table.columns) {
    header.push_back(table::without_formula_guard(name));
  }
  if (needed_columns_found(header) < std::size(NEEDED_COLUMNS)) {
    fail_on_header(path, header,
                   {"the first row of the workbook's first sheet, " + named + ",", "",
                    "Keep the header row that discovery wrote (" + std::string(DISCOVERY_HEADER) +
                        ") as the first row of the first sheet"});
  }
  std::vector<table::CsvRecord> body;
  body.reserve(sheet.table.rows.size());
  for (const auto& row : sheet.table.rows) {
    table::CsvRecord record{{}, body.size() + 2};  // the header is row 1
    for (const table::SheetTable::Cell& cell : row) {
      record.fields.push_back(cell ? table::without_formula_guard(*cell) : std::string());
    }
    body.push_back(std::move(record));
  }
  return to_lines(header, body);
}

}  // namespace

std::vector<MappingLine> read_mapping_lines(const std::filesystem::path& mapping_file) {
  const std::string path = text::path_to_utf8(mapping_file);  // as messages show it
  return csv_lines(path, detail::read_edited_csv(mapping_file, MAPPING_CSV));
}

std::vector<MappingLine> read_mapping_file(const std::filesystem::path& mapping_file) {
  const std::string path = text::path_to_utf8(mapping_file);  // as messages show it
  std::string bytes = detail::read_edited_file(mapping_file, MAPPING_FILE);
  if (detail::is_zip_package(bytes)) return workbook_lines(mapping_file, path, std::move(bytes));
  return csv_lines(path, detail::edited_csv_text(std::move(bytes), path, MAPPING_FILE));
}

namespace detail {

MappingCsv read_mapping_csv(const std::filesystem::path& mapping_file,
                            std::string_view fallback_line_end) {
  const std::string path = text::path_to_utf8(mapping_file);  // as messages show it
  std::string bytes = read_edited_file(mapping_file, MAPPING_CSV);
  const bool byte_order_mark = text::starts_with(bytes, "\xEF\xBB\xBF");
  const std::string content = edited_csv_text(std::move(bytes), path, MAPPING_CSV);
  SplitFile file = checked_split(path, content);
  return {file.separator, first_line_end(content).value_or(fallback_line_end), byte_order_mark,
          std::move(file.csv.records)};
}

std::optional<std::size_t> mapping_column(const std::vector<std::string>& header,
                                          std::string_view name) {
  return column_of(header, name);
}

}  // namespace detail

const LabelMap& LabelMapping::operator[](std::string_view sheet) const {
  static const LabelMap EMPTY;
  const auto it = by_sheet.find(sheet);
  return it == by_sheet.end() ? EMPTY : it->second;
}

std::optional<std::size_t> LabelMapping::line_of(std::string_view sheet,
                                                 const std::string& label) const {
  const auto in_sheet = lines.find(sheet);
  if (in_sheet == lines.end()) return std::nullopt;
  const auto it = in_sheet->second.find(label);
  if (it == in_sheet->second.end()) return std::nullopt;
  return it->second;
}

LabelMapping load_mapping(const std::optional<std::filesystem::path>& mapping_file) {
  LabelMapping mapping;
  for (std::string_view sheet :
       {table::BOILERS_SHEET, table::OPERATORS_SHEET, table::EXECUTIVE_SUMMARY_SHEET}) {
    mapping.by_sheet.emplace(std::string(sheet), LabelMap{});
  }
  if (!mapping_file || mapping_file->empty()) return mapping;

  for (const MappingLine& line : read_mapping_file(*mapping_file)) {
    const std::string_view canonical = text::trim(line.canonical);
    const auto map = mapping.by_sheet.find(line.sheet);
    if (map == mapping.by_sheet.end() || line.label.empty() || canonical.empty() ||
        canonical == line.label) {
      continue;
    }
    map->second.insert_or_assign(line.label, std::string(canonical));
    mapping.lines[map->first].insert_or_assign(line.label, line.line);
  }
  return mapping;
}

}  // namespace quillmere::pipeline
