#include "desktop/review_view.hpp"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QStringList>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "desktop/detail/qt_text.hpp"
#include "desktop/detail/review_table.hpp"
#include "desktop/detail/review_texts.hpp"
#include "text/failure.hpp"

namespace quillmere::desktop {

namespace fs = std::filesystem;
using detail::q;
using detail::ReviewColumn;
using detail::shown;
using detail::utf8;

namespace {

constexpr const char* ALL_SHEETS = "All sheets";
// The widest a column starts, in pixels: a long sample value leaves room for the rest.
constexpr int MOST_COLUMN_WIDTH = 200;

// A button that shows `action`: its text (the accessible name too), enabled state and
// shortcut, named `name` for scripts.
QToolButton* button_for(QAction* action, const char* name) {
  auto* button = new QToolButton;
  button->setObjectName(name);
  button->setDefaultAction(action);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

}  // namespace

ReviewWindow::ReviewWindow(QWidget* parent, std::shared_ptr<Shell> shell, fs::path csv)
    : QWidget(parent, Qt::Window), shell_(std::move(shell)), csv_(std::move(csv)) {
  setObjectName("review_window");
  setWindowTitle(QString(detail::REVIEW_TITLE) + " - " + shown(csv_.filename()) + "[*]");
  resize(1180, 640);
  build_widgets();
  load();
}

ReviewWindow::~ReviewWindow() {
  // The view lets go of the filter and the table before they go, and they before the review.
  view_->setModel(nullptr);
}

QAction* ReviewWindow::add_action(const char* name, const char* text, const QKeySequence& keys,
                                  std::function<void()> run) {
  auto* action = new QAction(text, this);
  action->setIconText(text);  // the button's text, "..." kept
  action->setObjectName(name);
  action->setShortcut(keys);
  action->setShortcutContext(Qt::WindowShortcut);
  if (!keys.isEmpty()) {
    action->setToolTip(QString(text) + " (" + keys.toString(QKeySequence::NativeText) + ")");
  }
  QObject::connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
  addAction(action);
  return action;
}

void ReviewWindow::build_widgets() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(6);

  auto* filters = new QHBoxLayout;
  auto* sheet_label = new QLabel("Sheet:");
  sheet_ = new QComboBox;
  sheet_->setObjectName("review_sheet");
  sheet_->setAccessibleName("Sheet");
  sheet_->setMinimumContentsLength(16);
  sheet_label->setBuddy(sheet_);
  auto* search_label = new QLabel("Search:");
  search_ = new QLineEdit;
  search_->setObjectName("review_search");
  search_->setAccessibleName("Search");
  search_->setPlaceholderText("Label, canonical, sample value or final name");
  search_->setClearButtonEnabled(true);
  search_label->setBuddy(search_);
  chk_grouped_ = new QCheckBox("Group by final name");
  chk_grouped_->setObjectName("chk_grouped");
  filters->addWidget(sheet_label);
  filters->addWidget(sheet_);
  filters->addSpacing(12);
  filters->addWidget(search_label);
  filters->addWidget(search_, 1);
  filters->addSpacing(12);
  filters->addWidget(chk_grouped_);
  layout->addLayout(filters);

  problem_ = new QLabel;
  problem_->setObjectName("review_problem");
  problem_->setWordWrap(true);
  problem_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  problem_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  problem_->setVisible(false);
  layout->addWidget(problem_);

