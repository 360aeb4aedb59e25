// The package layer's two readings of a ZIP archive (its own and libzip's) give the same
// parts and the same problems, words included, for well-formed archives and damaged ones;
// the own reading takes the archives that real writers write and leaves the rest to libzip.
#include "ooxml/opc.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "fuzz/package_readings.hpp"
#include "ooxml/zip_writer.hpp"
#include "tests/support/docx_builder.hpp"

namespace quillmere::ooxml::opc {
namespace {

namespace fs = std::filesystem;
using fuzz::transcript;
using testing::HasSubstr;
using testing::Not;

constexpr PackageLimits LIMITS = {
    .package_bytes = 64 << 20,
    .part_bytes = 8 << 20,
    .compression_ratio = 100,
    .ratio_floor_bytes = 1 << 20,
};

// --- an archive written field by field, so that a case can bend any of them ---------------

struct RawEntry {
  std::string name;
  std::string content;
  std::uint16_t method = 8;  // 0 stored, 8 deflated, anything else as it is
  std::uint16_t flags = 0;   // bit 3: the sizes in a data descriptor after the data
};

// Where each record of a built archive starts.
struct RawArchive {
  std::string bytes;
  std::vector<std::size_t> local;    // local headers
  std::vector<std::size_t> central;  // central directory entries
  std::size_t end = 0;               // the end of central directory record
};

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}
void patch16(std::string& bytes, std::size_t at, std::uint32_t v) {
  std::string field;
  put16(field, v);
  bytes.replace(at, 2, field);
}
void patch32(std::string& bytes, std::size_t at, std::uint32_t v) {
  std::string field;
  put32(field, v);
  bytes.replace(at, 4, field);
}
std::uint32_t get32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

RawArchive build(const std::vector<RawEntry>& entries, std::string_view comment = "") {
  RawArchive a;
  std::string directory;
  for (const RawEntry& e : entries) {
    const DeflatedPart deflated = deflate_part(e.content);
    const std::string data = e.method == 8 ? deflated.deflated : e.content;
    const bool deferred = (e.flags & 8) != 0;
    const auto header = [&](std::string& out, bool central) {
      if (central) put16(out, 20);  // made by
      put16(out, 20);                // needed
      put16(out, e.flags);
      put16(out, e.method);
      put32(out, 0x5a210000);  // 2025-01-01 04:00, never converted
      put32(out, deferred && !central ? 0 : deflated.crc);
      put32(out, deferred && !central ? 0 : static_cast<std::uint32_t>(data.size()));
      put32(out, deferred && !central ? 0 : static_cast<std::uint32_t>(e.content.size()));
      put16(out, static_cast<std::uint32_t>(e.name.size()));
      put16(out, 0);  // extra
    };
    const std::size_t local = a.bytes.size();
    a.local.push_back(local);
    put32(a.bytes, 0x04034b50);
    header(a.bytes, false);
    a.bytes += e.name;
    a.bytes += data;
    if (deferred) {
      put32(a.bytes, 0x08074b50);
      put32(a.bytes, deflated.crc);
      put32(a.bytes, static_cast<std::uint32_t>(data.size()));
      put32(a.bytes, static_cast<std::uint32_t>(e.content.size()));
    }
    a.central.push_back(directory.size());
    put32(directory, 0x02014b50);
    header(directory, true);
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, static_cast<std::uint32_t>(local));
    directory += e.name;
  }
  const std::size_t directory_offset = a.bytes.size();
  for (std::size_t& c : a.central) c += directory_offset;
  a.bytes += directory;
  a.end = a.bytes.size();
  put32(a.bytes, 0x06054b50);
  put32(a.bytes, 0);  // disks
  put16(a.bytes, static_cast<std::uint32_t>(entries.size()));
  put16(a.bytes, static_cast<std::uint32_t>(entries.size()));
  put32(a.bytes, static_cast<std::uint32_t>(directory.size()));
  put32(a.bytes, static_cast<std::uint32_t>(directory_offset));
  put16(a.bytes, static_cast<std::uint32_t>(comment.size()));
  a.bytes += comment;
  return a;
}

const std::string DOCUMENT =
    "<w:document xmlns:w=\"urn:w\"><w:body><w:p><w:r><w:t>Boiler 1</w:t></w:r></w:p>"
    "</w:body></w:document>";

std::vector<RawEntry> report_entries(std::uint16_t flags = 0) {
  return {{"[Content_Types].xml", "<Types/>", 8, flags},
          {"_rels/.rels", "<Relationships/>", 8, flags},
          {"word/document.xml", DOCUMENT, 8, flags}};
}

