// Where a command reports while it runs: the lines its callers read, how far it has come,
// its notes, and whether its caller wants it to stop. The command line prints them to the
// terminal; the window shows them in its log and its progress bar.
//
//     TerminalSink sink(std::cout, std::cerr, platform::stderr_is_terminal());
//     const DiscoveryResult found = cmd_discover(args, sink);
#pragma once

#include <atomic>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace quillmere::pipeline {

/// The long stages of a run, whose progress a sink is told.
enum class Stage {
  ReadingReports,  ///< counted in files: a 3,000-report batch takes about 20 seconds
  ReadingMaster,   ///< counted in sheets: a 500,000-row master takes over half a minute
  WritingMaster,   ///< counted in sheets, the same again
  WritingWorkbook,  ///< the run workbook, counted in sheets: a few seconds for a large batch
  WaitingForLock,   ///< another export holds the master's lock, counted in seconds of the wait
};

/// The options and actions that a note may point the user to; each caller names them in its
/// own words (the command line by its options, the window by its controls).
enum class Control {
  SkipExported,     ///< leave out the reports that the master holds already
  ReplaceExported,  ///< replace the master's rows of the reports it holds already
  Restore,          ///< put an earlier master back from its history
  Out,              ///< the run workbook's (or discovery CSV's) path
  Mapping,          ///< the mapping file
};

/// A control as the command line names it: "--skip-exported", "quillmere-cli restore", ...
std::string_view command_line_name(Control control);

/// The stage as a person reads it: "Reading reports", "Reading the master", "Writing the
/// master", "Writing the run workbook", "Waiting for another export".
std::string_view stage_name(Stage stage);

/// How much of a stage is done: "12 of 50 files", "2 of 5 sheets", "3 of 15 seconds".
std::string progress_count(Stage stage, std::size_t done, std::size_t total);

/// How far a stage has come, as the terminal and the window show it:
/// "Reading reports: 12 of 50 files", "Writing the master: 2 of 5 sheets".
std::string progress_text(Stage stage, std::size_t done, std::size_t total);

/// The receiver of what a command reports. The commands call it on their own thread only.
class ReportSink {
 public:
  virtual ~ReportSink() = default;
  /// One of the lines that the commands' callers read ("Parsing 5 file(s)..."): standard
  /// output on the command line.
  virtual void line(std::string_view text) = 0;
  /// A note beside the lines (what the mapping did, a copy kept): standard error.
  virtual void warning(std::string_view text) = 0;
  /// `done` of `total` units of `stage`: 0 as the stage starts, then rising to `total`.
  virtual void progress(Stage stage, std::size_t done, std::size_t total) = 0;
  /// Whether the run is to stop; asked between reports and between master sheets, so a stop
  /// takes effect within one report or one sheet.
  virtual bool stop_requested() { return false; }
  /// How a note names `control` for this caller; the command line's names by default.
  virtual std::string control_name(Control control) const {
    return std::string(command_line_name(control));
  }
};

/// The terminal: lines on `out`, notes on `err`, and, when `show_progress`, one progress line
/// on `err` that is redrawn in place and wiped before anything else is written (so a pipe or
/// a file, where `show_progress` is false, receives the lines alone). A run stops once the
/// flag `stop` points to (if any) is set, as a Ctrl-C handler sets it.
class TerminalSink final : public ReportSink {
 public:
  TerminalSink(std::ostream& out, std::ostream& err, bool show_progress,
               const std::atomic<bool>* stop = nullptr);
  TerminalSink(const TerminalSink&) = delete;
  TerminalSink& operator=(const TerminalSink&) = delete;
  /// Wipes a progress line left standing.
  ~TerminalSink() override;

  void line(std::string_view text) override;
  void warning(std::string_view text) override;
  void progress(Stage stage, std::size_t done, std::size_t total) override;
  bool stop_requested() override;

 private:
  void wipe_progress();

  std::ostream& out_;
  std::ostream& err_;
  bool show_progress_;
  const std::atomic<bool>* stop_;
  std::size_t shown_ = 0;  // characters of the progress line now on the terminal
};

}  // namespace quillmere::pipeline
