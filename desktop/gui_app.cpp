#include "desktop/gui_app.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>
#include <utility>

#include "desktop/detail/about_box.hpp"
#include "desktop/detail/close_guard.hpp"
#include "desktop/detail/completion_text.hpp"
#include "desktop/detail/control_names.hpp"
#include "desktop/detail/discovery_list.hpp"
#include "desktop/detail/folder_field.hpp"
#include "desktop/detail/output_files.hpp"
#include "desktop/detail/progress_bar_state.hpp"
#include "desktop/detail/qt_text.hpp"
#include "desktop/detail/review_texts.hpp"
#include "quillmere/version.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::desktop {

namespace fs = std::filesystem;
using detail::dialog_start_for;
using detail::DISCOVERY_CSV_NAME;
using detail::folder_of_field;
using detail::q;
using detail::RUN_WORKBOOK_NAME;
using detail::shown;
using detail::utf8;
using detail::with_warnings;

namespace {

constexpr int LOG_LINES = 20;

// The settings keys of the two folders.
constexpr const char* INPUT_FOLDER_KEY = "folders/input";
constexpr const char* OUTPUT_FOLDER_KEY = "folders/output";

// The log view asks for the height of LOG_LINES lines of text.
class LogView : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;
  // Adds the frame and the document margin on both sides to the text height, so that no line is
  // cut. With a line spacing of 16, a frame of 1 and a margin of 4 the height is 20 * 16 + 2 + 8 =
  // 330.
  QSize sizeHint() const override {
    const QSize base = QPlainTextEdit::sizeHint();
    const int frame = 2 * frameWidth() + static_cast<int>(2 * document()->documentMargin());
    return {base.width(), fontMetrics().lineSpacing() * LOG_LINES + frame};
  }
};

// A new widget that carries `name` as its object name, the name the window's design gives it.
template <typename Widget, typename... Args>
Widget* named(const char* name, Args&&... args) {
  // The widget is created without a parent. It gets one, and with it an owner that deletes it,
  // when it is added to a layout that is installed on a widget.
  auto* widget = new Widget(std::forward<Args>(args)...);
  widget->setObjectName(name);
  return widget;
}

// Puts `band` into `layout` with margins around it.
QWidget* with_margins(QWidget* band, int left, int top, int right, int bottom) {
  // The layout is installed on the box, so adding the band makes the box its parent. The box
  // itself belongs to nobody until the caller adds it to a layout.
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(left, top, right, bottom);
  layout->addWidget(band);
  return box;
}

}  // namespace

App::App(QWidget* root_window, std::shared_ptr<Shell> shell)
    : root(root_window), shell_(std::move(shell)) {
  root->setWindowTitle("Quillmere");
  root->resize(860, 560);
  root->setMinimumSize(600, 420);
  show_program_icon();
  build_widgets();
  restore_folders();
  close_guard = std::make_unique<detail::CloseGuard>([this] { return may_close(); });
  root->installEventFilter(close_guard.get());
  poll_log_queue();
}