// `build(report_entries())` with `change` made to its bytes.
std::string report_with(const std::function<void(RawArchive&)>& change,
                        std::uint16_t flags = 0) {
  RawArchive a = build(report_entries(flags));
  change(a);
  return a.bytes;
}

constexpr std::size_t FLAGS = 6, METHOD = 8, CRC = 14, COMPRESSED = 18, SIZE = 22;
constexpr std::size_t CENTRAL_SHIFT = 2;  // a central field lies 2 bytes past its local twin
constexpr std::size_t DOCUMENT_ENTRY = 2;

// Sets field `at` of the document's entry, in its local header, its central entry or both.
void set_document_field(RawArchive& a, std::size_t at, std::uint32_t v, bool local, bool central,
                        bool wide = true) {
  const auto set = wide ? patch32 : patch16;
  if (local) set(a.bytes, a.local[DOCUMENT_ENTRY] + at, v);
  if (central) set(a.bytes, a.central[DOCUMENT_ENTRY] + at + CENTRAL_SHIFT, v);
}

std::string written_by_zip_writer(bool zip64) {
  test::TempDir dir;
  const fs::path file = dir.path() / "w.xlsx";
  ZipWriter zip(file, "w.xlsx", zip64, zip64 ? 1 : 0xFFFF'FFFF);
  for (const RawEntry& e : report_entries()) zip.add_deflated(e.name, deflate_part(e.content));
  zip.finish();
  return test::read_file(file);
}

std::string written_by_libzip(const std::vector<RawEntry>& entries) {
  test::TempDir dir;
  std::vector<test::PackageFile> files;
  for (const RawEntry& e : entries) files.push_back({e.name, e.content});
  return test::read_file(test::write_zip(dir.path() / "l.docx", files));
}

std::string zeros(std::size_t n) { return std::string(n, '0'); }

struct Case {
  const char* what;
  std::string bytes;
  ZipReading directory;                    // which reading takes the directory
  std::optional<ZipReading> document = {};  // and a PartStream of word/document.xml
  std::string shows = "";                  // what libzip's transcript must hold
};

std::vector<Case> cases() {
  const std::string big = [] {
    std::string s;
    for (int i = 0; s.size() <= WHOLE_PART_BYTES; ++i) s += "<c r=\"A" + std::to_string(i) + "\"/>";
    return s;
  }();
  return {
      {"written field by field", build(report_entries()).bytes, ZipReading::Direct,
       ZipReading::Direct, "streamed: " + std::to_string(DOCUMENT.size()) + " bytes"},
      {"written by this program's writer", written_by_zip_writer(false), ZipReading::Direct,
       ZipReading::Direct, "streamed: "},
      {"written by libzip", written_by_libzip(report_entries()), ZipReading::Direct,
       ZipReading::Direct, "streamed: "},
      {"data descriptors, as LibreOffice writes", build(report_entries(0x0808)).bytes,
       ZipReading::Direct, ZipReading::Direct, "streamed: "},
      {"a data descriptor that disagrees",
       report_with([](RawArchive& a) { patch32(a.bytes, a.central[0] - 8, 1); }, 8),
       ZipReading::Direct, ZipReading::Libzip, "streamed: "},
      {"a stored part", build({{"word/document.xml", DOCUMENT, 0}}).bytes, ZipReading::Direct,
       ZipReading::Direct, "streamed: "},
      {"empty parts, stored and deflated",
       build({{"word/document.xml", "", 0}, {"_rels/.rels", "", 8}}).bytes, ZipReading::Direct,
       ZipReading::Direct, "streamed: 0 bytes"},
      {"an archive comment", build(report_entries(), "made by hand").bytes, ZipReading::Direct,
       ZipReading::Direct, "streamed: "},
      {"bytes after the comment", build(report_entries(), "x").bytes + "junk",
       ZipReading::Direct, ZipReading::Direct, "streamed: "},
      {"a comment longer than the bytes after the record",
       [] {
         RawArchive a = build(report_entries(), "xy");
         return a.bytes.substr(0, a.bytes.size() - 1);
       }(),
       ZipReading::Libzip, std::nullopt, "Zip archive inconsistent"},
      {"an embedded package's end record before the archive's own",
       build({{"word/embeddings/sheet.xlsx", build({{"a.xml", "<a/>", 0}}).bytes, 0},
              {"word/document.xml", DOCUMENT}})
           .bytes,
       ZipReading::Direct, ZipReading::Direct, "streamed: "},
      {"a second end record that libzip could take",
       [] {
         RawArchive a = build(report_entries());
         const std::string record = a.bytes.substr(a.end);
         return a.bytes.substr(0, a.end) + record + record;
       }(),
       ZipReading::Libzip, ZipReading::Libzip, "streamed: "},
      {"a directory cut short",
       [] {
         RawArchive a = build(report_entries());
         return a.bytes.substr(0, a.central[1] + 10);
       }(),
       ZipReading::Libzip, std::nullopt, "Not a zip archive"},
      {"a directory that counts one entry more",
       report_with([](RawArchive& a) {
         patch16(a.bytes, a.end + 8, 4);
         patch16(a.bytes, a.end + 10, 4);
       }),
       ZipReading::Libzip, std::nullopt, "Zip archive inconsistent"},
      {"a local header with another method",
       report_with([](RawArchive& a) { set_document_field(a, METHOD, 0, true, false, false); }),
       ZipReading::Direct, ZipReading::Libzip, "streamed: "},
      {"a local header without its signature",
       report_with([](RawArchive& a) { patch32(a.bytes, a.local[DOCUMENT_ENTRY], 0x04034b51); }),
       ZipReading::Direct, ZipReading::Libzip, "streamed: "},
      {"a CRC that does not match",
       report_with([](RawArchive& a) {
         const std::uint32_t crc = get32(a.bytes, a.local[DOCUMENT_ENTRY] + CRC);
         set_document_field(a, CRC, crc ^ 1, true, true);
       }),
       ZipReading::Direct, ZipReading::Libzip, "CRC error"},
      {"a size that lies upwards",
       report_with([](RawArchive& a) {
         set_document_field(a, SIZE, static_cast<std::uint32_t>(DOCUMENT.size() + 5), true, true);
       }),
       ZipReading::Direct, ZipReading::Libzip, "declared " + std::to_string(DOCUMENT.size() + 5)},
      {"a size that lies downwards",
       report_with([](RawArchive& a) {
         set_document_field(a, SIZE, static_cast<std::uint32_t>(DOCUMENT.size() - 5), true, true);
       }),
       ZipReading::Direct, ZipReading::Libzip, "declared " + std::to_string(DOCUMENT.size() - 5)},
      {"a compressed size that lies",
       report_with([](RawArchive& a) {
         const std::uint32_t size = get32(a.bytes, a.local[DOCUMENT_ENTRY] + COMPRESSED);
         set_document_field(a, COMPRESSED, size - 3, true, true);
       }),
       ZipReading::Direct, ZipReading::Libzip, "text 'CRC error'"},
      {"an encrypted part",
       report_with([](RawArchive& a) { set_document_field(a, FLAGS, 1, true, true, false); }),
       ZipReading::Direct, std::nullopt, "No password provided"},
      {"another compression method",
       report_with([](RawArchive& a) { set_document_field(a, METHOD, 97, true, true, false); }),
       ZipReading::Libzip, std::nullopt, "Compression method not supported"},
      {"ZIP64 records", written_by_zip_writer(true), ZipReading::Libzip, ZipReading::Libzip,
       "streamed: "},
      {"duplicate names",
       build({{"word/document.xml", DOCUMENT}, {"word/document.xml", "<other/>"}}).bytes,
       ZipReading::Direct, ZipReading::Direct, "find 'word/document.xml': 0"},
      {"other letter case and backslashes",
       build({{"Word\\Document.XML", DOCUMENT}, {"WORD/DOCUMENT.XML", "<later/>"}}).bytes,
       ZipReading::Direct, ZipReading::Direct, "find 'word/document.xml': 1"},
      {"a name that is not ASCII",
       build({{"word/document.xml", DOCUMENT}, {"word/n\xc3\xa4me.xml", DOCUMENT, 8, 0x0800}})
           .bytes,
       ZipReading::Libzip, ZipReading::Libzip, "streamed: "},
      {"a part past the ratio", build({{"word/document.xml", zeros(2 << 20)}}).bytes,
       ZipReading::Direct, ZipReading::Libzip, "problem " + std::to_string(static_cast<int>(
                                                   Problem::Kind::PartRatioTooHigh))},
      {"a part past the size limit", build({{"word/document.xml", zeros(9 << 20)}}).bytes,
       ZipReading::Direct, std::nullopt,
       "problem " + std::to_string(static_cast<int>(Problem::Kind::PartTooLarge))},
      {"a part larger than a stream inflates whole", build({{"word/document.xml", big}}).bytes,
       ZipReading::Direct, ZipReading::Libzip, "streamed: " + std::to_string(big.size())},
  };
}

TEST(PackageReadings, GiveTheSamePartsAndProblems) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> names = fuzz::names_to_ask(c.bytes);
    std::vector<ZipReading> streams;
    const std::string direct = transcript(c.bytes, LIMITS, ZipReading::Direct, names, &streams);
    const std::string libzip = transcript(c.bytes, LIMITS, ZipReading::Libzip, names);
    EXPECT_EQ(direct, libzip);
    EXPECT_THAT(libzip, HasSubstr(c.shows));

    const Complain complain = [](const Problem& p) { throw fuzz::Complained{p, std::string(p.part)}; };
    try {
      const Package package(c.bytes, LIMITS, complain);
      EXPECT_EQ(package.reading(), c.directory);
      if (c.document) {
        const auto entry = package.find("word/document.xml");
        ASSERT_TRUE(entry);
        EXPECT_EQ(PartStream(package, *entry, "word/document.xml").reading(), *c.document);
      }
    } catch (const fuzz::Complained& e) {
      EXPECT_FALSE(c.document) << fuzz::problem_text(e);
      EXPECT_EQ(c.directory, ZipReading::Libzip) << fuzz::problem_text(e);
    }
  }
}

