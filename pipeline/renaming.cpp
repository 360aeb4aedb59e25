#include "pipeline/renaming.hpp"

#include <algorithm>

#include "pipeline/detail/notes.hpp"
#include "pipeline/detail/renaming.hpp"
#include "pipeline/detail/sheet_labels.hpp"
#include "table/output_schema.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline {

namespace detail {

void SheetLabels::add(const std::string& label) {
  if (!labels_.insert(label).second) return;
  std::string misread = text::as_misread_windows_1252(label);
  if (misread != label) misread_.emplace(std::move(misread), label);
}

const std::string* SheetLabels::misread_from(const std::string& as_read) const {
  const auto it = misread_.find(as_read);
  return it == misread_.end() ? nullptr : &it->second;
}

}  // namespace detail

namespace {

using detail::first_few;
using detail::in_quotes;
using table::BOILERS_SHEET;
using table::EXECUTIVE_SUMMARY_SHEET;
using table::OPERATORS_SHEET;
using table::RowRecord;

std::vector<RowRecord> rename_rows(const std::vector<RowRecord>& rows, const LabelMap& label_map,
                                   std::string_view sheet, std::vector<DroppedValue>* dropped) {
  if (label_map.empty()) return rows;
  std::vector<RowRecord> out;
  out.reserve(rows.size());
  for (const RowRecord& row : rows) {
    RowRecord renamed;
    for (const auto& [label, value] : row.fields()) {
      const auto entry = label_map.find(label);
      const std::string& name = entry == label_map.end() ? label : entry->second;
      const std::string* present = renamed.find(name);
      if (present == nullptr || present->empty()) {
        renamed.set(name, value);
      } else if (dropped != nullptr && !value.empty()) {
        const std::string* source = row.find(table::SOURCE_FILE_COLUMN);
        dropped->push_back({std::string(sheet), source ? *source : std::string(), label, name});
      }
    }
    out.push_back(std::move(renamed));
  }
  return out;
}

// The rows of `rows` renamed, `rows` let go: moved on whole when the map renames nothing, as
// most runs without a mapping do with every row of the batch.
std::vector<RowRecord> rename_rows(std::vector<RowRecord>&& rows, const LabelMap& label_map,
                                   std::string_view sheet, std::vector<DroppedValue>* dropped) {
  if (label_map.empty()) return std::move(rows);
  std::vector<RowRecord> out = rename_rows(std::as_const(rows), label_map, sheet, dropped);
  std::vector<RowRecord>().swap(rows);
  return out;
}

// Counts the entries of `sheet` that rename a label of `rows`, moving those whose label is
// the misreading of one onto it first, and notes the lines that rename nothing.
void fit_to_rows(LabelMapping& mapping, const std::string& sheet,
                 const std::vector<RowRecord>& rows, MappingUse& use) {
  LabelMap& map = mapping.by_sheet[sheet];
  if (map.empty()) return;
  detail::SheetLabels labels;
  for (const RowRecord& row : rows) {
    for (const auto& field : row.fields()) labels.add(field.first);
  }
  auto& lines = mapping.lines[sheet];
  std::vector<std::pair<std::size_t, std::string>> by_line;  // the entries in file order
  by_line.reserve(map.size());
  for (const auto& entry : map) by_line.emplace_back(lines[entry.first], entry.first);
  std::sort(by_line.begin(), by_line.end());
  for (const auto& [line, label] : by_line) {
    if (labels.contains(label)) {
      ++use.renamed;
      continue;
    }
    const std::string* meant = labels.misread_from(label);
    if (meant == nullptr || map.contains(*meant)) {
      use.unused.push_back({sheet, label, line});
      continue;
    }
    use.repaired.push_back({sheet, label, *meant, line});
    ++use.renamed;
    auto node = map.extract(label);
    node.key() = *meant;
    map.insert(std::move(node));
    lines.erase(label);
    lines.emplace(*meant, line);
  }
}

}  // namespace

namespace detail {

std::vector<RowRecord> apply_mapping(const std::vector<RowRecord>& rows,
                                     const LabelMap& label_map) {
  return rename_rows(rows, label_map, "", nullptr);
}

}  // namespace detail

