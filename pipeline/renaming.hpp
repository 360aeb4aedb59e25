// Renaming a batch's labels by a label mapping, and what that did: the lines that matched
// nothing, the lines a program garbled, the values dropped where two labels met.
//
//     MappedBatch mapped = map_batch(batch, mapping);
//     report_mapping_use(mapped.use, "out/discovery.csv", sink);
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/mapping.hpp"
#include "pipeline/report_sink.hpp"
#include "report_reader/parse_boiler_report.hpp"
#include "table/records.hpp"

namespace quillmere::pipeline {

/// A mapping line whose label no row of the batch carries in that sheet.
struct UnusedMappingLine {
  std::string sheet;
  std::string label;
  std::size_t line = 0;
};

/// A mapping line whose label is a label of the batch as a program that took the UTF-8 file
/// for Windows-1252 saved it ("Inspector\u00E2\u20AC\u2122s Remarks"): it maps that label.
struct RepairedMappingLine {
  std::string sheet;
  std::string as_read;
  std::string label;
  std::size_t line = 0;
};

/// A value that renaming dropped: its row held a non-empty value under the new name already.
struct DroppedValue {
  std::string sheet;
  std::string source_file;  ///< the row's "Source File", empty when it has none
  std::string label;        ///< the label whose value was dropped
  std::string name;         ///< the name it was renamed to
};

/// What a mapping did to one batch.
struct MappingUse {
  std::size_t renamed = 0;                ///< (sheet, label) pairs of the batch that were renamed
  std::vector<UnusedMappingLine> unused;  ///< in line order
  std::vector<RepairedMappingLine> repaired;  ///< in line order
  std::vector<DroppedValue> dropped;          ///< in row order, sheet by sheet
};

/// A batch's rows after renaming, and what the renaming did.
struct MappedBatch {
  std::vector<table::RowRecord> boilers;
  std::vector<table::RowRecord> operators;
  std::vector<table::RowRecord> executive_summary;
  MappingUse use;
};

/// Renames each sheet's rows by its map: labels that end up under one name keep the place
/// of the first, and the first non-empty value among them. Before that, each entry whose
/// label is a Windows-1252 misreading of a label of that sheet's rows (and that no row
/// carries as it is) is moved onto that label, unless the label has an entry of its own.
MappedBatch map_batch(const report_reader::ParsedBatch& batch, LabelMapping& mapping);
/// The same, taking the batch's rows instead of copying them (a large batch's rows are much
/// of an export's memory): `batch` keeps its errors and no rows.
MappedBatch map_batch(report_reader::ParsedBatch&& batch, LabelMapping& mapping);

/// Warns `sink` what the mapping at `mapping_path` did: how many labels it renamed, its
/// lines that matched nothing (the first few), the lines read as the label they are a
/// misreading of, and the values dropped where two labels of one row met. Gives the notes
/// of these that the user must not miss (the values dropped), as `sink` was told them.
std::vector<std::string> report_mapping_use(const MappingUse& use,
                                            const std::filesystem::path& mapping_path,
                                            ReportSink& sink);

}  // namespace quillmere::pipeline
