#include "report_reader/parse_boiler_report.hpp"

#include <algorithm>
#include <iterator>
#include <new>
#include <optional>
#include <unordered_set>
#include <utility>

#include "host/in_order.hpp"
#include "report_reader/detail/report_tables.hpp"
#include "table/output_schema.hpp"
#include "table/xlsx.hpp"
#include "text/failure.hpp"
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

// The labels of `rows`, each once. Fails once they pass what the columns of a sheet hold,
// or when a label or a value is longer than a cell holds.
std::size_t count_labels(const std::vector<RowRecord>& rows, std::string_view sheet) {
  const auto check_length = [&](const std::string& text, const char* what) {
    // A UTF-8 text has at least as many bytes as UTF-16 units: most texts need no count.
    if (text.size() <= table::CELL_MAX_CHARACTERS) return;
    const std::size_t length = text::utf16_length(text);
    if (length <= table::CELL_MAX_CHARACTERS) return;
    throw Failure(FailureKind::ValueError, std::string(what) + " of its " + std::string(sheet) +
                                               " rows holds " + std::to_string(length) +
                                               " characters; a cell holds at most " +
                                               std::to_string(table::CELL_MAX_CHARACTERS));
  };
  std::unordered_set<std::string_view> labels;
  for (const RowRecord& row : rows) {
    for (const auto& [label, value] : row.fields()) {
      check_length(label, "a label");
      check_length(value, "a value");
      if (labels.insert(label).second && labels.size() > table::SHEET_MAX_COLUMNS) {
        throw Failure(FailureKind::TableFormatError,
                      "its " + std::string(sheet) + " rows have more than " +
                          std::to_string(table::SHEET_MAX_COLUMNS) +
                          " different labels, the columns a sheet holds");
      }
    }
  }
  return labels.size();
}

// A report whose rows no sheet could hold fails alone, as one error row, rather than failing
// the workbook of its whole batch when that is written. The boilers' and the summary's
// columns meet in the sheet that joins them.
void check_fits_a_sheet(const ReportRows& rows) {
  for (const auto* list : {&rows.boilers, &rows.operators, &rows.executive_summary}) {
    if (list->size() >= table::SHEET_MAX_ROWS) {
      throw Failure(FailureKind::TableFormatError,
                    "it gives " + std::to_string(list->size()) + " rows for one sheet; a sheet " +
                        "holds at most " + std::to_string(table::SHEET_MAX_ROWS - 1) +
                        " below its header");
    }
  }
  const std::size_t boiler_labels = count_labels(rows.boilers, table::BOILERS_SHEET);
  count_labels(rows.operators, table::OPERATORS_SHEET);
  const std::size_t summary_labels =
      count_labels(rows.executive_summary, table::EXECUTIVE_SUMMARY_SHEET);
  if (boiler_labels + summary_labels > table::SHEET_MAX_COLUMNS) {
    throw Failure(FailureKind::TableFormatError,
                  "its Boilers and Executive Summary rows have " +
                      std::to_string(boiler_labels + summary_labels) +
                      " different labels together, more than the " +
                      std::to_string(table::SHEET_MAX_COLUMNS) +
                      " columns of the sheet that joins them");
  }
}

// An error text fills one cell of an Errors sheet: a message that quotes a huge heading or
// part of a document is cut to what a person reads, between two UTF-8 sequences.
constexpr std::size_t MAX_ERROR_BYTES = 2000;

std::string shortened(std::string message) {
  if (message.size() <= MAX_ERROR_BYTES) return message;
  std::size_t cut = MAX_ERROR_BYTES;
  while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
  message.resize(cut);
  message += "\xE2\x80\xA6";  // …
  return message;
}

// A boiler table as label/value pairs: cells paired off in each row, labels normalised,
// values trimmed, the first non-empty value of a label kept at the label's first place.
RowRecord parse_label_value_table(const Table& table) {
  RowRecord record;
  for (const TableRow& row : table.rows()) {
    const std::vector<Cell> cells = dedup_row_cells(row);
    for (std::size_t i = 0; i + 1 < cells.size(); i += 2) {
      std::string label = normalize_label(cell_value_with_checkboxes(cells[i]));
      if (label.empty()) continue;
      std::string value = cell_value_with_checkboxes(cells[i + 1]);  // trimmed
      const std::string* stored = record.find(label);
      if (stored == nullptr || stored->empty()) record.set(std::move(label), std::move(value));
    }
  }
  return record;
}

