#include "desktop/detail/review_table.hpp"

#include <QBrush>
#include <QColor>
#include <QCompleter>
#include <QLineEdit>
#include <QStringList>

#include <unordered_map>

#include "desktop/detail/qt_text.hpp"

namespace quillmere::desktop::detail {

namespace {

// The role by which the canonical editor asks for the names it completes from.
constexpr int COMPLETIONS_ROLE = Qt::UserRole + 1;

// The light red of a row whose merge drops values, and the light yellow of one whose count
// is unknown or that the batch no longer has: a warning the eye finds in a long list.
const QColor DROPS_COLOUR(255, 214, 214);
const QColor NOTICE_COLOUR(255, 243, 196);

const char* header_of(ReviewColumn column) {
  switch (column) {
    case ReviewColumn::Sheet:
      return "Sheet";
    case ReviewColumn::Label:
      return "Label";
    case ReviewColumn::Files:
      return "Files";
    case ReviewColumn::RowsWithValue:
      return "Rows with a value";
    case ReviewColumn::SampleValue:
      return "Sample value";
    case ReviewColumn::Canonical:
      return "Canonical";
    case ReviewColumn::SuggestedBy:
      return "Suggested by";
    case ReviewColumn::Cluster:
      return "Final name (labels)";
    case ReviewColumn::Warnings:
      return "Warnings";
  }
  return "";
}

QString values(std::size_t n) {
  return QString::number(n) + (n == 1 ? " value" : " values");
}

}  // namespace

ReviewTableModel::ReviewTableModel(pipeline::LabelReview& review, QObject* parent)
    : QAbstractTableModel(parent), review_(review) {
  // What the user edits and checks first, then the facts of the batch.
  columns_ = {ReviewColumn::Sheet, ReviewColumn::Label, ReviewColumn::Canonical};
  if (review_.has_suggestions_column()) columns_.push_back(ReviewColumn::SuggestedBy);
  for (const ReviewColumn column : {ReviewColumn::Cluster, ReviewColumn::Warnings,
                                    ReviewColumn::Files, ReviewColumn::RowsWithValue,
                                    ReviewColumn::SampleValue}) {
    columns_.push_back(column);
  }
  refresh();
}

ReviewColumn ReviewTableModel::column_at(int section) const {
  return columns_.at(static_cast<std::size_t>(section));
}

int ReviewTableModel::section_of(ReviewColumn column) const {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i] == column) return static_cast<int>(i);
  }
  return -1;
}

void ReviewTableModel::refresh() {
  const std::vector<pipeline::ReviewRow>& source = review_.rows();
  const bool first = rows_.empty() && !source.empty();
  if (first) beginResetModel();
  rows_.resize(source.size());
  std::unordered_map<std::string, int> members;
  std::vector<std::string> keys(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    const pipeline::ReviewRow& in = source[i];
    Row& out = rows_[i];
    out.sheet = q(in.sheet);
    out.label = q(in.label);
    out.sample = q(in.sample_value);
    out.canonical = q(in.canonical);
    out.suggested_by = q(in.suggested_by);
    const std::string final_name = review_.final_name(i);
    out.final_name = q(final_name);
    keys[i] = in.sheet + '\0' + final_name;
    out.cluster_key = q(keys[i]);
    ++members[keys[i]];
  }
  // The merge's facts once per cluster of several labels: a label alone drops nothing.
  std::unordered_map<std::string, RowWarnings> clusters;
  for (std::size_t i = 0; i < source.size(); ++i) {
    Row& out = rows_[i];
    out.members = members[keys[i]];
    RowWarnings facts;
    if (out.members > 1) {
      auto [at, added] = clusters.try_emplace(keys[i]);
      if (added) {
        at->second.dropped = review_.dropped_values(i);
        at->second.harmless = review_.harmless_shared_rows(i);
      }
      facts.dropped = at->second.dropped;
      facts.harmless = at->second.harmless;
    } else {
      facts.dropped = 0;
    }
    if (!source[i].canonical.empty()) facts.joins = review_.joined_label(i);
    facts.in_batch = source[i].in_batch;
    out.facts = facts;
    out.cluster = out.final_name + " (" + QString::number(out.members) + ")";
    out.warnings = warning_text(facts, out.members);
  }
  if (first) {
    endResetModel();
  } else if (!rows_.empty()) {
    emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
  }
}