namespace {

// Fits the mapping to the batch's rows, sheet by sheet, and notes in `use` what it did.
void fit_to_batch(const report_reader::ParsedBatch& batch, LabelMapping& mapping, MappingUse& use) {
  const std::pair<std::string_view, const std::vector<RowRecord>*> sheets[] = {
      {BOILERS_SHEET, &batch.boilers},
      {OPERATORS_SHEET, &batch.operators},
      {EXECUTIVE_SUMMARY_SHEET, &batch.executive_summary}};
  for (const auto& [sheet, rows] : sheets) fit_to_rows(mapping, std::string(sheet), *rows, use);
  const auto by_line = [](const auto& a, const auto& b) { return a.line < b.line; };
  std::stable_sort(use.unused.begin(), use.unused.end(), by_line);
  std::stable_sort(use.repaired.begin(), use.repaired.end(), by_line);
}

}  // namespace

MappedBatch map_batch(report_reader::ParsedBatch&& batch, LabelMapping& mapping) {
  MappedBatch out;
  fit_to_batch(batch, mapping, out.use);
  out.boilers = rename_rows(std::move(batch.boilers), mapping[BOILERS_SHEET], BOILERS_SHEET,
                            &out.use.dropped);
  out.operators = rename_rows(std::move(batch.operators), mapping[OPERATORS_SHEET], OPERATORS_SHEET,
                              &out.use.dropped);
  out.executive_summary =
      rename_rows(std::move(batch.executive_summary), mapping[EXECUTIVE_SUMMARY_SHEET],
                  EXECUTIVE_SUMMARY_SHEET, &out.use.dropped);
  return out;
}

MappedBatch map_batch(const report_reader::ParsedBatch& batch, LabelMapping& mapping) {
  MappedBatch out;
  fit_to_batch(batch, mapping, out.use);
  out.boilers = rename_rows(batch.boilers, mapping[BOILERS_SHEET], BOILERS_SHEET, &out.use.dropped);
  out.operators =
      rename_rows(batch.operators, mapping[OPERATORS_SHEET], OPERATORS_SHEET, &out.use.dropped);
  out.executive_summary = rename_rows(batch.executive_summary, mapping[EXECUTIVE_SUMMARY_SHEET],
                                      EXECUTIVE_SUMMARY_SHEET, &out.use.dropped);
  return out;
}

std::vector<std::string> report_mapping_use(const MappingUse& use,
                                            const std::filesystem::path& mapping_path,
                                            ReportSink& sink) {
  std::vector<std::string> warnings;
  const std::string head = "mapping '" + text::path_to_utf8(mapping_path) + "': ";
  sink.warning(head + std::to_string(use.renamed) + " label(s) of this batch renamed");
  for (const RepairedMappingLine& r : use.repaired) {
    sink.warning(head + "line " + std::to_string(r.line) + " (" + r.sheet + ") reads " +
                 in_quotes(r.as_read) + ", which is " + in_quotes(r.label) +
                 " as a program that opened the file as Windows-1252 saved it; it renames " +
                 in_quotes(r.label));
  }
  if (!use.unused.empty()) {
    sink.warning(head + std::to_string(use.unused.size()) +
                 " line(s) name a label that no row of this batch has in that sheet, and rename "
                 "nothing: " +
                 first_few(use.unused, [](const UnusedMappingLine& u) {
                   return "line " + std::to_string(u.line) + " (" + u.sheet + ", " +
                          in_quotes(u.label) + ")";
                 }));
  }
  if (!use.dropped.empty()) {
    detail::warn(
        sink, warnings,
        head + std::to_string(use.dropped.size()) +
            " value(s) dropped where a row already had a value under the name its label is "
            "renamed to: " +
            first_few(use.dropped, [](const DroppedValue& d) {
              std::string named = d.sheet + ", " + d.source_file + ", " + in_quotes(d.label);
              if (d.name != d.label) named += " (renamed to " + in_quotes(d.name) + ")";
              return named;
            }));
  }
  return warnings;
}

}  // namespace quillmere::pipeline
