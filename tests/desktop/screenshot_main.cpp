// quillmere-screenshot: the real window after a real discovery of the sample reports, saved
// as a PNG; with --mid-export, the window during the export that follows, held while it
// reads the third report so that the progress bar shows; with --review, the "Review Labels"
// window after a discovery with suggested names, grouped by final name, one cluster of
// suggested names selected. The dialogs and message boxes are recorded instead of shown, so
// nothing waits for a user.
//
//     quillmere-screenshot docs/window.png
//     quillmere-screenshot mid-export.png --mid-export
//     quillmere-screenshot docs/review.png --review
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "desktop/gui_app.hpp"
#include "tests/desktop/window_widgets.hpp"
#include "tests/support/holding_sink.hpp"

namespace {

using quillmere::desktop::QtShell;

using quillmere::pipeline::ReportSink;
using quillmere::pipeline::Stage;
using quillmere::test::Gate;
using quillmere::test::HoldingSink;

// The real commands; every dialog, box and desktop call is only written to standard error,
// and the settings are kept in a file of its own.
class QuietShell : public QtShell {
 public:
  explicit QuietShell(const QString& settings_file)
      : settings_(settings_file, QSettings::IniFormat) {}
  QSettings& settings() override { return settings_; }
  /// Where an export waits for the picture, if it does: at its third report.
  std::shared_ptr<Gate> hold_export;
  quillmere::pipeline::ExportResult export_workbooks(const quillmere::pipeline::CommandArgs& args,
                                                     ReportSink& sink) override {
    if (hold_export == nullptr) return QtShell::export_workbooks(args, sink);
    HoldingSink holding(sink, Stage::ReadingReports, 3, hold_export);
    return QtShell::export_workbooks(args, holding);
  }
  QString choose_folder(QWidget*, const QString& title, const QString&) override {
    note("folder dialog", title, "");
    return {};
  }
  void show_error(QWidget*, const QString& title, const QString& text) override {
    note("error box", title, text);
  }
  void show_warning(QWidget*, const QString& title, const QString& text) override {
    note("warning box", title, text);
  }
  void show_information(QWidget*, const QString& title, const QString& text) override {
    note("information box", title, text);
  }
  bool confirm(QWidget*, const QString& title, const QString& text) override {
    note("confirmation", title, text);
    return hold_export != nullptr;  // OK for the export of the picture, else Cancel
  }
  int choose_one(QWidget*, const QString& title, const QString& text,
                 const QStringList& choices) override {
    note("choice", title, text + " [" + choices.join(" | ") + "]");
    return -1;  // as the box's Cancel: the picture shows no run it did not mean to start
  }
  bool open_with_default_application(const std::filesystem::path& path) override {
    note("open", QString::fromStdString(path.string()), "");
    return true;
  }

 private:
  static void note(const char* what, const QString& title, const QString& text) {
    std::fprintf(stderr, "%s: %s %s\n", what, qPrintable(title), qPrintable(text));
  }
  QSettings settings_;
};

// The review window opened from the main window, grouped by final name, with the rows of
// the cluster that `label` belongs to selected and in view.
QWidget* review_with_cluster_of(const quillmere::test::WindowWidgets& ui, QWidget& root,
                                const QString& label) {
  ui.btn_review->click();
  auto* review = root.findChild<QWidget*>("review_window");
  if (review == nullptr || !QTest::qWaitForWindowExposed(review)) return nullptr;
  const quillmere::test::ReviewWidgets controls(*review);
  controls.chk_grouped->setChecked(true);
  QTableView& table = *controls.table;
  const QAbstractItemModel& model = *table.model();
  int label_section = 0;
  int cluster_section = 0;
  for (int section = 0; section < model.columnCount(); ++section) {
    const QString header = model.headerData(section, Qt::Horizontal).toString();
    if (header == "Label") label_section = section;
    if (header == "Final name (labels)") cluster_section = section;
  }
  QString cluster;
  bool first = true;
  for (int row = 0; row < model.rowCount(); ++row) {
    if (model.index(row, label_section).data().toString() == label) {
      cluster = model.index(row, cluster_section).data().toString();
    }
  }
  for (int row = 0; row < model.rowCount(); ++row) {
    const QModelIndex index = model.index(row, label_section);
    if (model.index(row, cluster_section).data().toString() != cluster) continue;
    const auto how = QItemSelectionModel::Select | QItemSelectionModel::Rows;
    if (first) {
      table.selectionModel()->setCurrentIndex(index, how);  // "Accept" and "Turn down" apply
      first = false;
    } else {
      table.selectionModel()->select(index, how);
    }
    table.scrollTo(index, QAbstractItemView::PositionAtCenter);
  }
  table.setFocus();
  return review;
}

bool save(QWidget& root, const char* path) {
  QTest::qWait(3 * quillmere::desktop::App::POLL_INTERVAL_MS);  // let the view repaint
  if (root.grab().save(QString::fromLocal8Bit(path), "PNG")) return true;
  std::fprintf(stderr, "cannot write %s\n", path);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const bool mid_export = argc == 3 && std::strcmp(argv[2], "--mid-export") == 0;
  const bool review = argc == 3 && std::strcmp(argv[2], "--review") == 0;
  if (argc != 2 && !mid_export && !review) {
    std::fprintf(stderr, "usage: quillmere-screenshot OUT.png [--mid-export | --review]\n");
    return 2;
  }
  QTemporaryDir tmp;
  if (!tmp.isValid()) return 1;

  QWidget root;
  const auto shell = std::make_shared<QuietShell>(tmp.filePath("settings.ini"));
  const quillmere::desktop::App app(&root, shell);
  const quillmere::test::WindowWidgets ui(root);
  ui.input_dir->setText(QDir::cleanPath(QUILLMERE_SOURCE_DIR "/examples/reports"));
  ui.output_dir->setText(tmp.filePath("out"));
  ui.chk_suggest->setChecked(review);
  root.show();
  if (!QTest::qWaitForWindowExposed(&root)) return 1;

  ui.btn_discover->click();
  const bool done = QTest::qWaitFor(
      [&] { return ui.btn_discover->isEnabled() && ui.log->toPlainText().contains("->"); },
      120'000);
  if (!done) {
    std::fprintf(stderr, "discovery did not complete\n");
    return 1;
  }
  if (review) {
    QWidget* shown = review_with_cluster_of(ui, root, "Manufacturer");
    if (shown == nullptr) {
      std::fprintf(stderr, "the review window did not open\n");
      return 1;
    }
    return save(*shown, argv[1]) ? 0 : 1;
  }
  if (!mid_export) return save(root, argv[1]) ? 0 : 1;

  const auto gate = std::make_shared<Gate>();
  shell->hold_export = gate;
  ui.btn_continue->click();
  const bool reached = QTest::qWaitFor([&] { return gate->entered.try_wait(); }, 120'000);
  const bool saved = reached && save(root, argv[1]);
  gate->open();
  if (!reached) std::fprintf(stderr, "the export did not reach its third report\n");
  const bool exported = QTest::qWaitFor([&] { return ui.btn_discover->isEnabled(); }, 120'000);
  return saved && exported ? 0 : 1;
}