// Parts that stream through libzip in a package of the own reading, several at once and on
// different threads: each reads its own content, whichever handle of the archive it holds.
TEST(PackageReadings, PartsStreamingThroughLibzipAtOnceReadTheirOwn) {
  std::vector<RawEntry> entries;
  for (char c : {'a', 'b', 'c'}) {
    std::string content;
    while (content.size() <= WHOLE_PART_BYTES) {
      const std::string at = std::to_string(content.size());
      content.push_back(c);
      content.append(at);
    }
    entries.push_back({std::string("xl/worksheets/sheet_") + c + ".xml", content});
  }
  const std::string bytes = build(entries).bytes;
  const Package package(bytes, LIMITS, [](const Problem& p) { throw fuzz::Complained{p, ""}; });
  ASSERT_EQ(package.reading(), ZipReading::Direct);
  std::vector<std::string> read(entries.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    threads.emplace_back([&, i] {
      PartStream stream(package, *package.find(entries[i].name), entries[i].name);
      EXPECT_EQ(stream.reading(), ZipReading::Libzip);
      char piece[777];
      while (const std::size_t n = stream.read(piece, sizeof piece)) read[i].append(piece, n);
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(read[i], entries[i].content) << i;
}

// Whether every entry name of the archive that libzip opens in `bytes` is printable ASCII.
bool printable_names(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    zip_source_free(source);
    return false;
  }
  bool printable = true;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    for (const char* c = zip_get_name(archive, i, ZIP_FL_ENC_RAW); c && *c; ++c) {
      printable = printable && *c >= 0x20 && *c <= 0x7e;
    }
  }
  zip_discard(archive);
  return printable;
}

// The packages real word processors and spreadsheet applications wrote (and damaged ones
// that document libraries keep): the readings agree on each, and the own reading takes
// every one that libzip opens and whose names are printable ASCII, but for one whose Unicode
// path fields swap two entries' names (libzip reads those fields; the own reading declines).
TEST(PackageReadings, AgreeOnRealPackagesAndTakeThemAll) {
  std::vector<fs::path> files = {fs::path(QUILLMERE_SOURCE_DIR) /
                                 "tests/table/fixtures/master-resaved-by-libreoffice.xlsx"};
  for (const char* folder : {"real-docx", "real-xlsx"}) {
    const fs::path where = fs::path(QUILLMERE_CORPUS_DIR) / folder;
    if (!fs::is_directory(where)) continue;
    for (const auto& e : fs::directory_iterator(where)) files.push_back(e.path());
  }
  for (const auto& e : fs::directory_iterator(fs::path(QUILLMERE_SOURCE_DIR) / "examples/reports")) {
    files.push_back(e.path());
  }
  const bool corpus = fs::is_directory(fs::path(QUILLMERE_CORPUS_DIR) / "real-docx");
  std::vector<std::string> libzip_taken;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const std::string bytes = test::read_file(file);
    const std::vector<std::string> names = fuzz::names_to_ask(bytes);
    const std::string libzip = transcript(bytes, LIMITS, ZipReading::Libzip, names);
    EXPECT_EQ(transcript(bytes, LIMITS, ZipReading::Direct, names), libzip);
    if (!printable_names(bytes)) continue;
    const Package package(bytes, LIMITS, [](const Problem& p) { throw fuzz::Complained{p, ""}; });
    if (package.reading() != ZipReading::Direct) libzip_taken.push_back(file.filename().string());
  }
  if (corpus) {
    EXPECT_THAT(libzip_taken, testing::ElementsAre("poi__unicode-path.docx"));
  } else {
    EXPECT_THAT(libzip_taken, testing::IsEmpty());
  }
}

}  // namespace
}  // namespace quillmere::ooxml::opc
