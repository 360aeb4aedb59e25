// The window, driven through its Shell seam: a FakeShell answers the dialogs, records the
// message boxes and the opened paths, keeps the settings in a file of the test's, and runs
// either the real commands (which it can hold at a chosen progress count) or a scripted
// stand-in that reports, fails, writes its file or waits until the test lets it go on.
#include <QAccessible>
#include <QAccessibleInterface>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "desktop/detail/folder_field.hpp"
#include "desktop/detail/review_texts.hpp"
#include "desktop/detail/window_probe.hpp"
#include "desktop/gui_app.hpp"
#include "desktop/review_view.hpp"
#include "host/files.hpp"
#include "host/platform.hpp"
#include "pipeline/run_pipeline.hpp"
#include "quillmere/version.hpp"
#include "table/csv.hpp"
#include "table/xlsx.hpp"
#include "tests/desktop/window_widgets.hpp"
#include "tests/support/docx_builder.hpp"
#include "tests/support/holding_sink.hpp"
#include "text/failure.hpp"
#include "text/print.hpp"
#include "text/text.hpp"

namespace fs = std::filesystem;
using quillmere::desktop::App;
using quillmere::desktop::LogQueue;
using quillmere::desktop::QueueWriter;
using quillmere::desktop::detail::WindowProbe;
using quillmere::pipeline::CommandArgs;
using quillmere::pipeline::Control;
using quillmere::pipeline::ReportSink;
using quillmere::pipeline::ReportsInMaster;
using quillmere::pipeline::Stage;
using quillmere::test::Gate;
using quillmere::test::HoldingSink;
using quillmere::test::ReviewWidgets;
using quillmere::test::WindowWidgets;

namespace {

// Goes through UTF-8 because QString::fromStdString reads its argument as UTF-8, while
// path.string() gives the native narrow encoding, which on Windows may be another one. Paths
// compared in the tests pass through here on both sides, so equal paths give equal strings.
QString qs(const fs::path& path) {
  return QString::fromStdString(quillmere::text::path_to_utf8(path));
}
// Gives an unset path a text of its own, so that comparing an absent discovery_csv() with an
// expected path fails with a readable message instead of dereferencing an empty optional.
QString qs(const std::optional<fs::path>& path) {
  return path ? qs(*path) : QString("(no path)");
}

// A message box as the window asked for it.
struct Box {
  // FakeShell::confirm also stores its questions as a Box, with the kind "confirm", in a list of
  // their own.
  QString kind;  // "error", "warning" or "information"
  QString title;
  QString text;
  // The kind takes part in the comparison because a title alone does not tell boxes apart: "Export
  // complete" comes as information after a clean export and as a warning when some reports could
  // not be read.
  friend bool operator==(const Box&, const Box&) = default;
};

// The tests compare these texts whole, so a change of the window's wording has to be made here as
// well. Boxes without a placeholder can be compared as they stand.
const Box MISSING_INPUT{"error", "Missing input folder", "Please select a valid input folder."};
const Box MISSING_OUTPUT{"error", "Missing output folder", "Please select an output folder."};
const Box NO_FILES{"warning", "No files found",
                   "No .docx/.docm files were found in the input folder."};
// Holds the placeholders {out} and {sep}, since every Window has its own temporary folder. It
// equals a recorded box only after Window::expand has filled them in.
const Box CANNOT_OPEN_CSV{
    "warning", "Cannot open discovery.csv",
    "The desktop could not open:\n{out}{sep}discovery.csv\n\nOpen it from your "
    "spreadsheet application or file manager."};
// Only the title is kept: the text of this box is not compared, because what follows the folder's
// name is the reason for the failure, which can differ between systems.
const QString CANNOT_CREATE = "Cannot create the output folder";

// The "No files found" box of a real command, with the reason the command gave.
Box no_files_because(const QString& reason) {
  return {NO_FILES.kind, NO_FILES.title, NO_FILES.text + "\n\nWarnings of this run:\n- " + reason};
}

// The confirmation of an export that maps by `list`, with `note` as a paragraph of its own.
Box confirmation(const QString& list, const QString& note = "") {
  return {"confirm", "Confirm export",
          "Have you reviewed the discovery list\n" + list +
              "\nand filled in the 'canonical' column for any label variants, and saved the "
              "file?\n\n" +
              (note.isEmpty() ? QString() : note + "\n\n") +
              "Click OK to continue with export using this mapping."};
}

// The questions of an export into a folder "{b}" with two discovery lists or none, and their
// choices.
const QString WHICH_LIST_TITLE = "Which discovery list?";
const QString WHICH_LIST_TEXT =
    "The output folder holds the discovery list twice:\n"
    "{b}{sep}discovery.xlsx (saved 2026-03-04 09:40:00)\n"
    "{b}{sep}discovery.csv (saved 2026-03-04 09:15:00)\n\n"
    "The workbook was saved after the CSV. Which one holds your edits? The export maps the "
    "labels by the one you choose.\n"
    "Use discovery.xlsx\nUse discovery.csv";
const QString NO_LIST_TITLE = "No discovery list";
const QString NO_LIST_TEXT =
    "The output folder holds no discovery list (discovery.csv or discovery.xlsx):\n{b}\n\n"
    "Without one, the export keeps every label as the reports spell it. To map the variants "
    "of a label to one name, run discovery into this folder first, fill in the 'canonical' "
    "column of its discovery.csv and save it, then export.\n"
    "Export without a mapping\nRun discovery first";

// The question a close during a run asks, with its choices.
const Box CLOSE_QUESTION{
    "choose", "Stop the run?",
    "A run is still going on. Closing the window stops it first, after the report or master "
    "sheet it is on.\n\nThe master is only ever replaced by a complete new file, so it stays "
    "as it was unless the new one is in place already, and no half-written file is left "
    "behind.\nStop the run and close\nKeep the run going"};

// Writes a small file at `path` that was last saved at `saved`, local time.
bool write_saved(const fs::path& path, const QDateTime& saved) {
  QFile file(qs(path));
  return file.open(QIODevice::WriteOnly) && file.write("sheet,label,canonical\n") > 0 &&
         file.flush() && file.setFileTime(saved, QFileDevice::FileModificationTime);
}

// What a scripted command does.
enum class Run {
  Real,           // the pipeline's own command
  Writes,         // prints its lines and writes its output file
  WritesNothing,  // prints its lines and writes nothing, as a batch without reports does
  Fails,          // prints its lines and fails
  Blocks,         // waits until the test opens its gate, then writes its output file
};

// Thrown by FakeShell::script and expected unchanged in two places: as the whole text of the error
// box, and in the log after "Discovery failed: " or "Export failed: ".
const char* const FAILURE_MESSAGE = "the disk is on fire";

// A run's progress count.
struct Tick {
  Stage stage;
  std::size_t done;
  // Counts only for a scripted tick. When a Tick serves as FakeShell::hold_at, with_hold reads
  // just the stage and the done count, so those tests leave the total at 0.
  std::size_t total;
};

class FakeShell : public quillmere::desktop::Shell {
 public:
  // Several shells may be made on the same settings file. folders_remembered_across_starts does so
  // to let a new window find what an earlier one stored.
  explicit FakeShell(const fs::path& settings_file)
      : settings_(qs(settings_file), QSettings::IniFormat) {}

  // Dialogs and the desktop: called on the user-interface thread only.
  std::deque<QString> folder_answers;  // the next answers of the folder dialog
  QStringList dialog_titles;
  QStringList dialog_starts;
  std::vector<Box> boxes;
  // Answers every confirmation until changed, so an export press goes ahead unless a test sets
  // this to false.
  bool confirm_answer = true;
  std::vector<Box> confirmations;
  QStringList opened;
  bool open_succeeds = true;

  // The commands: set before a press; the worker records its arguments before anything
  // else, and the test reads them after the completion or the gate's `entered`.
  Run discover_run = Run::Real;
  Run export_run = Run::Real;
  std::vector<std::string> lines;     // what a scripted command reports
  std::vector<Tick> ticks;            // the progress a scripted command reports first
  std::size_t failed_files = 0;       // the reports a scripted command could not read
  std::vector<std::string> warnings;  // the warnings a scripted command hands back
  std::optional<Tick> hold_at;        // where a real command waits at `gate`
  std::vector<CommandArgs> discover_calls;
  std::vector<CommandArgs> export_calls;
  std::shared_ptr<Gate> gate;  // made anew for each Blocks press
  std::streambuf* cout_during_run = nullptr;
  QStringList control_names;  // how the latest command's sink names each pipeline::Control

  QString choose_folder(QWidget*, const QString& title, const QString& start) override {
    dialog_titles << title;
    dialog_starts << start;
    QString answer = folder_answers.empty() ? QString() : folder_answers.front();
    if (!folder_answers.empty()) folder_answers.pop_front();
    return answer;
  }
  void show_error(QWidget*, const QString& title, const QString& text) override {
    boxes.push_back({"error", title, text});
  }
  void show_warning(QWidget*, const QString& title, const QString& text) override {
    boxes.push_back({"warning", title, text});
  }
  void show_information(QWidget*, const QString& title, const QString& text) override {
    boxes.push_back({"information", title, text});
  }
  bool confirm(QWidget*, const QString& title, const QString& text) override {
    confirmations.push_back({"confirm", title, text});
    return confirm_answer;
  }
  std::deque<int> choice_answers;        // the next answers of choose_one; -1 (cancel) when none
  std::vector<Box> choices_asked;        // their text holds the choices, one a line, after the text
  std::function<void()> while_choosing;  // runs while the box is open, as its event loop would
  int choose_one(QWidget*, const QString& title, const QString& text,
                 const QStringList& choices) override {
    choices_asked.push_back({"choose", title, text + "\n" + choices.join("\n")});
    if (while_choosing) while_choosing();
    const int answer = choice_answers.empty() ? -1 : choice_answers.front();
    if (!choice_answers.empty()) choice_answers.pop_front();
    return answer;
  }
  std::deque<std::optional<QString>> name_answers;  // the next typed names; none: cancelled
  std::vector<Box> names_asked;  // their text holds the initial name and the completions
  std::optional<QString> ask_name(QWidget*, const QString& title, const QString& text,
                                  const QStringList& completions,
                                  const QString& initial) override {
    names_asked.push_back({"name", title, text + "\n" + initial + "\n" + completions.join("|")});
    std::optional<QString> answer;
    if (!name_answers.empty()) {
      answer = name_answers.front();
      name_answers.pop_front();
    }
    return answer;
  }
  bool open_with_default_application(const fs::path& path) override {
    opened << qs(path);
    return open_succeeds;
  }
  QSettings& settings() override { return settings_; }
  quillmere::pipeline::DiscoveryResult discover(const CommandArgs& args,
                                                ReportSink& sink) override {
    discover_calls.push_back(args);
    return run(discover_run, args, sink, quillmere::pipeline::cmd_discover,
               &quillmere::pipeline::DiscoveryResult::csv);
  }
  quillmere::pipeline::ExportResult export_workbooks(const CommandArgs& args,
                                                     ReportSink& sink) override {
    export_calls.push_back(args);
    return run(export_run, args, sink, quillmere::pipeline::cmd_export,
               &quillmere::pipeline::ExportResult::workbook);
  }
  std::vector<std::pair<fs::path, fs::path>> restore_calls;  // (copy, master)
  void restore_master(const fs::path& copy, const fs::path& master, ReportSink& sink) override {
    restore_calls.emplace_back(copy, master);
    quillmere::pipeline::cmd_restore(copy, master, quillmere::pipeline::DEFAULT_HISTORY_KEPT, sink);
  }

 private:
  QSettings settings_;

  // A command run as `how` says: the real `command`, or a script whose result names
  // `args.out` as the file it wrote (`written`).
  template <typename Result>
  Result run(Run how, const CommandArgs& args, ReportSink& sink,
             Result (*command)(const CommandArgs&, ReportSink&),
             std::optional<fs::path> Result::*written) {
    cout_during_run = std::cout.rdbuf();
    control_names.clear();
    for (const auto control : {Control::SkipExported, Control::ReplaceExported, Control::Restore,
                               Control::Out, Control::Mapping}) {
      control_names << QString::fromStdString(sink.control_name(control));
    }
    if (how == Run::Real) return with_hold(sink, [&](ReportSink& s) { return command(args, s); });
    Result result;
    if (script(how, args, sink)) {
      result.files = 1 + failed_files;
      result.*written = args.out;
      result.failed.resize(failed_files);
    }
    result.warnings = warnings;
    return result;
  }

  // Passes the sink through untouched unless a hold is set. The wrapping HoldingSink lives in this
  // frame, which is enough because the command runs to its end, or throws, before the frame goes.
  template <typename Command>
  auto with_hold(ReportSink& sink, const Command& command) -> decltype(command(sink)) {
    if (!hold_at) return command(sink);
    HoldingSink holding(sink, hold_at->stage, hold_at->done, gate);
    return command(holding);
  }

  // Gives whether the scripted command found a report.
  bool script(Run how, const CommandArgs& args, ReportSink& sink) {
    // Lines and ticks go out before the script fails or waits, so a failing run has its lines in
    // the log ahead of the failure's reason.
    for (const std::string& line : lines) sink.line(line);
    for (const Tick& t : ticks) sink.progress(t.stage, t.done, t.total);
    if (how == Run::Fails) {
      throw quillmere::Failure(quillmere::FailureKind::OSError, FAILURE_MESSAGE);
    }
    if (how == Run::Blocks) {
      // A shared pointer of its own keeps this gate alive through the wait, even if the member is
      // given a new gate meanwhile.
      const std::shared_ptr<Gate> g = gate;
      // Tells press_blocked that the worker is inside the command. The next line then holds the
      // worker until the test, or ~Window, opens the gate.
      g->entered.count_down();
      g->released.wait();
      // Asked only after the release, so a press of "Cancel" during the wait takes effect once the
      // gate opens. The run then ends as Cancelled and writes no file.
      if (sink.stop_requested()) {
        throw quillmere::Failure(quillmere::FailureKind::Cancelled, "stopped as asked");
      }
    }
    if (how == Run::WritesNothing) return false;  // as a command that matched no report
    // The content is a mere marker, neither a mapping nor a workbook. Tests with scripted runs
    // check that the file exists and never read it; those that read results use the real commands.
    std::ofstream(args.out) << "x\n";
    return true;
  }
};

// Which buttons are enabled.
struct Buttons {
  // The constants below fill these by position: browse input, browse output, discover, continue,
  // open output. "Cancel" is not among them and is checked on its own where it matters.
  bool browse_in, browse_out, discover, cont, open;
  friend bool operator==(const Buttons&, const Buttons&) = default;
};

// Found by QCOMPARE through argument-dependent lookup, so that a mismatch prints the states by
// name. Qt Test releases the returned text with delete[], which is why it comes from qstrdup.
char* toString(const Buttons& b) {
  return qstrdup(QString("browse in %1, browse out %2, discover %3, continue %4, open %5")
                     .arg(b.browse_in)
                     .arg(b.browse_out)
                     .arg(b.discover)
                     .arg(b.cont)
                     .arg(b.open)
                     .toUtf8());
}

// Overloads on the whole vector because that is what the tests compare. The lookup reaches this
// namespace through the vector's element type, Box.
char* toString(const std::vector<Box>& boxes) {
  QStringList shown;
  for (const Box& b : boxes) shown << b.kind + " \"" + b.title + "\": \"" + b.text + "\"";
  return qstrdup(("[" + shown.join(", ") + "]").toUtf8());
}

// One window on a fresh temporary folder with an input folder `in` (existing, no reports)
// and an output folder `out` (not yet there).
struct Window {
  // The order of the members matters. The paths derive from tmp, the app needs root and shell, and
  // ui takes its widgets from root once the app has filled it. Destruction runs the other way, so
  // the app goes before root and shell, and the temporary folder goes last.
  quillmere::test::TempDir tmp;
  fs::path in = tmp.path() / "in";
  fs::path out = tmp.path() / "out";
  fs::path file = tmp.path() / "plain-file.txt";
  fs::path settings_file = tmp.path() / "settings.ini";
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>(settings_file);
  QWidget root;
  App app{&root, shell};
  WindowWidgets ui{root};

  Window() {
    fs::create_directories(in);
    std::ofstream(file) << "not a folder\n";
    // A user who knows where a discovery's list may open; the question's own tests clear it.
    shell->settings().setValue(quillmere::desktop::detail::REVIEW_CHOICE_TOLD_KEY, true);
  }
  ~Window() {
    // A worker must not outlive the App it reports to.
    if (shell->gate) shell->gate->open();
    if (!done()) qFatal("a worker is still running");
  }

  // Copies the sample reports into `in`, for the real commands.
  void use_sample_reports() {
    // Several tests fix numbers that follow from these samples, such as "Parsing 5 file(s)", "2 of
    // 5 files" and "15 label(s)". Adding or changing a sample report means revising them.
    for (const auto& entry :
         fs::directory_iterator(fs::path(QUILLMERE_SOURCE_DIR) / "examples/reports")) {
      if (entry.path().extension() == ".docx")
        fs::copy_file(entry.path(), in / entry.path().filename());
    }
  }

  void fill(const QString& input, const QString& output) {
    ui.input_dir->setText(input);
    ui.output_dir->setText(output);
  }
  void fill() { fill(qs(in), qs(out)); }