// The factory metadata from the first cell of each row of the document's first table, each
// label only when given, in the order first set. Fails with TableFormatError on a row
// without cells.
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
      record.set(std::string(table::FACTORY_ID_LABEL), keyed_value(line));
    } else if (lower.starts_with("address")) {
      record.set(std::string(table::ADDRESS_LABEL), keyed_value(line));
    } else if (lower.starts_with("gps")) {
      record.set(std::string(table::GPS_COORDINATES_LABEL), keyed_value(line));
    } else if (!line.empty() && !have_name && line.find(':') == std::string_view::npos &&
               text::to_upper(line).find("BOILER SAFETY REPORT") == std::string::npos) {
      record.set(std::string(table::FACTORY_NAME_LABEL), std::string(line));
      have_name = true;
    }
  }
  return record;
}

// True when `heading` is "Boiler", optional white space, then one or more decimal digits
// and nothing else.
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

}  // namespace

std::string source_file_name(const std::filesystem::path& path) {
  // The host cuts off the folder; a backslash, a separator on Windows alone, is cut at too.
  const std::string name = text::path_to_utf8(path.filename());
  const std::size_t backslash = name.rfind('\\');
  return backslash == std::string::npos ? name : name.substr(backslash + 1);
}

ReportRows parse_report(const Document& doc, const std::string& source_file) {
  RowRecord metadata = parse_title_block(doc);
  metadata.set(std::string(table::SOURCE_FILE_COLUMN), source_file);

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
      const detail::OperatorTable read =
          read_under(*heading, [&] { return detail::parse_operator_table(table); });
      const RowRecord report_level = merge(metadata, read.report_level);
      for (const RowRecord& op : read.operators) rows.operators.push_back(merge(report_level, op));
    } else if (is_boiler_heading(*heading)) {
      RowRecord boiler =
          merge(metadata, RowRecord{{std::string(table::BOILER_HEADING_LABEL), *heading}});
      rows.boilers.push_back(merge(boiler, parse_label_value_table(table)));
    } else if (heading->starts_with(EXECUTIVE_SUMMARY_PREFIX)) {
      const std::vector<RowRecord> records =
          read_under(*heading, [&] { return detail::parse_executive_summary_table(table); });
      for (const RowRecord& r : records) rows.executive_summary.push_back(merge(metadata, r));
    }
  }
  check_fits_a_sheet(rows);
  return rows;
}

ReportRows parse_report(const std::filesystem::path& path) {
  const Document doc = Document::open(path);
  return parse_report(doc, source_file_name(path));
}

namespace {

// The error text of a report that failed in any way, as its error row gives it.
std::string failure_text() {
  try {
    throw;
  } catch (const Failure& f) {
    return f.describe();
  } catch (const std::bad_alloc&) {
    return "MemoryError: memory ran out while reading the report";
  } catch (const std::filesystem::filesystem_error& e) {
    return "OSError: " + std::string(e.what());
  } catch (const std::exception& e) {
    return "RuntimeError: " + std::string(e.what());
  }
}

// One report read on a worker: its rows, or why it could not be read.
struct ReadOutcome {
  std::optional<ReportRows> rows;
  std::string error;
};

}  // namespace

void parse_each(const std::vector<std::filesystem::path>& paths, const EachReport& each,
                const table::Progress& progress, std::size_t workers) {
  const auto read = [&](std::size_t i) {
    ReadOutcome outcome;
    try {
      outcome.rows = parse_report(paths[i]);
    } catch (...) {
      outcome.error = failure_text();
    }
    return outcome;
  };
  // Progress is told on the calling thread, before each report is handed on; what it throws
  // ends the batch there, with the reports after it read perhaps but never handed on.
  const auto hand_on = [&](std::size_t i, ReadOutcome&& outcome) {
    if (progress) progress(i, paths.size());
    if (outcome.rows) {
      try {
        each.read(std::move(*outcome.rows));
        return;
      } catch (...) {
        outcome.error = failure_text();
      }
    }
    each.failed(ErrorRecord{source_file_name(paths[i]), shortened(std::move(outcome.error))});
  };
  host::for_each_in_order<ReadOutcome>(paths.size(), workers, read, hand_on);
  if (progress) progress(paths.size(), paths.size());
}

