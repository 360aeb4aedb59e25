// The window: both steps of the pipeline from the desktop, with a live progress log.
//
//     QWidget root;
//     App app(&root, std::make_shared<QtShell>());
//     root.show();
//     return QApplication::exec();
//
// Its widgets carry the object names of the window's design ("input_dir", "btn_discover",
// "btn_continue", "log", "status_var", "progress_bar", ...), by which a test finds them.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/log_queue.hpp"
#include "desktop/shell.hpp"
#include "pipeline/run_pipeline.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace quillmere::desktop {

class ReviewWindow;

namespace detail {
struct WindowProbe;
}

/// The texts of the status line.
inline constexpr const char* STATUS_START =
    "Select an input and output folder, then click Discover Labels.";
/// When the output folder holds a discovery list (%1, its name) or none yet.
inline constexpr const char* STATUS_LIST_FOUND =
    "%1 is in the output folder: review it (Review Labels... or your spreadsheet application), "
    "then click Continue to Export (or Discover Labels to read the reports again).";
inline constexpr const char* STATUS_DISCOVER_FIRST =
    "The output folder holds no discovery list yet: click Discover Labels first.";
/// While "Restore an earlier master..." lists the kept copies and puts one back.
inline constexpr const char* STATUS_LISTING_HISTORY = "Listing the earlier masters...";
inline constexpr const char* STATUS_RESTORING = "Restoring the master...";
inline constexpr const char* STATUS_RESTORE_FAILED = "Restore failed - see log.";
inline constexpr const char* STATUS_DISCOVERING = "Discovering labels...";
inline constexpr const char* STATUS_DISCOVERY_FAILED = "Discovery failed - see log.";
inline constexpr const char* STATUS_NO_FILES = "No matching files found in the input folder.";
inline constexpr const char* STATUS_DISCOVERED =
    "Discovery complete. Review discovery.csv, then click Continue to Export. Review "
    "Labels... reviews it in this window.";
inline constexpr const char* STATUS_EXPORTING = "Exporting...";
inline constexpr const char* STATUS_EXPORT_FAILED = "Export failed - see log.";
inline constexpr const char* STATUS_CANCELLING = "Cancelling...";
inline constexpr const char* STATUS_CANCELLED = "Cancelled.";
inline constexpr const char* STATUS_INVALID_FOLDERS = "Check the folders - see log.";

/// The controller of the main window, one per window. Its handlers run on the
/// user-interface thread; each command runs on a detached worker thread whose reports reach
/// the log and the progress bar through a LogQueue and a RunProgress, and whose completion
/// is posted back to the event loop (dropped once `root` is gone). A close of `root` during
/// a run asks first; agreed to, it stops the run and closes once the completion has come.
class App {
 public:
  /// Builds the window's widgets into `root` (kept, not owned), fills the folder fields
  /// with the folders `shell` remembers, and starts the log's poller.
  App(QWidget* root, std::shared_ptr<Shell> shell);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  /// The poller's period: a run's reports reach the log and the bar at most this late.
  static constexpr int POLL_INTERVAL_MS = 100;

 private:
  friend struct detail::WindowProbe;

  /// How a run ended, as its completion gets it.
  template <typename Result>
  struct RunOutcome {
    bool success = true;
    bool cancelled = false;        ///< stopped by "Cancel"; `error` says what it left behind
    std::optional<QString> error;  ///< the failure's message alone, without its kind
    Result result;                 ///< what the command found and wrote, after a success
  };

  void build_widgets();
  /// The program's own icon on the window and on the boxes and dialogs of the application
  /// (desktop/program_icon.cpp).
  void show_program_icon();
  void restore_folders();
  void remember_folders();

  /// Handlers of the two "Browse..." buttons.
  void pick_input();
  void pick_output();
  /// The two folders, trimmed and with "~" expanded, after creating the output folder;
  /// nothing when a check fails (an error box has shown, or the output folder cannot be
  /// created), the reason then in the log and the status line.
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> validate_folders();
  /// Enables the buttons of the idle window or of a running one; shows the progress bar
  /// while busy.
  void set_busy(bool busy, const std::optional<QString>& status = std::nullopt);
  /// One tick of the log's poller: the queued chunks into the log, the last count into the
  /// bar; arms the next tick.
  void poll_log_queue();