  // Presses "1. Discover Labels" (or "2. Continue to Export") and waits for the run it
  // started to complete.
  [[nodiscard]] bool discover(Run how = Run::Real) {
    // The choice stays in the shell after the run, so a later direct click on the button repeats
    // it unless the test sets another.
    shell->discover_run = how;
    return pressed_and_done(ui.btn_discover);
  }
  [[nodiscard]] bool export_workbooks(Run how = Run::Real) {
    shell->export_run = how;
    return pressed_and_done(ui.btn_continue);
  }
  // Presses a run button with a command that waits at the gate, and waits until the worker
  // is inside the command.
  [[nodiscard]] bool press_blocked(QPushButton* button) {
    // Must be in place before the click, because the worker takes the gate as soon as its script
    // reaches the wait.
    shell->gate = std::make_shared<Gate>();
    (button == ui.btn_discover ? shell->discover_run : shell->export_run) = Run::Blocks;
    button->click();
    // Keeps the event loop turning while it polls. It gives false after ten seconds, for instance
    // when the press was refused and no worker ever reached the gate.
    return QTest::qWaitFor([&] { return shell->gate->entered.try_wait(); }, 10'000);
  }
  // Lets a blocked worker go on and waits for its completion.
  [[nodiscard]] bool release() {
    shell->gate->open();
    return done();
  }

  [[nodiscard]] bool pressed_and_done(QPushButton* button) {
    if (!button->isEnabled()) {
      qWarning("%s is disabled", qPrintable(button->text()));
      return false;
    }
    button->click();
    // A run that starts disables this button during the click itself. If it is still enabled, the
    // press was refused or the confirmation cancelled, and done() would return true at once as
    // though a run had completed.
    if (ui.btn_discover->isEnabled()) {
      qWarning("pressing %s started no run", qPrintable(button->text()));
      return false;
    }
    return done();
  }
  // Presses "Restore an earlier master..." with `answer` for the list, and waits until the
  // listing and any restore it started are over.
  [[nodiscard]] bool restore(int answer) {
    shell->choice_answers = {answer};
    ui.btn_restore->click();
    return done();
  }
  // Takes the enabled discover button as the sign that no run is going on. The log may fill a
  // little later, so the tests poll it with the QTRY_ macros after this returns.
  [[nodiscard]] bool done() {
    return QTest::qWaitFor([&] { return ui.btn_discover->isEnabled(); }, 120'000);
  }

  Buttons buttons() const {
    return {ui.btn_browse_in->isEnabled(), ui.btn_browse_out->isEnabled(),
            ui.btn_discover->isEnabled(), ui.btn_continue->isEnabled(),
            ui.btn_open_output->isEnabled()};
  }
  QString status() const { return ui.status_var->text(); }
  QString log() const { return ui.log->toPlainText(); }
  const std::optional<fs::path>& discovery_csv() const { return WindowProbe::discovery_csv(app); }
  // Expected to hold in every state, also during a run: a run works with the paths fixed at its
  // press, so editing the fields meanwhile cannot redirect it.
  bool fields_editable() const {
    for (const QLineEdit* field : {ui.input_dir, ui.output_dir}) {
      if (!field->isEnabled() || field->isReadOnly()) return false;
    }
    return true;
  }
  // `text` with "{in}", "{out}" and "{file}" replaced by this window's paths, and "{sep}"
  // by the separator the window joins a folder and a file name with ('\\' on Windows).
  QString expand(QString text) const {
    // Works on the by-value copy, so the shared constants keep their placeholders. With `out` at
    // /tmp/x/out, "{out}{sep}boiler_data.xlsx" becomes "/tmp/x/out/boiler_data.xlsx" where the
    // separator is a slash.
    return text.replace("{in}", qs(in))
        .replace("{out}", qs(out))
        .replace("{file}", qs(file))
        .replace("{sep}", QString(QChar(quillmere::platform::PREFERRED_SEPARATOR)));
  }
  Box expand(Box box) const { return {box.kind, expand(box.title), expand(box.text)}; }
};

// Whether `box` ends an export of the sample reports without a mapping: the box `done`
// says, and warns that their template whose boiler tables name the registration number
// "Registration No." (no column the join takes) leaves their summary rows out of the join.
bool samples_done(const Box& box, const Box& done) {
  return box.kind == "warning" && box.title == done.title &&
         box.text.startsWith(done.text + "\n\nWarnings of this run:\n- master '") &&
         box.text.contains(
             "': 9 executive summary row(s) of this run match no boiler and are "
             "not in the sheet \"Boilers + Executive Summary\": "
             "Amberfield_Spinning_2024-06.docx: summary \"AS-0051\", no boiler "
             "of that file with a registration number;");
}

// Gives 0 for a workbook without a "Boilers" sheet as well as for an empty one. Tests that compare
// two workbooks first require the count to be above 0, or two workbooks without data would pass as
// equal.
std::size_t boilers_rows(const fs::path& workbook) {
  for (const auto& sheet : quillmere::table::read_workbook(workbook)) {
    if (sheet.name == "Boilers") return sheet.table.rows.size();
  }
  return 0;
}

// One press of a run button and how its command behaves.
struct Step {
  bool is_export;
  Run run;
};
constexpr Step DISCOVER_WRITES{false, Run::Writes};
constexpr Step EXPORT_WRITES{true, Run::Writes};

const Buttons IDLE_BEFORE_DISCOVERY{true, true, true, false, false};
// A successful discovery enables "Continue". "Open output" waits for a successful export, as
// IDLE_AFTER_EXPORT shows.
const Buttons IDLE_AFTER_DISCOVERY{true, true, true, true, false};
const Buttons IDLE_AFTER_EXPORT{true, true, true, true, true};
const Buttons RUNNING{false, false, false, false, false};
// An export started after an earlier successful one leaves "Open output" enabled, since the
// earlier workbooks are still there. A new discovery turns it off, which is the RUNNING state.
const Buttons EXPORT_RUNNING_AFTER_SUCCESS{false, false, false, false, true};

const Box EXPORT_COMPLETE{"information", "Export complete",
                          "boiler_data.xlsx and master_boiler_data.xlsx are ready in:\n{out}"};
const Box DISCOVERY_FAILED{"error", "Discovery failed", FAILURE_MESSAGE};
const Box EXPORT_FAILED{"error", "Export failed", FAILURE_MESSAGE};

struct StateCase {
  const char* name;
  std::vector<Step> steps;  // the presses in order; a Blocks step is the last
  Buttons buttons;
  QString status;          // "{out}" stands for the output folder
  std::vector<Box> boxes;  // every box that the presses showed, in order
  bool csv_opened;         // discovery.csv handed to the desktop
  // Has a default so that only the one row with a refusing desktop needs to give it.
  bool open_fails = false;
};

const std::vector<StateCase>& state_cases() {
  const QString discovered = quillmere::desktop::STATUS_DISCOVERED;
  // clang-format off
  static const std::vector<StateCase> cases{
      {"start", {}, IDLE_BEFORE_DISCOVERY,
       "Select an input and output folder, then click Discover Labels.", {}, false},
      {"discovery running", {{false, Run::Blocks}}, RUNNING,
       "Discovering labels...", {}, false},
      {"discovery failed", {{false, Run::Fails}}, IDLE_BEFORE_DISCOVERY,
       "Discovery failed - see log.", {DISCOVERY_FAILED}, false},
      {"no files found", {{false, Run::WritesNothing}}, IDLE_BEFORE_DISCOVERY,
       "No matching files found in the input folder.", {NO_FILES}, false},
      {"discovery succeeded", {DISCOVER_WRITES}, IDLE_AFTER_DISCOVERY,
       "Discovery complete. Review discovery.csv, then click Continue to Export. Review "
       "Labels... reviews it in this window.", {}, true},
      {"discovery succeeded, the desktop cannot open the CSV", {DISCOVER_WRITES},
       IDLE_AFTER_DISCOVERY, discovered, {CANNOT_OPEN_CSV}, true, true},
      {"export running", {DISCOVER_WRITES, {true, Run::Blocks}}, RUNNING,
       "Exporting...", {}, true},
      {"export failed", {DISCOVER_WRITES, {true, Run::Fails}}, IDLE_AFTER_DISCOVERY,
       "Export failed - see log.", {EXPORT_FAILED}, true},
      {"export succeeded", {DISCOVER_WRITES, EXPORT_WRITES}, IDLE_AFTER_EXPORT,
       "Done. Output written to {out}{sep}boiler_data.xlsx", {EXPORT_COMPLETE}, true},
      {"export running after a success", {DISCOVER_WRITES, EXPORT_WRITES, {true, Run::Blocks}},
       EXPORT_RUNNING_AFTER_SUCCESS, "Exporting...", {EXPORT_COMPLETE}, true},
      {"export failed after a success", {DISCOVER_WRITES, EXPORT_WRITES, {true, Run::Fails}},
       IDLE_AFTER_EXPORT, "Export failed - see log.", {EXPORT_COMPLETE, EXPORT_FAILED}, true},
  };
  // clang-format on
  return cases;
}

// Restores std::cout's destination when it goes.
struct CoutRestorer {
  // Taken at construction, so the object must be made before std::cout is redirected. Restoring in
  // the destructor also covers a test that a failed QVERIFY leaves early.
  std::streambuf* saved = std::cout.rdbuf();
  ~CoutRestorer() { std::cout.rdbuf(saved); }
};

// A small discovery list of two sheets as discovery writes it with suggestions: two
// suggested clusters in Boilers, one in Operators, and labels that keep their names.
const char* const SMALL_LIST =
    "sheet,label,num_files,num_rows_with_value,sample_value,canonical,suggested_by\n"
    "Boilers,Reg. No.,3,9,AS-0051,,\n"
    "Boilers,Boiler Reg. Number,2,5,BG-3001,Reg. No.,similar spelling\n"
    "Boilers,Make,3,9,Caldero Works,,\n"
    "Boilers,Manufacturer,2,5,Vellmark Boilers,Make,same meaning\n"
    "Boilers,Fuel,1,12,Gas,,\n"
    "Operators,Name,4,8,R. Hossain,,\n"
    "Operators,Operator Name,1,2,K. Das,Name,similar spelling\n";

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The review window that the main window built into `root`, or none.
quillmere::desktop::ReviewWindow* review_of(const QWidget& root) {
  return dynamic_cast<quillmere::desktop::ReviewWindow*>(root.findChild<QWidget*>("review_window"));
}

// The section of the table's column headed `header`, or -1.
int section_named(const QTableView& table, const QString& header) {
  const QAbstractItemModel* model = table.model();
  for (int section = 0; section < model->columnCount(); ++section) {
    if (model->headerData(section, Qt::Horizontal).toString() == header) return section;
  }
  return -1;
}

// What the table shows in the column headed `header`, top to bottom.
QStringList column_shown(const QTableView& table, const QString& header) {
  QStringList shown;
  const int section = section_named(table, header);
  for (int row = 0; row < table.model()->rowCount(); ++row) {
    shown << table.model()->index(row, section).data().toString();
  }
  return shown;
}

// Selects the rows of the labels `labels` (and makes the first current).
void select_labels(QTableView& table, const QStringList& labels) {
  table.clearSelection();
  const int label_section = section_named(table, "Label");
  bool first = true;
  for (int row = 0; row < table.model()->rowCount(); ++row) {
    const QModelIndex index = table.model()->index(row, label_section);
    if (!labels.contains(index.data().toString())) continue;
    const auto how = QItemSelectionModel::Select | QItemSelectionModel::Rows;
    if (first) {
      table.selectionModel()->setCurrentIndex(index, how);
      first = false;
    } else {
      table.selectionModel()->select(index, how);
    }
  }
}

// A window whose output folder holds `list` as its discovery CSV, with the review open on
// it; `review` is null when the button did not open one.
struct Reviewing {
  Window w;
  fs::path csv = w.out / "discovery.csv";
  quillmere::desktop::ReviewWindow* review = nullptr;

  explicit Reviewing(const std::string& list = SMALL_LIST) {
    fs::create_directories(w.out);
    std::ofstream(csv, std::ios::binary) << list;
    w.fill();
    emit w.ui.output_dir->editingFinished();  // as leaving the field: the next step shows
    w.root.show();
    if (!w.ui.btn_review->isEnabled()) return;
    w.ui.btn_review->click();
    review = review_of(w.root);
    if (review == nullptr) return;
    review->activateWindow();
    if (!QTest::qWaitForWindowActive(review)) review = nullptr;
  }
  ReviewWidgets ui() const { return ReviewWidgets(*review); }
  QStringList canonicals() const { return column_shown(*ui().table, "Canonical"); }
  // Types `name` as the canonical of `label`'s row, as the user does with F2 and Enter.
  bool type_canonical(const QString& label, const QString& name) {
    QTableView& table = *ui().table;
    select_labels(table, {label});
    table.setFocus();
    QTest::keyClick(&table, Qt::Key_F2);
    auto* editor = review->findChild<QLineEdit*>("canonical_editor");
    if (editor == nullptr || editor->completer() == nullptr) return false;
    // Set rather than typed: the completion's popup cannot show on the offscreen platform.
    editor->setText(name);
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::qWait(0);  // the closed editor goes
    return review->findChild<QLineEdit*>("canonical_editor") == nullptr;
  }
};

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void button_states_data() {
    QTest::addColumn<int>("index");
    // Only the index goes into the row, because a column's type must be known to Qt's meta-type
    // system and StateCase is not registered there. The test looks the case up again by that
    // index.
    for (std::size_t i = 0; i < state_cases().size(); ++i) {
      QTest::newRow(state_cases()[i].name) << static_cast<int>(i);
    }
  }
  void button_states() {
    QFETCH(int, index);
    const StateCase& c = state_cases()[static_cast<std::size_t>(index)];
    Window w;
    w.shell->open_succeeds = !c.open_fails;
    w.fill();
    for (const Step& step : c.steps) {
      QPushButton* button = step.is_export ? w.ui.btn_continue : w.ui.btn_discover;
      // A blocked step leaves the worker waiting at the gate, so the comparisons below see the
      // window in the middle of a run. ~Window lets the worker go afterwards, which is why such a
      // step has to come last.
      if (step.run == Run::Blocks) {
        QVERIFY(w.press_blocked(button));
      } else if (step.is_export) {
        QVERIFY(w.export_workbooks(step.run));
      } else {
        QVERIFY(w.discover(step.run));
      }
    }
    QCOMPARE(w.buttons(), c.buttons);
    QCOMPARE(w.status(), w.expand(c.status));
    QVERIFY(w.fields_editable());
    std::vector<Box> boxes;
    for (const Box& box : c.boxes) boxes.push_back(w.expand(box));
    QCOMPARE(w.shell->boxes, boxes);
    // Each case holds at most one discovery, and an export opens nothing by itself, so the list is
    // either empty or exactly this one path.
    QCOMPARE(w.shell->opened,
             c.csv_opened ? QStringList{qs(w.out / "discovery.csv")} : QStringList{});
  }

  void folder_validation_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("box");        // the title of the one error box, or empty
    // Decides which half of the test a row takes: a row with run_out set must start a run, and a
    // row without it must be refused with the box it names.
    QTest::addColumn<QString>("run_input");  // what a run that starts gets, or empty
    QTest::addColumn<QString>("run_out");
    const QString no_run;
    QTest::newRow("both fields empty") << ""
                                       << "" << MISSING_INPUT.title << no_run << no_run;
    QTest::newRow("input white space only") << " \t "
                                            << "{out}" << MISSING_INPUT.title << no_run << no_run;
    QTest::newRow("input missing") << "{in}/gone"
                                   << "{out}" << MISSING_INPUT.title << no_run << no_run;
    QTest::newRow("input a file") << "{file}"
                                  << "{out}" << MISSING_INPUT.title << no_run << no_run;
    QTest::newRow("output empty") << "{in}"
                                  << "" << MISSING_OUTPUT.title << no_run << no_run;
    // The no-break space must count as blank as well. It is outside ASCII, hence the explicit
    // conversion from UTF-8.
    QTest::newRow("output white space only")
        << "{in}" << QString::fromUtf8(" \u00a0\t") << MISSING_OUTPUT.title << no_run << no_run;
    QTest::newRow("output under a regular file")
        << "{in}"
        << "{file}/out" << CANNOT_CREATE << no_run << no_run;
    QTest::newRow("output a regular file") << "{in}"
                                           << "{file}" << CANNOT_CREATE << no_run << no_run;
    // Blanks are dropped from the ends for the run only: "  {out}/made" followed by a no-break
    // space and a line break must give a run that writes {out}/made/discovery.csv, while the field
    // keeps its text.
    QTest::newRow("white space around both paths")
        << " \t{in} " << QString::fromUtf8("  {out}/made\u00a0\n") << ""
        << "{in}"
        << "{out}/made{sep}discovery.csv";
    QTest::newRow("output created with its parents") << "{in}"
                                                     << "{out}/a/b/c"
                                                     << ""
                                                     << "{in}"
                                                     << "{out}/a/b/c{sep}discovery.csv";
  }
  void folder_validation() {
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QString, box);
    QFETCH(QString, run_input);
    QFETCH(QString, run_out);
    Window w;
    w.fill(w.expand(input), w.expand(output));
    if (!run_out.isEmpty()) {
      QVERIFY(w.discover(Run::Writes));
      QCOMPARE(w.shell->boxes, std::vector<Box>{});
      QCOMPARE(w.shell->discover_calls.size(), std::size_t{1});
      QCOMPARE(qs(w.shell->discover_calls[0].input), w.expand(run_input));
      QCOMPARE(qs(w.shell->discover_calls[0].out), w.expand(run_out));
      // The window has to create the folder, parents included, before the command runs, since the
      // command is handed only the path of the file to write.
      QVERIFY(fs::is_directory(fs::path(w.expand(run_out).toStdString()).parent_path()));
      QCOMPARE(w.ui.input_dir->text(), w.expand(input));  // the fields keep their blanks
      QCOMPARE(w.ui.output_dir->text(), w.expand(output));
      QCOMPARE(w.buttons(), IDLE_AFTER_DISCOVERY);
      return;
    }
    // Clicked directly, because discover() reports a refused press as false and here the refusal
    // is the expected result.
    w.ui.btn_discover->click();
    QCOMPARE(w.shell->boxes.size(), std::size_t{1});
    QCOMPARE(w.shell->boxes[0].title, box);
    if (box == MISSING_INPUT.title) QCOMPARE(w.shell->boxes[0], MISSING_INPUT);
    if (box == MISSING_OUTPUT.title) QCOMPARE(w.shell->boxes[0], MISSING_OUTPUT);
    QCOMPARE(w.buttons(), IDLE_BEFORE_DISCOVERY);
    // The status line no longer names the stage before, and the log says why.
    QCOMPARE(w.status(), QString(quillmere::desktop::STATUS_INVALID_FOLDERS));
    QTRY_VERIFY(w.log().startsWith(box + ": "));
    QVERIFY(!w.discovery_csv());
    QCOMPARE(w.ui.input_dir->text(), w.expand(input));
    QCOMPARE(w.ui.output_dir->text(), w.expand(output));
    // A refused press must leave nothing behind. In the rows with a bad input and a good output,
    // this shows that the input is checked before the output folder is made.
    QVERIFY(!fs::exists(w.out));
    // The window stays usable.
    w.fill();
    QVERIFY(w.discover(Run::Writes));
    // Exactly one call in all: the run just made. The refused press before it therefore never
    // reached the command.
    QCOMPARE(w.shell->discover_calls.size(), std::size_t{1});
    QCOMPARE(w.buttons(), IDLE_AFTER_DISCOVERY);
  }

