// The steps of a discovery: the label counts of its CSV, where its companion files go, and
// the canonical names it carries over from the file it replaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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
  std::string canonical;                    ///< carried over, suggested, or empty
  std::string suggested_by{};               ///< why `canonical` was suggested, if it was

  friend bool operator==(const LabelRecord&, const LabelRecord&) = default;
};

/// Hashes a text key so that a string_view finds it without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

/// A file's number: 32 bits, as a batch of 4 billion reports would not fit in memory for its
/// paths alone, and half the size keeps a label's files at 8 bytes a run.
using FileNumber = std::uint32_t;

/// The distinct "Source File" values of a batch, numbered in first-met order, so that a
/// label's files are kept as numbers: 20,000 reports' names are about 2 MiB once, where each
/// of a label's files named again would cost that per label.
class SourceFiles {
 public:
  /// The number of `name`: how many distinct names came before it when it is new.
  FileNumber number(std::string_view name);
  /// Whether no name was numbered.
  bool empty() const { return numbers_.empty(); }
  /// Numbers the names of `other` here, in `other`'s order, as if its batch's files came after
  /// this one's; gives, by each name's number in `other`, its number here.
  std::vector<FileNumber> merge(const SourceFiles& other);

 private:
  using Numbers = std::unordered_map<std::string, FileNumber, TextHash, std::equal_to<>>;
  Numbers numbers_;
  // A report's rows come together and share one name: it is looked up once for them all.
  const Numbers::value_type* last_ = nullptr;
};

/// A set of file numbers, kept as runs of consecutive numbers: a label that every report of
/// a batch has costs one run however long the batch, one that a few have a run each (the
/// labels of 20,000 generated reports, two in three of them in a third of the reports, take
/// about 2 MiB). Numbers may come in any order (a file name met again in another folder).
class FileNumbers {
 public:
  /// Adds `number`; false when it was there already.
  bool insert(FileNumber number);
  /// How many numbers it holds.
  std::size_t size() const { return size_; }
  /// How many runs hold them: what the set costs.
  std::size_t runs() const { return runs_.size(); }
  /// Adds every number of `other`, each as `renumbered` gives it by its number there.
  void merge(const FileNumbers& other, const std::vector<FileNumber>& renumbered);

 private:
  struct Run {
    FileNumber first = 0;
    FileNumber last = 0;
  };
  std::vector<Run> runs_;  // in order, neither overlapping nor touching
  std::size_t size_ = 0;
};

/// A label's number within its sheet: its place in first-met order.
using LabelNumber = std::uint32_t;

/// Which labels of a sheet share a row of some report, kept as the distinct sets of labels
/// that rows have, each with how many rows had it: the rows of one template share one set,
/// so a batch of a few template generations keeps a few dozen sets however many reports it
/// has.
class SharedRows {
 public:
  /// Counts a row by its labels' numbers (sorted here, in place, unless the row before had
  /// the same in the same order).
  void add(std::vector<LabelNumber>& labels);
  /// Counts the rows of `other`, each label as `renumbered` gives it by its number there, as
  /// if they came after this one's: the sets new here follow in `other`'s order.
  void merge(const SharedRows& other, const std::vector<LabelNumber>& renumbered);
  /// For each label number below `count`, the distinct sets that hold it, as ascending
  /// numbers of the sets (their places in `sets`): two labels share a row when their lists
  /// meet.
  std::vector<std::vector<std::uint32_t>> sets_of_labels(std::size_t count) const;

  /// A distinct set of labels, ascending, and the rows that had it.
  struct Set {
    const std::vector<LabelNumber>* labels;
    std::size_t rows;
  };
  /// The distinct sets, in first-met order.
  std::vector<Set> sets() const;

 private:
  struct Hash {
    std::size_t operator()(const std::vector<LabelNumber>& labels) const noexcept;
  };
  using Counts = std::unordered_map<std::vector<LabelNumber>, std::size_t, Hash>;
  Counts rows_;                                   // the sets, each with its rows
  std::vector<const Counts::value_type*> order_;  // first-met (map nodes never move)
  std::vector<LabelNumber> last_;                 // the last row's labels, in the row's order
  std::size_t* last_rows_ = nullptr;              // the last row's count
};

/// The label statistics of one sheet, taken row by row so that a batch's rows need not be
/// kept while it is read: a label's files (distinct "Source File" values of rows with it,
/// the empty name for a row without one), its rows with a value and the first such value,
/// and which labels share a row.
class LabelStats {
 public:
  /// Counts `row`, its "Source File" numbered by `files` (one SourceFiles for a whole batch,
  /// so that each name is kept once).
  void add(const table::RowRecord& row, SourceFiles& files);
  /// Takes over the counts of `other`, its file numbers as `files` gives them here
  /// (SourceFiles::merge), as if its rows had been added after this one's: the records, the
  /// samples and the shared rows are those that adding every row in turn gives.
  void merge(LabelStats&& other, const std::vector<FileNumber>& files);
  /// One record per distinct label of the rows added, in first-met order, with `sheet` set.
  std::vector<LabelRecord> records(std::string_view sheet) const;
  /// The number of `label` (its place in `records`), or nothing for a label never added.
  std::optional<LabelNumber> number_of(std::string_view label) const;
  /// The label of `number`.
  const std::string& label_of(LabelNumber number) const { return stats_[number].label; }
  /// The labels that rows have, whether or not with a value.
  const SharedRows& labels_present() const { return present_; }
  /// The labels that carry a value in rows: only these does a merge of labels drop.
  const SharedRows& labels_with_values() const { return with_values_; }

 private:
  struct Stats {
    std::string label;
    FileNumbers files;
    std::size_t rows_with_value = 0;
    std::optional<std::string> sample;
  };
  std::vector<Stats> stats_;  // in first-met order
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> index_;
  SharedRows present_;
  SharedRows with_values_;
  std::vector<LabelNumber> row_labels_;  // the row being counted, reused
  std::vector<LabelNumber> row_values_;  // its labels with a value
};

/// One record per distinct label of `rows`, in first-met order, with `sheet` set: a
/// LabelStats given every row.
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

/// The record of rows beside a discovery CSV (see rows_record.hpp): its last extension
/// replaced by "_rows.csv" ("out/discovery.csv" gives "out/discovery_rows.csv").
std::filesystem::path rows_record_path(const std::filesystem::path& discovery_path);

/// The discovery CSV's columns: sheet, label, num_files, num_rows_with_value, sample_value,
/// canonical, and suggested_by when `with_suggestions`.
std::vector<std::string> discovery_columns(bool with_suggestions);

/// The records as the discovery CSV's table, under discovery_columns.
table::SheetTable discovery_table(const std::vector<LabelRecord>& records, bool with_suggestions);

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
