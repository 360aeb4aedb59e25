// The steps of a discovery: the label counts of its CSV, where its companion files go, and
// the canonical names it carries over from the file it replaces.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/mapping.hpp"
#include "pipeline/renaming.hpp"
#include "table/records.hpp"

namespace quillmere::pipeline::detail {

/// One row of the discovery CSV.
struct LabelRecord {
  std::string sheet;
  std::string label;
  std::size_t num_files = 0;                ///< distinct "Source File" values of rows with it
  std::size_t num_rows_with_value = 0;      ///< rows where its value is not empty
  std::optional<std::string> sample_value;  ///< the first such value
  std::string canonical;                    ///< always empty as discovery writes it

  friend bool operator==(const LabelRecord&, const LabelRecord&) = default;
};

/// One record per distinct label of `rows`, in first-met order, with `sheet` set.
std::vector<LabelRecord> collect_label_stats(const std::vector<table::RowRecord>& rows,
                                             std::string_view sheet);

/// Sorts stably by sheet (code point order), then by num_files, most first.
void sort_label_records(std::vector<LabelRecord>& records);

/// The errors CSV beside a discovery CSV: its last extension replaced by "_errors.csv"
/// ("out/discovery.csv" gives "out/discovery_errors.csv"; ".csv" gives ".csv_errors.csv"),
/// the folder part spelt as `discovery_path` spells it.
std::filesystem::path errors_csv_path(const std::filesystem::path& discovery_path);

/// The copy of an edited discovery CSV that a new discovery keeps before replacing it: its
/// last extension replaced by "_backup.csv" ("out/discovery.csv" gives
/// "out/discovery_backup.csv").
std::filesystem::path backup_csv_path(const std::filesystem::path& discovery_path);

/// What a discovery took over from the discovery CSV it replaces.
struct CarriedNames {
  std::size_t carried = 0;               ///< records given a canonical name of the earlier file
  std::size_t new_labels = 0;            ///< records whose sheet and label the earlier file lacks
  std::vector<MappingLine> left_behind;  ///< named lines for labels the batch lacks
  std::vector<RepairedMappingLine> repaired;  ///< lines read as the label they garble
};

/// Gives each record the canonical name (as typed, when it is not blank) of the earlier
/// file's line for the same sheet and label, the last such line when several are; a line
/// whose label is a Windows-1252 misreading of a record's label, and matches none as it is,
/// counts for that record.
CarriedNames carry_canonical_names(std::vector<LabelRecord>& records,
                                   const std::vector<MappingLine>& earlier);

}  // namespace quillmere::pipeline::detail