void App::build_widgets() {
  auto* bands = new QVBoxLayout(root);
  bands->setContentsMargins(0, 0, 0, 0);
  bands->setSpacing(0);

  auto* frm_paths = named<QFrame>("frm_paths");
  auto* grid = new QGridLayout(frm_paths);
  grid->setContentsMargins(8, 6, 8, 6);
  grid->setHorizontalSpacing(4);  // the entry fields' margins left and right
  grid->setVerticalSpacing(6);    // the second row's top margin
  grid->setColumnStretch(1, 1);
  input_dir = named<QLineEdit>("input_dir");
  output_dir = named<QLineEdit>("output_dir");
  btn_browse_in = named<QPushButton>("btn_browse_in", "Browse...");
  btn_browse_out = named<QPushButton>("btn_browse_out", "Browse...");
  grid->addWidget(new QLabel("Input folder:"), 0, 0, Qt::AlignLeft);
  grid->addWidget(input_dir, 0, 1);
  grid->addWidget(btn_browse_in, 0, 2);
  grid->addWidget(new QLabel("Output folder:"), 1, 0, Qt::AlignLeft);
  grid->addWidget(output_dir, 1, 1);
  grid->addWidget(btn_browse_out, 1, 2);
  // The options of the two steps, in their order: discovery's, then export's.
  auto* options = new QHBoxLayout;
  options->setSpacing(16);
  chk_suggest = named<QCheckBox>("chk_suggest", "Suggest canonical names");
  auto* in_master_label =
      named<QLabel>("lbl_reports_in_master", QString(detail::REPORTS_IN_MASTER_TEXT) + ":");
  cmb_reports_in_master = named<QComboBox>("cmb_reports_in_master");
  cmb_reports_in_master->setAccessibleName(detail::REPORTS_IN_MASTER_TEXT);
  for (const detail::InMasterChoice& choice : detail::IN_MASTER_CHOICES) {
    cmb_reports_in_master->addItem(choice.text);
  }
  in_master_label->setBuddy(cmb_reports_in_master);
  options->addWidget(chk_suggest);
  auto* in_master = new QHBoxLayout;
  in_master->setSpacing(4);
  in_master->addWidget(in_master_label);
  in_master->addWidget(cmb_reports_in_master);
  options->addLayout(in_master);
  options->addStretch(1);
  // At the options' end, under the "Browse..." buttons, where the row of the steps' buttons
  // has no room left for it.
  btn_about = named<QPushButton>("btn_about", detail::ABOUT_TEXT);
  options->addWidget(btn_about);
  grid->addLayout(options, 2, 1, 1, 2);
  bands->addWidget(frm_paths);

  auto* frm_buttons = named<QFrame>("frm_buttons");
  auto* row = new QHBoxLayout(frm_buttons);
  row->setContentsMargins(8, 6, 8, 6);
  row->setSpacing(8);  // "2. Continue to Export" keeps 8 pixels on either side
  btn_discover = named<QPushButton>("btn_discover", "1. Discover Labels");
  btn_continue = named<QPushButton>("btn_continue", "2. Continue to Export");
  btn_review = named<QPushButton>("btn_review", detail::REVIEW_BUTTON_TEXT);
  btn_open_output = named<QPushButton>("btn_open_output", "Open Output Folder");
  btn_cancel = named<QPushButton>("btn_cancel", "Cancel");
  btn_restore = named<QPushButton>("btn_restore", detail::RESTORE_TEXT);
  btn_continue->setEnabled(false);
  btn_review->setEnabled(false);
  btn_open_output->setEnabled(false);
  btn_cancel->setEnabled(false);
  row->addWidget(btn_discover);
  row->addWidget(btn_review);
  row->addWidget(btn_continue);
  row->addWidget(btn_open_output);
  row->addWidget(btn_restore);
  row->addStretch(1);
  row->addWidget(btn_cancel);
  bands->addWidget(frm_buttons);

  auto* progress = new QLabel("Progress:");
  bands->addWidget(with_margins(progress, 8, 0, 8, 0));

  log = named<LogView>("log");
  log->setReadOnly(true);
  log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  log->setWordWrapMode(QTextOption::WordWrap);
  log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  bands->addWidget(with_margins(log, 8, 0, 8, 8), 1);

  auto* frm_status = new QFrame;
  auto* status_row = new QHBoxLayout(frm_status);
  status_row->setContentsMargins(8, 0, 8, 8);
  status_row->setSpacing(8);
  status_var = named<QLabel>("status_var", STATUS_START);
  status_var->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  status_var->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  status_row->addWidget(status_var, 1);
  progress_bar = named<QProgressBar>("progress_bar");
  progress_bar->setMinimumWidth(300);
  progress_bar->setTextVisible(true);
  progress_bar->setVisible(false);
  status_row->addWidget(progress_bar);
  bands->addWidget(frm_status);

  QObject::connect(btn_browse_in, &QPushButton::clicked, root, [this] { pick_input(); });
  QObject::connect(btn_browse_out, &QPushButton::clicked, root, [this] { pick_output(); });
  QObject::connect(btn_discover, &QPushButton::clicked, root, [this] { start_discover(); });
  QObject::connect(btn_continue, &QPushButton::clicked, root, [this] { confirm_export(); });
  QObject::connect(btn_review, &QPushButton::clicked, root, [this] { open_review(); });
  QObject::connect(btn_open_output, &QPushButton::clicked, root, [this] { open_output_folder(); });
  QObject::connect(btn_cancel, &QPushButton::clicked, root, [this] { cancel_run(); });
  for (QLineEdit* field : {input_dir, output_dir}) {
    QObject::connect(field, &QLineEdit::editingFinished, root, [this] { remember_folders(); });
  }
  QObject::connect(btn_restore, &QPushButton::clicked, root, [this] { start_restore(); });
  QObject::connect(btn_about, &QPushButton::clicked, root, [this] { show_about(); });
  QObject::connect(output_dir, &QLineEdit::editingFinished, root,
                   [this] { output_folder_edited(); });
  QObject::connect(chk_suggest, &QCheckBox::toggled, root, [this] { remember_options(); });
  QObject::connect(cmb_reports_in_master, &QComboBox::currentIndexChanged, root,
                   [this] { remember_options(); });
}