  /// Handler of "1. Discover Labels"; its worker's body (`suggest` fills in suggested
  /// canonical names) and its completion.
  void start_discover();
  pipeline::DiscoveryResult run_discover(std::filesystem::path inp, bool suggest,
                                         pipeline::ReportSink& sink);
  void on_discover_done(const RunOutcome<pipeline::DiscoveryResult>& outcome);
  /// Handler of "2. Continue to Export"; its worker's body (`mapping` the discovery list the
  /// labels are mapped by, if any; `in_master` what becomes of the reports the master holds
  /// rows of) and its completion.
  void confirm_export();
  pipeline::ExportResult run_export(std::filesystem::path inp, std::filesystem::path out_xlsx,
                                    std::optional<std::filesystem::path> mapping,
                                    pipeline::ReportsInMaster in_master,
                                    pipeline::ReportSink& sink);
  void on_export_done(const RunOutcome<pipeline::ExportResult>& outcome,
                      const std::filesystem::path& out_xlsx);
  /// What an export maps its labels by: the discovery list `file`, or no mapping.
  struct ExportMapping {
    std::optional<std::filesystem::path> file;
  };
  /// The mapping of an export into `out`, settled with the user: the folder's discovery list
  /// once confirmed (named in full), the one chosen when a workbook saved after the CSV
  /// stands beside it, or, for a folder without one, no mapping when the user chooses so.
  /// Nothing when the user cancels, or chooses to run discovery first (which then starts).
  std::optional<ExportMapping> choose_mapping(const std::filesystem::path& out);
  /// Whether `root` may close now: always when no run goes on; during a run, once the user
  /// agrees, the run is stopped and the close held back until its completion.
  bool may_close();
  /// Handler of "Open Output Folder".
  void open_output_folder();
  /// The master that an export into the output folder `out` writes.
  static std::filesystem::path master_in(const std::filesystem::path& out);

  /// What the window remembers besides the folders: the two options (desktop/next_step.cpp);
  /// the choice's value now shown.
  pipeline::ReportsInMaster reports_in_master() const;
  void restore_options();
  void remember_options();
  /// While no run goes on: enables "2. Continue to Export" when the output folder holds a
  /// discovery list (whose CSV is then the mapping), and says in the status line what to do
  /// next; `output_folder_edited` only once the field's text has changed since.
  void show_next_step();
  void output_folder_edited();
  /// Handler of "Restore an earlier master..." (desktop/restore_master.cpp): lists the
  /// master's kept copies on a worker (each copy of a large master is still a file to
  /// read), asks which to put back, and restores it on another worker.
  void start_restore();
  void on_history_listed(const RunOutcome<std::vector<pipeline::HistoryCopy>>& outcome,
                         const std::filesystem::path& master);
  void on_master_restored(const RunOutcome<bool>& outcome, const std::filesystem::path& master,
                          const pipeline::HistoryCopy& copy, bool replaced);
  /// The review of the output folder's discovery CSV in the window (desktop/review_labels.cpp).
  /// After a discovery of `csv`: the review window or the desktop's default application, as
  /// the user chose (asked at the first discovery; remembered); a review open on it reads it
  /// again unless it has unsaved edits.
  void after_discovery(const std::filesystem::path& csv);
  /// Handler of "Review Labels...": the review of the output folder's discovery CSV, the one
  /// open raised when it is that file.
  void open_review();
  void show_review(const std::filesystem::path& csv);
  /// Enables "Review Labels..." when no run goes on and the output folder holds a CSV list.
  void update_review_button();
  /// Whether what is about to happen (`before`, detail/review_texts.hpp) may: true without
  /// a review or unsaved edits; else as the user answers Save / Discard / Cancel.
  bool review_settled(const char* before, bool closing);
  /// "Save and Continue to Export" of the review: step 2 mapped by `list`, reviewed already.
  void export_reviewed(const std::filesystem::path& list);
  /// Step 2 from `inp` into `out` mapped by `mapping`, once settled with the user.
  void start_export(const std::filesystem::path& inp, const std::filesystem::path& out,
                    std::optional<std::filesystem::path> mapping);
  /// Handler of "Cancel": the run stops after the report or master sheet it is on.
  void cancel_run();
  /// Handler of "About Quillmere..." (desktop/about_box.cpp): the version, the libraries
  /// and their licences, and where the files and the settings are kept, in a box.
  void show_about();

