// make-batch N DIR [--seed S] [--jobs J]: writes N generated inspection reports into DIR
// (see report_generator.hpp), the same bytes for the same seed, then prints one line with
// the count and the average size of the document XML.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/report_generator.hpp"
#include "tests/support/docx_builder.hpp"

namespace {

namespace fs = std::filesystem;

// Spreads the generating and writing of reports over several threads. Workers draw report numbers
// from a shared atomic counter, build each report from the seed and its number alone, and add to
// shared totals. The first exception stops the others before their next report, and main rethrows
// its message after joining them.
constexpr std::uint64_t DEFAULT_SEED = 20240601;

int usage() {
  std::fprintf(stderr,
               "usage: make-batch N DIR [--seed S] [--jobs J]\n"
               "  Writes N generated boiler inspection reports into DIR.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  char* end = nullptr;
  const unsigned long long count = std::strtoull(argv[1], &end, 10);
  // Trailing characters are refused, so "12x" prints the usage instead of writing 12 reports.
  if (*end != '\0') return usage();
  const fs::path folder = argv[2];
  std::uint64_t seed = DEFAULT_SEED;
  // hardware_concurrency may return 0 when it can't tell; at least one worker is needed.
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 3; i < argc; ++i) {
    const std::string flag = argv[i];
    // Both flags take a value, so a flag in last place is a usage error.
    if (i + 1 >= argc) return usage();
    if (flag == "--seed") {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (flag == "--jobs") {
      jobs = static_cast<unsigned>(std::max(1UL, std::strtoul(argv[++i], nullptr, 10)));
    } else {
      return usage();
    }
  }

  try {
    fs::create_directories(folder);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> xml_bytes{0};
    std::atomic<std::size_t> boilers{0};
    std::atomic<bool> failed{false};
    std::string failure;
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < jobs; ++j) {
      workers.emplace_back([&] {
        // An exception leaving a thread function would terminate the program, so it is caught
        // inside the worker.
        try {
          // The atomic increment gives each number to one worker. With a count of 3, the numbers
          // 0, 1 and 2 are handed out once, and a worker that draws 3 or more stops.
          for (std::size_t i; !failed && (i = next++) < count;) {
            const auto report = quillmere::bench::generate_report(seed, i);
            const auto files =
                quillmere::test::docx_files(report.body_xml, quillmere::bench::REPORT_STYLES);
            for (const auto& f : files) {
              if (f.name == "word/document.xml") xml_bytes += f.content.size();
            }
            boilers += report.boilers;
            quillmere::test::write_zip(folder / report.file_name, files);
          }
        } catch (const std::exception& e) {
          // Only the worker that flips the flag writes the string, so it needs no lock; main reads
          // it after the joins.
          if (!failed.exchange(true)) failure = e.what();
        }
      });
    }
    for (auto& w : workers) w.join();
    if (failed) throw std::runtime_error(failure);
    // The average is guarded against a count of 0.
    std::printf("%llu reports, %zu boilers, %zu bytes of document XML on average -> %s\n", count,
                boilers.load(), static_cast<std::size_t>(count ? xml_bytes.load() / count : 0),
                folder.string().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-batch: %s\n", e.what());
    return 1;
  }
  return 0;
}