void App::restore_folders() {
  QSettings& settings = shell_->settings();
  input_dir->setText(settings.value(INPUT_FOLDER_KEY).toString());
  output_dir->setText(settings.value(OUTPUT_FOLDER_KEY).toString());
  restore_options();
  show_next_step();
}

// Stores the text as typed apart from the trimming, so "~/Reports" keeps its tilde and is expanded
// anew at each use.
void App::remember_folders() {
  QSettings& settings = shell_->settings();
  settings.setValue(INPUT_FOLDER_KEY, input_dir->text().trimmed());
  settings.setValue(OUTPUT_FOLDER_KEY, output_dir->text().trimmed());
  // The program ends without running destructors, so what is set is written at once.
  settings.sync();
}

void App::pick_input() {
  const QString folder =
      shell_->choose_folder(root, "Select input folder (containing .docx/.docm reports)",
                            dialog_start_for(input_dir->text()));
  // An empty answer leaves the field and the stored folder as they were.
  if (folder.isEmpty()) return;
  input_dir->setText(folder);
  remember_folders();
}

void App::pick_output() {
  const QString folder =
      shell_->choose_folder(root, "Select output folder", dialog_start_for(output_dir->text()));
  if (folder.isEmpty()) return;
  output_dir->setText(folder);
  remember_folders();
  show_next_step();
}

// The line goes through the queue and shows at the next poll, in order with what a worker has
// written, while the status changes at once. Call it on the window's thread, since it sets a
// label.
void App::log_failure(const QString& what, const QString& reason, const QString& status) {
  log_queue.put_line(utf8(what + ": " + reason));
  status_var->setText(status);
}

// Returns the input and output folders with "~" expanded, or nothing once the user has been told
// why. The input folder has to exist already; the output folder is created with any missing
// parents.
std::optional<std::pair<fs::path, fs::path>> App::validate_folders() {
  const std::string inp = folder_of_field(input_dir->text());
  const std::string out = folder_of_field(output_dir->text());
  std::error_code ec;
  // With an error code the test does not throw, so a path that cannot be examined counts as not a
  // folder.
  if (inp.empty() || !fs::is_directory(text::path_from_utf8(inp), ec)) {
    const QString why =
        inp.empty() ? QString("Please select a valid input folder.")
                    : "Please select a valid input folder. '" + q(inp) + "' is not a folder.";
    log_failure("Missing input folder", why, STATUS_INVALID_FOLDERS);
    shell_->show_error(root, "Missing input folder", "Please select a valid input folder.");
    return std::nullopt;
  }
  if (out.empty()) {
    log_failure("Missing output folder", "Please select an output folder.", STATUS_INVALID_FOLDERS);
    shell_->show_error(root, "Missing output folder", "Please select an output folder.");
    return std::nullopt;
  }
  // For a folder that already exists this returns false without an error, so the error code and
  // not the return value decides.
  fs::create_directories(text::path_from_utf8(out), ec);
  if (ec) {
    const QString why = "'" + q(out) + "': " + q(ec.message());
    log_failure("Cannot create the output folder", why, STATUS_INVALID_FOLDERS);
    shell_->show_error(root, "Cannot create the output folder",
                       "The output folder cannot be created:\n" + why);
    return std::nullopt;
  }
  // Reached only when both folders are usable. This also stores a text that was set without an
  // editing event.
  remember_folders();
  return std::pair{text::path_from_utf8(inp), text::path_from_utf8(out)};
}

