// review-view [LABELS] [--runs N]: the review window over a discovery list of LABELS labels
// (20,000 unless given) on Qt's offscreen platform, timed as a user meets it: the list read
// and the window's first paint, one keystroke into the search field until the table has
// repainted, a click on a column header until it has repainted, and "Accept all
// suggestions" until it has repainted. Prints each as key=value pairs of milliseconds, the
// median over the runs (5 unless given), and the worst.
//
//     QT_QPA_PLATFORM=offscreen build/bench/review-view 20000
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/review_view.hpp"
#include "desktop/shell.hpp"

namespace {

namespace fs = std::filesystem;

// A list as discovery writes it for a large batch: five sheets, labels with samples, and a
// suggested name for every tenth label (the one before it), as --suggest leaves it.
void write_list(const fs::path& path, int labels) {
  const char* const sheets[] = {"Boilers", "Executive Summary", "Operators", "Findings",
                                "Attachments"};
  std::ofstream out(path, std::ios::binary);
  out << "sheet,label,num_files,num_rows_with_value,sample_value,canonical,suggested_by\n";
  for (int i = 0; i < labels; ++i) {
    const char* sheet = sheets[i % 5];
    const int n = i / 5;
    out << sheet << ",Label " << n << " of " << sheet << "," << 1 + n % 40 << "," << 1 + n % 97
        << ",Sample value " << n << " for a cell,";
    if (n % 10 == 9) out << "Label " << n - 1 << " of " << sheet << ",similar spelling";
    out << ",\n";
  }
}

// A shell that answers nothing: the benchmark opens no dialog.
class SilentShell : public quillmere::desktop::QtShell {
 public:
  explicit SilentShell(const QString& settings_file)
      : settings_(settings_file, QSettings::IniFormat) {}
  QSettings& settings() override { return settings_; }
  int choose_one(QWidget*, const QString&, const QString&, const QStringList&) override {
    return -1;
  }

 private:
  QSettings settings_;
};

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Paints what is pending and then the table's viewport again, synchronously.
void paint(QWidget& window, QTableView& table) {
  QCoreApplication::processEvents();
  table.viewport()->repaint();
  window.repaint();
}

struct Figures {
  std::vector<double> open, keystroke, sort, accept_all;
};

void one_run(const fs::path& list, const std::shared_ptr<SilentShell>& shell, Figures& figures) {
  QWidget root;
  const auto start = std::chrono::steady_clock::now();
  auto* window = new quillmere::desktop::ReviewWindow(&root, shell, list);
  window->show();
  if (!QTest::qWaitForWindowExposed(window)) std::exit(1);
  auto* table = window->findChild<QTableView*>("review_table");
  paint(*window, *table);
  figures.open.push_back(ms_since(start));

  auto* search = window->findChild<QLineEdit*>("review_search");
  auto at = std::chrono::steady_clock::now();
  QTest::keyClick(search, Qt::Key_7);
  paint(*window, *table);
  figures.keystroke.push_back(ms_since(at));
  search->clear();
  paint(*window, *table);

  at = std::chrono::steady_clock::now();
  table->sortByColumn(1, Qt::AscendingOrder);  // what a click on "Label" does
  paint(*window, *table);
  figures.sort.push_back(ms_since(at));

  at = std::chrono::steady_clock::now();
  window->findChild<QToolButton*>("btn_accept_all")->click();
  paint(*window, *table);
  figures.accept_all.push_back(ms_since(at));
  delete window;  // unsaved: closing would ask
}

void print(const char* name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%s_median_ms=%.1f %s_worst_ms=%.1f\n", name, ms[ms.size() / 2], name, ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  int labels = 20'000;
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      labels = std::max(1, std::atoi(argv[i]));
    }
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QTemporaryDir folder;
  if (!folder.isValid()) return 1;
  const fs::path list = fs::path(folder.filePath("discovery.csv").toStdString());
  write_list(list, labels);
  const auto shell = std::make_shared<SilentShell>(folder.filePath("settings.ini"));
  Figures figures;
  for (int run = 0; run < runs; ++run) one_run(list, shell, figures);
  std::printf("labels=%d runs=%d\n", labels, runs);
  print("open_and_first_paint", figures.open);
  print("filter_keystroke_to_repaint", figures.keystroke);
  print("sort_click_to_repaint", figures.sort);
  print("accept_all_to_repaint", figures.accept_all);
  return 0;
}
