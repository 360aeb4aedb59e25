// close-during-export INPUT OUTPUT DELAY_MS: opens the window on the given folders, starts
// an export as a click on "Continue to Export" would (the confirmation answered OK), and
// closes the window DELAY_MS milliseconds after that (a negative delay: once the run has
// ended), ending the program the way the window program ends. Boxes the run would show are printed
// to standard error instead, the one that ends the run after "export ran N ms: ".
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "desktop/detail/window_probe.hpp"
#include "desktop/gui_app.hpp"
#include "tests/desktop/window_widgets.hpp"

namespace {

using quillmere::desktop::QtShell;

class AnsweringShell : public QtShell {
 public:
  // The settings in a file of the output folder's, never the user's own.
  explicit AnsweringShell(const QString& settings_file)
      : settings_(settings_file, QSettings::IniFormat) {}
  QSettings& settings() override { return settings_; }
  QString choose_folder(QWidget*, const QString&, const QString&) override { return {}; }
  void show_error(QWidget*, const QString& title, const QString& text) override {
    print("error", title, text);
  }
  void show_warning(QWidget*, const QString& title, const QString& text) override {
    print("warning", title, text);
  }
  void show_information(QWidget*, const QString& title, const QString& text) override {
    const std::chrono::duration<double, std::milli> ran =
        std::chrono::steady_clock::now() - started;
    std::fprintf(stderr, "export ran %.0f ms: ", ran.count());
    print("information", title, text);
    if (on_information) on_information();
  }
  bool confirm(QWidget*, const QString&, const QString&) override { return true; }
  bool open_with_default_application(const std::filesystem::path&) override { return false; }

  std::chrono::steady_clock::time_point started;  ///< when the export was started
  std::function<void()> on_information;           ///< run after an information box
  QSettings settings_;

 private:
  static void print(const char* kind, const QString& title, const QString& text) {
    std::fprintf(stderr, "%s: %s: %s\n", kind, title.toUtf8().constData(),
                 text.toUtf8().constData());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: close-during-export INPUT OUTPUT DELAY_MS\n");
    return 2;
  }
  QApplication application(argc, argv);
  QWidget root;
  const auto shell =
      std::make_shared<AnsweringShell>(QString::fromUtf8(argv[2]) + "/../close-during-export.ini");
  quillmere::desktop::App app(&root, shell);
  const quillmere::test::WindowWidgets ui(root);
  ui.input_dir->setText(QString::fromUtf8(argv[1]));
  ui.output_dir->setText(QString::fromUtf8(argv[2]));
  root.show();
  const int delay_ms = std::atoi(argv[3]);
  QTimer::singleShot(0, &root, [&] {
    shell->started = std::chrono::steady_clock::now();
    quillmere::desktop::detail::WindowProbe::confirm_export(app);
    if (delay_ms < 0) {
      shell->on_information = [&root] { root.close(); };
    } else {
      QTimer::singleShot(delay_ms, &root, [&root] { root.close(); });
    }
  });
  quillmere::desktop::end_program(QApplication::exec());
}