  void folder_dialogs_data() {
    QTest::addColumn<bool>("input_side");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("field");
    const QString in_title = "Select input folder (containing .docx/.docm reports)";
    const QString out_title = "Select output folder";
    QTest::newRow("input, cancelled") << true << "" << in_title << "typed before";
    QTest::newRow("input, chosen") << true << "/srv/reports" << in_title << "/srv/reports";
    QTest::newRow("output, cancelled") << false << "" << out_title << "typed before";
    QTest::newRow("output, chosen") << false << "/srv/out" << out_title << "/srv/out";
  }
  void folder_dialogs() {
    QFETCH(bool, input_side);
    QFETCH(QString, answer);
    QFETCH(QString, title);
    QFETCH(QString, field);
    Window w;
    w.fill("typed before", "typed before");
    // The folders named in the rows need not exist: a chosen folder goes into the field as the
    // dialog gave it, and an empty answer leaves the field alone.
    w.shell->folder_answers = {answer};
    (input_side ? w.ui.btn_browse_in : w.ui.btn_browse_out)->click();
    QCOMPARE(w.shell->dialog_titles, QStringList{title});
    QCOMPARE((input_side ? w.ui.input_dir : w.ui.output_dir)->text(), field);
    QCOMPARE((input_side ? w.ui.output_dir : w.ui.input_dir)->text(), QString("typed before"));
    QCOMPARE(w.shell->boxes, std::vector<Box>{});
    QCOMPARE(w.buttons(), IDLE_BEFORE_DISCOVERY);
  }

  // After a discovery, a press of "2. Continue to Export" that is cancelled or whose folders
  // do not pass leaves the window as it was. The folders are checked first, as the
  // confirmation names the discovery list of the output folder.
  void export_press_that_changes_nothing_data() {
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("box");
    QTest::newRow("confirmation cancelled") << false << "{in}"
                                            << "{out}"
                                            << "";
    QTest::newRow("input folder emptied") << true << " "
                                          << "{out}" << MISSING_INPUT.title;
    QTest::newRow("output folder emptied") << true << "{in}"
                                           << "" << MISSING_OUTPUT.title;
    QTest::newRow("output folder cannot be created") << true << "{in}"
                                                     << "{file}/out" << CANNOT_CREATE;
  }
  void export_press_that_changes_nothing() {
    QFETCH(bool, confirmed);
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QString, box);
    Window w;
    w.fill();
    QVERIFY(w.discover(Run::Writes));
    w.fill(w.expand(input), w.expand(output));
    w.shell->confirm_answer = confirmed;
    w.shell->export_run = Run::Writes;
    w.ui.btn_continue->click();

