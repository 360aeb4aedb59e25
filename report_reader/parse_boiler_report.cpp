#include "report_reader/parse_boiler_report.hpp"

#include <new>
#include <optional>

#include "table/xlsx.hpp"
#include "text/failure.hpp"
#include "text/print.hpp"
#include "text/text.hpp"

namespace quillmere::report_reader {

namespace {

constexpr std::string_view OPERATOR_HEADING = "Operator Information";
constexpr std::string_view EXECUTIVE_SUMMARY_PREFIX = "EXECUTIVE SUMMARY";
constexpr std::string_view HEADING_STYLE_PREFIX = "Heading";

// The value of a title line of one of the three keyed kinds: after its first ":", trimmed,
// or the whole line without a colon.
std::string keyed_value(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::string(line);
  return std::string(text::trim(line.substr(colon + 1)));
}

// Runs a table reader; a failure names the heading of the table it failed on.
template <typename Reader>
auto read_under(const std::string& heading, const Reader& reader) {
  try {
    return reader();
  } catch (const Failure& f) {
    throw Failure(f.kind(), "the table under the heading \"" + heading + "\": " + f.what());
  }
}

}  // namespace

RowRecord parse_label_value_table(const Table& table) {
  RowRecord record;
  for (const TableRow& row : table.rows()) {
    const std::vector<Cell> cells = dedup_row_cells(row);
    for (std::size_t i = 0; i + 1 < cells.size(); i += 2) {
      std::string label = normalize_label(cell_value_with_checkboxes(cells[i]));
      if (label.empty()) continue;
      std::string value(text::trim(cell_value_with_checkboxes(cells[i + 1])));
      const std::string* stored = record.find(label);
      if (stored == nullptr || stored->empty()) record.set(std::move(label), std::move(value));
    }
  }
  return record;
}

RowRecord parse_title_block(const Document& doc) {
  RowRecord record;
  const std::vector<Table> tables = doc.tables();
  if (tables.empty()) return record;

  bool have_name = false;
  for (const TableRow& row : tables.front().rows()) {
    const std::vector<Cell> cells = dedup_row_cells(row);
    if (cells.empty()) {
      throw Failure(FailureKind::TableFormatError,
                    "a row of the title table (the document's first table) has no cells");
    }
    const std::string full = cells.front().text();
    const std::string_view line = text::trim(full);
    const std::string lower = text::to_lower(line);
    if (lower.starts_with("factory id")) {
      record.set("Factory ID", keyed_value(line));
    } else if (lower.starts_with("address")) {
      record.set("Address", keyed_value(line));
    } else if (lower.starts_with("gps")) {
      record.set("GPS Coordinates", keyed_value(line));
    } else if (!line.empty() && !have_name && line.find(':') == std::string_view::npos &&
               text::to_upper(line).find("BOILER SAFETY REPORT") == std::string::npos) {
      record.set("Factory Name", std::string(line));
      have_name = true;
    }
  }
  return record;
}

std::string source_file_name(const std::filesystem::path& path) {
  const std::string full = text::path_to_utf8(path);
  const std::size_t slash = full.find_last_of("/\\");
  return slash == std::string::npos ? full : full.substr(slash + 1);
}

bool is_boiler_heading(std::string_view heading) {
  constexpr std::string_view WORD = "Boiler";
  if (!heading.starts_with(WORD)) return false;
  std::size_t pos = WORD.size();
  while (pos < heading.size()) {
    const text::Decoded d = text::decode_utf8(heading, pos);
    if (!text::is_white_space(d.code_point)) break;
    pos += d.length;
  }
  std::size_t digits = 0;
  while (pos < heading.size()) {
    const text::Decoded d = text::decode_utf8(heading, pos);
    if (!text::is_decimal_digit(d.code_point)) return false;
    pos += d.length;
    ++digits;
  }
  return digits > 0;
}

ReportRows parse_report(const Document& doc, const std::string& source_file) {
  RowRecord metadata = parse_title_block(doc);
  metadata.set("Source File", source_file);

  ReportRows rows;
  std::optional<std::string> pending_heading;
  for (const Block& block : iter_block_items(doc)) {
    if (const auto* paragraph = std::get_if<Paragraph>(&block)) {
      const std::optional<std::string> style = paragraph->style_name();
      if (!style || !style->starts_with(HEADING_STYLE_PREFIX)) continue;
      const std::string full = paragraph->text();
      const std::string_view heading = text::trim(full);
      if (heading.empty()) {
        pending_heading.reset();
      } else {
        pending_heading = std::string(heading);
      }
      continue;
    }
    const Table& table = std::get<Table>(block);
    const std::optional<std::string> heading = std::move(pending_heading);
    pending_heading.reset();
    if (!heading) continue;
    if (*heading == OPERATOR_HEADING) {
      const OperatorTable read = read_under(*heading, [&] { return parse_operator_table(table); });
      const RowRecord report_level = merge(metadata, read.report_level);
      for (const RowRecord& op : read.operators) rows.operators.push_back(merge(report_level, op));
    } else if (is_boiler_heading(*heading)) {
      RowRecord boiler = merge(metadata, RowRecord{{"Boiler #", *heading}});
      rows.boilers.push_back(merge(boiler, parse_label_value_table(table)));
    } else if (heading->starts_with(EXECUTIVE_SUMMARY_PREFIX)) {
      const std::vector<RowRecord> records =
          read_under(*heading, [&] { return parse_executive_summary_table(table); });
      for (const RowRecord& r : records) rows.executive_summary.push_back(merge(metadata, r));
    }
  }
  return rows;
}

ReportRows parse_report(const std::filesystem::path& path) {
  const Document doc = Document::open(path);
  return parse_report(doc, source_file_name(path));
}

ParsedBatch parse_all(const std::vector<std::filesystem::path>& paths) {
  ParsedBatch batch;
  for (const auto& path : paths) {
    std::string error;
    try {
      ReportRows rows = parse_report(path);
      for (auto& r : rows.boilers) batch.boilers.push_back(std::move(r));
      for (auto& r : rows.operators) batch.operators.push_back(std::move(r));
      for (auto& r : rows.executive_summary) batch.executive_summary.push_back(std::move(r));
      continue;
    } catch (const Failure& f) {
      error = f.describe();
    } catch (const std::bad_alloc&) {
      error = "MemoryError: memory ran out while reading the report";
    } catch (const std::filesystem::filesystem_error& e) {
      error = "OSError: " + std::string(e.what());
    } catch (const std::exception& e) {
      error = "RuntimeError: " + std::string(e.what());
    }
    batch.errors.push_back(ErrorRecord{source_file_name(path), std::move(error)});
  }
  return batch;
}

void main(std::string_view input_glob, const std::filesystem::path& output_xlsx) {
  const ParsedBatch batch = parse_all(expand_pattern(input_glob));
  const table::SheetTable boilers = table::to_sheet_table(batch.boilers);
  const table::SheetTable operators = table::to_sheet_table(batch.operators);
  const table::SheetTable summary = table::to_sheet_table(batch.executive_summary);
  const table::SheetTable errors = table::to_sheet_table(batch.errors);
  table::write_workbook(output_xlsx, {{"Boilers", &boilers},
                                      {"Operators", &operators},
                                      {"Executive Summary", &summary},
                                      {"Errors", &errors}});
  const auto counts = [](std::string_view name, const table::SheetTable& t) {
    return std::string(name) + ": " + std::to_string(t.rows.size()) + " rows, " +
           std::to_string(t.columns.size()) + " columns";
  };
  text::print_line(counts("Boilers", boilers));
  text::print_line(counts("Operators", operators));
  text::print_line(counts("Executive Summary", summary));
  text::print_line("Errors: " + std::to_string(batch.errors.size()));
}

}  // namespace quillmere::report_reader