  view_ = new QTableView;
  view_->setObjectName("review_table");
  view_->setAccessibleName("Labels");
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::AnyKeyPressed);
  view_->setSortingEnabled(true);
  view_->setAlternatingRowColors(true);
  view_->setWordWrap(false);
  view_->verticalHeader()->setVisible(false);
  // One fixed line a row: 20,000 rows lay out without measuring each.
  view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 8);
  view_->horizontalHeader()->setStretchLastSection(true);
  view_->setItemDelegate(new detail::CanonicalDelegate(view_));
  layout->addWidget(view_, 1);

  summary_ = new QLabel;
  summary_->setObjectName("review_summary");
  layout->addWidget(summary_);

  act_edit_ = add_action("act_edit", "Edit Canonical", Qt::Key_F2, [this] { edit_canonical(); });
  act_merge_ = add_action("act_merge", "Merge into...", Qt::CTRL | Qt::Key_M,
                          [this] { merge_selected(); });
  act_accept_ = add_action("act_accept", "Accept", Qt::CTRL | Qt::Key_Return,
                           [this] { accept_cluster(); });
  act_turn_down_ = add_action("act_turn_down", "Turn down", Qt::CTRL | Qt::Key_Backspace,
                              [this] { turn_down_cluster(); });
  act_accept_all_ = add_action("act_accept_all", "Accept all suggestions",
                               Qt::CTRL | Qt::SHIFT | Qt::Key_Return, [this] { accept_all(); });
  act_undo_ = add_action("act_undo", "Undo", QKeySequence::Undo, [this] { undo(); });
  act_redo_ = add_action("act_redo", "Redo", QKeySequence::Redo, [this] { redo(); });
  act_save_ = add_action("act_save", "Save", QKeySequence::Save, [this] { save(); });
  act_save_continue_ = add_action("act_save_continue", "Save and Continue to Export",
                                  Qt::CTRL | Qt::Key_E, [this] { save_and_continue(); });
  QAction* act_open = add_action("act_open_spreadsheet", detail::OPEN_IN_SPREADSHEET_TEXT,
                                 Qt::CTRL | Qt::SHIFT | Qt::Key_O, [this] { open_elsewhere(); });
  QAction* act_close = add_action("act_close", "Close", QKeySequence::Close, [this] { close(); });
  add_action("act_find", "Search", QKeySequence::Find, [this] {
    search_->setFocus();
    search_->selectAll();
  });

  auto* edits = new QHBoxLayout;
  edits->addWidget(button_for(act_edit_, "btn_edit"));
  edits->addWidget(button_for(act_merge_, "btn_merge"));
  edits->addWidget(button_for(act_accept_, "btn_accept"));
  edits->addWidget(button_for(act_turn_down_, "btn_turn_down"));
  edits->addWidget(button_for(act_accept_all_, "btn_accept_all"));
  edits->addSpacing(12);
  edits->addWidget(button_for(act_undo_, "btn_undo"));
  edits->addWidget(button_for(act_redo_, "btn_redo"));
  edits->addStretch(1);
  layout->addLayout(edits);

  auto* files = new QHBoxLayout;
  chk_after_discovery_ = new QCheckBox(detail::REVIEW_AFTER_DISCOVERY_TEXT);
  chk_after_discovery_->setObjectName("chk_review_after_discovery");
  chk_after_discovery_->setChecked(
      shell_->settings().value(detail::REVIEW_AFTER_DISCOVERY_KEY, false).toBool());
  files->addWidget(chk_after_discovery_);
  files->addStretch(1);
  files->addWidget(button_for(act_open, "btn_open_spreadsheet"));
  files->addWidget(button_for(act_save_, "btn_save"));
  files->addWidget(button_for(act_save_continue_, "btn_save_continue"));
  files->addWidget(button_for(act_close, "btn_close_review"));
  layout->addLayout(files);

  QObject::connect(search_, &QLineEdit::textChanged, this, [this] { apply_filter(); });
  QObject::connect(sheet_, &QComboBox::currentIndexChanged, this, [this] { apply_filter(); });
  QObject::connect(chk_grouped_, &QCheckBox::toggled, this, [this] { apply_filter(); });
  QObject::connect(chk_after_discovery_, &QCheckBox::toggled, this, [this](bool on) {
    QSettings& settings = shell_->settings();
    settings.setValue(detail::REVIEW_AFTER_DISCOVERY_KEY, on);
    settings.setValue(detail::REVIEW_CHOICE_TOLD_KEY, true);
    // The program ends without running destructors, so what is set is written at once.
    settings.sync();
  });
}

