// The window: both steps of the pipeline from the desktop, with a live progress log.
//
//     QWidget root;
//     App app(&root, std::make_shared<QtShell>());
//     root.show();
//     return QApplication::exec();
#pragma once

#include <QSettings>
#include <QString>

#include <atomic>

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pipeline/run_pipeline.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace quillmere::desktop {

/// A thread-safe, unbounded first-in-first-out queue of text chunks.
class LogQueue {
 public:
  void put(std::string chunk);
  /// A line as the log shows it: its text (unless empty), then its line break as a chunk
  /// of its own.
  void put_line(std::string_view text);
  /// The oldest chunk, or nothing when the queue is empty; never waits.
  std::optional<std::string> try_take();

 private:
  std::mutex mutex_;
  std::deque<std::string> chunks_;
};

/// The progress a run reported last, handed from its worker to the poller.
class RunProgress {
 public:
  struct Tick {
    pipeline::Stage stage;
    std::size_t done;
    std::size_t total;
  };
  void set(const Tick& tick);
  /// The last tick, or nothing since the last clear().
  std::optional<Tick> last();
  void clear();

 private:
  std::mutex mutex_;
  std::optional<Tick> tick_;
};

/// The window's sink for a run's reports: every non-empty text reaches `q` as one chunk, a
/// line or a warning as its text and then its line break; progress goes to `progress`; the
/// run stops once `stop` is set (the "Cancel" button). Called on the worker thread.
class QueueWriter : public pipeline::ReportSink {
 public:
  explicit QueueWriter(LogQueue& q, RunProgress* progress = nullptr,
                       const std::atomic<bool>* stop = nullptr)
      : q(q), progress_(progress), stop_(stop) {}

  /// Puts `msg` on the queue as one chunk; an empty text is dropped.
  void write(std::string_view msg);

  void line(std::string_view text) override;
  void warning(std::string_view text) override;
  void progress(pipeline::Stage stage, std::size_t done, std::size_t total) override;
  bool stop_requested() override;

  LogQueue& q;

 private:
  RunProgress* progress_;
  const std::atomic<bool>* stop_;
};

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
  /// Opens a file or folder with the desktop's default application; false when it cannot.
  virtual bool open_with_default_application(const std::filesystem::path& path) = 0;
  /// Where the window keeps what it remembers between starts (the last folders).
  virtual QSettings& settings() = 0;
  /// The commands, run on a worker thread, reporting to `sink`.
  virtual pipeline::DiscoveryResult discover(const pipeline::CommandArgs& args,
                                             pipeline::ReportSink& sink) = 0;
  virtual pipeline::ExportResult export_workbooks(const pipeline::CommandArgs& args,
                                                  pipeline::ReportSink& sink) = 0;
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
  bool open_with_default_application(const std::filesystem::path& path) override;
  QSettings& settings() override;
  pipeline::DiscoveryResult discover(const pipeline::CommandArgs& args,
                                     pipeline::ReportSink& sink) override;
  pipeline::ExportResult export_workbooks(const pipeline::CommandArgs& args,
                                          pipeline::ReportSink& sink) override;

 private:
  std::unique_ptr<QSettings> settings_;
};

/// A folder field's text as a path: trimmed, with a leading "~" (alone or before a
/// separator) taken for the user's home folder, as a shell would ("~/Reports").
std::string folder_of_field(const QString& field_text);

/// Where a folder dialog for a field opens: the field's folder when it exists, else the
/// nearest folder above it that exists, else empty.
QString dialog_start_for(const QString& field_text);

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
inline constexpr const char* STATUS_CANCELLING = "Cancelling...";
inline constexpr const char* STATUS_CANCELLED = "Cancelled.";
inline constexpr const char* STATUS_INVALID_FOLDERS = "Check the folders - see log.";

/// How a run ended, as its completion gets it.
template <typename Result>
struct RunOutcome {
  bool success = true;
  bool cancelled = false;        ///< stopped by "Cancel"; `error` says what it left behind
  std::optional<QString> error;  ///< the failure's message alone, without its kind
  Result result;                 ///< what the command found and wrote, after a success
};

