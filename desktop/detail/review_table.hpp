// The rows of a discovery list under review as the review window's table shows them: a
// model over pipeline::LabelReview (no widget per cell), the filter and sort over it, and
// the editor of the canonical column that completes names. Used by the review window;
// declared apart for its tests and its benchmark.
#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStyledItemDelegate>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "pipeline/label_review.hpp"

namespace quillmere::desktop::detail {

/// The table's columns, in the order shown: what the user edits and checks, then the facts
/// of the batch. `SuggestedBy` shows only for a list that has that column.
enum class ReviewColumn {
  Sheet,
  Label,
  Canonical,
  SuggestedBy,
  Cluster,   ///< the final name and how many labels share it: "Boiler Number (3)"
  Warnings,  ///< what the export would make of the row, in words
  Files,
  RowsWithValue,
  SampleValue,
};

/// The warnings of one row, as read from the review after the last edit.
struct RowWarnings {
  std::optional<std::size_t> dropped;  ///< values the cluster's merge drops; nothing: unknown
  std::size_t harmless = 0;            ///< shared rows where only one label carries a value
  std::optional<std::size_t> joins;    ///< the row whose own label the canonical is
  bool in_batch = true;
};

/// The review's rows as a table. Edits go through the review (set_canonical for a typed
/// name; the window's actions for the rest); after each, `refresh` reads every row again
/// (a 20,000-row list in a few milliseconds) so that clusters and warnings stay current.
class ReviewTableModel : public QAbstractTableModel {
 public:
  /// Over `review` (kept, not owned; it outlives the model).
  explicit ReviewTableModel(pipeline::LabelReview& review, QObject* parent = nullptr);

  /// The column shown at `section`, and the section of `column` (-1 when not shown).
  ReviewColumn column_at(int section) const;
  int section_of(ReviewColumn column) const;

  /// What every row shows, read again from the review; the rows keep their places.
  void refresh();
  /// A row's cluster key (its sheet and final name) and its number of members.
  const QString& cluster_key(int row) const;
  int members(int row) const;
  /// A row's values as the filter and the sort compare them.
  const QString& text(int row, ReviewColumn column) const;
  std::size_t number(int row, ReviewColumn column) const;
  const RowWarnings& warnings(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  /// A typed canonical: one step of the review's undo.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  /// The review the model shows.
  pipeline::LabelReview& review() const { return review_; }
  /// What a typed canonical calls once the review has it (the window's update, which
  /// refreshes the model); unset: the model refreshes itself.
  std::function<void()> on_edit;

 private:
  struct Row {
    QString sheet, label, sample, canonical, suggested_by, final_name, cluster_key, cluster,
        warnings;
    RowWarnings facts;
    int members = 1;
  };
  QString warning_text(const RowWarnings& facts, int members) const;

  pipeline::LabelReview& review_;
  std::vector<ReviewColumn> columns_;
  std::vector<Row> rows_;
};

/// The filter and the order of the table: by sheet (empty: every sheet) and by a search text
/// (in the label, canonical, sample value or final name, any case); sorted by the column
/// clicked, and with `grouped` by cluster first, so that each cluster stands together.
class ReviewFilter : public QSortFilterProxyModel {
 public:
  explicit ReviewFilter(ReviewTableModel& table, QObject* parent = nullptr);

  void set_sheet(const QString& sheet);
  void set_search(const QString& text);
  void set_grouped(bool grouped);
  bool grouped() const { return grouped_; }

 protected:
  bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  ReviewTableModel& table_;
  QString sheet_;
  QString search_;
  bool grouped_ = false;
};

/// The editor of the canonical column: a line that completes from the names of the row's
/// sheet (its labels and the canonicals in use).
class CanonicalDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
};

}  // namespace quillmere::desktop::detail