QString ReviewTableModel::warning_text(const RowWarnings& facts, int members) const {
  QStringList said;
  if (!facts.dropped) {
    said << "values dropped by the merge: unknown (run discovery again to count them)";
  } else if (*facts.dropped > 0) {
    said << "the merge drops " + values(*facts.dropped);
  }
  if (facts.joins) {
    said << "joins the label \"" + q(review_.rows()[*facts.joins].label) + "\"";
  }
  if (!facts.in_batch) said << "not in the batch any more";
  if (facts.harmless > 0 && members > 1) {
    said << QString::number(facts.harmless) + " shared rows with one value: nothing dropped";
  }
  return said.join("; ");
}

const QString& ReviewTableModel::cluster_key(int row) const {
  return rows_[static_cast<std::size_t>(row)].cluster_key;
}

int ReviewTableModel::members(int row) const {
  return rows_[static_cast<std::size_t>(row)].members;
}

const QString& ReviewTableModel::text(int row, ReviewColumn column) const {
  const Row& r = rows_[static_cast<std::size_t>(row)];
  switch (column) {
    case ReviewColumn::Sheet:
      return r.sheet;
    case ReviewColumn::Label:
      return r.label;
    case ReviewColumn::SampleValue:
      return r.sample;
    case ReviewColumn::Canonical:
      return r.canonical;
    case ReviewColumn::SuggestedBy:
      return r.suggested_by;
    case ReviewColumn::Cluster:
      return r.final_name;
    case ReviewColumn::Warnings:
    case ReviewColumn::Files:
    case ReviewColumn::RowsWithValue:
      break;
  }
  return r.warnings;
}

std::size_t ReviewTableModel::number(int row, ReviewColumn column) const {
  const pipeline::ReviewRow& r = review_.rows()[static_cast<std::size_t>(row)];
  return column == ReviewColumn::Files ? r.files : r.rows_with_value;
}

const RowWarnings& ReviewTableModel::warnings(int row) const {
  return rows_[static_cast<std::size_t>(row)].facts;
}

int ReviewTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ReviewTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant ReviewTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const int row = index.row();
  const ReviewColumn column = column_at(index.column());
  const Row& r = rows_[static_cast<std::size_t>(row)];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::AccessibleTextRole:
      if (column == ReviewColumn::Files || column == ReviewColumn::RowsWithValue) {
        return QVariant::fromValue(static_cast<qulonglong>(number(row, column)));
      }
      if (column == ReviewColumn::Cluster && role != Qt::EditRole) return r.cluster;
      return text(row, column);
    case Qt::ToolTipRole:
      if (column == ReviewColumn::Warnings && !r.warnings.isEmpty()) return r.warnings;
      if (column == ReviewColumn::Canonical) {
        return QString("Type the name this label gets in the export; empty keeps the label");
      }
      return {};
    case Qt::BackgroundRole:
      if (column != ReviewColumn::Warnings) return {};
      if (r.facts.dropped && *r.facts.dropped > 0) return QBrush(DROPS_COLOUR);
      if (!r.facts.dropped || !r.facts.in_batch) return QBrush(NOTICE_COLOUR);
      return {};
    case Qt::TextAlignmentRole:
      if (column == ReviewColumn::Files || column == ReviewColumn::RowsWithValue) {
        return static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);
      }
      return {};
    case COMPLETIONS_ROLE: {
      QStringList names;
      const std::string& sheet = review_.rows()[static_cast<std::size_t>(row)].sheet;
      for (const std::string& name : review_.completions(sheet)) {
        names << q(name);
      }
      return names;
    }
    default:
      return {};
  }
}