  /// A failure that stops a press or a run: its reason into the log, `status` into the
  /// status line.
  void log_failure(const QString& what, const QString& reason, const QString& status);
  /// For a run that was cancelled or failed: says so in the log and the status line (and,
  /// for a failure, in a box titled `failed`, with `failed_status`) and returns true; false
  /// for a run that has its result.
  template <typename Result>
  bool ended_without_result(const RunOutcome<Result>& outcome, const QString& failed,
                            const QString& failed_status);
  /// Opens `path` on the desktop, or shows a box with the path when it cannot.
  void open_or_show(const std::filesystem::path& path, const QString& what);
  /// Runs `command(sink)` on a detached worker with its reports sent to the log and the
  /// progress bar, then posts `done(outcome)` to the event loop.
  template <typename Command, typename Done>
  void run_in_background(Command command, Done done);
  /// The command and completion of a run started from another file of the window, for
  /// which run_in_background is instantiated in gui_app.cpp.
  template <typename Result>
  using RunCommand = std::function<Result(pipeline::ReportSink&)>;
  template <typename Result>
  using RunCompletion = std::function<void(const RunOutcome<Result>&)>;

  QWidget* root;
  QLineEdit* input_dir = nullptr;   ///< the input folder field and its text
  QLineEdit* output_dir = nullptr;  ///< the output folder field and its text
  QLabel* status_var = nullptr;     ///< the status line and its text
  LogQueue log_queue;
  RunProgress run_progress;
  std::atomic<bool> cancel_requested{false};           ///< set by "Cancel", read by the worker
  /// Where the latest start of discovery writes, and where its completion looks; an export
  /// maps by the list of the folder the output field names when it starts.
  std::optional<std::filesystem::path> discovery_csv;
  QPushButton* btn_browse_in = nullptr;
  QPushButton* btn_browse_out = nullptr;
  QPushButton* btn_discover = nullptr;
  QPushButton* btn_continue = nullptr;
  QPushButton* btn_review = nullptr;   ///< "Review Labels..."
  ReviewWindow* review_window = nullptr;  ///< the open review, if any (owned by `root`)
  QPushButton* btn_open_output = nullptr;
  QPushButton* btn_cancel = nullptr;
  QPushButton* btn_restore = nullptr;  ///< "Restore an earlier master..."
  QPushButton* btn_about = nullptr;    ///< "About Quillmere..."
  QString next_step_folder;            ///< the output folder text show_next_step looked at
  /// "Suggest canonical names": discovery fills in a name for each label that looks like a
  /// variant of another, and says why beside it.
  QCheckBox* chk_suggest = nullptr;
  /// "Reports already in the master: add them again / leave them out / replace their rows":
  /// an export of a folder that keeps growing adds only the new reports, or a corrected
  /// report takes the place of its earlier rows.
  QComboBox* cmb_reports_in_master = nullptr;
  QPlainTextEdit* log = nullptr;
  /// "Reading reports: 12 of 50 files" while a run goes on; hidden otherwise.
  QProgressBar* progress_bar = nullptr;
  std::shared_ptr<Shell> shell_;
  bool running = false;                  ///< from a run's start until its completion has run
  bool close_when_stopped = false;       ///< a close was agreed to during the run
  std::unique_ptr<QObject> close_guard;  ///< the event filter on `root` that calls may_close
};

/// The window program: builds the window, runs the event loop, and ends when the window
/// is closed (during a run, once the user has agreed and the run has stopped). "--version"
/// prints the version alone.
int run_window(int argc, char** argv);

/// Ends the window program with `status` once its event loop has returned: a worker still
/// ending (after posting its completion) is not waited for, and no destructor runs.
[[noreturn]] void end_program(int status);

}  // namespace quillmere::desktop
