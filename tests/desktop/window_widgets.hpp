// The window's widgets as its tests and their helper programs reach them: by the object
// names that the window's design gives them.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QWidget>
#include <QtGlobal>

namespace quillmere::test {

/// The widgets of the window built into `root`; a widget that the window lacks ends the
/// program with its name.
struct WindowWidgets {
  explicit WindowWidgets(const QWidget& root)
      : input_dir(find<QLineEdit>(root, "input_dir")),
        output_dir(find<QLineEdit>(root, "output_dir")),
        btn_browse_in(find<QPushButton>(root, "btn_browse_in")),
        btn_browse_out(find<QPushButton>(root, "btn_browse_out")),
        chk_suggest(find<QCheckBox>(root, "chk_suggest")),
        lbl_reports_in_master(find<QLabel>(root, "lbl_reports_in_master")),
        cmb_reports_in_master(find<QComboBox>(root, "cmb_reports_in_master")),
        btn_discover(find<QPushButton>(root, "btn_discover")),
        btn_continue(find<QPushButton>(root, "btn_continue")),
        btn_review(find<QPushButton>(root, "btn_review")),
        btn_open_output(find<QPushButton>(root, "btn_open_output")),
        btn_cancel(find<QPushButton>(root, "btn_cancel")),
        btn_restore(find<QPushButton>(root, "btn_restore")),
        log(find<QPlainTextEdit>(root, "log")),
        status_var(find<QLabel>(root, "status_var")),
        progress_bar(find<QProgressBar>(root, "progress_bar")) {}

  QLineEdit* input_dir;
  QLineEdit* output_dir;
  QPushButton* btn_browse_in;
  QPushButton* btn_browse_out;
  QCheckBox* chk_suggest;
  QLabel* lbl_reports_in_master;
  QComboBox* cmb_reports_in_master;
  QPushButton* btn_discover;
  QPushButton* btn_continue;
  QPushButton* btn_review;
  QPushButton* btn_open_output;
  QPushButton* btn_cancel;
  QPushButton* btn_restore;
  QPlainTextEdit* log;
  QLabel* status_var;
  QProgressBar* progress_bar;

  template <typename Widget>
  static Widget* find(const QWidget& root, const char* name) {
    auto* widget = root.findChild<Widget*>(name);
    if (widget == nullptr) qFatal("the window has no widget named %s", name);
    return widget;
  }
};

/// The controls of the review window `review` ("Review Labels"), and its actions, which
/// carry the keyboard shortcuts.
struct ReviewWidgets {
  explicit ReviewWidgets(const QWidget& review)
      : table(WindowWidgets::find<QTableView>(review, "review_table")),
        sheet(WindowWidgets::find<QComboBox>(review, "review_sheet")),
        search(WindowWidgets::find<QLineEdit>(review, "review_search")),
        chk_grouped(WindowWidgets::find<QCheckBox>(review, "chk_grouped")),
        chk_after_discovery(WindowWidgets::find<QCheckBox>(review, "chk_review_after_discovery")),
        problem(WindowWidgets::find<QLabel>(review, "review_problem")),
        summary(WindowWidgets::find<QLabel>(review, "review_summary")),
        btn_merge(WindowWidgets::find<QToolButton>(review, "btn_merge")),
        btn_accept(WindowWidgets::find<QToolButton>(review, "btn_accept")),
        btn_turn_down(WindowWidgets::find<QToolButton>(review, "btn_turn_down")),
        btn_accept_all(WindowWidgets::find<QToolButton>(review, "btn_accept_all")),
        btn_undo(WindowWidgets::find<QToolButton>(review, "btn_undo")),
        btn_redo(WindowWidgets::find<QToolButton>(review, "btn_redo")),
        btn_save(WindowWidgets::find<QToolButton>(review, "btn_save")),
        btn_save_continue(WindowWidgets::find<QToolButton>(review, "btn_save_continue")),
        btn_open_spreadsheet(WindowWidgets::find<QToolButton>(review, "btn_open_spreadsheet")),
        btn_close(WindowWidgets::find<QToolButton>(review, "btn_close_review")) {}

  QTableView* table;
  QComboBox* sheet;
  QLineEdit* search;
  QCheckBox* chk_grouped;
  QCheckBox* chk_after_discovery;
  QLabel* problem;
  QLabel* summary;
  QToolButton* btn_merge;
  QToolButton* btn_accept;
  QToolButton* btn_turn_down;
  QToolButton* btn_accept_all;
  QToolButton* btn_undo;
  QToolButton* btn_redo;
  QToolButton* btn_save;
  QToolButton* btn_save_continue;
  QToolButton* btn_open_spreadsheet;
  QToolButton* btn_close;
};

}  // namespace quillmere::test