QVariant ReviewTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  return QString(header_of(column_at(section)));
}

Qt::ItemFlags ReviewTableModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  if (index.isValid() && column_at(index.column()) == ReviewColumn::Canonical) {
    flags |= Qt::ItemIsEditable;
  }
  return flags;
}

bool ReviewTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() ||
      column_at(index.column()) != ReviewColumn::Canonical) {
    return false;
  }
  const auto row = static_cast<std::size_t>(index.row());
  const std::string name = utf8(value.toString());
  if (name == review_.rows()[row].canonical) return false;  // nothing to undo
  review_.set_canonical(row, name);
  if (on_edit) {
    on_edit();
  } else {
    refresh();
  }
  return true;
}

ReviewFilter::ReviewFilter(ReviewTableModel& table, QObject* parent)
    : QSortFilterProxyModel(parent), table_(table) {
  setSourceModel(&table);
  setDynamicSortFilter(true);
}

void ReviewFilter::set_sheet(const QString& sheet) {
  if (sheet == sheet_) return;
  sheet_ = sheet;
  invalidateFilter();
}

void ReviewFilter::set_search(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed == search_) return;
  search_ = trimmed;
  invalidateFilter();
}

void ReviewFilter::set_grouped(bool grouped) {
  if (grouped == grouped_) return;
  grouped_ = grouped;
  // Grouped with no column clicked yet: by cluster, in the file's order within each.
  if (grouped_ && sortColumn() < 0) {
    sort(table_.section_of(ReviewColumn::Cluster));
  } else {
    invalidate();
  }
}

bool ReviewFilter::filterAcceptsRow(int source_row, const QModelIndex&) const {
  if (!sheet_.isEmpty() && table_.text(source_row, ReviewColumn::Sheet) != sheet_) return false;
  if (search_.isEmpty()) return true;
  for (const ReviewColumn column : {ReviewColumn::Label, ReviewColumn::Canonical,
                                    ReviewColumn::SampleValue, ReviewColumn::Cluster}) {
    if (table_.text(source_row, column).contains(search_, Qt::CaseInsensitive)) return true;
  }
  return false;
}

bool ReviewFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const int a = left.row();
  const int b = right.row();
  if (grouped_) {
    const QString& x = table_.cluster_key(a);
    const QString& y = table_.cluster_key(b);
    int by_cluster = QString::compare(x, y, Qt::CaseInsensitive);
    if (by_cluster == 0) by_cluster = QString::compare(x, y, Qt::CaseSensitive);
    if (by_cluster != 0) {
      // The clusters stay in their name's order whichever way the clicked column goes.
      return sortOrder() == Qt::AscendingOrder ? by_cluster < 0 : by_cluster > 0;
    }
  }
  const ReviewColumn column = table_.column_at(left.column());
  if (column == ReviewColumn::Files || column == ReviewColumn::RowsWithValue) {
    const std::size_t x = table_.number(a, column);
    const std::size_t y = table_.number(b, column);
    if (x != y) return x < y;
  } else {
    const int by_text = QString::localeAwareCompare(table_.text(a, column), table_.text(b, column));
    if (by_text != 0) return by_text < 0;
  }
  // Ties keep the file's order either way (the sort turns the answer round for descending).
  return sortOrder() == Qt::AscendingOrder ? a < b : a > b;
}

QWidget* CanonicalDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                         const QModelIndex& index) const {
  auto* editor = new QLineEdit(parent);
  editor->setObjectName("canonical_editor");
  editor->setAccessibleName("Canonical");
  editor->setFrame(false);
  auto* completer = new QCompleter(index.data(COMPLETIONS_ROLE).toStringList(), editor);
  completer->setCaseSensitivity(Qt::CaseInsensitive);
  completer->setFilterMode(Qt::MatchContains);
  editor->setCompleter(completer);
  return editor;
}

}  // namespace quillmere::desktop::detail