void ReviewWindow::load() {
  // A view leaves the selection model of its old model to its owner.
  QItemSelectionModel* old_selection = view_->selectionModel();
  view_->setModel(nullptr);
  delete old_selection;
  filter_.reset();
  table_.reset();
  review_.reset();
  try {
    review_.emplace(pipeline::LabelReview::open(csv_));
  } catch (const std::exception& e) {
    problem_->setText(QString(detail::CANNOT_READ_TEXT).arg(shown(csv_), q(e.what())));
  }
  problem_->setVisible(!review_);
  view_->setVisible(review_.has_value());
  const QString sheet_shown = sheet_->currentText();
  {
    const QSignalBlocker quiet(sheet_);
    sheet_->clear();
    sheet_->addItem(ALL_SHEETS);
    if (review_) {
      std::set<std::string> seen;
      for (const pipeline::ReviewRow& row : review_->rows()) {
        if (seen.insert(row.sheet).second) sheet_->addItem(q(row.sheet), q(row.sheet));
      }
    }
    sheet_->setCurrentIndex(std::max(0, sheet_->findText(sheet_shown)));
  }
  if (review_) {
    table_ = std::make_unique<detail::ReviewTableModel>(*review_);
    table_->on_edit = [this] { edited(); };
    filter_ = std::make_unique<detail::ReviewFilter>(*table_);
    view_->setModel(filter_.get());
    view_->sortByColumn(-1, Qt::AscendingOrder);  // the file's order until a column is clicked
    QObject::connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
                     [this] { update_actions(); });
    QObject::connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this] { update_actions(); });
    view_->resizeColumnsToContents();
    for (int section = 0; section < table_->columnCount(); ++section) {
      view_->setColumnWidth(section, std::min(view_->columnWidth(section), MOST_COLUMN_WIDTH));
    }
    apply_filter();
  }
  edited();
}

bool ReviewWindow::has_unsaved_changes() const {
  return review_ && review_->modified();
}

void ReviewWindow::edited() {
  if (table_) table_->refresh();
  setWindowModified(has_unsaved_changes());
  if (!review_) {
    summary_->clear();
  } else {
    std::size_t suggested = 0;
    std::size_t dropping = 0;
    std::size_t outside = 0;
    for (int row = 0; row < table_->rowCount(); ++row) {
      if (!review_->rows()[static_cast<std::size_t>(row)].suggested_by.empty()) ++suggested;
      const detail::RowWarnings& facts = table_->warnings(row);
      if (facts.dropped && *facts.dropped > 0) ++dropping;
      if (!facts.in_batch) ++outside;
    }
    QString text = QString::number(table_->rowCount()) + " labels; " +
                   QString::number(suggested) + " with a suggested name";
    if (dropping > 0) text += "; " + QString::number(dropping) + " in merges that drop values";
    if (outside > 0) text += "; " + QString::number(outside) + " not in the batch any more";
    summary_->setText(text + ".");
  }
  update_actions();
}

void ReviewWindow::update_actions() {
  const bool open = review_.has_value();
  const std::optional<std::size_t> row = current_row();
  bool cluster_suggested = false;
  if (row) {
    for (const std::size_t member : review_->cluster_of(*row)) {
      if (!review_->rows()[member].suggested_by.empty()) cluster_suggested = true;
    }
  }
  const bool any_suggested =
      open && std::any_of(review_->rows().begin(), review_->rows().end(),
                          [](const pipeline::ReviewRow& r) { return !r.suggested_by.empty(); });
  act_edit_->setEnabled(row.has_value());
  act_merge_->setEnabled(open && !selected_rows().empty());
  act_accept_->setEnabled(cluster_suggested);
  act_turn_down_->setEnabled(cluster_suggested);
  act_accept_all_->setEnabled(any_suggested);
  act_undo_->setEnabled(open && review_->can_undo());
  act_redo_->setEnabled(open && review_->can_redo());
  act_save_->setEnabled(has_unsaved_changes());
  act_save_continue_->setEnabled(open);
}

void ReviewWindow::apply_filter() {
  if (!filter_) return;
  filter_->set_sheet(sheet_->currentData().toString());
  filter_->set_grouped(chk_grouped_->isChecked());
  filter_->set_search(search_->text());
  if (filter_->grouped() && view_->horizontalHeader()->sortIndicatorSection() < 0) {
    view_->sortByColumn(table_->section_of(ReviewColumn::Cluster), Qt::AscendingOrder);
  }
  update_actions();
}

std::optional<std::size_t> ReviewWindow::current_row() const {
  if (!filter_) return std::nullopt;
  const QModelIndex current = view_->currentIndex();
  if (!current.isValid()) return std::nullopt;
  return static_cast<std::size_t>(filter_->mapToSource(current).row());
}

