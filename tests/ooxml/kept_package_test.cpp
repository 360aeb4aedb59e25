// Appending to a package's kept deflate streams: packages appended to again and again read
// part for part as one written whole, open in other readers, and every package that is not
// as its record says is refused, with the reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "host/files.hpp"
#include "ooxml/kept_package.hpp"
#include "ooxml/zip_writer.hpp"
#include "tests/support/docx_builder.hpp"
#include "text/failure.hpp"

namespace quillmere::ooxml {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::zip_entries;
using ::testing::HasSubstr;

const std::string SHEET1 = "xl/worksheets/sheet1.xml";
const std::string SHEET2 = "xl/worksheets/sheet2.xml";
const std::string CORE = "docProps/core.xml";

// ---- a small workbook whose two sheets grow ----

// The text of row `r`'s cell `c`: words from a fixed generator, every 41st a long one (so
// that segments pass the deflater's buffers), some with escapes.
std::string cell_text(std::size_t sheet, std::size_t r, std::size_t c) {
  std::mt19937 rng(static_cast<std::uint32_t>(sheet * 1'000'003 + r * 7 + c));
  static const char* const WORDS[] = {"boiler", "Alder", "&amp;", "7 bar", "flue", "ÄÖ", "x"};
  std::string text;
  const std::size_t words = r % 41 == 0 ? 3000 : 1 + rng() % 6;
  for (std::size_t i = 0; i < words; ++i) {
    if (i > 0) text += ' ';
    text += WORDS[rng() % 7];
    text += std::to_string(rng() % 1000);
  }
  return text;
}

std::string range(std::size_t rows) {
  return "A1:B" + std::to_string(rows + 1);
}

std::string sheet_head(std::size_t rows) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
         "<dimension ref=\"" +
         range(rows) + "\"/><sheetData>";
}

// Rows [from, to) of the table (row 0 the header), as the sheet holds them.
std::string sheet_rows(std::size_t sheet, std::size_t from, std::size_t to) {
  std::string xml;
  for (std::size_t r = from; r < to; ++r) {
    const std::string n = std::to_string(r + 1);
    xml += "<row r=\"" + n + "\">";
    for (std::size_t c = 0; c < 2; ++c) {
      const std::string text = r == 0 ? (c == 0 ? "Name" : "Note") : cell_text(sheet, r, c);
      xml += "<c r=\"" + std::string(1, static_cast<char>('A' + c)) + n +
             "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
    }
    xml += "</row>";
  }
  return xml;
}

std::string sheet_tail(std::size_t rows) {
  return "</sheetData><autoFilter ref=\"" + range(rows) + "\"/></worksheet>";
}

// Sheet `sheet` (part `name`) of `rows` table rows grown by `added` rows: its new head and
// tail, and the rows to put after its kept ones.
AppendedPart grown(const std::string& name, std::size_t sheet, std::size_t rows,
                   std::size_t added) {
  return {name, sheet_head(rows + added), sheet_rows(sheet, rows + 1, rows + added + 1),
          sheet_tail(rows + added)};
}

std::string core_xml(int stamp) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/"
         "metadata/core-properties\"><cp:revision>" +
         std::to_string(stamp) + "</cp:revision></cp:coreProperties>";
}

// The parts that do not grow, in package order before the sheets.
std::vector<std::pair<std::string, std::string>> fixed_parts() {
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  return {
      {"[Content_Types].xml",
       decl + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
              "<Default Extension=\"rels\" "
              "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
              "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
              "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
              "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
              "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
              "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
              "<Override PartName=\"/xl/worksheets/sheet2.xml\" ContentType=\"application/"
              "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
              "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/"
              "vnd.openxmlformats-package.core-properties+xml\"/></Types>"},
      {"_rels/.rels",
       decl +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
           "relationships\"><Relationship Id=\"rId1\" Type=\"" +
           rel +
           "/officeDocument\" Target=\"xl/workbook.xml\"/><Relationship Id=\"rId2\" "
           "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
           "core-properties\" Target=\"docProps/core.xml\"/></Relationships>"},
      {"xl/_rels/workbook.xml.rels",
       decl +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
           "relationships\"><Relationship Id=\"rId1\" Type=\"" +
           rel +
           "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" +
           rel + "/worksheet\" Target=\"worksheets/sheet2.xml\"/></Relationships>"},
      {"xl/workbook.xml",
       decl +
           "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:r=\"" +
           rel +
           "\"><sheets><sheet name=\"Boilers\" sheetId=\"1\" r:id=\"rId1\"/>"
           "<sheet name=\"Operators\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>"},
  };
}

