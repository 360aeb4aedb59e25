// The review of a discovery list: its lines as rows that the user edits (canonical names,
// merges, suggestions accepted or turned down) with undo, the clusters they form, the values
// a merge would drop, and the list saved back in the form discovery writes.
//
//     LabelReview review = LabelReview::open("out/discovery.csv");
//     review.merge_into({3, 7}, "Boiler Number");
//     std::optional<std::size_t> lost = review.dropped_values(3);  // as the export counts
//     review.save();  // same columns, separator and line ends as read
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::pipeline {

/// One line of the discovery list under review.
struct ReviewRow {
  std::string sheet;
  std::string label;
  std::size_t files = 0;            ///< num_files as read
  std::size_t rows_with_value = 0;  ///< num_rows_with_value as read
  std::string sample_value;
  std::string canonical;     ///< as typed; empty when the label keeps its name
  std::string suggested_by;  ///< why discovery suggested `canonical`; empty when it did not
  /// False for a line whose label the batch of the last discovery no longer has (known only
  /// when that discovery's record of rows, "discovery_rows.csv", is beside the list); such
  /// lines are kept.
  bool in_batch = true;

  friend bool operator==(const ReviewRow&, const ReviewRow&) = default;
};

/// A discovery list under review. Row indexes are the lines' places in the file and never
/// change while it is open (edits change fields, never the order or the number of rows).
class LabelReview {
 public:
  /// Reads the discovery list at `csv` (comma, semicolon or tab separated, with or without
  /// suggested_by, as discovery or a spreadsheet application wrote it) and, when it is there,
  /// the record of which labels carry values in one row that the discovery kept beside it.
  /// Fails with MappingFileError (the reason, as reading it as a mapping CSV words it) when
  /// the file cannot be read as a mapping; nothing is written then.
  static LabelReview open(const std::filesystem::path& csv);

  LabelReview(LabelReview&&) noexcept;
  LabelReview& operator=(LabelReview&&) noexcept;
  ~LabelReview();

  /// The file under review.
  const std::filesystem::path& path() const;
  /// Every line, in the file's order.
  const std::vector<ReviewRow>& rows() const;
  /// Whether the file has a suggested_by column.
  bool has_suggestions_column() const;

  /// The name the export gives the row's label: its canonical, trimmed, else the label. As
  /// the export reads a mapping, the last line of a sheet and label decides for all its
  /// lines, and a line of a sheet other than the three, or with an empty label, maps
  /// nothing. A row past the end throws std::out_of_range, here and below.
  std::string final_name(std::size_t row) const;
  /// The rows of the row's sheet whose final name is the row's final name (the row among
  /// them), in file order: its cluster.
  std::vector<std::size_t> cluster_of(std::size_t row) const;
  /// The values that the export's merge rule would drop in the row's cluster: over the
  /// batch's rows, each value beyond the first under one final name. Nothing when the
  /// record of rows is missing or does not fit the list (the view says the count is
  /// unknown); 0 when the cluster's labels never carry values in one row.
  std::optional<std::size_t> dropped_values(std::size_t row) const;
  /// Why dropped_values knows no counts, as the view says it ("there is no record of the
  /// batch's rows ('out/discovery_rows.csv') beside the list; a discovery of the batch
  /// writes it anew"), or nothing when it knows them.
  const std::optional<std::string>& why_no_counts() const;
  /// The batch's rows in which two or more of the cluster's labels stand but at most one
  /// carries a value: harmless co-occurrences, shown as such (an empty "Boiler No." beside
  /// a filled "Boiler Number"). 0 when the counts are unknown.
  std::size_t harmless_shared_rows(std::size_t row) const;
  /// The row of the same sheet whose own label is this row's final name and which keeps
  /// its name (this label's values join that column), if there is one; a label renamed
  /// away is joined by nobody.
  std::optional<std::size_t> joined_label(std::size_t row) const;
  /// Names to complete a canonical of `sheet` from: its labels and the canonicals in use,
  /// each once, sorted.
  std::vector<std::string> completions(std::string_view sheet) const;

  /// Sets one row's canonical name; a name other than the suggested one clears the row's
  /// suggested_by (the name is the user's own). Setting the name a row has is no step.
  void set_canonical(std::size_t row, std::string name);
  /// Gives every row of `rows` the canonical `name` (one step to undo), as set_canonical.
  void merge_into(const std::vector<std::size_t>& rows, const std::string& name);
  /// Keeps the suggested names of the row's cluster, clearing their suggested_by so that
  /// they stand as the user's own names.
  void accept_cluster(std::size_t row);
  /// Turns down the suggestions of the row's cluster: each suggested row's canonical becomes
  /// its own label and its suggested_by is cleared, so no later discovery suggests it again.
  void turn_down_cluster(std::size_t row);
  /// accept_cluster for every row with a suggestion (one step to undo).
  void accept_all_suggestions();

  bool can_undo() const;
  bool can_redo() const;
  /// Undoes the last edit step; false when there is none.
  bool undo();
  /// Redoes the last undone step; false when there is none.
  bool redo();
  /// Whether the rows differ from what was last read or saved.
  bool modified() const;

  /// Whether the file on disk is no longer the one read or last saved (edited elsewhere).
  bool changed_on_disk() const;
  /// Writes the rows over the file in the form discovery writes (its columns, quoting and
  /// formula guard), with the separator, the line ends and the byte-order mark (Excel's
  /// "CSV UTF-8" has one) that the file was read with, replacing it whole; columns that
  /// discovery does not write (a user's notes) are kept after its own. Writes whether or
  /// not the file changed on disk (the caller asks first). Fails with OSError, the file
  /// left as it was and the edits kept, when the file is read-only, open in a spreadsheet
  /// application (its lock file beside it), locked by another program or cannot be written.
  void save();

 private:
  struct State;
  explicit LabelReview(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quillmere::pipeline
