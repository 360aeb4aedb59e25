// kept-append MODE MASTER.xlsx [RUNS]: 100 rows' worth of XML put after the rows of the
// master's first sheet, into a new package beside it, timed (the median of RUNS, 5 by
// default) with the process's peak memory. MODE is
//   append   the check of the kept streams, the append (the sheet's rows copied as deflated
//            bytes, a new head and tail) and the read-back without a whole inflate;
//   inflate  the same, the read-back also inflating the appended sheet whole;
//   rewrite  the sheet inflated and deflated again with the rows after it, as a package
//            written without kept streams must be (the other parts not counted).
// The master must be one the workbook writer wrote (make-master). Prints one line:
// "MODE MASTER_BYTES SECONDS PEAK_MIB".
#include <sys/resource.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "ooxml/kept_package.hpp"
#include "ooxml/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
namespace ooxml = quillmere::ooxml;

const std::string SHEET = "xl/worksheets/sheet1.xml";

// 100 rows of 30 cells of inline text, numbered after `last`.
std::string new_rows(std::size_t last) {
  std::string xml;
  for (std::size_t r = last + 1; r <= last + 100; ++r) {
    const std::string n = std::to_string(r);
    xml += "<row r=\"" + n + "\">";
    for (char c = 'A'; c < 'A' + 26; ++c) {
      xml += "<c r=\"";
      xml += c;
      xml += n + "\" t=\"inlineStr\"><is><t>Alder Thermal 24 kW, flue checked</t></is></c>";
    }
    xml += "</row>";
  }
  return xml;
}

std::string head_of(std::size_t rows) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
         "<dimension ref=\"A1:Z" +
         std::to_string(rows) + "\"/><sheetData>";
}

std::string tail_of(std::size_t rows) {
  return "</sheetData><autoFilter ref=\"A1:Z" + std::to_string(rows) + "\"/></worksheet>";
}

void append(const fs::path& master, const fs::path& out, bool whole) {
  const ooxml::Appendability found = ooxml::appendable(master, {SHEET});
  if (!found) throw std::runtime_error("not appendable: " + found.why);
  const ooxml::KeptPart& sheet = found.package.parts[found.package.find(SHEET)];
  // The rows counted from the inflated size only: a row number the bench needs no more.
  const std::size_t last = static_cast<std::size_t>(sheet.size / 1000);
  ooxml::AppendPlan plan;
  plan.appended.push_back({SHEET, head_of(last + 100), new_rows(last), tail_of(last + 100)});
  ooxml::append_package(master, found.package, plan, out, "out.xlsx", sheet.size > (1u << 30));
  ooxml::check_appended(out, plan, "out.xlsx", whole);
}

void rewrite(const fs::path& master, const fs::path& out) {
  int error = 0;
  zip_t* za = zip_open(master.string().c_str(), ZIP_RDONLY, &error);
  if (za == nullptr) throw std::runtime_error("cannot open the master");
  zip_file_t* file = zip_fopen(za, SHEET.c_str(), 0);
  if (file == nullptr) throw std::runtime_error("no first sheet");
  const std::unique_ptr<char[]> buffer(new char[256 * 1024]);
  ooxml::ZipWriter zip(out, "out.xlsx", false);
  // The sheet streams through: inflated a piece at a time, its tail held back for the rows.
  std::string carry;
  const ooxml::DeflatedPart part = ooxml::deflate_part([&](ooxml::PartDeflater& deflater) {
    zip_int64_t n = 0;
    while ((n = zip_fread(file, buffer.get(), 256 * 1024)) > 0) {
      carry.append(buffer.get(), static_cast<std::size_t>(n));
      if (carry.size() > 4096) {
        deflater.append(std::string_view(carry).substr(0, carry.size() - 4096));
        carry.erase(0, carry.size() - 4096);
      }
    }
    const std::size_t end = carry.rfind("</sheetData>");
    deflater.append(std::string_view(carry).substr(0, end));
    deflater.append(new_rows(1'000'000));
    deflater.append(std::string_view(carry).substr(end));
  });
  zip_fclose(file);
  zip_discard(za);
  zip.add_deflated(SHEET, part);
  zip.finish();
}

double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kept-append append|inflate|rewrite MASTER.xlsx [RUNS]\n");
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path master = argv[2];
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  const fs::path out = master.parent_path() / ("kept-append-" + mode + ".xlsx");
  try {
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
      const auto start = std::chrono::steady_clock::now();
      if (mode == "rewrite") {
        rewrite(master, out);
      } else {
        append(master, out, mode == "inflate");
      }
      seconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    fs::remove(out);
    std::sort(seconds.begin(), seconds.end());
    std::printf("%s %zu %.4f %.1f\n", mode.c_str(), static_cast<std::size_t>(fs::file_size(master)),
                seconds[seconds.size() / 2], peak_mib());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kept-append: %s\n", e.what());
    return 1;
  }
  return 0;
}
