#include "desktop/shell.hpp"

#include <QCompleter>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "text/text.hpp"

namespace quillmere::desktop {

QString QtShell::choose_folder(QWidget* parent, const QString& title, const QString& start) {
  return QFileDialog::getExistingDirectory(parent, title, start);
}

void QtShell::show_error(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::critical(parent, title, text);
}

void QtShell::show_warning(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::warning(parent, title, text);
}

void QtShell::show_information(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::information(parent, title, text);
}

bool QtShell::confirm(QWidget* parent, const QString& title, const QString& text) {
  return QMessageBox::question(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                               QMessageBox::Ok) == QMessageBox::Ok;
}

namespace {

// More choices than a box's row of buttons holds: a list, as the ten kept copies of a master.
constexpr int MOST_BUTTONS = 3;

// A dialog of `title` whose text stands above what the caller adds to the layout returned;
// finish_ok_cancel puts OK and Cancel below it.
QVBoxLayout* dialog_with_text(QDialog& dialog, const QString& title, const QString& text,
                              QLabel** label_out = nullptr) {
  dialog.setWindowTitle(title);
  auto* layout = new QVBoxLayout(&dialog);
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  layout->addWidget(label);
  if (label_out != nullptr) *label_out = label;
  return layout;
}

void finish_ok_cancel(QDialog& dialog, QVBoxLayout* layout) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
}

int choose_from_list(QWidget* parent, const QString& title, const QString& text,
                     const QStringList& choices) {
  QDialog dialog(parent);
  QVBoxLayout* layout = dialog_with_text(dialog, title, text);
  auto* list = new QListWidget;
  list->setObjectName("choices");
  list->addItems(choices);
  list->setCurrentRow(0);
  layout->addWidget(list);
  finish_ok_cancel(dialog, layout);
  QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
  if (dialog.exec() != QDialog::Accepted) return -1;
  return list->currentRow();
}

}  // namespace

int QtShell::choose_one(QWidget* parent, const QString& title, const QString& text,
                        const QStringList& choices) {
  if (choices.size() > MOST_BUTTONS) return choose_from_list(parent, title, text, choices);
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
  std::vector<QAbstractButton*> buttons;
  for (const QString& choice : choices) {
    buttons.push_back(box.addButton(choice, QMessageBox::AcceptRole));
  }
  box.addButton(QMessageBox::Cancel);
  if (!buttons.empty()) box.setDefaultButton(static_cast<QPushButton*>(buttons.front()));
  box.exec();
  const auto chosen = std::find(buttons.begin(), buttons.end(), box.clickedButton());
  return chosen == buttons.end() ? -1 : static_cast<int>(chosen - buttons.begin());
}

std::optional<QString> QtShell::ask_name(QWidget* parent, const QString& title,
                                         const QString& text, const QStringList& completions,
                                         const QString& initial) {
  QDialog dialog(parent);
  QLabel* label = nullptr;
  QVBoxLayout* layout = dialog_with_text(dialog, title, text, &label);
  auto* field = new QLineEdit(initial);
  field->setObjectName("name");
  field->setAccessibleName(text);
  label->setBuddy(field);
  auto* completer = new QCompleter(completions, field);
  completer->setCaseSensitivity(Qt::CaseInsensitive);
  completer->setFilterMode(Qt::MatchContains);
  field->setCompleter(completer);
  layout->addWidget(field);
  finish_ok_cancel(dialog, layout);
  dialog.resize(440, dialog.sizeHint().height());
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return field->text();
}

bool QtShell::open_with_default_application(const std::filesystem::path& path) {
  return QDesktopServices::openUrl(
      QUrl::fromLocalFile(QString::fromStdString(text::path_to_utf8(path))));
}

QSettings& QtShell::settings() {
  // The user's own settings of the program: the registry on Windows, ~/.config on Linux.
  if (!settings_) settings_ = std::make_unique<QSettings>();
  return *settings_;
}

pipeline::DiscoveryResult QtShell::discover(const pipeline::CommandArgs& args,
                                            pipeline::ReportSink& sink) {
  return pipeline::cmd_discover(args, sink);
}

pipeline::ExportResult QtShell::export_workbooks(const pipeline::CommandArgs& args,
                                                 pipeline::ReportSink& sink) {
  return pipeline::cmd_export(args, sink);
}

void QtShell::restore_master(const std::filesystem::path& copy,
                             const std::filesystem::path& master, pipeline::ReportSink& sink) {
  pipeline::cmd_restore(copy, master, pipeline::DEFAULT_HISTORY_KEPT, sink);
}

}  // namespace quillmere::desktop
