#include <cstdint>
#include <fstream>

#include "pipeline/run_pipeline.hpp"
#include "table/csv.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Largest mapping file read: it lists labels, one a line, and real ones stay below 1 MB; a
// larger file is some other file chosen by mistake, and is refused before it is read.
constexpr std::uintmax_t MAX_MAPPING_BYTES = std::uintmax_t{64} << 20;

[[noreturn]] void fail(const std::string& path, const std::string& why) {
  throw Failure(FailureKind::MappingFileError, "mapping file '" + path + "': " + why);
}

std::string read_mapping_text(const std::string& path) {
  const std::filesystem::path file = text::path_from_utf8(path);
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) fail(path, "no such file");
  if (std::filesystem::is_directory(file, ec)) fail(path, "it is a folder, not a CSV file");
  if (const std::uintmax_t size = std::filesystem::file_size(file, ec);
      !ec && size > MAX_MAPPING_BYTES) {
    fail(path, "it is " + std::to_string(size) + " bytes; a mapping file lists labels and is " +
                   "at most " + std::to_string(MAX_MAPPING_BYTES) + " bytes");
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) fail(path, "cannot be opened for reading");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail(path, "cannot be read");
  return content;
}

// The column of `name` in the header (the leftmost when it repeats), if any.
std::optional<std::size_t> column_of(const std::vector<std::string>& header,
                                     std::string_view name) {
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (header[i] == name) return i;
  }
  return std::nullopt;
}

}  // namespace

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

LabelMapping load_mapping(const std::optional<std::string>& mapping_csv) {
  LabelMapping mapping;
  for (std::string_view sheet : {BOILERS_SHEET, OPERATORS_SHEET, EXECUTIVE_SUMMARY_SHEET}) {
    mapping.by_sheet.emplace(std::string(sheet), LabelMap{});
  }
  if (!mapping_csv || mapping_csv->empty()) return mapping;
  const std::string& path = *mapping_csv;

  std::string content = read_mapping_text(path);
  if (text::starts_with(content, BYTE_ORDER_MARK)) content.erase(0, BYTE_ORDER_MARK.size());
  if (!text::is_valid_utf8(content)) {
    fail(path,
         "it is not UTF-8 text. In the spreadsheet application, save it with \"Save As\" and "
         "the type \"CSV UTF-8 (comma delimited)\"; plain \"CSV\" uses the computer's local "
         "code page");
  }
  const std::vector<table::CsvRecord> records = table::parse_csv(content);
  if (records.empty()) fail(path, "it is empty; it needs at least the header line");

  const std::vector<std::string>& header = records.front().fields;
  const auto sheet_col = column_of(header, "sheet");
  const auto label_col = column_of(header, "label");
  const auto canonical_col = column_of(header, "canonical");
  for (std::size_t r = 1; r < records.size(); ++r) {
    const auto& fields = records[r].fields;
    // Values past the header's columns belong to no column; only empty ones (a spreadsheet
    // application may leave trailing commas) are let through, since a stray comma in an
    // unquoted value would otherwise shift it silently.
    for (std::size_t i = header.size(); i < fields.size(); ++i) {
      if (!fields[i].empty()) {
        fail(path, "line " + std::to_string(records[r].line) + " has " +
                       std::to_string(fields.size()) + " values but the header names " +
                       std::to_string(header.size()) +
                       " columns; put a value that holds a comma in double quotes");
      }
    }
    const auto field = [&](const std::optional<std::size_t>& col) -> std::string_view {
      return col && *col < fields.size() ? std::string_view(fields[*col]) : std::string_view();
    };
    const std::string_view sheet = field(sheet_col);
    const std::string_view label = field(label_col);
    const std::string_view canonical = text::trim(field(canonical_col));
    const auto map = mapping.by_sheet.find(sheet);
    if (map == mapping.by_sheet.end() || label.empty() || canonical.empty() || canonical == label) {
      continue;
    }
    map->second.insert_or_assign(std::string(label), std::string(canonical));
    mapping.lines[map->first].insert_or_assign(std::string(label), records[r].line);
  }
  return mapping;
}

std::vector<RowRecord> apply_mapping(const std::vector<RowRecord>& rows,
                                     const LabelMap& label_map) {
  if (label_map.empty()) return rows;
  std::vector<RowRecord> out;
  out.reserve(rows.size());
  for (const RowRecord& row : rows) {
    RowRecord renamed;
    for (const auto& [label, value] : row.fields()) {
      const auto entry = label_map.find(label);
      const std::string& name = entry == label_map.end() ? label : entry->second;
      const std::string* present = renamed.find(name);
      if (present == nullptr || present->empty()) renamed.set(name, value);
    }
    out.push_back(std::move(renamed));
  }
  return out;
}

}  // namespace quillmere::pipeline