void App::set_busy(bool busy, const std::optional<QString>& status) {
  for (QPushButton* b : {btn_discover, btn_browse_in, btn_browse_out, btn_restore}) {
    b->setEnabled(!busy);
  }
  btn_cancel->setEnabled(busy);
  update_review_button();
  progress_bar->setVisible(busy);
  if (busy) {
    detail::show_on(*progress_bar, detail::bar_state(std::nullopt));  // until the first count
  }
  if (status && !status->isEmpty()) status_var->setText(*status);
}

void App::poll_log_queue() {
  while (std::optional<std::string> chunk = log_queue.try_take()) {
    log->setReadOnly(false);
    QTextCursor end = log->textCursor();
    end.movePosition(QTextCursor::End);
    QString added = q(*chunk);
    if (!added.endsWith('\n')) added += '\n';
    end.insertText(added);
    log->setTextCursor(end);
    log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
    log->setReadOnly(true);
  }
  if (progress_bar->isVisible()) {
    detail::show_on(*progress_bar, detail::bar_state(run_progress.last()));
  }
  QTimer::singleShot(POLL_INTERVAL_MS, root, [this] { poll_log_queue(); });
}

template <typename Command, typename Done>
void App::run_in_background(Command command, Done done) {
  cancel_requested.store(false);
  run_progress.clear();
  running = true;
  std::thread([this, command = std::move(command), done = std::move(done)] {
    QueueWriter sink(log_queue, &run_progress, &cancel_requested);
    RunOutcome<decltype(command(sink))> outcome;
    try {
      outcome.result = command(sink);
    } catch (const Failure& f) {
      outcome.success = false;
      outcome.cancelled = f.kind() == FailureKind::Cancelled;
      outcome.error = q(f.what());  // the message alone, without its kind
    } catch (const std::exception& e) {
      outcome.success = false;
      outcome.error = q(e.what());
    } catch (...) {
      outcome.success = false;
      outcome.error = QString("an unexpected failure");
    }
    // The window may be gone by now: a call posted to a destroyed window is dropped.
    QMetaObject::invokeMethod(
        root,
        [this, done, outcome] {
          running = false;
          done(outcome);
          if (close_when_stopped) root->close();
        },
        Qt::QueuedConnection);
  }).detach();
}

// Only raises the flag; the window stays busy until the worker ends and its outcome arrives. The
// button is disabled at once, so that a second press does not log the line again.
void App::cancel_run() {
  cancel_requested.store(true);
  btn_cancel->setEnabled(false);
  status_var->setText(STATUS_CANCELLING);
  log_queue.put_line("Cancelling: the run stops after the report or master sheet it is on.");
}

// Does nothing further when the folders are refused, so the result of an earlier discovery stays
// usable.
void App::start_discover() {
  const auto folders = validate_folders();
  if (!folders) return;
  const auto& [inp, out] = *folders;
  // Set before the thread starts, because run_discover reads it on the worker. The Discover button
  // stays disabled during a run, so it is not replaced meanwhile.
  discovery_csv = out / DISCOVERY_CSV_NAME;
  btn_continue->setEnabled(false);
  btn_open_output->setEnabled(false);
  // The box is read here and passed by value, since widgets may be used only on the window's
  // thread.
  const bool suggest = chk_suggest->isChecked();
  set_busy(true, QString(STATUS_DISCOVERING));
  // inp = inp copies the path into the command. The name refers to a part of folders, which is
  // gone when this method returns while the worker still runs.
  run_in_background(
      [this, inp = inp, suggest](pipeline::ReportSink& sink) {
        return run_discover(inp, suggest, sink);
      },
      [this](const RunOutcome<pipeline::DiscoveryResult>& outcome) { on_discover_done(outcome); });
}

// Runs on the worker, so it uses its arguments and discovery_csv but no widget.
pipeline::DiscoveryResult App::run_discover(fs::path inp, bool suggest,
                                            pipeline::ReportSink& sink) {
  pipeline::CommandArgs args;
  args.input = std::move(inp);
  args.out = discovery_csv.value_or(fs::path());
  args.suggest = suggest;
  return shell_->discover(args, sink);
}

