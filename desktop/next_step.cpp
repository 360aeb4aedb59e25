// What the window remembers between starts besides the folders, and what its output folder
// leads to next.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>

#include <filesystem>
#include <optional>

#include "desktop/detail/control_names.hpp"
#include "desktop/detail/discovery_list.hpp"
#include "desktop/detail/folder_field.hpp"
#include "desktop/gui_app.hpp"
#include "text/text.hpp"

namespace quillmere::desktop {

namespace fs = std::filesystem;

namespace {

// The settings keys of the two options. The choice for reports already in the master took
// the place of a box that left them out, whose key a window of before still leaves.
constexpr const char* SUGGEST_KEY = "options/suggest";
constexpr const char* REPORTS_IN_MASTER_KEY = "options/reports_in_master";
constexpr const char* SKIP_EXPORTED_KEY = "options/skip_exported";

// The place of the remembered choice among the window's, or nothing for a word that names
// none (a settings file edited by hand, or one of a later version).
std::optional<int> choice_remembered(const QString& word) {
  for (std::size_t i = 0; i < std::size(detail::IN_MASTER_CHOICES); ++i) {
    if (word == detail::IN_MASTER_CHOICES[i].setting) return static_cast<int>(i);
  }
  return std::nullopt;
}

int choice_index(pipeline::ReportsInMaster value) {
  for (std::size_t i = 0; i < std::size(detail::IN_MASTER_CHOICES); ++i) {
    if (detail::IN_MASTER_CHOICES[i].value == value) return static_cast<int>(i);
  }
  return 0;
}

// The discovery list in the folder of a field's text, in the order an export takes them
// (the CSV before the workbook), or nothing.
std::optional<fs::path> discovery_list_in(const QString& field) {
  const std::string folder = detail::folder_of_field(field);
  if (folder.empty()) return std::nullopt;
  const detail::DiscoveryLists lists = detail::discovery_lists_in(text::path_from_utf8(folder));
  return lists.csv ? lists.csv : lists.workbook;
}

}  // namespace

pipeline::ReportsInMaster App::reports_in_master() const {
  const int i = cmb_reports_in_master->currentIndex();
  if (i < 0 || static_cast<std::size_t>(i) >= std::size(detail::IN_MASTER_CHOICES)) {
    return pipeline::ReportsInMaster::AddAgain;
  }
  return detail::IN_MASTER_CHOICES[i].value;
}

void App::restore_options() {
  // Both are read before either is set, as setting one remembers both.
  QSettings& settings = shell_->settings();
  const bool suggest = settings.value(SUGGEST_KEY, false).toBool();
  std::optional<int> in_master =
      choice_remembered(settings.value(REPORTS_IN_MASTER_KEY).toString());
  if (!in_master) {
    in_master = choice_index(settings.value(SKIP_EXPORTED_KEY, false).toBool()
                                 ? pipeline::ReportsInMaster::LeaveOut
                                 : pipeline::ReportsInMaster::AddAgain);
  }
  chk_suggest->setChecked(suggest);
  cmb_reports_in_master->setCurrentIndex(*in_master);
}

void App::remember_options() {
  QSettings& settings = shell_->settings();
  settings.setValue(SUGGEST_KEY, chk_suggest->isChecked());
  settings.setValue(REPORTS_IN_MASTER_KEY,
                    detail::IN_MASTER_CHOICES[choice_index(reports_in_master())].setting);
  // A window of before, started again, leaves out what this one does.
  settings.setValue(SKIP_EXPORTED_KEY, reports_in_master() == pipeline::ReportsInMaster::LeaveOut);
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
