#include "desktop/shell.hpp"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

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

}  // namespace quillmere::desktop
