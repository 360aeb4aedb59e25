#include "pipeline/detail/rows_record.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>

#include "pipeline/detail/edited_csv.hpp"
#include "table/csv.hpp"
#include "table/records.hpp"
#include "text/failure.hpp"

namespace quillmere::pipeline::detail {

namespace {

constexpr std::string_view COLUMNS[] = {"sheet", "kind", "rows", "labels"};
constexpr std::string_view PRESENT = "present";
constexpr std::string_view WITH_VALUES = "values";
// A set of values with one label cannot lose a value to a merge.
constexpr std::size_t SMALLEST_SET_OF_VALUES = 2;

constexpr EditedCsvKind RECORD{"record of rows", "sets of labels"};

std::optional<std::size_t> count_of(std::string_view field) {
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), n);
  if (ec != std::errc() || end != field.data() + field.size() || field.empty()) return {};
  return n;
}

}  // namespace

std::string rows_record_csv(const RowsRecord& record) {
  table::SheetTable t;
  for (std::string_view column : COLUMNS) t.columns.emplace_back(column);
  for (const auto& [sheet, sets] : record) {
    for (const auto& [kind, of_kind] :
         {std::pair{PRESENT, &sets.present}, std::pair{WITH_VALUES, &sets.with_values}}) {
      for (const RecordedSet& set : *of_kind) {
        if (kind == WITH_VALUES && set.labels.size() < SMALLEST_SET_OF_VALUES) continue;
        std::vector<table::SheetTable::Cell> line = {sheet, std::string(kind),
                                                     std::to_string(set.rows)};
        line.insert(line.end(), set.labels.begin(), set.labels.end());
        t.rows.push_back(std::move(line));
      }
    }
  }
  return table::to_csv(t);
}

void write_rows_record(const std::filesystem::path& target, const RowsRecord& record) {
  table::write_csv_text(target, rows_record_csv(record));
}

std::optional<RowsRecord> read_rows_record(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::string text;
  try {
    text = read_edited_csv(path, RECORD);
  } catch (const Failure&) {
    return std::nullopt;  // as good as none: the counts are unknown
  }
  const table::CsvText csv = table::split_csv(text);
  if (csv.stray_quote || csv.records.empty()) return std::nullopt;
  const std::vector<std::string>& header = csv.records.front().fields;
  if (!std::equal(header.begin(), header.end(), std::begin(COLUMNS), std::end(COLUMNS))) {
    return std::nullopt;
  }
  RowsRecord record;
  for (std::size_t i = 1; i < csv.records.size(); ++i) {
    const std::vector<std::string>& fields = csv.records[i].fields;
    if (fields.size() < 3) return std::nullopt;
    const std::optional<std::size_t> rows = count_of(fields[2]);
    if (!rows) return std::nullopt;
    SheetRowSets& sheet = record[fields[0]];
    std::vector<RecordedSet>* sets = fields[1] == PRESENT       ? &sheet.present
                                     : fields[1] == WITH_VALUES ? &sheet.with_values
                                                                : nullptr;
    if (!sets) return std::nullopt;
    sets->push_back({std::vector<std::string>(fields.begin() + 3, fields.end()), *rows});
  }
  return record;
}

}  // namespace quillmere::pipeline::detail