/// The controller of the main window. Its handlers run on the user-interface thread; each
/// command runs on a detached worker thread whose reports reach the log through `log_queue`
/// and the progress bar through `run_progress`, and whose completion is posted back to the
/// event loop.
class App {
 public:
  App(QWidget* root, std::shared_ptr<Shell> shell);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void pick_input();
  void pick_output();
  /// The two folders, trimmed and with "~" expanded, after creating the output folder;
  /// nothing when a check fails (an error box has shown, or the output folder cannot be
  /// created), the reason then in the log and the status line.
  std::optional<std::pair<std::string, std::string>> _validate_folders();
  /// Enables the buttons of the idle window or of a running one; shows the progress bar
  /// while busy.
  void set_busy(bool busy, const std::optional<QString>& status = std::nullopt);
  void _poll_log_queue();
  void start_discover();
  pipeline::DiscoveryResult _run_discover(std::string inp, pipeline::ReportSink& sink);
  void _on_discover_done(const RunOutcome<pipeline::DiscoveryResult>& outcome);
  void confirm_export();
  /// `skip_exported` leaves out the reports the master holds rows of.
  pipeline::ExportResult _run_export(std::string inp, std::string out_xlsx, bool skip_exported,
                                     pipeline::ReportSink& sink);
  void _on_export_done(const RunOutcome<pipeline::ExportResult>& outcome,
                       const std::string& out_xlsx);
  void open_output_folder();
  /// Handler of "Cancel": the run stops after the report or master sheet it is on.
  void cancel_run();

  QWidget* root;
  QLineEdit* input_dir = nullptr;   ///< the input folder field and its text
  QLineEdit* output_dir = nullptr;  ///< the output folder field and its text
  QLabel* status_var = nullptr;     ///< the status line and its text
  LogQueue log_queue;
  RunProgress run_progress;
  std::atomic<bool> cancel_requested{false};  ///< set by "Cancel", read by the worker
  std::optional<std::string> discovery_csv;   ///< fixed by the latest start of discovery
  QPushButton* btn_browse_in = nullptr;
  QPushButton* btn_browse_out = nullptr;
  QPushButton* btn_discover = nullptr;
  QPushButton* btn_continue = nullptr;
  QPushButton* btn_open_output = nullptr;
  QPushButton* btn_cancel = nullptr;
  /// "Leave out reports already in the master": an export of a folder that keeps growing
  /// adds only the new reports.
  QCheckBox* chk_skip_exported = nullptr;
  QPlainTextEdit* log = nullptr;
  /// "Reading reports: 12 of 50 files" while a run goes on; hidden otherwise.
  QProgressBar* progress_bar = nullptr;

  /// The poller's period.
  static constexpr int POLL_INTERVAL_MS = 100;
  /// The settings keys of the two folders.
  static constexpr const char* INPUT_FOLDER_KEY = "folders/input";
  static constexpr const char* OUTPUT_FOLDER_KEY = "folders/output";

 private:
  void _build_widgets();
  void _restore_folders();
  void _remember_folders();
  /// A failure that stops a press or a run: its reason into the log, `status` into the
  /// status line.
  void _log_failure(const QString& what, const QString& reason, const QString& status);
  /// For a run that was cancelled or failed: says so in the log and the status line (and,
  /// for a failure, in a box titled `failed`, with `failed_status`) and returns true; false
  /// for a run that has its result.
  template <typename Result>
  bool _ended_without_result(const RunOutcome<Result>& outcome, const QString& failed,
                             const QString& failed_status);
  /// Opens `path` on the desktop, or shows a box with the path when it cannot.
  void _open_or_show(const std::filesystem::path& path, const QString& what);
  /// Runs `command(sink)` on a detached worker with its reports sent to the log and the
  /// progress bar, then posts `done(outcome)` to the event loop.
  template <typename Command, typename Done>
  void run_in_background(Command command, Done done);

  std::shared_ptr<Shell> shell_;
};

/// The window program: builds the window, runs the event loop, and ends when the window
/// is closed, without waiting for a running command. "--version" prints the version alone.
int main(int argc, char** argv);

/// Ends the window program with `status` once its event loop has returned: a command still
/// running on its worker is not waited for, and no destructor runs.
[[noreturn]] void end_program(int status);

}  // namespace quillmere::desktop
