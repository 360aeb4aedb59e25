// The main window's part in the review of a discovery list: the button, the choice of where
// a discovery's list opens (asked once, remembered), and the questions before the export or
// a close would meet unsaved edits of the review.
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>

#include <system_error>

#include "desktop/detail/discovery_list.hpp"
#include "desktop/detail/folder_field.hpp"
#include "desktop/detail/qt_text.hpp"
#include "desktop/detail/review_texts.hpp"
#include "desktop/gui_app.hpp"
#include "desktop/review_view.hpp"
#include "text/text.hpp"

namespace quillmere::desktop {

namespace fs = std::filesystem;
using detail::shown;

namespace {

// The discovery CSV of the folder a field names, or nothing: the review reads the CSV only
// (a list saved as a workbook is reviewed in the application that saved it).
std::optional<fs::path> review_list_in(const QString& field) {
  const std::string folder = detail::folder_of_field(field);
  if (folder.empty()) return std::nullopt;
  return detail::discovery_lists_in(text::path_from_utf8(folder)).csv;
}

}  // namespace

void App::update_review_button() {
  btn_review->setEnabled(btn_discover->isEnabled() &&
                         review_list_in(output_dir->text()).has_value());
}

void App::after_discovery(const fs::path& csv) {
  if (review_window != nullptr && review_window->path() == csv) {
    review_window->reload_unless_modified();
  }
  QSettings& settings = shell_->settings();
  bool in_window = settings.value(detail::REVIEW_AFTER_DISCOVERY_KEY, false).toBool();
  if (!in_window && !settings.value(detail::REVIEW_CHOICE_TOLD_KEY, false).toBool()) {
    const int chosen = shell_->choose_one(
        root, detail::REVIEW_WHERE_TITLE,
        QString(detail::REVIEW_WHERE_TEXT).arg(shown(csv.filename())),
        {detail::OPEN_IN_SPREADSHEET_TEXT, detail::REVIEW_IN_WINDOW_CHOICE});
    in_window = chosen == 1;
    settings.setValue(detail::REVIEW_AFTER_DISCOVERY_KEY, in_window);
    settings.setValue(detail::REVIEW_CHOICE_TOLD_KEY, true);
    // The program ends without running destructors, so what is set is written at once.
    settings.sync();
  }
  if (in_window) {
    show_review(csv);
  } else {
    open_or_show(csv, detail::DISCOVERY_CSV_NAME);
  }
}

void App::open_review() {
  if (const std::optional<fs::path> csv = review_list_in(output_dir->text())) show_review(*csv);
}

void App::show_review(const fs::path& csv) {
  if (review_window != nullptr && review_window->path() != csv) {
    if (!review_window->settle_unsaved(detail::BEFORE_CLOSING, true)) return;
    delete review_window;  // its destroyed() clears the pointer
  }
  if (review_window == nullptr) {
    review_window = new ReviewWindow(root, shell_, csv);
    review_window->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(review_window, &QObject::destroyed, root,
                     [this] { review_window = nullptr; });
    review_window->continue_to_export = [this](const fs::path& list) { export_reviewed(list); };
    review_window->open_in_spreadsheet = [this](const fs::path& list) {
      open_or_show(list, detail::DISCOVERY_CSV_NAME);
    };
  } else {
    review_window->reload_unless_modified();
  }
  review_window->show();
  review_window->raise();
  review_window->activateWindow();
}

bool App::review_settled(const char* before, bool closing) {
  return review_window == nullptr || review_window->settle_unsaved(before, closing);
}

void App::export_reviewed(const fs::path& list) {
  if (running) {
    shell_->show_information(review_window, "A run is going on",
                             "The export starts once the run that goes on has ended: click "
                             "Save and Continue to Export again then.");
    return;
  }
  const auto folders = validate_folders();
  if (!folders) return;
  const auto& [inp, out] = *folders;
  log_queue.put_line("Exporting with the reviewed mapping '" + text::path_to_utf8(list) + "'.");
  start_export(inp, out, list);
}

}  // namespace quillmere::desktop