// On failure the current status text is passed back in, so the outcome of the run stays in the
// status line and only the log and a dialog report the problem.
void App::open_or_show(const fs::path& path, const QString& what) {
  if (shell_->open_with_default_application(path)) return;
  const QString path_text = shown(path);
  log_failure("Cannot open " + what, "the desktop has no application for '" + path_text + "'",
              status_var->text());
  shell_->show_warning(root, "Cannot open " + what,
                       "The desktop could not open:\n" + path_text +
                           "\n\nOpen it from your spreadsheet application or file manager.");
}

// Returns true when the outcome has been dealt with and the caller should stop. Cancelled is
// tested first because a cancelled run also has success set to false; it gets a log line and a
// status but no error dialog.
template <typename Result>
bool App::ended_without_result(const RunOutcome<Result>& outcome, const QString& failed,
                               const QString& failed_status) {
  const QString reason = outcome.error.value_or(QString());
  if (outcome.cancelled) {
    log_failure("Cancelled", reason, STATUS_CANCELLED);
    return true;
  }
  if (!outcome.success) {
    log_failure(failed, reason, failed_status);
    shell_->show_error(root, failed, reason);
    return true;
  }
  return false;
}

// The runs of "Restore an earlier master..." (desktop/restore_master.cpp).
template void App::run_in_background(App::RunCommand<std::vector<pipeline::HistoryCopy>>,
                                     App::RunCompletion<std::vector<pipeline::HistoryCopy>>);
template void App::run_in_background(App::RunCommand<bool>, App::RunCompletion<bool>);
template bool App::ended_without_result(const RunOutcome<std::vector<pipeline::HistoryCopy>>&,
                                        const QString&, const QString&);
template bool App::ended_without_result(const RunOutcome<bool>&, const QString&, const QString&);

void App::on_discover_done(const RunOutcome<pipeline::DiscoveryResult>& outcome) {
  set_busy(false);
  if (ended_without_result(outcome, "Discovery failed", STATUS_DISCOVERY_FAILED)) return;
  const std::vector<std::string>& warnings = outcome.result.warnings;
  if (!outcome.result.csv) {
    status_var->setText(STATUS_NO_FILES);
    shell_->show_warning(
        root, "No files found",
        with_warnings("No .docx/.docm files were found in the input folder.", warnings));
    return;
  }
  status_var->setText(STATUS_DISCOVERED);
  btn_continue->setEnabled(true);
  // A discovery without warnings says nothing more: the list opens.
  const QString message = shown(outcome.result.csv->filename()) + " is ready in:\n" +
                          shown(outcome.result.csv->parent_path());
  QString failed;
  if (!outcome.result.failed.empty() && outcome.result.errors_csv) {
    failed = QString::number(outcome.result.failed.size()) + " file(s) could not be read; " +
             shown(outcome.result.errors_csv->filename()) + " lists them with the reason.";
  }
  const detail::CompletionBox box = detail::completion_box(message, warnings, failed);
  if (box.warning) shell_->show_warning(root, "Discovery complete", box.text);
  if (close_when_stopped) return;  // the window is closing: nothing to open
  after_discovery(*outcome.result.csv);
}

void App::confirm_export() {
  // The folders first: the mapping is the discovery list of the output folder they name.
  const auto folders = validate_folders();
  if (!folders) return;
  const auto& [inp, out] = *folders;
  if (!review_settled(detail::BEFORE_EXPORT, false)) return;
  const std::optional<ExportMapping> mapping = choose_mapping(out);
  if (!mapping) return;
  start_export(inp, out, mapping->file);
}

void App::start_export(const fs::path& inp, const fs::path& out,
                       std::optional<fs::path> mapping) {
  fs::path out_xlsx = out / RUN_WORKBOOK_NAME;
  const pipeline::ReportsInMaster in_master = reports_in_master();
  btn_continue->setEnabled(false);
  set_busy(true, QString(STATUS_EXPORTING));
  run_in_background(
      [this, inp = inp, out_xlsx, mapping = std::move(mapping),
       in_master](pipeline::ReportSink& sink) {
        return run_export(inp, out_xlsx, mapping, in_master, sink);
      },
      [this, out_xlsx](const RunOutcome<pipeline::ExportResult>& outcome) {
        on_export_done(outcome, out_xlsx);
      });
}

