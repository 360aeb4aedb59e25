// The window: both steps of the pipeline from the desktop, with a live progress log.
//
//     QWidget root;
//     App app(&root, std::make_shared<QtShell>());
//     root.show();
//     return QApplication::exec();
#pragma once

#include <QString>

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>

#include "pipeline/run_pipeline.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace quillmere::desktop {

/// A thread-safe, unbounded first-in-first-out queue of text chunks.
class LogQueue {
 public:
  void put(std::string chunk);
  /// The oldest chunk, or nothing when the queue is empty; never waits.
  std::optional<std::string> try_take();

 private:
  std::mutex mutex_;
  std::deque<std::string> chunks_;
};

/// An output sink without a buffer: every non-empty write to a stream that uses it reaches
/// `q` as one chunk, at once.
class QueueWriter : public std::streambuf {
 public:
  explicit QueueWriter(LogQueue& q) : q(q) {}

  /// Puts `msg` on the queue as one chunk; an empty text is dropped.
  void write(std::string_view msg);
  /// Nothing to do: every chunk is on the queue from the moment it is written.
  void flush() {}

  LogQueue& q;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int_type overflow(int_type ch) override;
  int sync() override { return 0; }
};

/// What a test cannot click: dialogs, message boxes, the desktop shell and the two
/// commands. The window uses nothing else of the outside world.
class Shell {
 public:
  virtual ~Shell() = default;
  /// The chosen folder, or empty text when the user cancels.
  virtual QString choose_folder(QWidget* parent, const QString& title) = 0;
  virtual void show_error(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void show_warning(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void show_information(QWidget* parent, const QString& title, const QString& text) = 0;
  /// True when the user chooses OK in an OK/Cancel box.
  virtual bool confirm(QWidget* parent, const QString& title, const QString& text) = 0;
  /// Opens a file or folder with the desktop's default application; false when it cannot.
  virtual bool open_with_default_application(const std::filesystem::path& path) = 0;
  /// The commands, run on a worker thread. Each gives false when the input held no report
  /// (the command then printed so and wrote nothing), true after a run over reports.
  virtual bool discover(const pipeline::CommandArgs& args) = 0;
  virtual bool export_workbooks(const pipeline::CommandArgs& args) = 0;
};

/// The real shell: Qt's dialogs and desktop services, and the pipeline's commands.
class QtShell : public Shell {
 public:
  QString choose_folder(QWidget* parent, const QString& title) override;
  void show_error(QWidget* parent, const QString& title, const QString& text) override;
  void show_warning(QWidget* parent, const QString& title, const QString& text) override;
  void show_information(QWidget* parent, const QString& title, const QString& text) override;
  bool confirm(QWidget* parent, const QString& title, const QString& text) override;
  bool open_with_default_application(const std::filesystem::path& path) override;
  bool discover(const pipeline::CommandArgs& args) override;
  bool export_workbooks(const pipeline::CommandArgs& args) override;
};

/// The texts of the status line.
inline constexpr const char* STATUS_START =
    "Select an input and output folder, then click Discover Labels.";
inline constexpr const char* STATUS_DISCOVERING = "Discovering labels...";
inline constexpr const char* STATUS_DISCOVERY_FAILED = "Discovery failed - see log.";
inline constexpr const char* STATUS_NO_FILES = "No matching files found in the input folder.";
inline constexpr const char* STATUS_DISCOVERED =
    "Discovery complete. Review discovery.csv, then click Continue to Export.";
inline constexpr const char* STATUS_EXPORTING = "Exporting...";
inline constexpr const char* STATUS_EXPORT_FAILED = "Export failed - see log.";

/// The controller of the main window. Its handlers run on the user-interface thread; each
/// command runs on a detached worker thread whose printed lines reach the log through
/// `log_queue`, and whose completion is posted back to the event loop.
class App {
 public:
  App(QWidget* root, std::shared_ptr<Shell> shell);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void pick_input();
  void pick_output();
  /// The two folders, trimmed, after creating the output folder; nothing when a check fails
  /// (an error box has shown) or the output folder cannot be created (the log says why).
  std::optional<std::pair<std::string, std::string>> _validate_folders();
  void set_busy(bool busy, const std::optional<QString>& status = std::nullopt);
  void _poll_log_queue();
  void start_discover();
  /// Gives whether the input held any report.
  bool _run_discover(std::string inp);
  void _on_discover_done(bool success, const std::optional<QString>& error, bool found = true);
  void confirm_export();
  /// Gives whether the input held any report; `skip_exported` leaves out the reports the
  /// master holds rows of.
  bool _run_export(std::string inp, std::string out_xlsx, bool skip_exported = false);
  void _on_export_done(bool success, const std::optional<QString>& error,
                       const std::string& out_xlsx, bool found = true);
  void open_output_folder();

  QWidget* root;
  QLineEdit* input_dir = nullptr;   ///< the input folder field and its text
  QLineEdit* output_dir = nullptr;  ///< the output folder field and its text
  QLabel* status_var = nullptr;     ///< the status line and its text
  LogQueue log_queue;
  std::optional<std::string> discovery_csv;  ///< fixed by the latest start of discovery
  QPushButton* btn_browse_in = nullptr;
  QPushButton* btn_browse_out = nullptr;
  QPushButton* btn_discover = nullptr;
  QPushButton* btn_continue = nullptr;
  QPushButton* btn_open_output = nullptr;
  /// "Leave out reports already in the master": an export of a folder that keeps growing
  /// adds only the new reports.
  QCheckBox* chk_skip_exported = nullptr;
  QPlainTextEdit* log = nullptr;

  /// The poller's period.
  static constexpr int POLL_INTERVAL_MS = 100;

 private:
  void _build_widgets();
  /// Runs `command` on a detached worker with standard output sent to the log, then posts
  /// `done(success, error, found)` to the event loop.
  template <typename Command, typename Done>
  void run_in_background(Command command, Done done);

  std::shared_ptr<Shell> shell_;
};

/// The window program: builds the window, runs the event loop, and ends when the window
/// is closed, without waiting for a running command.
int main(int argc, char** argv);

/// Ends the window program with `status` once its event loop has returned: a command still
/// running on its worker is not waited for, and no destructor runs.
[[noreturn]] void end_program(int status);

}  // namespace quillmere::desktop