namespace {

// Reads the report `index` into `fold`; a failure becomes its error record in `errors`.
void read_into(const std::vector<std::filesystem::path>& paths, std::size_t index, ReportFold& fold,
               std::vector<std::pair<std::size_t, ErrorRecord>>& errors) {
  std::string error;
  try {
    fold.add(index, parse_report(paths[index]));  // the rows are freed here, once folded
    return;
  } catch (...) {
    error = failure_text();
  }
  errors.emplace_back(index,
                      ErrorRecord{source_file_name(paths[index]), shortened(std::move(error))});
}

// A run of reports as a worker hands it on: its fold, and its failures in batch order.
struct FoldedRun {
  std::unique_ptr<ReportFold> fold;
  std::vector<std::pair<std::size_t, ErrorRecord>> errors;
};

}  // namespace

void parse_folded(const std::vector<std::filesystem::path>& paths, const FoldedReports& folded,
                  const table::Progress& progress, std::size_t workers) {
  const std::size_t count = paths.size();
  std::vector<std::pair<std::size_t, ErrorRecord>> errors;
  if (std::min(workers, count) <= 1) {
    // One fold for the batch; progress, and a stop, between every two reports.
    std::unique_ptr<ReportFold> whole = folded.start();
    for (std::size_t i = 0; i < count; ++i) {
      if (progress) progress(i, count);
      read_into(paths, i, *whole, errors);
      for (auto& [index, error] : errors) folded.failed(std::move(error));
      errors.clear();
    }
    folded.take(std::move(whole));
  } else {
    host::fold_in_order<FoldedRun>(
        count, workers, host::run_length(count, workers),
        [&] {
          return FoldedRun{folded.start(), {}};
        },
        [&](std::size_t i, FoldedRun& run) { read_into(paths, i, *run.fold, run.errors); },
        [&](std::size_t first, std::size_t end, FoldedRun&& run) {
          auto error = run.errors.begin();
          for (std::size_t i = first; i < end; ++i) {
            if (progress) progress(i, count);
            if (error != run.errors.end() && error->first == i) {
              folded.failed(std::move(error->second));
              ++error;
            }
          }
          folded.take(std::move(run.fold));
        });
  }
  if (progress) progress(count, count);
}

namespace {

// Moves the rows of `from` to the end of `to`, taking the whole list where `to` has none.
void move_rows(std::vector<RowRecord>& from, std::vector<RowRecord>& to) {
  if (to.empty()) {
    to = std::move(from);
  } else {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  }
  from.clear();
}

// A fold that keeps the rows, each list in batch order.
class KeptRows final : public ReportFold {
 public:
  void add(std::size_t, ReportRows&& rows) override {
    move_rows(rows.boilers, rows_.boilers);
    move_rows(rows.operators, rows_.operators);
    move_rows(rows.executive_summary, rows_.executive_summary);
  }

  // Moves the rows kept to the end of `batch`'s lists.
  void move_to(ParsedBatch& batch) {
    move_rows(rows_.boilers, batch.boilers);
    move_rows(rows_.operators, batch.operators);
    move_rows(rows_.executive_summary, batch.executive_summary);
  }

 private:
  ReportRows rows_;
};

}  // namespace

FoldedReports keeping_rows(ParsedBatch& batch) {
  return {
      .start = [] { return std::make_unique<KeptRows>(); },
      .take =
          [&batch](std::unique_ptr<ReportFold>&& fold) {
            static_cast<KeptRows&>(*fold).move_to(batch);
          },
      .failed = [&batch](ErrorRecord&& error) { batch.errors.push_back(std::move(error)); },
  };
}

ParsedBatch parse_all(const std::vector<std::filesystem::path>& paths,
                      const table::Progress& progress, std::size_t workers) {
  ParsedBatch batch;
  parse_folded(paths, keeping_rows(batch), progress, workers);
  return batch;
}

}  // namespace quillmere::report_reader
