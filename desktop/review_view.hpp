// The review of a discovery list in the window: "Review Labels", a table of the list's
// labels with their clusters and warnings, where the user types canonical names, merges,
// accepts or turns down suggestions, undoes and saves, without a spreadsheet application.
//
//     auto* review = new ReviewWindow(&root, shell, out / "discovery.csv");
//     review->continue_to_export = [&](const fs::path& list) { /* step 2 with `list` */ };
//     review->show();
//
// Its controls carry object names ("review_table", "review_search", "review_sheet",
// "btn_merge", "btn_accept", "btn_turn_down", "btn_accept_all", "btn_undo", "btn_redo",
// "btn_save", "btn_save_continue", "btn_open_spreadsheet", ...), by which a test finds them.
#pragma once

#include <QWidget>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "desktop/shell.hpp"
#include "pipeline/label_review.hpp"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;

namespace quillmere::desktop {

namespace detail {
class ReviewFilter;
class ReviewTableModel;
}  // namespace detail

/// A top-level window over one discovery list. Every dialog goes through `shell`. Unsaved
/// edits are never lost silently: closing it, and what the main window does with the file
/// (settle_unsaved), ask Save / Discard / Cancel first; a save over a file that another
/// program changed asks first; a refused save shows the reason and keeps the edits. A list
/// that cannot be read shows the reason in place of the table, and nothing is written.
class ReviewWindow : public QWidget {
 public:
  /// Reads `csv` and builds the window into a child window of `parent` (owned by it).
  ReviewWindow(QWidget* parent, std::shared_ptr<Shell> shell, std::filesystem::path csv);
  ~ReviewWindow() override;

  /// The list under review.
  const std::filesystem::path& path() const { return csv_; }
  /// The review, or nothing when the list cannot be read.
  const pipeline::LabelReview* review() const { return review_ ? &*review_ : nullptr; }
  bool has_unsaved_changes() const;

  /// Before `before` happens to the file (detail/review_texts.hpp's BEFORE_...): when there
  /// are unsaved edits, asks Save / Discard / Cancel. True when the caller may go on (saved,
  /// or discarded, the view then showing the file again unless it is `closing`).
  bool settle_unsaved(const char* before, bool closing);
  /// Reads the list again when it has no unsaved edits (a discovery has written it anew);
  /// with edits, keeps them, and a save then asks before it replaces the new file.
  void reload_unless_modified();

  /// What "Save and Continue to Export" does with the saved list: the main window's step 2.
  std::function<void(const std::filesystem::path&)> continue_to_export;
  /// What "Open in Spreadsheet Application" does: the main window's opening of a file on the
  /// desktop, which says so when it cannot. Unset: the shell opens it, silently.
  std::function<void(const std::filesystem::path&)> open_in_spreadsheet;

 protected:
  void closeEvent(QCloseEvent* event) override;
  /// Coming back to the window after editing the list elsewhere shows the list as saved
  /// there, when the view has no edits of its own.
  void changeEvent(QEvent* event) override;

 private:
  void build_widgets();
  QAction* add_action(const char* name, const char* text, const QKeySequence& keys,
                      std::function<void()> run);
  /// Reads the list (again) and shows it; its reason in place of the table when it fails.
  void load();
  /// After every edit: the table, the buttons, the summary and the title's mark.
  void edited();
  void update_actions();
  void apply_filter();
  std::optional<std::size_t> current_row() const;
  std::vector<std::size_t> selected_rows() const;

  void edit_canonical();
  void merge_selected();
  void accept_cluster();
  void turn_down_cluster();
  void accept_all();
  void undo();
  void redo();
  bool save();
  void save_and_continue();
  void open_elsewhere();

  std::shared_ptr<Shell> shell_;
  std::filesystem::path csv_;
  std::optional<pipeline::LabelReview> review_;
  std::unique_ptr<detail::ReviewTableModel> table_;  // over review_, so destroyed before it
  std::unique_ptr<detail::ReviewFilter> filter_;
  QTableView* view_ = nullptr;
  QComboBox* sheet_ = nullptr;
  QLineEdit* search_ = nullptr;
  QCheckBox* chk_grouped_ = nullptr;
  QCheckBox* chk_after_discovery_ = nullptr;
  QLabel* problem_ = nullptr;
  QLabel* summary_ = nullptr;
  QAction* act_edit_ = nullptr;
  QAction* act_merge_ = nullptr;
  QAction* act_accept_ = nullptr;
  QAction* act_turn_down_ = nullptr;
  QAction* act_accept_all_ = nullptr;
  QAction* act_undo_ = nullptr;
  QAction* act_redo_ = nullptr;
  QAction* act_save_ = nullptr;
  QAction* act_save_continue_ = nullptr;
};

}  // namespace quillmere::desktop
