#include "desktop/gui_app.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::desktop {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------
// The log channel.

void LogQueue::put(std::string chunk) {
  const std::lock_guard lock(mutex_);
  chunks_.push_back(std::move(chunk));
}

std::optional<std::string> LogQueue::try_take() {
  const std::lock_guard lock(mutex_);
  if (chunks_.empty()) return std::nullopt;
  std::string chunk = std::move(chunks_.front());
  chunks_.pop_front();
  return chunk;
}

void QueueWriter::write(std::string_view msg) {
  if (!msg.empty()) q.put(std::string(msg));
}

std::streamsize QueueWriter::xsputn(const char* s, std::streamsize n) {
  write(std::string_view(s, static_cast<std::size_t>(n)));
  return n;
}

QueueWriter::int_type QueueWriter::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  write(std::string_view(&c, 1));
  return ch;
}

// ---------------------------------------------------------------------------------------
// The real shell.

QString QtShell::choose_folder(QWidget* parent, const QString& title) {
  return QFileDialog::getExistingDirectory(parent, title);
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

bool QtShell::open_with_default_application(const fs::path& path) {
  return QDesktopServices::openUrl(
      QUrl::fromLocalFile(QString::fromStdString(text::path_to_utf8(path))));
}

// The commands report no result but their files; whether the input held a report is asked
// of the same resolution the command makes, so that a file an earlier run left behind is
// never taken for this run's.
bool QtShell::discover(const pipeline::CommandArgs& args) {
  const bool found = !pipeline::resolve_paths(args.input).empty();
  pipeline::cmd_discover(args);
  return found;
}

bool QtShell::export_workbooks(const pipeline::CommandArgs& args) {
  const bool found = !pipeline::resolve_paths(args.input).empty();
  pipeline::cmd_export(args);
  return found;
}

// ---------------------------------------------------------------------------------------
// The window.

namespace {

constexpr int LOG_LINES = 20;

// The log view asks for the height of LOG_LINES lines of text.
class LogView : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;
  QSize sizeHint() const override {
    const QSize base = QPlainTextEdit::sizeHint();
    const int frame = 2 * frameWidth() + static_cast<int>(2 * document()->documentMargin());
    return {base.width(), fontMetrics().lineSpacing() * LOG_LINES + frame};
  }
};

QString q(const std::string& utf8) {
  return QString::fromStdString(utf8);
}
std::string utf8(const QString& s) {
  return s.toStdString();
}

// The folder text joined with a file name as a path.
std::string joined(const std::string& folder, const char* name) {
  return text::path_to_utf8(text::path_from_utf8(folder) / name);
}

// Puts `band` into `layout` with margins around it.
QWidget* with_margins(QWidget* band, int left, int top, int right, int bottom) {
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
  root->resize(760, 560);
  root->setMinimumSize(600, 420);
  _build_widgets();
  _poll_log_queue();
}

void App::_build_widgets() {
  auto* bands = new QVBoxLayout(root);
  bands->setContentsMargins(0, 0, 0, 0);
  bands->setSpacing(0);

  auto* frm_paths = new QFrame;
  auto* grid = new QGridLayout(frm_paths);
  grid->setContentsMargins(8, 6, 8, 6);
  grid->setHorizontalSpacing(4);  // the entry fields' margins left and right
  grid->setVerticalSpacing(6);    // the second row's top margin
  grid->setColumnStretch(1, 1);
  input_dir = new QLineEdit;
  output_dir = new QLineEdit;
  btn_browse_in = new QPushButton("Browse...");
  btn_browse_out = new QPushButton("Browse...");
  grid->addWidget(new QLabel("Input folder:"), 0, 0, Qt::AlignLeft);
  grid->addWidget(input_dir, 0, 1);
  grid->addWidget(btn_browse_in, 0, 2);
  grid->addWidget(new QLabel("Output folder:"), 1, 0, Qt::AlignLeft);
  grid->addWidget(output_dir, 1, 1);
  grid->addWidget(btn_browse_out, 1, 2);
  chk_skip_exported = new QCheckBox("Leave out reports already in the master");
  grid->addWidget(chk_skip_exported, 2, 1, 1, 2);
  bands->addWidget(frm_paths);

  auto* frm_buttons = new QFrame;
  auto* row = new QHBoxLayout(frm_buttons);
  row->setContentsMargins(8, 6, 8, 6);
  row->setSpacing(8);  // "2. Continue to Export" keeps 8 pixels on either side
  btn_discover = new QPushButton("1. Discover Labels");
  btn_continue = new QPushButton("2. Continue to Export");
  btn_open_output = new QPushButton("Open Output Folder");
  btn_continue->setEnabled(false);
  btn_open_output->setEnabled(false);
  row->addWidget(btn_discover);
  row->addWidget(btn_continue);
  row->addWidget(btn_open_output);
  row->addStretch(1);
  bands->addWidget(frm_buttons);

  auto* progress = new QLabel("Progress:");
  bands->addWidget(with_margins(progress, 8, 0, 8, 0));

  log = new LogView;
  log->setReadOnly(true);
  log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  log->setWordWrapMode(QTextOption::WordWrap);
  log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  bands->addWidget(with_margins(log, 8, 0, 8, 8), 1);

  status_var = new QLabel(STATUS_START);
  status_var->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  status_var->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  bands->addWidget(with_margins(status_var, 8, 0, 8, 8));

  QObject::connect(btn_browse_in, &QPushButton::clicked, root, [this] { pick_input(); });
  QObject::connect(btn_browse_out, &QPushButton::clicked, root, [this] { pick_output(); });
  QObject::connect(btn_discover, &QPushButton::clicked, root, [this] { start_discover(); });
  QObject::connect(btn_continue, &QPushButton::clicked, root, [this] { confirm_export(); });
  QObject::connect(btn_open_output, &QPushButton::clicked, root, [this] { open_output_folder(); });
}

void App::pick_input() {
  const QString folder =
      shell_->choose_folder(root, "Select input folder (containing .docx/.docm reports)");
  if (!folder.isEmpty()) input_dir->setText(folder);
}

void App::pick_output() {
  const QString folder = shell_->choose_folder(root, "Select output folder");
  if (!folder.isEmpty()) output_dir->setText(folder);
}

std::optional<std::pair<std::string, std::string>> App::_validate_folders() {
  const std::string inp(text::trim(utf8(input_dir->text())));
  const std::string out(text::trim(utf8(output_dir->text())));
  std::error_code ec;
  if (inp.empty() || !fs::is_directory(text::path_from_utf8(inp), ec)) {
    shell_->show_error(root, "Missing input folder", "Please select a valid input folder.");
    return std::nullopt;
  }
  if (out.empty()) {
    shell_->show_error(root, "Missing output folder", "Please select an output folder.");
    return std::nullopt;
  }
  fs::create_directories(text::path_from_utf8(out), ec);
  if (ec) {
    // Nothing changes; the log says why the press did nothing.
    // As a printed line: its text, then its line break.
    log_queue.put("Cannot create the output folder " + out + ": " + ec.message());
    log_queue.put("\n");
    return std::nullopt;
  }
  return std::pair{inp, out};
}

void App::set_busy(bool busy, const std::optional<QString>& status) {
  for (QPushButton* b : {btn_discover, btn_browse_in, btn_browse_out}) b->setEnabled(!busy);
  if (status && !status->isEmpty()) status_var->setText(*status);
}

void App::_poll_log_queue() {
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
  QTimer::singleShot(POLL_INTERVAL_MS, root, [this] { _poll_log_queue(); });
}

template <typename Command, typename Done>
void App::run_in_background(Command command, Done done) {
  std::thread([this, command = std::move(command), done = std::move(done)] {
    // The log shows the result lines on standard output and the notes on standard error.
    QueueWriter writer(log_queue);
    std::streambuf* const previous = std::cout.rdbuf(&writer);
    std::streambuf* const previous_notes = std::cerr.rdbuf(&writer);
    bool success = true;
    bool found = true;
    std::optional<QString> error;
    try {
      found = command();
    } catch (const std::exception& e) {
      success = false;
      error = QString::fromStdString(e.what());  // the message alone, without its kind
    } catch (...) {
      success = false;
      error = QString("an unexpected failure");
    }
    std::cerr.rdbuf(previous_notes);
    std::cout.rdbuf(previous);
    // The window may be gone by now: a call posted to a destroyed window is dropped.
    QMetaObject::invokeMethod(
        root, [done, success, error, found] { done(success, error, found); }, Qt::QueuedConnection);
  }).detach();
}

void App::start_discover() {
  const auto folders = _validate_folders();
  if (!folders) return;
  const auto& [inp, out] = *folders;
  discovery_csv = joined(out, "discovery.csv");
  btn_continue->setEnabled(false);
  btn_open_output->setEnabled(false);
  set_busy(true, QString(STATUS_DISCOVERING));
  run_in_background([this, inp = inp] { return _run_discover(inp); },
                    [this](bool success, const std::optional<QString>& error, bool found) {
                      _on_discover_done(success, error, found);
                    });
}

bool App::_run_discover(std::string inp) {
  pipeline::CommandArgs args;
  args.input = std::move(inp);
  args.out = discovery_csv.value_or("");
  return shell_->discover(args);
}

void App::_on_discover_done(bool success, const std::optional<QString>& error, bool found) {
  set_busy(false);
  if (!success) {
    status_var->setText(STATUS_DISCOVERY_FAILED);
    shell_->show_error(root, "Discovery failed", error.value_or(QString()));
    return;
  }
  // A CSV that an earlier run left at the same path is not this run's.
  std::error_code ec;
  if (!found || !fs::exists(text::path_from_utf8(discovery_csv.value_or("")), ec)) {
    status_var->setText(STATUS_NO_FILES);
    shell_->show_warning(root, "No files found",
                         "No .docx/.docm files were found in the input folder.");
    return;
  }
  status_var->setText(STATUS_DISCOVERED);
  shell_->open_with_default_application(text::path_from_utf8(*discovery_csv));
  btn_continue->setEnabled(true);
}

void App::confirm_export() {
  if (!shell_->confirm(root, "Confirm export",
                       "Have you reviewed discovery.csv and filled in the 'canonical' column "
                       "for any label variants, and saved the file?\n\n"
                       "Click OK to continue with export using this mapping.")) {
    return;
  }
  const auto folders = _validate_folders();
  if (!folders) return;
  const auto& [inp, out] = *folders;
  std::string out_xlsx = joined(out, "boiler_data.xlsx");
  const bool skip_exported = chk_skip_exported->isChecked();
  btn_continue->setEnabled(false);
  set_busy(true, QString(STATUS_EXPORTING));
  run_in_background(
      [this, inp = inp, out_xlsx, skip_exported] {
        return _run_export(inp, out_xlsx, skip_exported);
      },
      [this, out_xlsx](bool success, const std::optional<QString>& error, bool found) {
        _on_export_done(success, error, out_xlsx, found);
      });
}

bool App::_run_export(std::string inp, std::string out_xlsx, bool skip_exported) {
  pipeline::CommandArgs args;
  args.input = std::move(inp);
  args.out = std::move(out_xlsx);
  args.mapping = discovery_csv;
  args.skip_exported = skip_exported;
  return shell_->export_workbooks(args);
}

void App::_on_export_done(bool success, const std::optional<QString>& error,
                          const std::string& out_xlsx, bool found) {
  set_busy(false);
  btn_continue->setEnabled(true);
  if (!success) {
    status_var->setText(STATUS_EXPORT_FAILED);
    shell_->show_error(root, "Export failed", error.value_or(QString()));
    return;
  }
  // An export that found no reports writes nothing; say so rather than claim a result.
  if (!found) {
    status_var->setText(STATUS_NO_FILES);
    shell_->show_warning(root, "No files found",
                         "No .docx/.docm files were found in the input folder.");
    return;
  }
  status_var->setText("Done. Output written to " + q(out_xlsx));
  btn_open_output->setEnabled(true);
  const std::string folder = text::path_to_utf8(text::path_from_utf8(out_xlsx).parent_path());
  shell_->show_information(
      root, "Export complete",
      "boiler_data.xlsx and master_boiler_data.xlsx are ready in:\n" + q(folder));
}

void App::open_output_folder() {
  const std::string out(text::trim(utf8(output_dir->text())));
  std::error_code ec;
  if (out.empty() || !fs::is_directory(text::path_from_utf8(out), ec)) return;
  shell_->open_with_default_application(text::path_from_utf8(out));
}

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget root;
  App app(&root, std::make_shared<QtShell>());
  root.show();
  end_program(QApplication::exec());
}

void end_program(int status) {
  // A command still running on its worker is not waited for: every file it writes goes
  // through a temporary file and a rename, so stopping it here damages nothing. Ending
  // without running destructors keeps the worker from meeting torn-down globals.
  std::cout.flush();
  std::_Exit(status);
}

}  // namespace quillmere::desktop
