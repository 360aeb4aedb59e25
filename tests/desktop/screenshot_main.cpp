// quillmere-screenshot: the real window after a real discovery of the sample reports, saved
// as a PNG. The dialogs and message boxes are recorded instead of shown, so nothing waits
// for a user.
//
//     quillmere-screenshot docs/window.png
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "desktop/gui_app.hpp"

namespace {

using quillmere::desktop::QtShell;

// The real commands; every dialog, box and desktop call is only written to standard error.
class QuietShell : public QtShell {
 public:
  QString choose_folder(QWidget*, const QString& title) override {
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
    return false;
  }
  bool open_with_default_application(const std::filesystem::path& path) override {
    note("open", QString::fromStdString(path.string()), "");
    return true;
  }

 private:
  static void note(const char* what, const QString& title, const QString& text) {
    std::fprintf(stderr, "%s: %s %s\n", what, qPrintable(title), qPrintable(text));
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillmere-screenshot OUT.png\n");
    return 2;
  }
  QTemporaryDir tmp;
  if (!tmp.isValid()) return 1;

  QWidget root;
  quillmere::desktop::App app(&root, std::make_shared<QuietShell>());
  app.input_dir->setText(QDir::cleanPath(QUILLMERE_SOURCE_DIR "/examples/reports"));
  app.output_dir->setText(tmp.filePath("out"));
  root.show();
  if (!QTest::qWaitForWindowExposed(&root)) return 1;

  app.btn_discover->click();
  const bool done = QTest::qWaitFor(
      [&] { return app.btn_discover->isEnabled() && app.log->toPlainText().contains("->"); },
      120'000);
  if (!done) {
    std::fprintf(stderr, "discovery did not complete\n");
    return 1;
  }
  QTest::qWait(2 * quillmere::desktop::App::POLL_INTERVAL_MS);  // let the view repaint

  if (!root.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