// How the package is written: plain; ZIP64 as past 1 GiB of text (its local headers with
// ZIP64 sizes); ZIP64 with every size and offset past a few bytes in its ZIP64 fields, and
// the ZIP64 end records, as past 4 GiB.
struct Form {
  const char* name;
  bool zip64;
  std::uint64_t wide_from;
};
constexpr Form PLAIN{"plain", false, 0xFFFF'FFFF};
constexpr Form ZIP64{"zip64", true, 0xFFFF'FFFF};
constexpr Form WIDE{"zip64 past 4 GiB", true, 1000};

// The package whose sheets hold `rows1` and `rows2` table rows, each written whole (cut at
// its rows as the sheet writer cuts it).
void write_whole(const fs::path& file, std::size_t rows1, std::size_t rows2, int stamp,
                 const Form& form) {
  ZipWriter zip(file, "book.xlsx", form.zip64, form.wide_from);
  for (const auto& [name, xml] : fixed_parts()) zip.add_deflated(name, deflate_part(xml));
  for (const auto& [name, sheet, rows] : {std::tuple{SHEET1, 1, rows1}, {SHEET2, 2, rows2}}) {
    zip.add_deflated(name, deflate_part([&](PartDeflater& out) {
                       out.append(sheet_head(rows));
                       out.cut();
                       // In two pieces, as the sheet writer appends many.
                       out.append(sheet_rows(sheet, 0, rows / 2 + 1));
                       out.append(sheet_rows(sheet, rows / 2 + 1, rows + 1));
                       out.cut();
                       out.append(sheet_tail(rows));
                     }));
  }
  zip.add_deflated(CORE, deflate_part(core_xml(stamp)));
  zip.finish();
}

// `from`, whose sheets hold `rows1` and `rows2` rows, appended to by `add1` and `add2` rows
// into `to`, its core properties replaced; read back whole.
void append_rows(const fs::path& from, const fs::path& to, std::size_t rows1, std::size_t add1,
                 std::size_t rows2, std::size_t add2, int stamp, const Form& form) {
  const Appendability found = appendable(from, {SHEET1, SHEET2});
  ASSERT_TRUE(found) << found.why;
  AppendPlan plan;
  plan.appended.push_back(grown(SHEET1, 1, rows1, add1));
  plan.appended.push_back(grown(SHEET2, 2, rows2, add2));
  plan.replaced.push_back({CORE, deflate_part(core_xml(stamp))});
  append_package(from, found.package, plan, to, "book.xlsx", form.zip64, form.wide_from);
  check_appended(to, plan, "book.xlsx", true);
}

#ifndef _WIN32
std::optional<fs::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const fs::path candidate = fs::path(folders.substr(start, end - start)) / name;
    std::error_code ec;
    if (!folders.empty() && fs::is_regular_file(candidate, ec)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

std::string shell_quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

// LibreOffice headless, a profile of its own in `dir`, converting `file` with `filter`
// into `outdir`.
int libreoffice(const fs::path& dir, const fs::path& file, const std::string& filter,
                const fs::path& outdir) {
  const std::string command = "soffice -env:UserInstallation=file://" + (dir / "profile").string() +
                              " --headless --convert-to " + shell_quoted(fs::path(filter)) +
                              " --outdir " + shell_quoted(outdir) + " " + shell_quoted(file) +
                              " >/dev/null 2>&1";
  return std::system(command.c_str());
}

// Python's zipfile: testzip() of `file` finds every entry sound.
bool python_finds_sound(const fs::path& file) {
  const std::string command =
      "python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is "
      "not None)' " +
      shell_quoted(file);
  return std::system(command.c_str()) == 0;
}
#endif

// ---- appended packages read as written whole ----

TEST(KeptPackage, AppendedOnceTwiceAndTenTimesReadsAsWrittenWhole) {
  // Rows added at each append, to the first and the second sheet: none, one, many (a
  // segment past the deflater's buffers), in turn.
  const std::size_t adds1[] = {7, 1, 3000, 0, 12, 5, 41, 2, 9, 100};
  const std::size_t adds2[] = {0, 3, 1, 200, 4, 0, 1, 1, 6, 2};
  for (const Form& form : {PLAIN, ZIP64, WIDE}) {
    for (const int appends : {1, 2, 10}) {
      SCOPED_TRACE(std::string(form.name) + ", " + std::to_string(appends) + " appends");
      TempDir dir;
      std::size_t rows1 = 300;
      std::size_t rows2 = 20;
      fs::path current = dir.path() / "0.xlsx";
      write_whole(current, rows1, rows2, 0, form);
      for (int i = 0; i < appends; ++i) {
        const fs::path next = dir.path() / (std::to_string(i + 1) + ".xlsx");
        append_rows(current, next, rows1, adds1[i], rows2, adds2[i], i + 1, form);
        rows1 += adds1[i];
        rows2 += adds2[i];
        current = next;
      }
      const fs::path whole = dir.path() / "whole.xlsx";
      write_whole(whole, rows1, rows2, appends, form);
      const auto appended = zip_entries(current);
      const auto expected = zip_entries(whole);
      ASSERT_EQ(appended.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(appended[i].first, expected[i].first);
        EXPECT_TRUE(appended[i].second == expected[i].second) << expected[i].first;
      }
      // The appended package may be appended to again, its ZIP64 form as asked.
      EXPECT_TRUE(appendable(current, {SHEET1, SHEET2}));
      EXPECT_EQ(test::read_file(current).find("PK\x06\x06") != std::string::npos,
                form.wide_from < 0xFFFF'FFFF);
#ifndef _WIN32
      if (find_program("python3")) {
        EXPECT_TRUE(python_finds_sound(current));
      }
#endif
    }
  }
}

TEST(KeptPackage, AnAppendedPackageOpensInLibreOfficeAsOneWrittenWhole) {
#ifdef _WIN32
  GTEST_SKIP() << "runs LibreOffice through a POSIX shell";
#else
  if (!find_program("soffice")) GTEST_SKIP() << "soffice (LibreOffice) is not installed";
  // In the ZIP64 form of a package past 1 GiB of text: LibreOffice 7.4 reads no ZIP64 end
  // records, as a package past 4 GiB has.
  TempDir dir;
  const fs::path first = dir.path() / "first.xlsx";
  const fs::path second = dir.path() / "second.xlsx";
  const fs::path appended = dir.path() / "appended.xlsx";
  write_whole(first, 300, 20, 0, ZIP64);
  append_rows(first, second, 300, 7, 20, 3, 1, ZIP64);
  append_rows(second, appended, 307, 50, 23, 0, 2, ZIP64);
  const fs::path whole = dir.path() / "whole.xlsx";
  write_whole(whole, 357, 23, 2, ZIP64);
  // Every sheet as CSV (the filter's last token, -1), UTF-8, each in a file of its own.
  const std::string csv =
      "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1";
  for (const auto& [file, out] :
       {std::pair{appended, dir.path() / "a"}, {whole, dir.path() / "w"}}) {
    fs::create_directories(out);
    ASSERT_EQ(libreoffice(dir.path(), file, csv, out), 0);
  }
  for (const char* sheet : {"Boilers", "Operators"}) {
    const std::string a =
        test::read_file(dir.path() / "a" / (std::string("appended-") + sheet + ".csv"));
    const std::string w =
        test::read_file(dir.path() / "w" / (std::string("whole-") + sheet + ".csv"));
    EXPECT_TRUE(a == w) << sheet;
    EXPECT_THAT(a, HasSubstr("Name,Note\n")) << sheet;
    // The last row appended, as shown (its "&amp;" as "&").
    const std::string last = cell_text(sheet[0] == 'B' ? 1 : 2, sheet[0] == 'B' ? 357 : 23, 0);
    std::string shown;
    for (std::size_t i = 0; i < last.size();) {
      const bool escape = last.compare(i, 5, "&amp;") == 0;
      shown += last[i];
      i += escape ? 5 : 1;
    }
    EXPECT_THAT(a, HasSubstr("\n" + shown + ",")) << sheet;
  }
#endif
}

// ---- refusals ----

// `bytes` with the archive comment (the last `comment_size` bytes) replaced by `comment`.
std::string with_comment(std::string bytes, std::size_t comment_size, const std::string& comment) {
  bytes.resize(bytes.size() - comment_size);
  bytes[bytes.size() - 2] = static_cast<char>(comment.size() & 0xFF);
  bytes[bytes.size() - 1] = static_cast<char>(comment.size() >> 8);
  return bytes + comment;
}

std::string comment_of(const fs::path& file) {
  const std::string bytes = test::read_file(file);
  const std::size_t at = bytes.rfind("QUILLMERE KEPT");
  return at == std::string::npos ? std::string() : bytes.substr(at);
}

// Edits the package `file` with libzip: adds an entry, or deletes one (the others copied
// as they are, the archive comment kept).
void edit_with_libzip(const fs::path& file, const char* add, const char* remove) {
  int error = 0;
  zip_t* za = zip_open(file.string().c_str(), 0, &error);
  ASSERT_NE(za, nullptr);
  if (add != nullptr) {
    static const char CONTENT[] = "<note/>";
    zip_source_t* source = zip_source_buffer(za, CONTENT, sizeof CONTENT - 1, 0);
    ASSERT_GE(zip_file_add(za, add, source, 0), 0);
  }
  if (remove != nullptr) {
    ASSERT_EQ(zip_delete(za, zip_name_locate(za, remove, 0)), 0);
  }
  ASSERT_EQ(zip_close(za), 0);
}

TEST(KeptPackage, APackageUnlikeItsRecordIsRefusedWithTheReason) {
  TempDir dir;
  const fs::path good = dir.path() / "good.xlsx";
  write_whole(good, 300, 20, 0, PLAIN);
  const std::string bytes = test::read_file(good);
  const std::string comment = comment_of(good);
  ASSERT_FALSE(comment.empty());
  const std::size_t sheet1_rows_at = [&] {
    const Appendability found = appendable(good, {SHEET1});
    const std::size_t i = found.package.find(SHEET1);
    return found.package.data_offsets[i] + found.package.parts[i].segments[0].deflated + 50;
  }();
  // The CRC field of sheet1's central directory header, 16 bytes into it.
  std::size_t sheet1_crc_at = bytes.find("PK\x01\x02");
  while (bytes.compare(sheet1_crc_at + 46, SHEET1.size(), SHEET1) != 0) {
    sheet1_crc_at = bytes.find("PK\x01\x02", sheet1_crc_at + 4);
  }
  sheet1_crc_at += 16;

  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::vector<std::string> appended;
    Refusal refusal;
    const char* why;
  };
  const Case cases[] = {
      {"no record: written without cuts",
       [](const fs::path& f) {
         ZipWriter zip(f, "book.xlsx", false);
         for (const auto& [name, xml] : fixed_parts()) zip.add_deflated(name, deflate_part(xml));
         zip.finish();
       },
       {},
       Refusal::NoRecord,
       "holds no record"},
      {"a record from another file",
       [&](const fs::path& f) {
         write_whole(f, 301, 20, 0, PLAIN);
         test::write_file(f, with_comment(test::read_file(f), comment_of(f).size(), comment));
       },
       {SHEET1},
       Refusal::PartChanged,
       "the central directory is not where the record has it"},
      {"a record that does not read",
       [&](const fs::path& f) {
         test::write_file(f, with_comment(bytes, comment.size(), "QUILLMERE KEPT 1 7\n"));
       },
       {},
       Refusal::BadRecord,
       "does not read"},
      {"a part's CRC changed",
       [&](const fs::path& f) {
         std::string b = bytes;
         b[sheet1_crc_at] = static_cast<char>(b[sheet1_crc_at] ^ 1);
         test::write_file(f, b);
       },
       {},
       Refusal::PartChanged,
       "the central directory differs from the record's"},
      {"deflated rows changed under the same CRC",
       [&](const fs::path& f) {
         std::string b = bytes;
         b[sheet1_rows_at] = static_cast<char>(b[sheet1_rows_at] ^ 0x10);
         test::write_file(f, b);
       },
       {SHEET1},
       Refusal::PartChanged,
       "its deflated rows differ"},
      {"a part added",
       [&](const fs::path& f) {
         test::write_file(f, bytes);
         edit_with_libzip(f, "xl/note.xml", nullptr);
       },
       {},
       Refusal::PartsDiffer,
       "the package holds 8 entries, its record 7 (a part added or removed since)"},
      {"a part removed",
       [&](const fs::path& f) {
         test::write_file(f, bytes);
         edit_with_libzip(f, nullptr, "xl/workbook.xml");
       },
       {},
       Refusal::PartsDiffer,
       "the package holds 6 entries, its record 7"},
      {"cut short at its end",
       [&](const fs::path& f) { test::write_file(f, bytes.substr(0, bytes.size() - 10)); },
       {},
       Refusal::Unreadable,
       "no end record"},
      {"cut short to half",
       [&](const fs::path& f) { test::write_file(f, bytes.substr(0, bytes.size() / 2)); },
       {},
       Refusal::Unreadable,
       "no end record"},
      {"a part not cut to append to",
       [&](const fs::path& f) { test::write_file(f, bytes); },
       {CORE},
       Refusal::NotSegmented,
       "part 'docProps/core.xml' was not written cut"},
      {"a part not in the package to append to",
       [&](const fs::path& f) { test::write_file(f, bytes); },
       {"xl/worksheets/sheet9.xml"},
       Refusal::PartsDiffer,
       "is not in the package"},
#ifndef _WIN32
      {"re-saved by Python's zipfile, the comment kept, a part re-deflated",
       [&](const fs::path& f) {
         const std::string script =
             "import sys, zipfile\n"
             "src = zipfile.ZipFile(sys.argv[1])\n"
             "with zipfile.ZipFile(sys.argv[2], 'w') as out:\n"
             "    out.comment = src.comment\n"
             "    for info in src.infolist():\n"
             "        level = 9 if info.filename == 'xl/worksheets/sheet1.xml' else 2\n"
             "        out.writestr(info, src.read(info), zipfile.ZIP_DEFLATED, level)\n";
         test::write_file(f.parent_path() / "resave.py", script);
         ASSERT_EQ(std::system(("python3 " + shell_quoted(f.parent_path() / "resave.py") + " " +
                                shell_quoted(good) + " " + shell_quoted(f))
                                   .c_str()),
                   0);
       },
       {SHEET1},
       Refusal::PartChanged,
       "the central directory"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir here;
    const fs::path file = here.path() / "edited.xlsx";
    c.make(file);
    const Appendability found = appendable(file, c.appended);
    EXPECT_EQ(found.refusal, c.refusal);
    EXPECT_THAT(found.why, HasSubstr(c.why));
    EXPECT_FALSE(found);
  }
  // The package as written may be appended to, at each sheet.
  const Appendability found = appendable(good, {SHEET1, SHEET2});
  EXPECT_TRUE(found) << found.why;
  EXPECT_EQ(found.package.parts.size(), 7U);
}

TEST(KeptPackage, APackageReSavedByLibreOfficeIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "runs LibreOffice through a POSIX shell";
#else
  if (!find_program("soffice")) GTEST_SKIP() << "soffice (LibreOffice) is not installed";
  TempDir dir;
  const fs::path book = dir.path() / "book.xlsx";
  write_whole(book, 30, 5, 0, PLAIN);
  ASSERT_TRUE(appendable(book, {SHEET1}));
  const fs::path out = dir.path() / "saved";
  fs::create_directories(out);
  ASSERT_EQ(libreoffice(dir.path(), book, "xlsx:Calc MS Excel 2007 XML", out), 0);
  const Appendability found = appendable(out / "book.xlsx", {SHEET1});
  EXPECT_EQ(found.refusal, Refusal::NoRecord);
  EXPECT_THAT(found.why, HasSubstr("holds no record"));
#endif
}

// ---- what an append leaves when it fails ----

TEST(KeptPackage, AKilledAppendLeavesTheOldPackageAsItWas) {
  TempDir dir;
  const fs::path master = dir.path() / "master.xlsx";
  write_whole(master, 300, 20, 0, PLAIN);
  const std::string before = test::read_file(master);
  const Appendability found = appendable(master, {SHEET1});
  ASSERT_TRUE(found) << found.why;
  AppendPlan plan;
  plan.appended.push_back(grown(SHEET1, 1, 300, 1));
  for (const std::size_t stop_after : {std::size_t{1}, std::size_t{5}, std::size_t{7}}) {
    SCOPED_TRACE(stop_after);
    EXPECT_THROW(host::replace_file(master,
                                    [&](const fs::path& temp) {
                                      append_package(
                                          master, found.package, plan, temp, "master.xlsx", false,
                                          0xFFFF'FFFF, [&](std::size_t done, std::size_t) {
                                            if (done == stop_after) {
                                              throw Failure(FailureKind::Cancelled, "stopped");
                                            }
                                          });
                                    }),
                 Failure);
    EXPECT_TRUE(test::read_file(master) == before);
    EXPECT_EQ(host::remove_leftover_temporaries(master), std::vector<fs::path>{});
  }
  EXPECT_TRUE(appendable(master, {SHEET1}));
}

TEST(KeptPackage, AMasterChangedAfterItsCheckFailsTheAppend) {
  TempDir dir;
  const fs::path master = dir.path() / "master.xlsx";
  write_whole(master, 300, 20, 0, PLAIN);
  const Appendability found = appendable(master, {SHEET1});
  ASSERT_TRUE(found) << found.why;
  // A byte of the workbook part, copied as it is, changes after the check.
  std::string bytes = test::read_file(master);
  const std::size_t i = found.package.find("xl/workbook.xml");
  bytes[found.package.data_offsets[i] + 3] ^= 1;
  test::write_file(master, bytes);
  AppendPlan plan;
  plan.appended.push_back(grown(SHEET1, 1, 300, 1));
  try {
    append_package(master, found.package, plan, dir.path() / "out.xlsx", "out/master.xlsx", false);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), FailureKind::WorkbookWriteError);
    EXPECT_THAT(f.what(), HasSubstr("cannot write 'out/master.xlsx': '"));
    EXPECT_THAT(f.what(), HasSubstr("master.xlsx' changed while it was appended to"));
  }
}

TEST(KeptPackage, TheReadBackFindsADamagedAppend) {
  TempDir dir;
  const fs::path master = dir.path() / "master.xlsx";
  write_whole(master, 300, 20, 0, PLAIN);
  const Appendability found = appendable(master, {SHEET1});
  ASSERT_TRUE(found) << found.why;
  AppendPlan plan;
  plan.appended.push_back(grown(SHEET1, 1, 300, 10));
  const fs::path out = dir.path() / "out.xlsx";
  append_package(master, found.package, plan, out, "out.xlsx", false);
  check_appended(out, plan, "out.xlsx", true);
  const Appendability again = appendable(out, {SHEET1});
  ASSERT_TRUE(again) << again.why;
  const std::size_t i = again.package.find(SHEET1);
  const KeptPart& sheet = again.package.parts[i];
  const std::uint64_t data = again.package.data_offsets[i];
  const std::string bytes = test::read_file(out);
  // A byte of the new rows, of the old rows, of the tail; the package cut short; the rows
  // read back against other rows than were appended.
  const struct {
    const char* what;
    std::size_t at;  // the byte flipped, or npos
    std::size_t keep;
    bool other_rows;
  } cases[] = {
      {"new rows", data + sheet.segments[0].deflated + sheet.segments[1].deflated - 20,
       bytes.size(), false},
      {"old rows", data + sheet.segments[0].deflated + 20, bytes.size(), false},
      {"tail", data + sheet.compressed - 3, bytes.size(), false},
      {"cut short", std::string::npos, bytes.size() - 100, false},
      {"other rows", std::string::npos, bytes.size(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = bytes.substr(0, c.keep);
    if (c.at != std::string::npos) damaged[c.at] ^= 0x21;
    test::write_file(out, damaged);
    AppendPlan expected = plan;
    if (c.other_rows) expected.appended[0].rows = sheet_rows(1, 300, 310);
    try {
      check_appended(out, expected, "out.xlsx", false);
      ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), FailureKind::WorkbookWriteError);
      EXPECT_THAT(f.what(),
                  HasSubstr("cannot write 'out.xlsx': the written workbook is incomplete ("));
    }
  }
}

// ---- the record ----

TEST(KeptRecord, ReadsBackWhatItWroteAndNothingElse) {
  KeptRecord record{9, std::uint64_t{1} << 40, 700, 0xFFFF'FFFF, 0, {}};
  record.cuts.push_back(
      {4, {{100, 900, 1, 0}, {5'000'000'000, 90'000'000'000, 2, 3}, {0, 0, 4, 0}}});
  record.cuts.push_back({5, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0xABCDEF12, 0}}});
  const std::string text = kept_record(record);
  EXPECT_EQ(text.substr(0, text.find('\n')), "QUILLMERE KEPT 1 9 10000000000 2bc ffffffff 0");
  KeptRecord read;
  ASSERT_TRUE(read_kept_record(text, read));
  EXPECT_EQ(kept_record(read), text);
  ASSERT_EQ(read.cuts.size(), 2U);
  EXPECT_EQ(read.cuts[0].segments[1].inflated, 90'000'000'000U);
  EXPECT_EQ(read.cuts[0].segments[1].deflated_crc, 3U);
  EXPECT_EQ(read.cuts[1].segments[2].crc, 0xABCDEF12U);
  const std::string first = "QUILLMERE KEPT 1 9 10000000000 2bc ffffffff 0\n";
  for (const std::string& bad : {
           text.substr(0, text.size() - 1),                // its last line unended
           "QUILLMERE KEPT 2" + text.substr(16),           // another version
           std::string("QUILLMERE KEPT 1 9 1 2 3\n"),      // a number short
           std::string("QUILLMERE KEPT 1 9 1 2 3 4 5\n"),  // a number too many
           std::string("QUILLMERE KEPT 1 09 1 2 3 4\n"),   // a leading zero
           std::string("QUILLMERE KEPT 1 9 1 2 3 4\n").replace(23, 1, "B"),  // upper case
           std::string("QUILLMERE KEPT 1 9 1 2 100000000 4\n"),              // a CRC past 32 bits
           std::string("QUILLMERE KEPT 1 9  1 2 3 4\n"),                     // two spaces
           first + "C 1 2 3 4 5 6 7 8\n",                                    // a cut a number short
           first + "X 1 2 3 4 5 6 7 8 9\n",  // a line of another kind
       }) {
    EXPECT_FALSE(read_kept_record(bad, read)) << bad;
    EXPECT_TRUE(read.cuts.empty()) << bad;
  }
  // A record past what LibreOffice reads is not kept at all.
  for (std::uint64_t i = 0; i < 16; ++i) record.cuts.push_back(record.cuts[0]);
  EXPECT_EQ(kept_record(record), "");
}

}  // namespace
}  // namespace quillmere::ooxml