    QCOMPARE(w.shell->confirmations, box.isEmpty()
                                         ? std::vector{confirmation(qs(w.out / "discovery.csv"))}
                                         : std::vector<Box>{});
    QStringList titles;
    for (const Box& b : w.shell->boxes) titles << b.title;
    QCOMPARE(titles, box.isEmpty() ? QStringList{} : QStringList{box});
    QCOMPARE(w.buttons(), IDLE_AFTER_DISCOVERY);
    QCOMPARE(w.status(), QString(box.isEmpty() ? quillmere::desktop::STATUS_DISCOVERED
                                               : quillmere::desktop::STATUS_INVALID_FOLDERS));
    QCOMPARE(qs(w.discovery_csv()), qs(w.out / "discovery.csv"));
    QCOMPARE(w.ui.input_dir->text(), w.expand(input));
    QCOMPARE(w.ui.output_dir->text(), w.expand(output));
    QVERIFY(w.shell->export_calls.empty());
    // The window stays usable.
    w.fill();
    w.shell->confirm_answer = true;
    QVERIFY(w.export_workbooks(Run::Writes));
    QCOMPARE(w.buttons(), IDLE_AFTER_EXPORT);
  }

  void second_discovery_disables_continue_and_open_output() {
    Window w;
    w.fill();
    QVERIFY(w.discover(Run::Writes));
    QVERIFY(w.export_workbooks(Run::Writes));
    QCOMPARE(w.buttons(), IDLE_AFTER_EXPORT);
    const fs::path out2 = w.tmp.path() / "out2";
    w.fill(qs(w.in), qs(out2));

    // Unlike a repeated export, a repeated discovery turns "Open output" off while it runs, and it
    // stays off afterwards until an export has succeeded again.
    QVERIFY(w.press_blocked(w.ui.btn_discover));
    QCOMPARE(w.buttons(), RUNNING);
    QCOMPARE(qs(w.shell->discover_calls.back().out), qs(out2 / "discovery.csv"));
    QVERIFY(w.release());
    QCOMPARE(w.buttons(), IDLE_AFTER_DISCOVERY);
    QCOMPARE(w.shell->opened.back(), qs(out2 / "discovery.csv"));
  }

  // The run keeps the discovery path that its press fixed; a later export writes into the
  // folder that the field names then, and maps by that folder's list, not the earlier one.
  void output_field_edited_during_discovery() {
    Window w;
    w.fill();
    QVERIFY(w.press_blocked(w.ui.btn_discover));
    const fs::path out2 = w.tmp.path() / "elsewhere";
    fs::create_directories(out2);
    w.fill(qs(w.in), qs(out2));
    QVERIFY(w.release());

    const fs::path csv = w.out / "discovery.csv";
    QVERIFY(fs::exists(csv));
    QVERIFY(!fs::exists(out2 / "discovery.csv"));
    QCOMPARE(w.status(), QString(quillmere::desktop::STATUS_DISCOVERED));
    QCOMPARE(w.shell->opened, QStringList{qs(csv)});
    QCOMPARE(qs(w.discovery_csv()), qs(csv));

    w.shell->choice_answers = {0};  // "Export without a mapping"
    QVERIFY(w.export_workbooks(Run::Writes));
    QCOMPARE(w.shell->choices_asked.size(), std::size_t{1});
    QVERIFY(w.shell->choices_asked[0].text.contains(qs(out2)));
    const CommandArgs& args = w.shell->export_calls.at(0);
    QCOMPARE(qs(args.out), qs(out2 / "boiler_data.xlsx"));
    QVERIFY(!args.mapping);
  }
  // "2. Continue to Export" maps by the discovery list of the output folder that the field
  // names when it is pressed, whichever folder the discovery before wrote into: discover into
  // the window's output folder, then export into `b`, which holds the lists of `lists`.
  void export_maps_by_the_list_of_its_output_folder_data() {
    QTest::addColumn<QString>("lists");      // what `b` holds
    QTest::addColumn<int>("answer");         // the answer to a question, if one is asked
    QTest::addColumn<QString>("asked");      // "which", "none" or empty: the question asked
    QTest::addColumn<QString>("confirmed");  // the list the confirmation names, or empty
    QTest::addColumn<QString>("note");       // a paragraph of the confirmation, or empty
    QTest::addColumn<QString>("mapping");    // the export's mapping, empty for none, "-": no run
    QTest::addColumn<bool>("discovers");     // a discovery into `b` started instead
    const QString csv = "{b}{sep}discovery.csv";
    const QString xlsx = "{b}{sep}discovery.xlsx";
    const QString older =
        "discovery.xlsx beside it was saved before it (2026-03-04 09:00:00) and is not used.";
    // clang-format off
    QTest::newRow("discovery.csv") << "csv" << 0 << "" << csv << "" << csv << false;
    QTest::newRow("discovery.xlsx alone") << "xlsx" << 0 << "" << xlsx << "" << xlsx << false;
    QTest::newRow("discovery.csv and an older discovery.xlsx")
        << "csv,older xlsx" << 0 << "" << csv << older << csv << false;
    QTest::newRow("a newer discovery.xlsx, chosen")
        << "csv,newer xlsx" << 0 << "which" << "" << "" << xlsx << false;
    QTest::newRow("a newer discovery.xlsx, the CSV chosen")
        << "csv,newer xlsx" << 1 << "which" << "" << "" << csv << false;
    QTest::newRow("a newer discovery.xlsx, cancelled")
        << "csv,newer xlsx" << -1 << "which" << "" << "" << "-" << false;
    QTest::newRow("no list, export without a mapping") << "" << 0 << "none" << "" << "" << ""
                                                       << false;
    QTest::newRow("no list, run discovery first") << "" << 1 << "none" << "" << "" << "-" << true;
    QTest::newRow("no list, cancelled") << "" << -1 << "none" << "" << "" << "-" << false;
    QTest::newRow("a folder named discovery.csv")
        << "folder" << -1 << "none" << "" << "" << "-" << false;
    // clang-format on
  }
  void export_maps_by_the_list_of_its_output_folder() {
    QFETCH(QString, lists);
    QFETCH(int, answer);
    QFETCH(QString, asked);
    QFETCH(QString, confirmed);
    QFETCH(QString, note);
    QFETCH(QString, mapping);
    QFETCH(bool, discovers);
    Window w;
    w.fill();
    QVERIFY(w.discover(Run::Writes));
    const fs::path b = w.tmp.path() / "b";
    fs::create_directories(b);
    const QDate day(2026, 3, 4);
    if (lists == "folder") fs::create_directories(b / "discovery.csv");
    if (lists.contains("csv") && lists != "folder") {
      QVERIFY(write_saved(b / "discovery.csv", QDateTime(day, QTime(9, 15))));
    }
    if (lists.contains("xlsx")) {
      const QTime saved = lists.contains("older") ? QTime(9, 0) : QTime(9, 40);
      QVERIFY(write_saved(b / "discovery.xlsx", QDateTime(day, saved)));
    }
    const auto in_b = [&](QString text) { return w.expand(text.replace("{b}", qs(b))); };
    w.fill(qs(w.in), qs(b));
    w.shell->choice_answers = {answer};
    w.shell->export_run = w.shell->discover_run = Run::Writes;
    w.ui.btn_continue->click();
    QVERIFY(w.done());

    std::vector<Box> questions;
    if (asked == "which") questions.push_back({"choose", WHICH_LIST_TITLE, in_b(WHICH_LIST_TEXT)});
    if (asked == "none") questions.push_back({"choose", NO_LIST_TITLE, in_b(NO_LIST_TEXT)});
    QCOMPARE(w.shell->choices_asked, questions);
    QCOMPARE(w.shell->confirmations, confirmed.isEmpty()
                                         ? std::vector<Box>{}
                                         : std::vector{confirmation(in_b(confirmed), note)});
    if (mapping == "-") {
      QVERIFY(w.shell->export_calls.empty());
    } else {
      QCOMPARE(w.shell->export_calls.size(), std::size_t{1});
      QCOMPARE(qs(w.shell->export_calls[0].out), qs(b / "boiler_data.xlsx"));
      QCOMPARE(qs(w.shell->export_calls[0].mapping),
               mapping.isEmpty() ? qs(std::nullopt) : in_b(mapping));
    }
    QCOMPARE(w.shell->discover_calls.size(), std::size_t{discovers ? 2u : 1u});
    if (discovers) QCOMPARE(qs(w.shell->discover_calls[1].out), qs(b / "discovery.csv"));
  }

  // The case as a user meets it, with the real commands: the log names the list of the
  // folder the export writes into, the labels are renamed by it, and the folder of the
  // discovery before gets nothing.
  void export_into_another_folder_maps_by_its_list() {
    Window w;
    w.use_sample_reports();
    w.fill();
    QVERIFY(w.discover());
    const fs::path b = w.tmp.path() / "b";
    fs::create_directories(b);
    const fs::path list = b / "discovery.csv";
    fs::copy_file(fs::path(QUILLMERE_SOURCE_DIR) / "examples/mapping.csv", list);
    w.fill(qs(w.in), qs(b));
    QVERIFY(w.export_workbooks());
    QCOMPARE(w.shell->confirmations, std::vector{confirmation(qs(list))});
    QTRY_VERIFY(w.log().contains("mapping '" + qs(list) + "': 15 label(s) of this batch renamed"));
    QVERIFY(!w.log().contains("mapping '" + qs(w.out / "discovery.csv")));
    QVERIFY(boilers_rows(b / "master_boiler_data.xlsx") > 0);
    QVERIFY(!fs::exists(w.out / "master_boiler_data.xlsx"));
  }

  // The list saved as a workbook, as a spreadsheet application offers first, is the mapping
  // of the export that follows, read by the real command.
  void export_maps_by_the_list_saved_as_a_workbook() {
    Window w;
    w.use_sample_reports();
    w.fill();
    QVERIFY(w.discover());
    std::ifstream in(fs::path(QUILLMERE_SOURCE_DIR) / "examples/mapping.csv", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<quillmere::table::CsvRecord> records = quillmere::table::parse_csv(text);
    quillmere::table::SheetTable list;
    list.columns = records.at(0).fields;
    for (std::size_t r = 1; r < records.size(); ++r) {
      list.rows.emplace_back(records[r].fields.begin(), records[r].fields.end());
    }
    const fs::path workbook = w.out / "discovery.xlsx";
    quillmere::table::write_workbook(workbook, {{"discovery", &list}});
    fs::remove(w.out / "discovery.csv");
    QVERIFY(w.export_workbooks());
    QCOMPARE(w.shell->confirmations, std::vector{confirmation(qs(workbook))});
    QTRY_VERIFY(
        w.log().contains("mapping '" + qs(workbook) + "': 15 label(s) of this batch renamed"));
    QCOMPARE(w.shell->boxes.back().title, QString("Export complete"));
  }

  // The box that ends a run lists the run's warnings, with the warning icon; without any, an
  // export ends with the plain box and a discovery with none at all.
  void completion_box_lists_the_warnings_data() {
    QTest::addColumn<bool>("is_export");
    QTest::addColumn<int>("run");
    QTest::addColumn<int>("failed");
    QTest::addColumn<int>("warnings");  // "note 1", "note 2", ...
    QTest::addColumn<QString>("kind");  // of the box, empty for none
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    const int writes = static_cast<int>(Run::Writes);
    const int nothing = static_cast<int>(Run::WritesNothing);
    const QString ready = "boiler_data.xlsx and master_boiler_data.xlsx are ready in:\n{out}";
    const QString listed = "\n\nWarnings of this run:\n- note 1\n- note 2";
    QString eight = "\n\nWarnings of this run:";
    for (int i = 1; i <= 8; ++i) eight += "\n- note " + QString::number(i);
    // clang-format off
    QTest::newRow("export, no warnings")
        << true << writes << 0 << 0 << "information" << "Export complete" << ready;
    QTest::newRow("export, two warnings")
        << true << writes << 0 << 2 << "warning" << "Export complete" << ready + listed;
    QTest::newRow("export, more warnings than a box lists")
        << true << writes << 0 << 11 << "warning" << "Export complete"
        << ready + eight + "\n... and 3 more in the log.";
    QTest::newRow("export, failed files named by a warning")
        << true << writes << 2 << 2 << "warning" << "Export complete" << ready + listed;
    QTest::newRow("export, nothing matched, with a note")
        << true << nothing << 0 << 2 << "warning" << "No files found"
        << "No .docx/.docm files were found in the input folder." + listed;
    QTest::newRow("discovery, no warnings") << false << writes << 0 << 0 << "" << "" << "";
    QTest::newRow("discovery, two warnings")
        << false << writes << 0 << 2 << "warning" << "Discovery complete"
        << "discovery.csv is ready in:\n{out}" + listed;
    QTest::newRow("discovery, nothing matched, with a note")
        << false << nothing << 0 << 2 << "warning" << "No files found"
        << "No .docx/.docm files were found in the input folder." + listed;
    // clang-format on
  }
  void completion_box_lists_the_warnings() {
    QFETCH(bool, is_export);
    QFETCH(int, run);
    QFETCH(int, failed);
    QFETCH(int, warnings);
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(QString, text);
    Window w;
    w.fill();
    if (is_export) QVERIFY(w.discover(Run::Writes));
    w.shell->opened.clear();
    w.shell->failed_files = static_cast<std::size_t>(failed);
    for (int i = 1; i <= warnings; ++i) w.shell->warnings.push_back("note " + std::to_string(i));
    QVERIFY(is_export ? w.export_workbooks(static_cast<Run>(run))
                      : w.discover(static_cast<Run>(run)));
    QCOMPARE(w.shell->boxes,
             kind.isEmpty() ? std::vector<Box>{} : std::vector{w.expand(Box{kind, title, text})});
    // A discovery's list opens all the same, after its box.
    const bool listed = !is_export && run == static_cast<int>(Run::Writes);
    QCOMPARE(w.shell->opened, listed ? QStringList{qs(w.out / "discovery.csv")} : QStringList{});
  }

  // A real discovery of a batch with a file that is no report: the box says so, whatever
  // words the run's notes give it, and the list opens.
  void discovery_with_a_failed_file_says_so() {
    Window w;
    w.use_sample_reports();
    std::ofstream(w.in / "broken.docx") << "not a Word document\n";
    w.fill();
    QVERIFY(w.discover());
    QCOMPARE(w.shell->boxes.size(), std::size_t{1});
    QCOMPARE(w.shell->boxes[0].kind, QString("warning"));
    QCOMPARE(w.shell->boxes[0].title, QString("Discovery complete"));
    QVERIFY(w.shell->boxes[0].text.startsWith("discovery.csv is ready in:\n" + qs(w.out) + "\n\n"));
    QCOMPARE(w.shell->opened, QStringList{qs(w.out / "discovery.csv")});
  }

  // The notes of a run name the window's own controls, not the command line's options; the
  // box's name is the text it shows.
  void notes_name_the_window_controls() {
    Window w;
    w.fill();
    QVERIFY(w.discover(Run::Writes));
    QVERIFY(w.export_workbooks(Run::Writes));
    const QString label = w.ui.lbl_reports_in_master->text();
    const QStringList names{"\"" + label + " leave them out\"",
                            "\"" + label + " replace their rows\"",
                            "\"Restore an earlier master...\"", "the output folder field",
                            "the discovery list in the output folder"};
    QCOMPARE(w.shell->control_names, names);
    QCOMPARE(label, QString("Reports already in the master:"));
    // A real run held at a report: the sink it reports to names them so too.
    w.use_sample_reports();
    w.shell->hold_at = Tick{Stage::ReadingReports, 1, 0};
    w.shell->gate = std::make_shared<Gate>();
    w.shell->discover_run = Run::Real;
    w.shell->control_names.clear();
    w.ui.btn_discover->click();
    QVERIFY(QTest::qWaitFor([&] { return w.shell->gate->entered.try_wait(); }, 10'000));
    QCOMPARE(w.shell->control_names, names);
    QVERIFY(w.release());
  }

  void close_without_a_run_asks_nothing() {
    Window w;
    w.fill();
    w.root.show();
    QVERIFY(w.discover(Run::Writes));
    QVERIFY(w.root.close());
    QVERIFY(!w.root.isVisible());
    QCOMPARE(w.shell->choices_asked, std::vector<Box>{});
  }

  // Closing the window during a run asks first. Agreed to, the run is stopped and the window
  // closes once it has, the event loop running meanwhile; refused, the run goes on.
  void close_during_a_run_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("stop the run and close") << 0 << true;
    QTest::newRow("keep the run going") << 1 << false;
    QTest::newRow("the question closed") << -1 << false;
  }
  void close_during_a_run() {
    QFETCH(int, answer);
    QFETCH(bool, closes);
    Window w;
    w.fill();
    w.root.show();
    QVERIFY(w.press_blocked(w.ui.btn_discover));
    w.shell->choice_answers = {answer};
    QVERIFY(!w.root.close());
    QCOMPARE(w.shell->choices_asked, std::vector<Box>{CLOSE_QUESTION});
    QVERIFY(w.root.isVisible());
    QCOMPARE(w.ui.btn_cancel->isEnabled(), !closes);
    if (closes) {
      QCOMPARE(w.status(), QString("Stopping the run, then closing the window..."));
      // The log keeps moving while the run stops, and a second close asks nothing more.
      QTRY_VERIFY(w.log().contains("The window closes once the run has stopped.\n"));
      QVERIFY(!w.root.close());
      QCOMPARE(w.shell->choices_asked.size(), std::size_t{1});
    } else {
      QCOMPARE(w.status(), QString(quillmere::desktop::STATUS_DISCOVERING));
    }
    QVERIFY(w.release());
    QCOMPARE(w.root.isVisible(), !closes);
    QCOMPARE(w.status(), QString(closes ? quillmere::desktop::STATUS_CANCELLED
                                        : quillmere::desktop::STATUS_DISCOVERED));
    // A closing window opens no list; one that stays opens it as ever.
    QCOMPARE(w.shell->opened, closes ? QStringList{} : QStringList{qs(w.out / "discovery.csv")});
  }

  // A run that ends while the question is open: the window closes at once when agreed to.
  void run_ending_while_the_close_question_is_open() {
    Window w;
    w.fill();
    w.root.show();
    QVERIFY(w.press_blocked(w.ui.btn_discover));
    w.shell->choice_answers = {0};
    bool ended = false;
    w.shell->while_choosing = [&] {
      w.shell->gate->open();
      ended = w.done();
    };
    QVERIFY(w.root.close());
    QVERIFY(ended);
    QVERIFY(!w.root.isVisible());
    QCOMPARE(w.status(), QString(quillmere::desktop::STATUS_DISCOVERED));
  }

  // A close agreed to while a real export writes the new master: the export stops, the
  // master and its history stay exactly as they were, and no temporary file is left.
  void close_during_a_real_export_keeps_the_master() {
    Window w;
    w.use_sample_reports();
    w.fill();
    QVERIFY(w.discover());
    QVERIFY(w.export_workbooks());
    const fs::path run = w.out / "boiler_data.xlsx";
    const auto files = [&] {
      std::vector<std::pair<std::string, std::string>> all;
      for (const auto& e : fs::recursive_directory_iterator(w.out)) {
        if (e.is_regular_file() && e.path() != run) {
          all.emplace_back(e.path().string(), quillmere::test::read_file(e.path()));
        }
      }
      std::sort(all.begin(), all.end());
      return all;
    };
    const auto temporaries = [&] {
      QStringList names;
      for (const auto& e : fs::recursive_directory_iterator(w.out)) {
        const QString name = qs(e.path().filename());
        if (name.startsWith(".master_") && name.endsWith(".tmp")) names << name;
      }
      return names;
    };
    const auto before = files();
    w.root.show();
    w.shell->hold_at = Tick{Stage::WritingMaster, 2, 0};
    w.shell->gate = std::make_shared<Gate>();
    w.ui.btn_continue->click();
    QVERIFY(QTest::qWaitFor([&] { return w.shell->gate->entered.try_wait(); }, 10'000));
    // The new master, half written, and the files of the sheets that wait to go in it.
    QVERIFY(!temporaries().isEmpty());
    w.shell->choice_answers = {0};
    QVERIFY(!w.root.close());
    QVERIFY(w.release());
    QVERIFY(!w.root.isVisible());
    QTRY_VERIFY(w.log().contains("\nCancelled: stopped while "));
    QVERIFY(files() == before);
    QCOMPARE(temporaries(), QStringList{});
  }

  // The bar shows each stage as its count arrives, the run workbook's writing and the wait
  // for another export's lock among them; a bar that stands still always names its stage.
  void progress_bar_names_each_stage_data() {
    QTest::addColumn<int>("stage");  // -1: no count yet
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("text");  // empty: the moving bar
    QTest::addColumn<int>("value");
    const auto row = [](const char* name, Stage stage, int done, int total) -> QTestData& {
      return QTest::newRow(name) << static_cast<int>(stage) << done << total;
    };
    row("writing the run workbook", Stage::WritingWorkbook, 1, 3)
        << "Writing the run workbook: 1 of 3 sheets" << 1;
    row("waiting for another export", Stage::WaitingForLock, 4, 15)
        << "Waiting for another export: 4 of 15 seconds" << 4;
    row("reading the master", Stage::ReadingMaster, 2, 5)
        << "Reading the master: 2 of 5 sheets" << 2;
    row("the master written", Stage::WritingMaster, 5, 5)
        << "Writing the master: 5 of 5 sheets" << 5;
    row("a count past its total", Stage::WritingWorkbook, 4, 3)
        << "Writing the run workbook: 3 of 3 sheets" << 3;
    row("a wait of unknown length", Stage::WaitingForLock, 2, 0) << "" << 0;
    QTest::newRow("no count yet") << -1 << 0 << 0 << "" << 0;
  }
  void progress_bar_names_each_stage() {
    QFETCH(int, stage);
    QFETCH(int, done);
    QFETCH(int, total);
    QFETCH(QString, text);
    QFETCH(int, value);
    Window w;
    w.fill();
    w.root.show();
    QVERIFY(w.discover(Run::Writes));
    if (stage >= 0) {
      // The stage before, over; then this one.
      w.shell->ticks = {{Stage::ReadingReports, 5, 5},
                        {static_cast<Stage>(stage), static_cast<std::size_t>(done),
                         static_cast<std::size_t>(total)}};
    }
    QVERIFY(w.press_blocked(w.ui.btn_continue));
    QProgressBar* bar = w.ui.progress_bar;
    QVERIFY(bar->isVisible());
    if (text.isEmpty()) {
      QTest::qWait(3 * App::POLL_INTERVAL_MS);
      QCOMPARE(std::pair(bar->minimum(), bar->maximum()), std::pair(0, 0));
    } else {
      QTRY_COMPARE(bar->text(), text);
      QCOMPARE(bar->value(), value);
      QCOMPARE(bar->maximum(), total);
      QVERIFY(
          bar->text().startsWith(QString::fromStdString(std::string(
                                     quillmere::pipeline::stage_name(static_cast<Stage>(stage)))) +
                                 ": "));
    }
    QVERIFY(w.release());
    QVERIFY(!bar->isVisible());
  }

  void log_shows_each_line_then_an_empty_line() {
    Window w;
    w.fill();
    w.shell->lines = {"line one", "line two"};
    QVERIFY(w.discover(Run::WritesNothing));
    QTRY_COMPARE(w.log(), QString("line one\n\nline two\n\n"));
    w.shell->lines = {"line three"};
    QVERIFY(w.discover(Run::Fails));
    // The log grows across runs, so the expected text begins with that of the first run. The
    // failure's reason follows the lines which the command reported before it failed.
    QTRY_COMPARE(w.log(), QString("line one\n\nline two\n\nline three\n\nDiscovery failed: ") +
                              FAILURE_MESSAGE + "\n\n");
  }

  void queue_writer_data() {
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<QStringList>("chunks");
    QTest::newRow("one chunk per write")
        << QStringList{"abc", "\n", "de\nf"} << QStringList{"abc", "\n", "de\nf"};
    QTest::newRow("empty writes dropped") << QStringList{"", "x", ""} << QStringList{"x"};
    QTest::newRow("nothing written") << QStringList{} << QStringList{};
  }
  void queue_writer() {
    QFETCH(QStringList, writes);
    QFETCH(QStringList, chunks);
    LogQueue queue;
    QueueWriter writer(queue);
    const auto drain = [&queue] {
      QStringList taken;
      while (auto chunk = queue.try_take()) taken << QString::fromStdString(*chunk);
      return taken;
    };
    for (const QString& w : writes) writer.write(w.toStdString());
    QCOMPARE(drain(), chunks);
    // A command's lines and notes: each its text, its control characters shown (a line
    // break in a line's text as "\u240A"), then its line break.
    for (const QString& w : writes) writer.line(w.toStdString());
    writer.warning("a note");
    QStringList as_lines;
    for (const QString& w : writes) {
      if (!w.isEmpty()) as_lines << QString(w).replace('\n', QChar(0x240A));
      as_lines << "\n";
    }
    as_lines << "a note"
             << "\n";
    QCOMPARE(drain(), as_lines);
  }

  // A run reports to the log through its sink: standard output stays where it was, and
  // what the program prints there meanwhile never reaches the log.
  void standard_output_left_alone_data() {
    QTest::addColumn<int>("run");
    QTest::newRow("a success") << static_cast<int>(Run::Writes);
    QTest::newRow("a failure") << static_cast<int>(Run::Fails);
  }
  void standard_output_left_alone() {
    QFETCH(int, run);
    // Declared before the redirection and before the string stream, so it is the last of them to
    // be destroyed and std::cout does not keep pointing at a buffer that is gone.
    const CoutRestorer restore;
    std::ostringstream before;
    std::cout.rdbuf(before.rdbuf());
    Window w;
    w.fill();
    w.shell->lines = {"inside"};
    QVERIFY(w.discover(static_cast<Run>(run)));
    QVERIFY(w.shell->cout_during_run == before.rdbuf());
    QVERIFY(std::cout.rdbuf() == before.rdbuf());
    quillmere::text::print_line("outside");
    // Exactly this one line: neither the command's "inside" nor the failure's reason went to
    // standard output during the run.
    QCOMPARE(QString::fromStdString(before.str()), QString("outside\n"));
    QTRY_VERIFY(w.log().startsWith("inside\n\n"));
    QVERIFY(!w.log().contains("outside"));
  }

  void open_output_folder_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("opens");
    QTest::newRow("field emptied") << " \t" << false;
    QTest::newRow("folder missing") << "{out}/gone" << false;
    QTest::newRow("a file") << "{file}" << false;
    QTest::newRow("the field's folder, trimmed") << " {in} " << true;
  }
  void open_output_folder() {
    QFETCH(QString, field);
    QFETCH(bool, opens);
    Window w;
    w.fill();
    QVERIFY(w.discover(Run::Writes));
    QVERIFY(w.export_workbooks(Run::Writes));
    // The discovery has already opened its CSV and the export has shown its box, so the press is
    // judged by what it adds to both lists.
    const QStringList opened_before = w.shell->opened;
    const std::size_t boxes_before = w.shell->boxes.size();
    // Edited after the export to show that the button opens the folder in the field, blanks
    // trimmed, and not the one the export wrote to. The row that opens names the input folder for
    // that reason.
    w.ui.output_dir->setText(w.expand(field));
    w.ui.btn_open_output->click();
    QCOMPARE(w.shell->opened, opens ? opened_before + QStringList{qs(w.in)} : opened_before);
    QCOMPARE(w.shell->boxes.size(), boxes_before);
    QCOMPARE(w.buttons(), IDLE_AFTER_EXPORT);
  }

  // The real commands on the sample reports, through the window.
  void both_steps_end_to_end() {
    Window w;
    w.use_sample_reports();
    w.fill();
    QVERIFY(w.discover());
    const fs::path csv = w.out / "discovery.csv";
    QCOMPARE(w.status(), QString(quillmere::desktop::STATUS_DISCOVERED));
    QVERIFY(fs::is_regular_file(csv));
    QCOMPARE(w.shell->opened, QStringList{qs(csv)});
    QTRY_VERIFY(w.log().contains("-> " + qs(csv) + "\n\n"));
    QVERIFY(w.log().startsWith("Parsing 5 file(s)...\n\n"));

    QVERIFY(w.export_workbooks());
    const fs::path run = w.out / "boiler_data.xlsx";
    const fs::path master = w.out / "master_boiler_data.xlsx";
    QCOMPARE(w.shell->boxes.size(), std::size_t{1});
    QVERIFY(samples_done(w.shell->boxes[0], w.expand(EXPORT_COMPLETE)));
    QCOMPARE(w.status(), "Done. Output written to " + qs(run));
    QCOMPARE(w.buttons(), IDLE_AFTER_EXPORT);
    QCOMPARE(qs(w.shell->export_calls.at(0).mapping), qs(csv));
    QVERIFY(fs::is_regular_file(run));
    const std::size_t rows = boilers_rows(run);
    QVERIFY(rows > 0);
    QCOMPARE(boilers_rows(master), rows);
    QTRY_VERIFY(w.log().contains("-> " + qs(master)));

    w.ui.btn_open_output->click();
    QCOMPARE(w.shell->opened.back(), qs(w.out));
  }

  // Pressing "1. Discover Labels" again (after a restart, the only way to enable export)
  // keeps what the user typed into the CSV, and the log shows what the commands report on
  // standard error beside their lines.
  void rediscovery_keeps_the_typed_names() {
    Window w;
    w.use_sample_reports();
    w.fill();
    QVERIFY(w.discover());
    const fs::path csv = w.out / "discovery.csv";
    const fs::path edited = fs::path(QUILLMERE_SOURCE_DIR) / "examples/mapping.csv";
    // Stands for the user filling in the canonical column and saving the file between the two
    // discoveries.
    fs::copy_file(edited, csv, fs::copy_options::overwrite_existing);
    QVERIFY(w.discover());
    const auto mapping = [](const fs::path& p) {
      return quillmere::pipeline::load_mapping(p).by_sheet;
    };
    QVERIFY(mapping(csv) == mapping(edited));
    // Without this, the comparison before it would also pass if both mappings were empty.
    QVERIFY(!mapping(csv).at("Boilers").empty());
    QVERIFY(mapping(w.out / "discovery_backup.csv") == mapping(edited));
    // The numbers belong to the sample mapping: 15 names are carried over here, and the same 15
    // labels are renamed by the export below.
    QTRY_VERIFY(w.log().contains("discovery: 15 canonical name(s) carried over from the earlier '" +
                                 qs(csv) + "', which is kept as '" +
                                 qs(w.out / "discovery_backup.csv") + "'"));
    QVERIFY(w.export_workbooks());
    QTRY_VERIFY(w.log().contains("mapping '" + qs(csv) + "': 15 label(s) of this batch renamed"));
  }

  // With the box ticked, discovery fills in its suggestions, which the log counts, and the
  // export that follows maps them.
  void suggest_fills_in_canonical_names() {
    Window w;
    w.use_sample_reports();
    w.fill();
    QVERIFY(w.discover());
    QVERIFY(!w.shell->discover_calls.at(0).suggest);
    const fs::path csv = w.out / "discovery.csv";
    // Without suggestions the sheet is present but maps nothing, so the entries found after the
    // second discovery can come only from the ticked box.
    QVERIFY(quillmere::pipeline::load_mapping(csv).by_sheet.at("Boilers").empty());
    w.ui.chk_suggest->setChecked(true);
    QVERIFY(w.discover());
    QVERIFY(w.shell->discover_calls.at(1).suggest);
    QCOMPARE(quillmere::pipeline::load_mapping(csv).by_sheet.at("Boilers").at("Manufacturer"),
             std::string("Make"));
    QTRY_VERIFY(
        w.log().contains("discovery: suggested a canonical name for 15 label(s) in 13 cluster(s)"));
    QVERIFY(w.export_workbooks());
    QTRY_VERIFY(w.log().contains("mapping '" + qs(csv) + "': 15 label(s) of this batch renamed"));
  }

  // The choice for the reports the master holds already, its three choices named as it
  // shows them (to a screen reader too), as each export gets it: added again, left out
  // (nothing is added, and the log says why), or their rows replaced (the master keeps one
  // copy, and the log says how many rows of each sheet were replaced).
  void the_choice_for_reports_already_in_the_master() {
    Window w;
    QComboBox* choice = w.ui.cmb_reports_in_master;
    QCOMPARE(w.ui.lbl_reports_in_master->buddy(), choice);
    QStringList shown;
    for (int i = 0; i < choice->count(); ++i) shown << choice->itemText(i);
    QCOMPARE(shown, (QStringList{"add them again", "leave them out", "replace their rows"}));
    // A screen reader names it by its label, which it finds as the box's labelling relation
    // (or, where relations are not read, by the accessible name set to the label's text).
    QCOMPARE(choice->accessibleName(), QString("Reports already in the master"));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(choice);
    QVERIFY(accessible != nullptr);
    QStringList labelled_by;
    for (const auto& [other, relation] : accessible->relations(QAccessible::Label)) {
      labelled_by << other->text(QAccessible::Name);
    }
    QCOMPARE(labelled_by, QStringList{"Reports already in the master:"});
    QCOMPARE(choice->currentText(), QString("add them again"));

    w.use_sample_reports();
    w.fill();
    QVERIFY(w.discover());
    QVERIFY(w.export_workbooks());
    const fs::path master = w.out / "master_boiler_data.xlsx";
    const std::size_t rows = boilers_rows(master);
    const struct {
      const char* choice;
      ReportsInMaster given;
      std::size_t master_rows;
      QString logged;
    } runs[] = {
        {"add them again", ReportsInMaster::AddAgain, 2 * rows,
         "5 of this run's 5 report(s) are in the master already"},
        {"leave them out", ReportsInMaster::LeaveOut, 2 * rows,
         "5 report(s) left out of this run, as the master holds their rows"},
        {"replace their rows", ReportsInMaster::Replace, rows,
         "Boilers: " + QString::number(2 * rows) +
             " row(s) of 5 report(s) already in it replaced by this run's " +
             QString::number(rows) + ": "},
    };
    for (const auto& run : runs) {
      choice->setCurrentIndex(choice->findText(run.choice));
      QVERIFY(w.export_workbooks());
      QVERIFY(w.shell->export_calls.back().in_master == run.given);
      QCOMPARE(boilers_rows(master), run.master_rows);
      QTRY_VERIFY2(w.log().contains(run.logged), qPrintable(run.logged));
    }
  }

  void two_exports_accumulate_in_the_master() {
    Window w;
    w.use_sample_reports();
    w.fill();
    QVERIFY(w.discover());
    QVERIFY(w.export_workbooks());
    QVERIFY(w.export_workbooks());
    // The second export warns that the rows are there twice, naming the box that prevents it.
    const Box done = w.expand(EXPORT_COMPLETE);
    QCOMPARE(w.shell->boxes.size(), std::size_t{2});
    QVERIFY(samples_done(w.shell->boxes[0], done));
    const Box& again = w.shell->boxes[1];
    QCOMPARE(again.kind, QString("warning"));
    QCOMPARE(again.title, done.title);
    QVERIFY(again.text.startsWith(done.text + "\n\nWarnings of this run:\n- master '"));
    QVERIFY(
        again.text.contains("report(s) are in the master already, and their rows will be "
                            "there twice: Amberfield_Spinning_2024-06.docx; "
                            "Bluewater_Garments_2024-06.docx; Kestrel_Knitwear_2024-05.docx; "
                            "Northgate_Dyeing_2024-04.docx; Riverside_Textiles_2024-03.docx "
                            "(\"Reports already in the master: leave them out\" leaves them "
                            "out of the run, \"Reports already in the master: replace their "
                            "rows\" replaces their rows)\n"));
    // The join sheet now pairs each joined boiler with both copies of its summary row.
    QVERIFY(
        again.text.contains(" report(s) are in the master more than once and each of their "
                            "boilers is joined with every copy of its summary row: "));
    QCOMPARE(w.buttons(), IDLE_AFTER_EXPORT);
    const std::size_t rows = boilers_rows(w.out / "boiler_data.xlsx");
    QVERIFY(rows > 0);
    QCOMPARE(boilers_rows(w.out / "master_boiler_data.xlsx"), 2 * rows);
  }

  // A discovery list removed after discovery: the export says so and, as the user chooses,
  // writes nothing or exports every label as the reports spell it.
  void removed_discovery_csv_offers_an_export_without_mapping() {
    Window w;
    w.use_sample_reports();
    w.fill();
    QVERIFY(w.discover());
    fs::remove(w.out / "discovery.csv");
    w.shell->choice_answers = {-1};
    w.ui.btn_continue->click();
    QCOMPARE(w.shell->choices_asked.size(), std::size_t{1});
    QCOMPARE(w.shell->choices_asked[0].title, NO_LIST_TITLE);
    QVERIFY(w.shell->export_calls.empty());
    QCOMPARE(w.buttons(), IDLE_AFTER_DISCOVERY);
    QCOMPARE(w.status(), QString(quillmere::desktop::STATUS_DISCOVERED));

    w.shell->choice_answers = {0};
    QVERIFY(w.export_workbooks());
    QVERIFY(!w.shell->export_calls.at(0).mapping);
    QCOMPARE(w.shell->boxes.size(), std::size_t{1});
    QVERIFY(samples_done(w.shell->boxes[0], w.expand(EXPORT_COMPLETE)));
    QVERIFY(boilers_rows(w.out / "master_boiler_data.xlsx") > 0);
    QTRY_VERIFY(w.log().contains("Exporting without a mapping: the output folder '" + qs(w.out) +
                                 "' holds no discovery list.\n"));
    QVERIFY(!w.log().contains("mapping '"));
  }

  // A discovery list that cannot be read fails the export with the mapping's reason.
  void unreadable_discovery_list_fails_the_export() {
    Window w;
    w.use_sample_reports();
    w.fill();
    QVERIFY(w.discover());
    const fs::path csv = w.out / "discovery.csv";
    std::ofstream(csv, std::ios::binary) << std::string("\xff\xfes\0h\0e\0e\0t\0", 10);
    std::string message;
    try {
      quillmere::pipeline::load_mapping(csv);
    } catch (const quillmere::Failure& failure) {
      message = failure.what();
    }
    QVERIFY(!message.empty());
    QVERIFY(w.export_workbooks());
    QCOMPARE(w.shell->boxes,
             (std::vector<Box>{{"error", "Export failed", QString::fromStdString(message)}}));
    QCOMPARE(w.status(), QString(quillmere::desktop::STATUS_EXPORT_FAILED));
    QCOMPARE(w.buttons(), IDLE_AFTER_DISCOVERY);
    QVERIFY(!fs::exists(w.out / "master_boiler_data.xlsx"));
  }

  void a_csv_left_by_an_earlier_run_is_not_taken_for_this_one() {
    Window w;
    w.use_sample_reports();
    w.fill();
    QVERIFY(w.discover());
    QVERIFY(fs::exists(w.out / "discovery.csv"));
    const fs::path empty = w.tmp.path() / "empty";
    fs::create_directories(empty);
    w.fill(qs(empty), qs(w.out));
    QVERIFY(w.discover());
    const Box no_files_in_empty = no_files_because("the folder '" + qs(empty) + "' is empty");
    QCOMPARE(w.shell->boxes, std::vector{no_files_in_empty});
    QCOMPARE(w.status(), QString(quillmere::desktop::STATUS_NO_FILES));
    QCOMPARE(w.buttons(), IDLE_BEFORE_DISCOVERY);
    // An export of it reports no files either, although a run workbook may stand there.
    w.fill();
    QVERIFY(w.discover());
    QVERIFY(w.export_workbooks());
    w.shell->boxes.clear();
    w.fill(qs(empty), qs(w.out));
    QVERIFY(w.export_workbooks());
    QCOMPARE(w.shell->boxes, std::vector{no_files_in_empty});
  }

  void discovery_of_a_folder_without_reports() {
    Window w;
    w.fill(qs(w.in), qs(w.out / "new/folder"));
    QVERIFY(w.discover());
    QCOMPARE(w.shell->boxes,
             std::vector{no_files_because("the folder '" + qs(w.in) + "' is empty")});
    QCOMPARE(w.status(), QString(quillmere::desktop::STATUS_NO_FILES));
    QCOMPARE(w.buttons(), IDLE_BEFORE_DISCOVERY);
    QVERIFY(fs::is_directory(w.out / "new/folder"));
    QVERIFY(fs::is_empty(w.out / "new/folder"));
    QTRY_COMPARE(w.log(), "No .docx files matched: " + qs(w.in) + "\n\nthe folder '" + qs(w.in) +
                              "' is empty\n\n");
  }

  // The progress bar and the log of a real discovery, seen while it waits at its third
  // report: the bar shows the stage and "N of M files", and goes once the run is over.
  void progress_bar_and_log_during_a_run() {
    Window w;
    w.use_sample_reports();
    w.fill();
    QVERIFY(!w.ui.progress_bar->isVisible());
    // isVisible() is false for each widget inside a window that is not shown, so the progress bar
    // could not be seen to appear without this.
    w.root.show();
    // Two reports done means that the run waits at the third, which is why the bar is expected to
    // read "2 of 5 files".
    w.shell->hold_at = Tick{Stage::ReadingReports, 2, 0};
    w.shell->gate = std::make_shared<Gate>();
    w.ui.btn_discover->click();
    QVERIFY(QTest::qWaitFor([&] { return w.shell->gate->entered.try_wait(); }, 10'000));
    QVERIFY(w.ui.progress_bar->isVisible());
    // Polled, because the worker's progress reaches the bar through the window's event loop some
    // time after the worker has stopped at the gate.
    QTRY_COMPARE(w.ui.progress_bar->text(), QString("Reading reports: 2 of 5 files"));
    QCOMPARE(w.ui.progress_bar->value(), 2);
    QCOMPARE(w.ui.progress_bar->maximum(), 5);
    QTRY_COMPARE(w.log(), QString("Parsing 5 file(s)...\n\n"));
    QVERIFY(w.ui.btn_cancel->isEnabled());
    QVERIFY(w.release());
    QVERIFY(!w.ui.progress_bar->isVisible());
    QVERIFY(!w.ui.btn_cancel->isEnabled());
    QCOMPARE(w.status(), QString(quillmere::desktop::STATUS_DISCOVERED));
  }

  // "Cancel" pressed while a real run waits at a report or a master sheet: the run stops
  // there, the master and its history stay exactly as they were, and the log and the status
  // say so.
  void cancel_stops_the_run_data() {
    QTest::addColumn<bool>("is_export");
    QTest::addColumn<int>("stage");
    QTest::addColumn<int>("done");
    // Turns true at the stage where the master is written: the run workbook is complete by then
    // and is kept, while a stop at an earlier stage leaves none.
    QTest::addColumn<bool>("run_workbook_written");
    const int reports = static_cast<int>(Stage::ReadingReports);
    const int reading = static_cast<int>(Stage::ReadingMaster);
    const int writing = static_cast<int>(Stage::WritingMaster);
    // The count is of finished items, so 1 holds the run at the second report and 2 at the third.
    QTest::newRow("discovery, at the second report") << false << reports << 1 << false;
    QTest::newRow("export, at the third report") << true << reports << 2 << false;
    QTest::newRow("export, reading the master") << true << reading << 1 << false;
    QTest::newRow("export, before the master's first sheet") << true << writing << 0 << true;
    QTest::newRow("export, between the master's sheets") << true << writing << 2 << true;
    QTest::newRow("export, the new master complete") << true << writing << 5 << true;
  }
  void cancel_stops_the_run() {
    QFETCH(bool, is_export);
    QFETCH(int, stage);
    QFETCH(int, done);
    QFETCH(bool, run_workbook_written);
    Window w;
    w.use_sample_reports();
    w.fill();
    QVERIFY(w.discover());
    const fs::path master = w.out / "master_boiler_data.xlsx";
    const fs::path run = w.out / "boiler_data.xlsx";
    // An export is cancelled with a master already in place, so there is one to protect and to
    // read. The run workbook of that first export is removed, so that finding one later means that
    // the cancelled run wrote it.
    if (is_export) {
      QVERIFY(w.export_workbooks());
      fs::remove(run);
    }
    // Takes each file's path and whole content except for the run workbook, which a cancelled
    // export may rewrite. Sorted, because a directory iterator promises no order and the two
    // snapshots are compared element by element.
    const auto files = [&] {
      std::vector<std::pair<std::string, std::string>> all;
      for (const auto& e : fs::recursive_directory_iterator(w.out)) {
        if (e.is_regular_file() && e.path() != run) {
          all.emplace_back(e.path().string(), quillmere::test::read_file(e.path()));
        }
      }
      std::sort(all.begin(), all.end());
      return all;
    };
    const auto before = files();
    const std::size_t boxes_before = w.shell->boxes.size();

    w.shell->hold_at = Tick{static_cast<Stage>(stage), static_cast<std::size_t>(done), 0};
    w.shell->gate = std::make_shared<Gate>();
    w.shell->discover_run = w.shell->export_run = Run::Real;
    (is_export ? w.ui.btn_continue : w.ui.btn_discover)->click();
    QVERIFY(QTest::qWaitFor([&] { return w.shell->gate->entered.try_wait(); }, 10'000));
    // The press only asks for a stop. The worker is still held at the gate, so the window must
    // show that it is cancelling until release() lets the run notice the request.
    w.ui.btn_cancel->click();
    QVERIFY(!w.ui.btn_cancel->isEnabled());
    QCOMPARE(w.status(), QString(quillmere::desktop::STATUS_CANCELLING));
    QVERIFY(w.release());

    QCOMPARE(w.status(), QString(quillmere::desktop::STATUS_CANCELLED));
    QCOMPARE(w.shell->boxes.size(), boxes_before);
    // A cancelled export falls back to the state of the export before it. A cancelled discovery
    // disables "Continue" even though the one before it had succeeded.
    QCOMPARE(w.buttons(), is_export ? IDLE_AFTER_EXPORT : IDLE_BEFORE_DISCOVERY);
    QTRY_VERIFY(w.log().contains("\nCancelled: stopped while "));
    QVERIFY(w.log().contains(run_workbook_written ? "the run workbook '" + qs(run) + "' was written"
                                                  : QString("nothing was written")));
    QCOMPARE(fs::exists(run), run_workbook_written);
    QVERIFY(files() == before);  // the master, its history, the discovery CSV
    QCOMPARE(fs::exists(master), is_export);
  }

  // Cancel is offered only while a run goes on, and a scripted run that honours it ends
  // Cancelled as well.
  void cancel_button_only_during_a_run() {
    Window w;
    w.fill();
    QVERIFY(!w.ui.btn_cancel->isEnabled());
    QVERIFY(w.press_blocked(w.ui.btn_discover));
    QVERIFY(w.ui.btn_cancel->isEnabled());
    // Pressed while the script waits. It sees the request only after release() and then throws
    // Cancelled instead of writing its file.
    w.ui.btn_cancel->click();
    QVERIFY(w.release());
    QCOMPARE(w.status(), QString(quillmere::desktop::STATUS_CANCELLED));
    QVERIFY(!w.ui.btn_cancel->isEnabled());
    // The next run starts without the earlier stop.
    QVERIFY(w.discover(Run::Writes));
    QCOMPARE(w.status(), QString(quillmere::desktop::STATUS_DISCOVERED));
  }

  // A second window, as after a restart, shows the folders of the last run or choice.
  void folders_remembered_across_starts() {
    Window w;
    // The blanks around the input folder must not be stored: the second window is expected to show
    // the trimmed path.
    w.fill(" " + qs(w.in) + " ", qs(w.out));
    QVERIFY(w.discover(Run::Writes));
    {
      QWidget root;
      App second(&root, std::make_shared<FakeShell>(w.settings_file));
      QCOMPARE(WindowWidgets(root).input_dir->text(), qs(w.in));
      QCOMPARE(WindowWidgets(root).output_dir->text(), qs(w.out));
    }
    const fs::path chosen = w.tmp.path() / "chosen";
    // No run follows this choice, so the third window can know the folder only if choosing it in
    // the dialog is enough to store it.
    w.shell->folder_answers = {qs(chosen)};
    w.ui.btn_browse_out->click();
    QWidget root;
    App third(&root, std::make_shared<FakeShell>(w.settings_file));
    QCOMPARE(WindowWidgets(root).output_dir->text(), qs(chosen));
    // A first start remembers nothing.
    QWidget fresh_root;
    App fresh(&fresh_root, std::make_shared<FakeShell>(w.tmp.path() / "new.ini"));
    QCOMPARE(WindowWidgets(fresh_root).input_dir->text(), QString());
  }

  // A second window, as after a restart, ticks the options as they were left, and offers
  // "2. Continue to Export" at once when the output folder holds a discovery list.
  void reopening_restores_the_options_and_the_next_step() {
    Window w;
    w.fill();
    w.ui.chk_suggest->setChecked(true);
    w.ui.cmb_reports_in_master->setCurrentIndex(2);
    QVERIFY(w.discover(Run::Writes));
    const auto reopened = [&](const fs::path& settings) {
      auto root = std::make_unique<QWidget>();
      auto app = std::make_unique<App>(root.get(), std::make_shared<FakeShell>(settings));
      return std::pair{std::move(root), std::move(app)};
    };
    {
      const auto [root, app] = reopened(w.settings_file);
      const WindowWidgets ui(*root);
      QVERIFY(ui.chk_suggest->isChecked());
      QCOMPARE(ui.cmb_reports_in_master->currentText(), QString("replace their rows"));
      QVERIFY(ui.btn_continue->isEnabled());
      QCOMPARE(ui.status_var->text(),
               QString(quillmere::desktop::STATUS_LIST_FOUND).arg("discovery.csv"));
      ui.chk_suggest->setChecked(false);
    }
    {
      const auto [root, app] = reopened(w.settings_file);
      const WindowWidgets ui(*root);
      QVERIFY(!ui.chk_suggest->isChecked());
      QCOMPARE(ui.cmb_reports_in_master->currentText(), QString("replace their rows"));
      ui.cmb_reports_in_master->setCurrentIndex(1);
    }
    {
      const auto [root, app] = reopened(w.settings_file);
      QCOMPARE(WindowWidgets(*root).cmb_reports_in_master->currentText(),
               QString("leave them out"));
    }
    // The box that left them out, before the choice took its place, is carried over: ticked,
    // the reports are left out; a word that names no choice gives the first.
    for (const auto& [key, value, shown] :
         {std::tuple{"options/skip_exported", QVariant(true), "leave them out"},
          std::tuple{"options/skip_exported", QVariant(false), "add them again"},
          std::tuple{"options/reports_in_master", QVariant("merge"), "add them again"}}) {
      const fs::path settings = w.tmp.path() / "earlier.ini";
      fs::remove(settings);
      QSettings(qs(settings), QSettings::IniFormat).setValue(key, value);
      const auto [root, app] = reopened(settings);
      QCOMPARE(WindowWidgets(*root).cmb_reports_in_master->currentText(), QString(shown));
    }
    // The list saved as a workbook counts as well; a folder without one asks for discovery.
    fs::rename(w.out / "discovery.csv", w.out / "discovery.xlsx");
    {
      const auto [root, app] = reopened(w.settings_file);
      QCOMPARE(WindowWidgets(*root).status_var->text(),
               QString(quillmere::desktop::STATUS_LIST_FOUND).arg("discovery.xlsx"));
      QVERIFY(WindowWidgets(*root).btn_continue->isEnabled());
    }
    fs::remove(w.out / "discovery.xlsx");
    {
      const auto [root, app] = reopened(w.settings_file);
      QVERIFY(!WindowWidgets(*root).btn_continue->isEnabled());
      QCOMPARE(WindowWidgets(*root).status_var->text(),
               QString(quillmere::desktop::STATUS_DISCOVER_FIRST));
    }
    // A first start ticks nothing.
    const auto [root, app] = reopened(w.tmp.path() / "new.ini");
    const WindowWidgets ui(*root);
    QVERIFY(!ui.chk_suggest->isChecked());
    QCOMPARE(ui.cmb_reports_in_master->currentText(), QString("add them again"));
    QVERIFY(!ui.btn_continue->isEnabled());
    QCOMPARE(ui.status_var->text(), QString(quillmere::desktop::STATUS_START));
  }

  // Typing or choosing another output folder enables "2. Continue to Export" by what that
  // folder holds, while no run goes on; an export then maps by the list it holds.
  void output_folder_change_decides_continue() {
    Window w;
    w.fill();
    QVERIFY(w.discover(Run::Writes));
    const fs::path elsewhere = w.tmp.path() / "elsewhere";
    const auto type_output = [&](const QString& text) {
      w.ui.output_dir->setText(text);
      emit w.ui.output_dir->editingFinished();
    };
    type_output(qs(elsewhere));
    QVERIFY(!w.ui.btn_continue->isEnabled());
    QCOMPARE(w.status(), QString(quillmere::desktop::STATUS_DISCOVER_FIRST));
    type_output(" \"" + qs(w.out) + "\" ");  // pasted in quotes
    QVERIFY(w.ui.btn_continue->isEnabled());
    QCOMPARE(w.status(), QString(quillmere::desktop::STATUS_LIST_FOUND).arg("discovery.csv"));
    type_output("");
    QVERIFY(!w.ui.btn_continue->isEnabled());
    QCOMPARE(w.status(), QString(quillmere::desktop::STATUS_START));

    // A folder chosen in the dialog, whose list an export then maps by.
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "discovery.csv") << "sheet,label,canonical\n";
    w.shell->folder_answers = {qs(elsewhere)};
    w.ui.btn_browse_out->click();
    QVERIFY(w.ui.btn_continue->isEnabled());
    QVERIFY(w.export_workbooks(Run::Writes));
    QCOMPARE(qs(w.shell->export_calls.at(0).mapping), qs(elsewhere / "discovery.csv"));
    // Leaving the field unchanged keeps what the status line says of the export.
    const QString done = w.status();
    emit w.ui.output_dir->editingFinished();
    QCOMPARE(w.status(), done);

    // During a run the field's folder decides nothing.
    QVERIFY(w.press_blocked(w.ui.btn_discover));
    type_output(qs(w.out));
    QVERIFY(!w.ui.btn_continue->isEnabled());
    QCOMPARE(w.status(), QString(quillmere::desktop::STATUS_DISCOVERING));
    QVERIFY(w.release());
  }

  void pasted_folder_forms_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("posix");    // the folder off Windows; "{home}" the home folder
    QTest::addColumn<QString>("windows");  // and on Windows
    QTest::newRow("in double quotes") << R"( "C:\Reports\2026" )"
                                      << R"(C:\Reports\2026)"
                                      << R"(C:\Reports\2026)";
    QTest::newRow("in single quotes") << "'/home/me/My Reports'"
                                      << "/home/me/My Reports"
                                      << "/home/me/My Reports";
    QTest::newRow("blanks inside the quotes") << "\" /srv/x \""
                                              << "/srv/x"
                                              << "/srv/x";
    QTest::newRow("an unmatched quote is kept") << "\"/srv/x"
                                                << "\"/srv/x"
                                                << "\"/srv/x";
    QTest::newRow("quotes that differ are kept") << "'/srv/x\""
                                                 << "'/srv/x\""
                                                 << "'/srv/x\"";
    QTest::newRow("a quoted home folder") << "\"~/Reports\""
                                          << "{home}/Reports"
                                          << "{home}/Reports";
    QTest::newRow("a file address") << "file:///home/me/Reports"
                                    << "/home/me/Reports"
                                    << R"(\home\me\Reports)";
    QTest::newRow("percent-escapes decoded") << "file:///srv/My%20Reports%2C%202026"
                                             << "/srv/My Reports, 2026"
                                             << R"(\srv\My Reports, 2026)";
    QTest::newRow("a drive's address") << "file:///C:/Reports/2026"
                                       << "/C:/Reports/2026"
                                       << R"(C:\Reports\2026)";
    QTest::newRow("this machine by name") << "file://localhost/srv/x"
                                          << "/srv/x"
                                          << R"(\srv\x)";
    QTest::newRow("a share") << "file://server/share/x"
                             << "//server/share/x"
                             << R"(\\server\share\x)";
    QTest::newRow("an address in quotes") << "\"file:///srv/a%20b\""
                                          << "/srv/a b"
                                          << R"(\srv\a b)";
    QTest::newRow("the scheme in capitals") << "FILE:///srv/x"
                                            << "/srv/x"
                                            << R"(\srv\x)";
    QTest::newRow("a percent sign in a path is kept") << "/srv/100%25"
                                                      << "/srv/100%25"
                                                      << "/srv/100%25";
    QTest::newRow("a folder named file") << "files/x"
                                         << "files/x"
                                         << "files/x";
  }
  void pasted_folder_forms() {
    QFETCH(QString, field);
    QFETCH(QString, posix);
    QFETCH(QString, windows);
#if defined(_WIN32)
    const QString folder = windows;
#else
    const QString folder = posix;
#endif
    QCOMPARE(QString::fromStdString(quillmere::desktop::detail::folder_of_field(field)),
             QString(folder).replace("{home}", QDir::homePath()));
  }

  // A run from folders pasted in quotes and as a file address reads and writes there.
  void pasted_folders_in_a_run() {
    Window w;
    w.fill("\"" + qs(w.in) + "\"", QUrl::fromLocalFile(qs(w.out)).toString());
    QVERIFY(w.discover(Run::Writes));
    QCOMPARE(qs(w.shell->discover_calls.at(0).input), qs(w.in));
    QVERIFY(fs::is_regular_file(w.out / "discovery.csv"));
  }

  // The window carries the program's own icon, drawn in its sizes.
  void window_shows_the_program_icon() {
    Window w;
    const QIcon icon = w.root.windowIcon();
    QVERIFY(!icon.isNull());
    QCOMPARE(QApplication::windowIcon().cacheKey(), icon.cacheKey());  // the boxes' too
    QList<QSize> sizes = icon.availableSizes();
    std::sort(sizes.begin(), sizes.end(),
              [](const QSize& a, const QSize& b) { return a.width() < b.width(); });
    QCOMPARE(sizes, (QList<QSize>{
                        {16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
    for (const int side : {16, 32, 256}) {
      const QImage image = icon.pixmap(QSize(side, side)).toImage();
      QCOMPARE(image.size(), QSize(side, side));
      QVERIFY(qAlpha(image.pixel(side / 2, side / 2)) > 0);  // drawn, not a blank square
    }
  }

  // "Restore an earlier master..." lists the master's kept copies newest first and puts
  // the chosen one back, keeping the master it replaces in the history in turn.
  void restore_lists_the_kept_copies_and_puts_one_back() {
    Window w;
    w.use_sample_reports();
    w.fill();
    QVERIFY(w.discover());
    for (int i = 0; i < 3; ++i) QVERIFY(w.export_workbooks());
    const fs::path master = w.out / "master_boiler_data.xlsx";
    const std::size_t rows = boilers_rows(w.out / "boiler_data.xlsx");
    QCOMPARE(boilers_rows(master), 3 * rows);
    w.shell->boxes.clear();

    QCOMPARE(w.ui.btn_restore->text(), QString("Restore an earlier master..."));
    QVERIFY(w.restore(1));  // the older of the two copies: the master after the first export
    QCOMPARE(w.shell->choices_asked.size(), std::size_t{1});
    const Box& asked = w.shell->choices_asked[0];
    QCOMPARE(asked.title, QString("Restore an earlier master"));
    const QStringList lines = asked.text.split('\n');
    const QStringList choices = lines.mid(lines.size() - 2);
    const QString stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";
    QVERIFY2(QRegularExpression("^" + stamp + " - " + QString::number(2 * rows) + " boiler rows$")
                 .match(choices[0])
                 .hasMatch(),
             qPrintable(choices[0]));
    QVERIFY2(QRegularExpression("^" + stamp + " - " + QString::number(rows) + " boiler rows$")
                 .match(choices[1])
                 .hasMatch(),
             qPrintable(choices[1]));
    QVERIFY(asked.text.contains(qs(master)));

    QCOMPARE(w.shell->restore_calls.size(), std::size_t{1});
    QCOMPARE(qs(w.shell->restore_calls[0].second), qs(master));
    QCOMPARE(boilers_rows(master), rows);
    const QString kept_at = choices[1].left(19);
    const QString what =
        "the copy kept at " + kept_at + " (" + QString::number(rows) + " boiler rows)";
    QCOMPARE(w.shell->boxes,
             (std::vector<Box>{{"information", "Master restored",
                                qs(master) + "\nnow holds " + what +
                                    ".\n\nThe master it replaced is kept in the history in "
                                    "turn: restore it the same way to undo this."}}));
    QCOMPARE(w.status(), "Restored " + what + ".");
    QTRY_VERIFY(w.log().contains("restore: the master '" + qs(master) + "' now holds '"));
    QVERIFY(w.ui.btn_continue->isEnabled());  // the discovery list is still there

    // The master it replaced is the newest copy now; cancelling the list changes nothing.
    w.shell->boxes.clear();
    QVERIFY(w.restore(-1));
    const QStringList again = w.shell->choices_asked.back().text.split('\n');
    QVERIFY2(again[again.size() - 3].endsWith(" - " + QString::number(3 * rows) + " boiler rows"),
             qPrintable(again.join(" | ")));
    QCOMPARE(w.shell->restore_calls.size(), std::size_t{1});
    QCOMPARE(boilers_rows(master), rows);
    QVERIFY(w.shell->boxes.empty());
  }

  // A copy that cannot be read is listed as such, and choosing it fails the restore with
  // the reason, leaving the master as it was.
  void restore_of_a_damaged_copy_fails() {
    Window w;
    w.use_sample_reports();
    w.fill();
    QVERIFY(w.discover());
    QVERIFY(w.export_workbooks());
    const fs::path master = w.out / "master_boiler_data.xlsx";
    const std::size_t rows = boilers_rows(master);
    const fs::path history = w.out / "master_boiler_data_history";
    fs::create_directories(history);
    std::ofstream(history / "master_boiler_data_2026-12-19_140211.xlsx") << "damaged\n";
    w.shell->boxes.clear();
    QVERIFY(w.restore(0));
    QVERIFY(w.shell->choices_asked.back().text.endsWith(
        "\n2026-12-19 14:02:11 - cannot be read as a workbook"));
    QCOMPARE(w.shell->boxes.size(), std::size_t{1});
    QCOMPARE(w.shell->boxes[0].kind, QString("error"));
    QCOMPARE(w.shell->boxes[0].title, QString("Restore failed"));
    QCOMPARE(w.status(), QString(quillmere::desktop::STATUS_RESTORE_FAILED));
    QCOMPARE(boilers_rows(master), rows);
  }

  void restore_without_copies_data() {
    QTest::addColumn<int>("exports");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("no master") << 0 << "{out}"
                               << "information"
                               << "No earlier master"
                               << "There is no master in the output folder:\n{out}\n\nThe first "
                                  "export makes it, and each export after keeps the master it "
                                  "replaces, to restore from here.";
    QTest::newRow("an output folder not made yet")
        << 0 << "{out}"
        << "information"
        << "No earlier master"
        << "There is no master in the output folder:\n{out}\n\nThe first export makes it, and "
           "each export after keeps the master it replaces, to restore from here.";
    QTest::newRow("one export, nothing kept yet")
        << 1 << "{out}"
        << "information"
        << "No earlier master"
        << "No earlier version of the master is kept yet:\n{out}{sep}master_boiler_data.xlsx\n\n"
           "Each export keeps the master it replaces, so after the next export there is one "
           "to restore.";
    QTest::newRow("no output folder") << 0 << " "
                                      << "error"
                                      << "Missing output folder"
                                      << "Please select an output folder.";
  }
  void restore_without_copies() {
    QFETCH(int, exports);
    QFETCH(QString, output);
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(QString, text);
    Window w;
    w.fill();
    if (QTest::currentDataTag() != QByteArray("an output folder not made yet")) {
      fs::create_directories(w.out);
    }
    if (exports > 0) {
      w.use_sample_reports();
      QVERIFY(w.discover());
      QVERIFY(w.export_workbooks());
    }
    w.fill(qs(w.in), w.expand(output));
    w.shell->boxes.clear();
    w.shell->choice_answers = {0};
    w.ui.btn_restore->click();
    QVERIFY(w.done());
    QCOMPARE(w.shell->boxes, (std::vector<Box>{w.expand(Box{kind, title, text})}));
    QVERIFY(w.shell->choices_asked.empty());
    QVERIFY(w.shell->restore_calls.empty());
    QVERIFY(w.ui.btn_restore->isEnabled());
  }

  // The real shell lists more than three choices (the kept copies of a master) in a list
  // and gives the row chosen there; Cancel gives -1.
  void real_shell_lists_many_choices() {
    quillmere::desktop::QtShell shell;
    const QStringList choices{"a", "b", "c", "d", "e"};
    for (const int row : {3, -1}) {
      QTimer::singleShot(0, [row] {
        QWidget* dialog = QApplication::activeModalWidget();
        auto* list = dialog ? dialog->findChild<QListWidget*>("choices") : nullptr;
        if (list == nullptr) qFatal("no list of choices shown");
        if (row >= 0) list->setCurrentRow(row);
        QMetaObject::invokeMethod(dialog, row >= 0 ? "accept" : "reject");
      });
      QCOMPARE(shell.choose_one(nullptr, "Pick", "Which?", choices), row);
    }
  }

  // The restore button waits, as the other run buttons do, while a run goes on.
  void restore_only_while_no_run_goes_on() {
    Window w;
    w.fill();
    QVERIFY(w.ui.btn_restore->isEnabled());
    QVERIFY(w.press_blocked(w.ui.btn_discover));
    QVERIFY(!w.ui.btn_restore->isEnabled());
    QVERIFY(w.release());
    QVERIFY(w.ui.btn_restore->isEnabled());
  }

  void home_folder_expansion_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("folder");  // "{home}" stands for the home folder
    QTest::newRow("alone") << "~"
                           << "{home}";
    QTest::newRow("before a folder") << " ~/Reports "
                                     << "{home}/Reports";
    // Only a tilde that stands alone or directly before a separator means the home folder.
    // "~other" and a tilde inside a path are ordinary names and stay as typed.
    QTest::newRow("another user's is left") << "~other/Reports"
                                            << "~other/Reports";
    QTest::newRow("inside a path is left") << "/srv/~/x"
                                           << "/srv/~/x";
    QTest::newRow("no tilde") << "/srv/x"
                              << "/srv/x";
  }
  void home_folder_expansion() {
    QFETCH(QString, field);
    QFETCH(QString, folder);
    const QString home = QDir::homePath();
    QCOMPARE(QString::fromStdString(quillmere::desktop::detail::folder_of_field(field)),
             QString(folder).replace("{home}", home));
  }

  // A run from "~/..." fields reads and writes under the home folder.
  void home_folder_in_a_run() {
#if defined(_WIN32)
    QSKIP(
        "Windows takes the home folder from the user's profile, which no environment "
        "variable a test can set moves; home_folder_expansion covers it there");
#endif
    Window w;
    // HOME belongs to the whole process, so it is kept here and put back before the first QVERIFY,
    // which would return from the test on failure and leave later tests with a changed home
    // folder. The result of the run waits in `ran` for the same reason.
    const QByteArray home_before = qgetenv("HOME");
    qputenv("HOME", w.tmp.path().string().c_str());
    w.fill("~/in", "~/out/made");
    const bool ran = w.discover(Run::Writes);
    qputenv("HOME", home_before);
    QVERIFY(ran);
    QCOMPARE(qs(w.shell->discover_calls.at(0).input), QDir(qs(w.tmp.path())).filePath("in"));
    QVERIFY(fs::is_regular_file(w.out / "made" / "discovery.csv"));
    QCOMPARE(w.ui.input_dir->text(), QString("~/in"));  // the field keeps what was typed
  }

  void browse_opens_at_the_typed_folder_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("start");
    QTest::newRow("an existing folder") << "{in}"
                                        << "{in}";
    // The dialog cannot open at a folder that does not exist, so it starts at the nearest parent
    // that does: {in}/not/yet gives {in}.
    QTest::newRow("a folder not made yet") << "{in}/not/yet"
                                           << "{in}";
    QTest::newRow("empty") << " "
                           << "";
  }
  void browse_opens_at_the_typed_folder() {
    QFETCH(QString, field);
    QFETCH(QString, start);
    Window w;
    w.fill(w.expand(field), w.expand(field));
    w.ui.btn_browse_in->click();
    w.ui.btn_browse_out->click();
    // One entry for each button, in the order pressed. The shell cancels both dialogs, so the
    // first press does not alter what the second one reads.
    QCOMPARE(w.shell->dialog_starts, QStringList(2, w.expand(start)));
  }

  // Every way a press or a run can fail puts its reason into the log, beside its box.
  void each_failure_puts_its_reason_into_the_log_data() {
    QTest::addColumn<QString>("case_name");
    for (const char* name :
         {"input missing", "output empty", "output not creatable", "discovery fails",
          "export fails", "csv cannot be opened", "folder cannot be opened"}) {
      QTest::newRow(name) << QString(name);
    }
  }
  void each_failure_puts_its_reason_into_the_log() {
    QFETCH(QString, case_name);
    Window w;
    w.fill();
    QString reason;  // what the log must hold
    if (case_name == "input missing") {
      w.fill(qs(w.in / "gone"), qs(w.out));
      w.ui.btn_discover->click();
      reason = "Missing input folder: Please select a valid input folder. '" + qs(w.in / "gone") +
               "' is not a folder.";
    } else if (case_name == "output empty") {
      w.fill(qs(w.in), "");
      w.ui.btn_discover->click();
      reason = "Missing output folder: Please select an output folder.";
    } else if (case_name == "output not creatable") {
      w.fill(qs(w.in), qs(w.file / "out"));
      w.ui.btn_discover->click();
      // Ends before the system's own reason, whose wording differs between platforms.
      reason = "Cannot create the output folder: '" + qs(w.file / "out") + "': ";
    } else if (case_name == "discovery fails") {
      QVERIFY(w.discover(Run::Fails));
      reason = QString("Discovery failed: ") + FAILURE_MESSAGE;
    } else if (case_name == "export fails") {
      QVERIFY(w.discover(Run::Writes));
      QVERIFY(w.export_workbooks(Run::Fails));
      reason = QString("Export failed: ") + FAILURE_MESSAGE;
    } else if (case_name == "csv cannot be opened") {
      w.shell->open_succeeds = false;
      QVERIFY(w.discover(Run::Writes));
      reason = "Cannot open discovery.csv: the desktop has no application for '" +
               qs(w.out / "discovery.csv") + "'";
    } else {
      QVERIFY(w.discover(Run::Writes));
      QVERIFY(w.export_workbooks(Run::Writes));
      // Set only now, so that the discovery could still hand its CSV to the desktop and the folder
      // is the one thing that fails to open.
      w.shell->open_succeeds = false;
      w.ui.btn_open_output->click();
      reason =
          "Cannot open the output folder: the desktop has no application for '" + qs(w.out) + "'";
    }
    // Polled because the log fills after the press returns. On a failure the whole log is printed,
    // which shows what was written instead of the reason.
    QTRY_VERIFY2(w.log().contains(reason), qPrintable(w.log()));
    QVERIFY(!w.shell->boxes.empty());
    // A failed press or run leaves no earlier success standing in the status line.
    if (!case_name.contains("opened")) QVERIFY(!w.status().startsWith("Done."));
  }

  // An export whose batch held unreadable files says how many in a warning box.
  void completion_box_counts_the_failed_files() {
    Window w;
    w.fill();
    QVERIFY(w.discover(Run::Writes));
    // Set after the discovery, so that only the export has unreadable reports. The script then
    // returns 3 files of which 2 failed, and the box is expected to name the 2.
    w.shell->failed_files = 2;
    QVERIFY(w.export_workbooks(Run::Writes));
    QCOMPARE(w.shell->boxes,
             (std::vector<Box>{{"warning", "Export complete",
                                "boiler_data.xlsx and master_boiler_data.xlsx are ready in:\n" +
                                    qs(w.out) +
                                    "\n\n2 file(s) could not be read; the Errors sheet lists "
                                    "them with the reason."}}));
    QCOMPARE(w.status(), "Done. Output written to " + qs(w.out / "boiler_data.xlsx"));
  }

  // "About Quillmere..." shows in one box the version, each library the programs are built
  // with on a line of its own with the version the build uses and its licence, where an
  // export's files go and where the window's settings are kept.
  void about_box_names_version_libraries_and_files() {
    Window w;
    auto* about = w.root.findChild<QPushButton*>("btn_about");
    QVERIFY(about != nullptr);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(about);
    QVERIFY(accessible != nullptr);
    QCOMPARE(accessible->text(QAccessible::Name), QString("About Quillmere..."));
    about->click();
    QCOMPARE(w.shell->boxes.size(), std::size_t{1});
    const Box& box = w.shell->boxes.front();
    QCOMPARE(box.kind, QString("information"));
    QCOMPARE(box.title, QString("About Quillmere"));
    QVERIFY2(box.text.startsWith(QString("Quillmere ") + quillmere::VERSION + "\n"),
             qPrintable(box.text));
    const std::pair<const char*, const char*> licences[] = {
        {"Qt", "GNU LGPL version 3"},       {"libxml2", "MIT licence"},
        {"libzip", "BSD 3-clause licence"}, {"libdeflate", "MIT licence"},
        {"zlib", "zlib licence"},
        {"ICU", "Unicode licence"},         {"CLI11", "BSD 3-clause licence"},
    };
    for (const auto& [name, licence] : licences) {
      const QRegularExpression line("^  " + QRegularExpression::escape(name) +
                                        " [0-9]+(\\.[0-9]+)+ - " +
                                        QRegularExpression::escape(licence) + "$",
                                    QRegularExpression::MultilineOption);
      QVERIFY2(line.match(box.text).hasMatch(), qPrintable(QString(name) + ":\n" + box.text));
    }
    QVERIFY2(box.text.contains(QString("  Qt ") + qVersion() + " - "), qPrintable(box.text));
    for (const char* file : {"discovery.csv", "boiler_data.xlsx", "master_boiler_data.xlsx",
                             "master_boiler_data_history"}) {
      QVERIFY2(box.text.contains(QString("\n  ") + file + " - "), file);
    }
    QVERIFY2(box.text.contains("the file " + QDir::toNativeSeparators(qs(w.settings_file))),
             qPrintable(box.text));
  }

  // "Review Labels..." is there when the output folder holds a discovery CSV and no run goes
  // on (a list saved only as a workbook is reviewed where it was saved).
  void review_button_follows_the_output_folder() {
    Window w;
    w.fill();
    QVERIFY(!w.ui.btn_review->isEnabled());
    QVERIFY(w.press_blocked(w.ui.btn_discover));
    QVERIFY(!w.ui.btn_review->isEnabled());
    QVERIFY(w.release());
    QVERIFY(w.ui.btn_review->isEnabled());
    QVERIFY(w.press_blocked(w.ui.btn_continue));
    QVERIFY(!w.ui.btn_review->isEnabled());
    QVERIFY(w.release());
    QVERIFY(w.ui.btn_review->isEnabled());
    const fs::path other = w.tmp.path() / "other";
    fs::create_directories(other);
    std::ofstream(other / "discovery.xlsx") << "x";
    w.ui.output_dir->setText(qs(other));
    emit w.ui.output_dir->editingFinished();
    QVERIFY(!w.ui.btn_review->isEnabled());
    QVERIFY(w.ui.btn_continue->isEnabled());  // the export maps by the workbook
  }

  // The samples discovered with suggestions, reviewed in the window, all suggestions taken
  // and exported from the review: the master has the columns of the hand-made mapping of
  // examples/mapping.csv, and the saved list maps as that one does.
  void review_of_the_samples_exports_the_suggested_mapping() {
    Window w;
    w.use_sample_reports();
    w.fill();
    w.ui.chk_suggest->setChecked(true);
    w.root.show();
    QVERIFY(w.discover());
    QVERIFY(w.ui.btn_review->isEnabled());
    QCOMPARE(w.ui.btn_review->text(), QString("Review Labels..."));
    w.ui.btn_review->click();
    quillmere::desktop::ReviewWindow* review = review_of(w.root);
    QVERIFY(review != nullptr && review->isVisible());
    const ReviewWidgets ui(*review);
    QVERIFY(!ui.btn_save->isEnabled());
    QVERIFY(section_named(*ui.table, "Suggested by") >= 0);
    ui.btn_accept_all->click();
    QVERIFY(ui.btn_save->isEnabled());
    QVERIFY(!ui.btn_accept_all->isEnabled());  // no suggestion left to take
    // Two clusters the hand-made mapping names by their other label: merged into that one.
    for (const auto& [search, into] : {std::pair{"model", "Model"},
                                       std::pair{"capacity", "Capacity (kg/hr)"}}) {
      ui.search->setText(search);
      QCOMPARE(ui.table->model()->rowCount(), 2);
      ui.table->selectAll();
      w.shell->name_answers = {QString(into)};
      ui.btn_merge->click();
    }
    ui.search->clear();

    ui.btn_save_continue->click();
    QVERIFY(!w.ui.btn_discover->isEnabled());  // the export runs
    QVERIFY(w.done());
    const fs::path csv = w.out / "discovery.csv";
    QCOMPARE(w.shell->confirmations, std::vector<Box>{});  // reviewed: nothing more to ask
    QCOMPARE(w.shell->export_calls.size(), std::size_t{1});
    QCOMPARE(qs(w.shell->export_calls[0].mapping), qs(csv));
    QCOMPARE(w.shell->boxes, std::vector{w.expand(EXPORT_COMPLETE)});
    QVERIFY(!review->has_unsaved_changes());
    const fs::path mapping = fs::path(QUILLMERE_SOURCE_DIR) / "examples/mapping.csv";
    // Every label has the final name the hand-made mapping gives it (a label merged into
    // its own name keeps it).
    const auto renamed = [](const fs::path& list) {
      auto by_sheet = quillmere::pipeline::load_mapping(list).by_sheet;
      for (auto& [sheet, names] : by_sheet) {
        std::erase_if(names, [](const auto& name) { return name.first == name.second; });
      }
      return by_sheet;
    };
    QVERIFY(renamed(csv) == renamed(mapping));

    // The same reports exported by the hand-made mapping, as the command line does.
    const fs::path by_hand = w.tmp.path() / "by-hand";
    fs::create_directories(by_hand);
    CommandArgs args;
    args.input = w.in;
    args.out = by_hand / "boiler_data.xlsx";
    args.mapping = mapping;
    LogQueue quiet;
    QueueWriter sink(quiet);
    quillmere::pipeline::cmd_export(args, sink);
    const auto columns = [](const fs::path& master) {
      std::vector<std::pair<std::string, std::vector<std::string>>> named;
      for (const auto& sheet : quillmere::table::read_workbook(master)) {
        named.emplace_back(sheet.name, sheet.table.columns);
      }
      return named;
    };
    const auto reviewed = columns(w.out / "master_boiler_data.xlsx");
    QVERIFY(!reviewed.empty());
    QVERIFY(reviewed == columns(by_hand / "master_boiler_data.xlsx"));
  }

  // A merge of labels that carry values in one row of the batch is marked with the count of
  // values the export drops, and the export then drops as many and says so.
  void merge_that_drops_values_is_counted_as_the_export_counts() {
    Window w;
    w.use_sample_reports();
    w.fill();
    w.root.show();
    QVERIFY(w.discover());
    w.ui.btn_review->click();
    quillmere::desktop::ReviewWindow* review = review_of(w.root);
    QVERIFY(review != nullptr);
    const ReviewWidgets ui(*review);
    ui.sheet->setCurrentIndex(ui.sheet->findText("Boilers"));
    select_labels(*ui.table, {"Make", "Model"});
    w.shell->name_answers = {QString("Make")};
    ui.btn_merge->click();
    const QStringList labels = column_shown(*ui.table, "Label");
    const QString warning = column_shown(*ui.table, "Warnings").at(labels.indexOf("Model"));
    const QRegularExpression drops("^the merge drops ([0-9]+) values");
    const QRegularExpressionMatch counted = drops.match(warning);
    QVERIFY2(counted.hasMatch(), qPrintable(warning));
    QVERIFY(counted.captured(1).toInt() > 0);
    QCOMPARE(warning, counted.captured(0) + "; joins the label \"Make\"");
    // The same count on each row of the cluster; a label merged into its own name joins none.
    QCOMPARE(column_shown(*ui.table, "Warnings").at(labels.indexOf("Make")), counted.captured(0));
    QVERIFY2(ui.summary->text().contains("; 2 in merges that drop values"),
             qPrintable(ui.summary->text()));

    ui.btn_save_continue->click();
    QVERIFY(w.done());
    QCOMPARE(w.shell->export_calls.size(), std::size_t{1});
    QTRY_VERIFY2(w.log().contains(counted.captured(1) +
                                  " value(s) dropped where a row already had a value under the "
                                  "name its label is renamed to"),
                 qPrintable(w.log()));
  }

  // A line whose label the last discovery did not find is marked and kept.
  void line_not_in_the_batch_is_marked_and_kept() {
    Window w;
    w.use_sample_reports();
    w.fill();
    w.root.show();
    QVERIFY(w.discover());
    const fs::path csv = w.out / "discovery.csv";
    std::string list = file_text(csv);
    list += "Boilers,Feed Pump,1,1,Grundfos,\n";
    std::ofstream(csv, std::ios::binary | std::ios::trunc) << list;
    w.ui.btn_review->click();
    quillmere::desktop::ReviewWindow* review = review_of(w.root);
    QVERIFY(review != nullptr);
    const ReviewWidgets ui(*review);
    const QStringList labels = column_shown(*ui.table, "Label");
    QVERIFY(labels.contains("Feed Pump"));
    const QStringList warnings = column_shown(*ui.table, "Warnings");
    QVERIFY2(warnings.at(labels.indexOf("Feed Pump")).contains("not in the batch any more"),
             qPrintable(warnings.at(labels.indexOf("Feed Pump"))));
    QVERIFY(!warnings.at(labels.indexOf("Make")).contains("not in the batch"));
    QVERIFY2(ui.summary->text().contains("; 1 not in the batch any more"),
             qPrintable(ui.summary->text()));
    select_labels(*ui.table, {"Make"});
    w.shell->name_answers = {QString("Maker")};
    ui.btn_merge->click();
    ui.btn_save->click();
    QVERIFY(!review->has_unsaved_changes());
    QVERIFY(file_text(csv).find("Boilers,Feed Pump,1,1,Grundfos,") != std::string::npos);
  }

  // The first discovery says where its list may open and remembers the answer; the box in
  // the review changes it later.
  void first_discovery_asks_where_to_review_once() {
    Window w;
    w.shell->settings().remove(quillmere::desktop::detail::REVIEW_CHOICE_TOLD_KEY);
    w.fill();
    w.root.show();
    w.shell->choice_answers = {1};  // "Review Labels in the Window"
    QVERIFY(w.discover(Run::Writes));
    const Box asked{"choose", "Where to review the labels?",
                    "discovery.csv is ready. You can review its labels in your spreadsheet "
                    "application, as before, or in the window's own Review Labels view, which "
                    "shows the suggested merges as clusters and warns of values a merge would "
                    "drop.\n\nThe window remembers your choice; the box \"Open this view after "
                    "each discovery\" in Review Labels changes it later.\n"
                    "Open in Spreadsheet Application\nReview Labels in the Window"};
    QCOMPARE(w.shell->choices_asked, std::vector{asked});
    QCOMPARE(w.shell->opened, QStringList{});
    quillmere::desktop::ReviewWindow* review = review_of(w.root);
    QVERIFY(review != nullptr && review->isVisible());
    QVERIFY(ReviewWidgets(*review).chk_after_discovery->isChecked());

    // Asked once: the next discovery opens the review again without a word.
    review->close();
    QTRY_VERIFY(review_of(w.root) == nullptr);
    QVERIFY(w.discover(Run::Writes));
    QCOMPARE(w.shell->choices_asked.size(), std::size_t{1});
    QVERIFY(review_of(w.root) != nullptr);
    QCOMPARE(w.shell->opened, QStringList{});

    // Unticked in the review, discoveries open the list in the spreadsheet application.
    ReviewWidgets(*review_of(w.root)).chk_after_discovery->setChecked(false);
    QVERIFY(w.discover(Run::Writes));
    QCOMPARE(w.shell->opened, QStringList{qs(w.out / "discovery.csv")});
    QCOMPARE(w.shell->choices_asked.size(), std::size_t{1});
  }

  // Unsaved edits meet the close of the review, the close of the window and an export:
  // each asks, and does what the answer says.
  void unsaved_edits_ask_first_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("answer");  // 0 Save, 1 Discard, -1 the box closed
    QTest::addColumn<bool>("goes_on");
    QTest::addColumn<bool>("saved");
    for (const char* what : {"close the review", "close the window", "export"}) {
      QTest::addRow("%s, saved", what) << QString(what) << 0 << true << true;
      QTest::addRow("%s, discarded", what) << QString(what) << 1 << true << false;
      QTest::addRow("%s, cancelled", what) << QString(what) << -1 << false << false;
    }
  }
  void unsaved_edits_ask_first() {
    QFETCH(QString, what);
    QFETCH(int, answer);
    QFETCH(bool, goes_on);
    QFETCH(bool, saved);
    Reviewing r;
    QVERIFY(r.review != nullptr);
    const std::string before = file_text(r.csv);
    QVERIFY(r.type_canonical("Fuel", "Fuel Type"));
    QVERIFY(r.review->has_unsaved_changes());
    r.w.shell->choice_answers = {answer};
    bool went_on = false;
    if (what == "close the review") {
      went_on = r.review->close();
    } else if (what == "close the window") {
      went_on = r.w.root.close();
    } else {
      r.w.shell->export_run = Run::Writes;
      r.w.ui.btn_continue->click();
      QVERIFY(r.w.done());
      went_on = !r.w.shell->export_calls.empty();
    }
    const std::vector<Box> asked{
        {"choose", "Unsaved changes",
         QString("The labels of discovery.csv have changes that are not saved yet. Save them "
                 "before %1?\nSave\nDiscard")
             .arg(what == "export" ? "the export maps the labels by the file"
                  : what == "close the review" ? "closing the review"
                                               : "closing the window")}};
    QCOMPARE(r.w.shell->choices_asked, asked);
    QCOMPARE(went_on, goes_on);
    const auto fuel = quillmere::pipeline::load_mapping(r.csv).by_sheet["Boilers"];
    QCOMPARE(fuel.count("Fuel") == 1, saved);
    if (!saved) QCOMPARE(file_text(r.csv), before);
    if (what == "export" && answer == 1) {
      // Discarded: the review shows the file that the export maps by.
      QVERIFY(!r.review->has_unsaved_changes());
      QVERIFY(!r.canonicals().contains("Fuel Type"));
    }
    if (!goes_on) QVERIFY(r.review->has_unsaved_changes());
  }

  // A list that another program saved since the review read it is not overwritten without
  // asking; the answer decides which of the two stays.
  void save_over_a_file_changed_elsewhere_asks_data() {
    QTest::addColumn<int>("answer");  // 0 Overwrite, 1 Reload from Disk, -1 the box closed
    QTest::addColumn<bool>("overwritten");
    QTest::addColumn<bool>("edits_kept");
    QTest::newRow("overwrite") << 0 << true << false;
    QTest::newRow("reload") << 1 << false << false;
    QTest::newRow("cancel") << -1 << false << true;
  }
  void save_over_a_file_changed_elsewhere_asks() {
    QFETCH(int, answer);
    QFETCH(bool, overwritten);
    QFETCH(bool, edits_kept);
    Reviewing r;
    QVERIFY(r.review != nullptr);
    QVERIFY(r.type_canonical("Fuel", "Fuel Type"));
    const std::string elsewhere = std::string(SMALL_LIST) + "Boilers,Boiler Type,1,1,Fire tube,,\n";
    std::ofstream(r.csv, std::ios::binary | std::ios::trunc) << elsewhere;
    r.w.shell->choice_answers = {answer};
    QVERIFY(r.ui().btn_save->isEnabled());
    r.ui().btn_save->click();
    QCOMPARE(r.w.shell->choices_asked.size(), std::size_t{1});
    QCOMPARE(r.w.shell->choices_asked[0].title, QString("Changed on disk"));
    QVERIFY(r.w.shell->choices_asked[0].text.startsWith(qs(r.csv) + " was changed by another"));
    QVERIFY(r.w.shell->choices_asked[0].text.endsWith("\nOverwrite\nReload from Disk"));
    QCOMPARE(file_text(r.csv) == elsewhere, !overwritten);
    if (overwritten) {
      QCOMPARE(quillmere::pipeline::load_mapping(r.csv).by_sheet["Boilers"]["Fuel"],
               std::string("Fuel Type"));
    }
    QCOMPARE(r.review->has_unsaved_changes(), edits_kept);
    QCOMPARE(r.canonicals().contains("Fuel Type"), edits_kept || overwritten);
    // Reloaded, the review shows the other program's line.
    QCOMPARE(column_shown(*r.ui().table, "Label").contains("Boiler Type"), answer == 1);
  }

  // A save that the file refuses (read-only, or open in a spreadsheet application) shows
  // the reason, writes nothing and keeps the edits for the next try.
  void refused_save_keeps_the_edits_data() {
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("reason");  // a part of the box's text
    QTest::newRow("read-only") << "read-only" << "it is read-only";
    QTest::newRow("locked") << "locked" << "it is open in a spreadsheet application";
  }
  void refused_save_keeps_the_edits() {
    QFETCH(QString, refusal);
    QFETCH(QString, reason);
    Reviewing r;
    QVERIFY(r.review != nullptr);
    QVERIFY(r.type_canonical("Fuel", "Fuel Type"));
    const std::string before = file_text(r.csv);
    fs::path lock;
    if (refusal == "read-only") {
      fs::permissions(r.csv, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    } else {
      lock = quillmere::host::application_lock_files(r.csv).front();
      std::ofstream(lock) << "someone,host\n";
    }
    r.ui().btn_save->click();
    QCOMPARE(r.w.shell->boxes.size(), std::size_t{1});
    const Box& box = r.w.shell->boxes[0];
    QCOMPARE(box.kind, QString("error"));
    QCOMPARE(box.title, QString("Cannot save the discovery list"));
    QVERIFY2(box.text.contains(reason), qPrintable(box.text));
    QVERIFY2(box.text.endsWith("\n\nYour changes are kept in this view. If a spreadsheet "
                               "application has the file open, close it there; if the file is "
                               "read-only, make it writable; then save again."),
             qPrintable(box.text));
    QCOMPARE(file_text(r.csv), before);
    QVERIFY(r.review->has_unsaved_changes());
    QVERIFY(r.canonicals().contains("Fuel Type"));
    // Once the file may be written again, the same edits save.
    if (lock.empty()) {
      fs::permissions(r.csv, fs::perms::owner_write, fs::perm_options::add);
    } else {
      fs::remove(lock);
    }
    r.ui().btn_save->click();
    QCOMPARE(r.w.shell->boxes.size(), std::size_t{1});
    QVERIFY(!r.review->has_unsaved_changes());
    QCOMPARE(quillmere::pipeline::load_mapping(r.csv).by_sheet["Boilers"]["Fuel"],
             std::string("Fuel Type"));
  }

  // A list that cannot be read as a mapping shows why, offers nothing to save, and stays
  // as it was.
  void unreadable_list_shows_the_reason() {
    const std::string list = "name;value\nMake;Caldero\n";
    Reviewing r(list);
    QVERIFY(r.review != nullptr);
    const ReviewWidgets ui = r.ui();
    QVERIFY(ui.problem->isVisible());
    QVERIFY2(ui.problem->text().startsWith(qs(r.csv) + " cannot be read as a discovery list: "),
             qPrintable(ui.problem->text()));
    QVERIFY(ui.problem->text().size() > (qs(r.csv) + " cannot be read as a discovery list: ").size());
    QVERIFY(!ui.table->isVisible());
    for (QToolButton* b : {ui.btn_save, ui.btn_save_continue, ui.btn_accept_all, ui.btn_merge}) {
      QVERIFY2(!b->isEnabled(), qPrintable(b->text()));
    }
    QVERIFY(ui.btn_open_spreadsheet->isEnabled());
    ui.btn_open_spreadsheet->click();
    QCOMPARE(r.w.shell->opened, QStringList{qs(r.csv)});
    QVERIFY(r.review->close());
    QCOMPARE(file_text(r.csv), list);
    QCOMPARE(r.w.shell->choices_asked, std::vector<Box>{});
  }

  // "Merge into...", typing a name, undo and redo, all from the keyboard.
  void merge_undo_and_redo_from_the_keyboard() {
    Reviewing r;
    QVERIFY(r.review != nullptr);
    QTableView& table = *r.ui().table;
    const QStringList before = r.canonicals();
    select_labels(table, {"Fuel", "Make"});
    table.setFocus();
    r.w.shell->name_answers = {QString(" Maker ")};
    QTest::keyClick(&table, Qt::Key_M, Qt::ControlModifier);
    QCOMPARE(r.w.shell->names_asked.size(), std::size_t{1});
    const Box& asked = r.w.shell->names_asked[0];
    QCOMPARE(asked.title, QString("Merge into"));
    // The initial name is the first row's final name; the completions are the sheet's
    // labels and the names in use.
    QVERIFY2(asked.text.startsWith("The name that the 2 selected labels get:\nMake\n"),
             qPrintable(asked.text));
    for (const char* name : {"Reg. No.", "Boiler Reg. Number", "Fuel", "Manufacturer"}) {
      QVERIFY2(asked.text.split('\n').last().split('|').contains(name), name);
    }
    QVERIFY(!asked.text.contains("Operator Name"));  // another sheet's
    const auto canonical_of = [&](const QString& label) {
      const QStringList labels = column_shown(table, "Label");
      return r.canonicals().at(labels.indexOf(label));
    };
    QCOMPARE(canonical_of("Fuel"), QString("Maker"));
    QCOMPARE(canonical_of("Make"), QString("Maker"));

    QVERIFY(r.type_canonical("Reg. No.", "Registration"));
    QCOMPARE(canonical_of("Reg. No."), QString("Registration"));
    table.setFocus();
    QTest::keySequence(&table, QKeySequence::Undo);
    QCOMPARE(canonical_of("Reg. No."), QString());
    QCOMPARE(canonical_of("Fuel"), QString("Maker"));
    QTest::keySequence(&table, QKeySequence::Undo);  // the merge, in one step
    QCOMPARE(r.canonicals(), before);
    QVERIFY(!r.ui().btn_undo->isEnabled());
    QVERIFY(!r.review->has_unsaved_changes());
    QTest::keySequence(&table, QKeySequence::Redo);
    QCOMPARE(canonical_of("Fuel"), QString("Maker"));
    QCOMPARE(canonical_of("Make"), QString("Maker"));
    QVERIFY(r.ui().btn_redo->isEnabled());
    QTest::keySequence(&table, QKeySequence::Save);
    QCOMPARE(quillmere::pipeline::load_mapping(r.csv).by_sheet["Boilers"]["Fuel"],
             std::string("Maker"));
    QVERIFY(!r.review->has_unsaved_changes());
  }

  // Per cluster "Accept" keeps the suggested names as the user's own; "Turn down" writes
  // each label as its own canonical, so that no later discovery suggests it again.
  void accept_and_turn_down_one_cluster() {
    Reviewing r;
    QVERIFY(r.review != nullptr);
    const ReviewWidgets ui = r.ui();
    select_labels(*ui.table, {"Fuel"});
    QVERIFY(!ui.btn_accept->isEnabled());  // nothing suggested there
    select_labels(*ui.table, {"Make"});     // the cluster of "Manufacturer"
    QVERIFY(ui.btn_accept->isEnabled() && ui.btn_turn_down->isEnabled());
    ui.btn_turn_down->click();
    select_labels(*ui.table, {"Operator Name"});
    ui.btn_accept->click();
    QVERIFY(ui.btn_save->isEnabled());
    ui.btn_save->click();
    const std::string saved = file_text(r.csv);
    QVERIFY2(saved.find("Boilers,Manufacturer,2,5,Vellmark Boilers,Manufacturer,\n") !=
                 std::string::npos,
             saved.c_str());
    QVERIFY2(saved.find("Operators,Operator Name,1,2,K. Das,Name,\n") != std::string::npos,
             saved.c_str());
    QVERIFY2(saved.find("Boilers,Boiler Reg. Number,2,5,BG-3001,Reg. No.,similar spelling\n") !=
                 std::string::npos,
             saved.c_str());
  }

  // The table sorts by any column, filters by sheet and by a search text, and groups the
  // labels by final name, each cluster with its member count.
  void sort_filter_and_group_data() {
    QTest::addColumn<QString>("sheet");   // empty: all sheets
    QTest::addColumn<QString>("search");
    QTest::addColumn<bool>("grouped");
    QTest::addColumn<QString>("sorted_by");  // a header; empty: the file's order
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QStringList>("labels");  // as shown, top to bottom
    const QStringList all{"Reg. No.", "Boiler Reg. Number", "Make", "Manufacturer",
                          "Fuel",     "Name",               "Operator Name"};
    QTest::newRow("the file's order") << "" << "" << false << "" << false << all;
    QTest::newRow("by label") << "" << "" << false << "Label" << false
                              << QStringList{"Boiler Reg. Number", "Fuel", "Make",
                                             "Manufacturer", "Name", "Operator Name",
                                             "Reg. No."};
    QTest::newRow("by rows with a value, as numbers, descending")
        << "" << "" << false << "Rows with a value" << true
        << QStringList{"Fuel", "Reg. No.", "Make", "Name", "Boiler Reg. Number",
                       "Manufacturer", "Operator Name"};
    QTest::newRow("one sheet") << "Operators" << "" << false << "" << false
                               << QStringList{"Name", "Operator Name"};
    QTest::newRow("search in labels, any case") << "" << "REG" << false << "" << false
                                                << QStringList{"Reg. No.", "Boiler Reg. Number"};
    QTest::newRow("search in sample values") << "" << "vellmark" << false << "" << false
                                             << QStringList{"Manufacturer"};
    QTest::newRow("search and sheet") << "Operators" << "name" << false << "" << false
                                      << QStringList{"Name", "Operator Name"};
    QTest::newRow("search that finds nothing") << "" << "boiler type" << false << "" << false
                                               << QStringList{};
    QTest::newRow("grouped by final name")
        << "" << "" << true << "" << false
        << QStringList{"Fuel", "Make", "Manufacturer", "Reg. No.", "Boiler Reg. Number",
                       "Name", "Operator Name"};
    QTest::newRow("grouped, by label descending within each cluster")
        << "Boilers" << "" << true << "Label" << true
        << QStringList{"Fuel", "Manufacturer", "Make", "Reg. No.", "Boiler Reg. Number"};
  }
  void sort_filter_and_group() {
    QFETCH(QString, sheet);
    QFETCH(QString, search);
    QFETCH(bool, grouped);
    QFETCH(QString, sorted_by);
    QFETCH(bool, descending);
    QFETCH(QStringList, labels);
    Reviewing r;
    QVERIFY(r.review != nullptr);
    const ReviewWidgets ui = r.ui();
    if (!sheet.isEmpty()) {
      QVERIFY(ui.sheet->findText(sheet) >= 0);
      ui.sheet->setCurrentIndex(ui.sheet->findText(sheet));
    }
    ui.chk_grouped->setChecked(grouped);
    if (!sorted_by.isEmpty()) {
      ui.table->sortByColumn(section_named(*ui.table, sorted_by),
                             descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
    QTest::keyClicks(ui.search, search);
    QCOMPARE(column_shown(*ui.table, "Label"), labels);
    if (grouped) {
      // Each row shows its cluster's final name and member count.
      const QStringList clusters = column_shown(*ui.table, "Final name (labels)");
      QCOMPARE(clusters.at(labels.indexOf("Manufacturer")), QString("Make (2)"));
      QCOMPARE(clusters.at(labels.indexOf("Fuel")), QString("Fuel (1)"));
    }
  }

  // The warnings column marks a canonical that joins another label of the sheet.
  void canonical_joining_a_label_is_marked() {
    Reviewing r;
    QVERIFY(r.review != nullptr);
    QVERIFY(r.type_canonical("Fuel", "Make"));
    const QStringList labels = column_shown(*r.ui().table, "Label");
    const QStringList warnings = column_shown(*r.ui().table, "Warnings");
    QVERIFY2(warnings.at(labels.indexOf("Fuel")).contains("joins the label \"Make\""),
             qPrintable(warnings.join(" | ")));
    QCOMPARE(column_shown(*r.ui().table, "Final name (labels)").at(labels.indexOf("Fuel")),
             QString("Make (3)"));
    QVERIFY(!warnings.at(labels.indexOf("Name")).contains("joins"));
  }

  // Every control of the review carries its visible text as its accessible name and an
  // object name; every action is on a key.
  void review_controls_are_named_and_on_keys() {
    Reviewing r;
    QVERIFY(r.review != nullptr);
    QCOMPARE(r.review->windowTitle(), QString("Review Labels - discovery.csv[*]"));
    const QList<QAbstractButton*> buttons = r.review->findChildren<QAbstractButton*>();
    QVERIFY(buttons.size() >= 14);
    for (QAbstractButton* b : buttons) {
      if (qobject_cast<QLineEdit*>(b->parent()) || qobject_cast<QAbstractItemView*>(b->parent())) {
        continue;  // a part of another control: the search's clear button, the table's corner
      }
      QVERIFY2(!b->objectName().isEmpty(), qPrintable(b->text()));
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(b);
      QVERIFY(accessible != nullptr);
      QCOMPARE(accessible->text(QAccessible::Name), b->text());
      if (auto* shows = qobject_cast<QToolButton*>(b); shows && shows->defaultAction()) {
        QCOMPARE(b->text(), shows->defaultAction()->text());  // "Merge into..." in full
      }
    }
    for (QAction* action : r.review->actions()) {
      QVERIFY2(!action->shortcut().isEmpty(), qPrintable(action->text()));
    }
  }
};

// Supplies main(), with a QApplication for the widgets. The .moc file included after it is needed
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
