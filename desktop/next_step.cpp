// What the window remembers between starts besides the folders, and what its output folder
// leads to next.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>

#include <filesystem>
#include <optional>

#include "desktop/detail/discovery_list.hpp"
#include "desktop/detail/folder_field.hpp"
#include "desktop/gui_app.hpp"
#include "text/text.hpp"

namespace quillmere::desktop {

namespace fs = std::filesystem;

namespace {

// The settings keys of the two options.
constexpr const char* SUGGEST_KEY = "options/suggest";
constexpr const char* SKIP_EXPORTED_KEY = "options/skip_exported";

// The discovery list in the folder of a field's text, in the order an export takes them
// (the CSV before the workbook), or nothing.
std::optional<fs::path> discovery_list_in(const QString& field) {
  const std::string folder = detail::folder_of_field(field);
  if (folder.empty()) return std::nullopt;
  const detail::DiscoveryLists lists = detail::discovery_lists_in(text::path_from_utf8(folder));
  return lists.csv ? lists.csv : lists.workbook;
}

}  // namespace

void App::restore_options() {
  // Both are read before either is ticked, as ticking one remembers both.
  QSettings& settings = shell_->settings();
  const bool suggest = settings.value(SUGGEST_KEY, false).toBool();
  const bool skip_exported = settings.value(SKIP_EXPORTED_KEY, false).toBool();
  chk_suggest->setChecked(suggest);
  chk_skip_exported->setChecked(skip_exported);
}

void App::remember_options() {
  QSettings& settings = shell_->settings();
  settings.setValue(SUGGEST_KEY, chk_suggest->isChecked());
  settings.setValue(SKIP_EXPORTED_KEY, chk_skip_exported->isChecked());
  // The program ends without running destructors, so what is set is written at once.
  settings.sync();
}

void App::show_next_step() {
  if (!btn_discover->isEnabled()) return;  // a run goes on; its completion says what is next
  next_step_folder = output_dir->text();
  const std::optional<fs::path> list = discovery_list_in(next_step_folder);
  btn_continue->setEnabled(list.has_value());
  update_review_button();
  if (list) {
    status_var->setText(QString(STATUS_LIST_FOUND)
                            .arg(QString::fromStdString(text::path_to_utf8(list->filename()))));
  } else {
    status_var->setText(detail::folder_of_field(next_step_folder).empty() ? STATUS_START
                                                                          : STATUS_DISCOVER_FIRST);
  }
}

void App::output_folder_edited() {
  // Leaving the field without a change keeps what the status line says of the last run.
  if (output_dir->text() != next_step_folder) show_next_step();
}

}  // namespace quillmere::desktop