std::vector<std::size_t> ReviewWindow::selected_rows() const {
  std::vector<std::size_t> rows;
  if (!filter_) return rows;
  for (const QModelIndex& index : view_->selectionModel()->selectedRows()) {
    rows.push_back(static_cast<std::size_t>(filter_->mapToSource(index).row()));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

void ReviewWindow::edit_canonical() {
  const QModelIndex current = view_->currentIndex();
  if (!current.isValid()) return;
  const QModelIndex cell = current.siblingAtColumn(table_->section_of(ReviewColumn::Canonical));
  view_->setCurrentIndex(cell);
  view_->edit(cell);
}

void ReviewWindow::merge_selected() {
  const std::vector<std::size_t> rows = selected_rows();
  if (rows.empty()) return;
  std::set<std::string> sheets;
  for (const std::size_t row : rows) sheets.insert(review_->rows()[row].sheet);
  QStringList names;
  for (const std::string& sheet : sheets) {
    for (const std::string& name : review_->completions(sheet)) names << q(name);
  }
  names.removeDuplicates();
  names.sort(Qt::CaseInsensitive);
  const std::optional<QString> name =
      shell_->ask_name(this, detail::MERGE_TITLE,
                       QString(detail::MERGE_TEXT).arg(rows.size()), names,
                       q(review_->final_name(rows.front())));
  if (!name || name->trimmed().isEmpty()) return;
  review_->merge_into(rows, utf8(name->trimmed()));
  edited();
}

void ReviewWindow::accept_cluster() {
  if (const std::optional<std::size_t> row = current_row()) {
    review_->accept_cluster(*row);
    edited();
  }
}

void ReviewWindow::turn_down_cluster() {
  if (const std::optional<std::size_t> row = current_row()) {
    review_->turn_down_cluster(*row);
    edited();
  }
}

void ReviewWindow::accept_all() {
  if (!review_) return;
  review_->accept_all_suggestions();
  edited();
}

void ReviewWindow::undo() {
  if (review_ && review_->undo()) edited();
}

void ReviewWindow::redo() {
  if (review_ && review_->redo()) edited();
}

bool ReviewWindow::save() {
  if (!review_) return false;
  if (review_->changed_on_disk()) {
    const int chosen = shell_->choose_one(
        this, detail::CHANGED_ON_DISK_TITLE, QString(detail::CHANGED_ON_DISK_TEXT).arg(shown(csv_)),
        {detail::OVERWRITE_CHOICE, detail::RELOAD_CHOICE});
    if (chosen == 1) load();
    if (chosen != 0) return false;
  }
  try {
    review_->save();
  } catch (const std::exception& e) {
    shell_->show_error(this, detail::CANNOT_SAVE_TITLE,
                       QString(detail::CANNOT_SAVE_TEXT).arg(q(e.what())));
    return false;
  }
  edited();
  return true;
}

bool ReviewWindow::settle_unsaved(const char* before, bool closing) {
  if (!has_unsaved_changes()) return true;
  const int chosen = shell_->choose_one(
      this, detail::UNSAVED_TITLE,
      QString(detail::UNSAVED_TEXT).arg(shown(csv_.filename()), before),
      {detail::SAVE_CHOICE, detail::DISCARD_CHOICE});
  if (chosen == 0) return save();
  if (chosen != 1) return false;
  if (!closing) load();  // the view shows the file as the caller meets it
  return true;
}

void ReviewWindow::reload_unless_modified() {
  if (!has_unsaved_changes()) load();
}

void ReviewWindow::save_and_continue() {
  if (!review_) return;
  if (review_->modified()) {
    if (!save()) return;
  } else if (review_->changed_on_disk()) {
    load();  // saved elsewhere since: the export maps by that, and the view shows it
  }
  if (continue_to_export) continue_to_export(csv_);
}

void ReviewWindow::open_elsewhere() {
  if (!settle_unsaved(detail::BEFORE_OPENING_ELSEWHERE, false)) return;
  if (open_in_spreadsheet) {
    open_in_spreadsheet(csv_);
  } else {
    shell_->open_with_default_application(csv_);
  }
}

void ReviewWindow::closeEvent(QCloseEvent* event) {
  if (settle_unsaved(detail::BEFORE_CLOSING, true)) {
    event->accept();
  } else {
    event->ignore();
  }
}

void ReviewWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::ActivationChange || !isActiveWindow()) return;
  if (!review_ || (!review_->modified() && review_->changed_on_disk())) load();
}

}  // namespace quillmere::desktop
