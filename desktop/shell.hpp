// The window's one door to the outside world: dialogs, message boxes, the desktop shell,
// the settings and the two commands, behind an interface that a test answers itself.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <memory>
#include <optional>

#include "pipeline/run_pipeline.hpp"

class QWidget;

namespace quillmere::desktop {

/// What a test cannot click: dialogs, message boxes, the desktop shell, the settings and
/// the two commands. The window uses nothing else of the outside world.
class Shell {
 public:
  virtual ~Shell() = default;
  /// The chosen folder, or empty text when the user cancels; the dialog opens at `start`
  /// (empty: wherever the toolkit likes).
  virtual QString choose_folder(QWidget* parent, const QString& title, const QString& start) = 0;
  virtual void show_error(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void show_warning(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void show_information(QWidget* parent, const QString& title, const QString& text) = 0;
  /// True when the user chooses OK in an OK/Cancel box.
  virtual bool confirm(QWidget* parent, const QString& title, const QString& text) = 0;
  /// The index of the choice the user picks among `choices` (a button each, or a list row
  /// each when there are more than three; the first the default), or -1 when the user
  /// cancels or closes the box.
  virtual int choose_one(QWidget* parent, const QString& title, const QString& text,
                         const QStringList& choices) = 0;
  /// The name the user types into a one-line box under `text`, which starts as `initial` and
  /// completes from `completions`; nothing when the user cancels or closes the box.
  virtual std::optional<QString> ask_name(QWidget* parent, const QString& title,
                                          const QString& text, const QStringList& completions,
                                          const QString& initial) = 0;
  /// Opens a file or folder with the desktop's default application; false when it cannot.
  virtual bool open_with_default_application(const std::filesystem::path& path) = 0;
  /// Where the window keeps what it remembers between starts (the last folders).
  virtual QSettings& settings() = 0;
  /// The commands, run on a worker thread, reporting to `sink`.
  virtual pipeline::DiscoveryResult discover(const pipeline::CommandArgs& args,
                                             pipeline::ReportSink& sink) = 0;
  virtual pipeline::ExportResult export_workbooks(const pipeline::CommandArgs& args,
                                                  pipeline::ReportSink& sink) = 0;
  /// Puts the kept copy `copy` back as the master `master` (pipeline::cmd_restore).
  virtual void restore_master(const std::filesystem::path& copy,
                              const std::filesystem::path& master, pipeline::ReportSink& sink) = 0;
};

/// The real shell: Qt's dialogs, desktop services and user settings, and the pipeline's
/// commands. Made once the application object exists (the settings need its name).
class QtShell : public Shell {
 public:
  QString choose_folder(QWidget* parent, const QString& title, const QString& start) override;
  void show_error(QWidget* parent, const QString& title, const QString& text) override;
  void show_warning(QWidget* parent, const QString& title, const QString& text) override;
  void show_information(QWidget* parent, const QString& title, const QString& text) override;
  bool confirm(QWidget* parent, const QString& title, const QString& text) override;
  int choose_one(QWidget* parent, const QString& title, const QString& text,
                 const QStringList& choices) override;
  std::optional<QString> ask_name(QWidget* parent, const QString& title, const QString& text,
                                  const QStringList& completions,
                                  const QString& initial) override;
  bool open_with_default_application(const std::filesystem::path& path) override;
  QSettings& settings() override;
  pipeline::DiscoveryResult discover(const pipeline::CommandArgs& args,
                                     pipeline::ReportSink& sink) override;
  pipeline::ExportResult export_workbooks(const pipeline::CommandArgs& args,
                                          pipeline::ReportSink& sink) override;
  void restore_master(const std::filesystem::path& copy, const std::filesystem::path& master,
                      pipeline::ReportSink& sink) override;

 private:
  std::unique_ptr<QSettings> settings_;
};

}  // namespace quillmere::desktop