pipeline::ExportResult App::run_export(fs::path inp, fs::path out_xlsx,
                                       std::optional<fs::path> mapping,
                                       pipeline::ReportsInMaster in_master,
                                       pipeline::ReportSink& sink) {
  pipeline::CommandArgs args;
  args.input = std::move(inp);
  args.out = std::move(out_xlsx);
  args.mapping = std::move(mapping);
  args.in_master = in_master;
  return shell_->export_workbooks(args, sink);
}

void App::on_export_done(const RunOutcome<pipeline::ExportResult>& outcome,
                         const fs::path& out_xlsx) {
  set_busy(false);
  btn_continue->setEnabled(true);
  if (ended_without_result(outcome, "Export failed", STATUS_EXPORT_FAILED)) return;
  const std::vector<std::string>& warnings = outcome.result.warnings;
  // An export that found no reports writes nothing; say so rather than claim a result.
  if (outcome.result.files == 0) {
    status_var->setText(STATUS_NO_FILES);
    shell_->show_warning(
        root, "No files found",
        with_warnings("No .docx/.docm files were found in the input folder.", warnings));
    return;
  }
  status_var->setText("Done. Output written to " + shown(out_xlsx));
  btn_open_output->setEnabled(true);
  const fs::path master = pipeline::master_path_for(out_xlsx);
  const QString message = shown(out_xlsx.filename()) + " and " + shown(master.filename()) +
                          " are ready in:\n" + shown(out_xlsx.parent_path());
  const std::size_t failed = outcome.result.failed.size();
  const detail::CompletionBox box = detail::completion_box(
      message, warnings,
      failed == 0 ? QString()
                  : QString::number(failed) +
                        " file(s) could not be read; the Errors sheet lists them with the reason.");
  if (box.warning) {
    shell_->show_warning(root, "Export complete", box.text);
  } else {
    shell_->show_information(root, "Export complete", box.text);
  }
}

// Goes by what the field holds now, which may differ from the folder of the last export. An empty
// field or a missing folder is passed over silently.
void App::open_output_folder() {
  const std::string out = folder_of_field(output_dir->text());
  std::error_code ec;
  if (out.empty() || !fs::is_directory(text::path_from_utf8(out), ec)) return;
  open_or_show(text::path_from_utf8(out), "the output folder");
}

fs::path App::master_in(const fs::path& out) {
  return pipeline::master_path_for(out / RUN_WORKBOOK_NAME);
}

int run_window(int argc, char** argv) {
  // Answered before the toolkit starts, so that they need no display (the manual page is
  // made from the help at build time).
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    std::cout << "Usage: quillmere [--help | --version]\n\n"
                 "Opens the window that runs the discovery and the export of a folder of boiler\n"
                 "inspection reports (.docx, .docm) as quillmere-cli does, without a terminal.\n"
                 "The options that every Qt program takes (-platform, -style, ...) apply too.\n\n"
                 "Options:\n"
                 "  --help       print this help and exit\n"
                 "  --version    print the program's version and exit\n";
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "quillmere " << VERSION << "\n";
    return 0;
  }
  QApplication application(argc, argv);
  QApplication::setOrganizationName("Quillmere");
  QApplication::setApplicationName("Quillmere");
  QApplication::setApplicationVersion(VERSION);
  QApplication::setDesktopFileName(APP_ID);
  QWidget root;
  App app(&root, std::make_shared<QtShell>());
  root.show();
  end_program(QApplication::exec());
}

// Does not return. The standard output is flushed by hand because std::_Exit runs no destructors
// or exit handlers that would do it.
void end_program(int status) {
  // The window closes during a run only once the run has stopped and posted its completion
  // (App::may_close), so what a worker may still do here is end its thread. Ending without
  // running destructors keeps it from meeting torn-down globals.
  std::cout.flush();
  std::_Exit(status);
}

}  // namespace quillmere::desktop
