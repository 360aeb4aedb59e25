// floor: the least work any reader of these files must do, to hold the programs' times
// against.
//
//   floor docx DIR|FILE... --inflate  per report: open the package (libzip) and inflate
//                                     word/document.xml and word/styles.xml with zlib,
//                                     nothing else (no CRC check, no XML): the least any
//                                     reader must do
//   floor docx DIR|FILE... --inflate-threads
//                                     the same parts on every core this process may use, one
//                                     thread a core taking the next report as it is free,
//                                     each package read whole and its central directory
//                                     walked here: libzip turns every entry's date into
//                                     local time under the C library's time-zone lock, which
//                                     threads queue on, and a reader needs no date
//   floor docx DIR|FILE... --sax      the same, then one SAX2 pass over each part with no
//                                     callbacks (libzip inflates and checks the CRC)
//   floor docx DIR|FILE... --tree     the same, building and freeing a libxml2 tree instead
//   floor xlsx FILE --read            stream every worksheet and the shared strings
//                                     through an empty SAX2 pass
//   floor xlsx FILE --rewrite         read every cell's text with a minimal xmlTextReader
//                                     pass and write the same texts with libxlsxwriter
//                                     (constant memory) to a temporary file beside FILE
//
// Prints one line of key=value pairs, starting with elapsed_s (wall-clock seconds of the
// work, start-up excluded). --rewrite also counts the cells with a value, their text bytes
// and the grid cells (rows x columns, over all sheets); --inflate-threads gives the threads.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlreader.h>
#include <xlsxwriter.h>
#include <zip.h>
#include <zlib.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Times raw inflating and XML parsing of office packages. The main function picks one run function
// from the first and last arguments; that function takes the start time, opens each package
// through Zip, sends the chosen entries through an inflater or an XML pass, and prints the totals.
// The docx passes hold a whole part in a reused string, while the xlsx passes stream, with Reader
// serving the rewrite. Helpers report trouble by throwing through this function, and main turns
// the exception into a message and exit code 1.
[[noreturn]] void fail(const std::string& why) {
  throw std::runtime_error(why);
}

// Owns the libzip handle for one package. It can't be copied, since two destructors would then
// release the same handle. The handle is public because the passes call libzip on it directly.
struct Zip {
  zip_t* za = nullptr;
  explicit Zip(const fs::path& path) {
    int error = 0;
    za = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (za == nullptr) fail("cannot open " + path.string());
  }
  // Discarding closes the archive without trying to write anything back, which suits a handle
  // opened read-only.
  ~Zip() { zip_discard(za); }
  Zip(const Zip&) = delete;
  Zip& operator=(const Zip&) = delete;

  // Inflates the entry `index` into `out` (reused between calls).
  void read(zip_uint64_t index, std::string& out) const {
    zip_stat_t st;
    if (zip_stat_index(za, index, 0, &st) != 0) fail("cannot stat an entry");
    out.resize(st.size);
    zip_file_t* f = zip_fopen_index(za, index, 0);
    if (f == nullptr) fail("cannot open an entry");
    const zip_int64_t n = zip_fread(f, out.data(), st.size);
    zip_fclose(f);
    // A short read counts as a failure, so on return the string holds exactly the size the
    // directory states.
    if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) fail("cannot inflate an entry");
  }
};

// Inflates entries straight from their compressed bytes, which libzip hands over as they are
// stored: one zlib stream reset between entries, no CRC, no copy beyond the output.
class RawInflater {
 public:
  RawInflater() {
    // Negative window bits select raw deflate, with no zlib header or trailer, which is how a zip
    // package stores its entries. MAX_WBITS allows the full 32 KiB window.
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) fail("out of memory");
  }
  ~RawInflater() { inflateEnd(&z_); }
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;

  // Inflates the entry `index` of `zip` into `out` (reused between calls).
  void read(const Zip& zip, zip_uint64_t index, std::string& out) {
    zip_stat_t st;
    if (zip_stat_index(zip.za, index, 0, &st) != 0) fail("cannot stat an entry");
    // The buffer is a member so that its capacity carries over from entry to entry instead of
    // being allocated anew.
    packed_.resize(st.comp_size);
    // With this flag libzip returns the packed bytes untouched, so the read is measured against
    // comp_size and not against size.
    zip_file_t* f = zip_fopen_index(zip.za, index, ZIP_FL_COMPRESSED);
    if (f == nullptr) fail("cannot open an entry");
    const zip_int64_t n = zip_fread(f, packed_.data(), st.comp_size);
    zip_fclose(f);
    if (n < 0 || static_cast<zip_uint64_t>(n) != st.comp_size) fail("cannot read an entry");
    out.resize(st.size);
    if (st.comp_method == ZIP_CM_STORE) {
      std::memcpy(out.data(), packed_.data(), st.size);
      return;
    }
    if (st.comp_method != ZIP_CM_DEFLATE) fail("an entry is neither stored nor deflated");
    // zlib counts its input and output in uInt; a larger size would be cut off by the casts below,
    // so it is refused first.
    if (st.comp_size > UINT_MAX || st.size > UINT_MAX) fail("an entry is too large");
    // The previous entry left the stream at its end. Resetting starts a new one while keeping the
    // state that inflateInit2 allocated.
    inflateReset(&z_);
    z_.next_in = reinterpret_cast<Bytef*>(packed_.data());
    z_.avail_in = static_cast<uInt>(st.comp_size);
    z_.next_out = reinterpret_cast<Bytef*>(out.data());
    z_.avail_out = static_cast<uInt>(st.size);
    // The output buffer has the full stated size, so one call can finish the entry. Too much data
    // leaves the stream unfinished, and too little leaves room over: an entry stated as 1,000
    // bytes that yields 900 leaves avail_out at 100 and fails.
    if (inflate(&z_, Z_FINISH) != Z_STREAM_END || z_.avail_out != 0) fail("cannot inflate");
  }

 private:
  z_stream z_{};
  std::string packed_;
};

// --- SAX2 with no callbacks ---------------------------------------------------------------

xmlSAXHandler empty_handler() {
  xmlSAXHandler sax;
  // Zeroing leaves each callback null, so libxml2 does the parsing but has nobody to report to.
  // The magic number below marks the handler as SAX2, which selects the namespace-aware parsing
  // path.
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  return sax;
}

void sax_pass(const std::string& xml) {
  xmlSAXHandler sax = empty_handler();
  xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(xml.data(), static_cast<int>(xml.size()));
  if (ctxt == nullptr) fail("out of memory");
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
  // The context owns the handler it was created with and frees it along with itself. It is
  // therefore kept here and put back before the free; otherwise libxml2 would try to free the
  // handler on this stack frame.
  xmlSAXHandlerPtr own = ctxt->sax;
  ctxt->sax = &sax;
  xmlParseDocument(ctxt);
  // Read before the context is freed. With no callbacks installed, this flag is how a syntax error
  // becomes known.
  const bool ok = ctxt->wellFormed != 0;
  ctxt->sax = own;
  xmlFreeParserCtxt(ctxt);
  if (!ok) fail("malformed XML");
}

void tree_pass(const std::string& xml) {
  xmlDocPtr doc =
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
  if (doc == nullptr) fail("malformed XML");
  // Freeing the tree happens inside the timed span, so its cost is part of the result.
  xmlFreeDoc(doc);
}

// Streams one entry through the empty SAX2 handler in 64 KiB pieces.
std::size_t sax_stream(const Zip& zip, zip_uint64_t index) {
  zip_file_t* f = zip_fopen_index(zip.za, index, 0);
  if (f == nullptr) fail("cannot open an entry");
  // The push context starts with no data at all; the loop below feeds it, so the whole part is
  // never in memory at once.
  xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, nullptr);
  if (ctxt == nullptr) fail("out of memory");
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
  xmlSAXHandler sax = empty_handler();
  xmlSAXHandlerPtr own = ctxt->sax;
  // The same handler swap as in sax_pass, undone before the context is freed.
  ctxt->sax = &sax;
  std::vector<char> buffer(64 * 1024);
  std::size_t total = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(f, buffer.data(), buffer.size());
    if (n < 0) fail("cannot inflate an entry");
    total += static_cast<std::size_t>(n);
    // The empty read at the end doubles as the end signal: zero bytes with the terminate flag set
    // let the parser notice a document that stops too early. An entry of 150,000 bytes can arrive
    // as 65,536, 65,536, 18,928 and then 0.
    xmlParseChunk(ctxt, buffer.data(), static_cast<int>(n), n == 0);
    if (n == 0) break;
  }
  const bool ok = ctxt->wellFormed != 0;
  ctxt->sax = own;
  xmlFreeParserCtxt(ctxt);
  zip_fclose(f);
  if (!ok) fail("malformed XML");
  return total;
}

// --- docx ---------------------------------------------------------------------------------

std::vector<fs::path> report_paths(const std::vector<std::string>& args) {
  std::vector<fs::path> paths;
  for (const auto& a : args) {
    // Whatever isn't a directory is taken as it stands, whatever its extension. A path that
    // doesn't exist lands here too and fails later, when Zip opens it.
    if (!fs::is_directory(a)) {
      paths.emplace_back(a);
      continue;
    }
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(a)) {
      const std::string name = e.path().filename().string();
      const std::string ext = e.path().extension().string();
      // Names starting with "~$" are the small owner files Word keeps beside an open document, not
      // packages. The extension test is case-sensitive, so "A.DOCX" is passed over.
      if ((ext == ".docx" || ext == ".docm") && !name.starts_with("~$")) found.push_back(e.path());
    }
    // Directory iteration has no defined order; sorting makes runs repeatable. The sort covers one
    // directory at a time, so the order of the arguments themselves is kept.
    std::sort(found.begin(), found.end());
    paths.insert(paths.end(), found.begin(), found.end());
  }
  return paths;
}

enum class DocxPass { inflate, sax, tree };

int run_docx(const std::vector<std::string>& args, DocxPass pass) {
  // The clock starts before the paths are collected, so listing directories is timed as well.
  const auto start = std::chrono::steady_clock::now();
  std::size_t bytes = 0;
  std::size_t files = 0;
  // The output string and the inflater live across all reports, so their memory is reused instead
  // of being set up for each file.
  std::string xml;
  RawInflater inflater;
  for (const fs::path& path : report_paths(args)) {
    const Zip zip(path);
    for (const char* part : {"word/document.xml", "word/styles.xml"}) {
      const zip_int64_t index = zip_name_locate(zip.za, part, 0);
      // A negative index means the package lacks this part. It is skipped, yet the report still
      // counts in files.
      if (index < 0) continue;
      const auto at = static_cast<zip_uint64_t>(index);
      if (pass == DocxPass::inflate) {
        inflater.read(zip, at, xml);
      } else {
        zip.read(at, xml);
        pass == DocxPass::tree ? tree_pass(xml) : sax_pass(xml);
      }
      // Inflated bytes are counted alike in all three passes, so their times can be compared for
      // equal work.
      bytes += xml.size();
    }
    ++files;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("elapsed_s=%.6f files=%zu xml_bytes=%zu\n", elapsed.count(), files, bytes);
  return 0;
}

// The cores this process may run on, as taskset or a container leaves them.
std::size_t usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// A little-endian number of `bytes` bytes at `at` of `data`.
std::uint64_t little_endian(const std::string& data, std::size_t at, int bytes) {
  if (at + static_cast<std::size_t>(bytes) > data.size()) fail("a truncated package");
  std::uint64_t value = 0;
  for (int b = bytes - 1; b >= 0; --b) {
    value = value << 8 | static_cast<unsigned char>(data[at + static_cast<std::size_t>(b)]);
  }
  return value;
}

// Inflates the parts named `names` of the package `file`, read whole into `package`, with
// `z` (raw deflate, reset between parts) into `xml`; gives the bytes inflated. No CRC, no
// ZIP64, no date: what the least reader of a report's parts does.
std::size_t inflate_parts(const fs::path& file, std::initializer_list<std::string_view> names,
                          z_stream& z, std::string& package, std::string& xml) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) fail("cannot open " + file.string());
  std::fseek(f, 0, SEEK_END);
  package.resize(static_cast<std::size_t>(std::ftell(f)));
  std::fseek(f, 0, SEEK_SET);
  const std::size_t got = std::fread(package.data(), 1, package.size(), f);
  std::fclose(f);
  if (got != package.size() || package.size() < 22) fail("cannot read " + file.string());
  std::size_t end = package.size() - 22;  // the end of central directory record
  while (little_endian(package, end, 4) != 0x06054b50) {
    if (end == 0 || package.size() - end > 22 + 65535) fail("no central directory");
    --end;
  }
  const std::uint64_t entries = little_endian(package, end + 10, 2);
  std::size_t at = little_endian(package, end + 16, 4);
  std::size_t bytes = 0;
  for (std::uint64_t e = 0; e < entries; ++e) {
    if (little_endian(package, at, 4) != 0x02014b50) fail("a broken central directory");
    const auto method = little_endian(package, at + 10, 2);
    const auto packed = little_endian(package, at + 20, 4);
    const auto size = little_endian(package, at + 24, 4);
    const auto name_length = little_endian(package, at + 28, 2);
    const auto extra = little_endian(package, at + 30, 2) + little_endian(package, at + 32, 2);
    const std::size_t local = little_endian(package, at + 42, 4);
    const std::string_view name(package.data() + at + 46, name_length);
    at += 46 + name_length + extra;
    if (std::find(names.begin(), names.end(), name) == names.end()) continue;
    const std::size_t data =
        local + 30 + little_endian(package, local + 26, 2) + little_endian(package, local + 28, 2);
    if (data + packed > package.size()) fail("a truncated part");
    xml.resize(size);
    if (method == 0) {
      std::memcpy(xml.data(), package.data() + data, size);
    } else {
      if (method != 8) fail("a part neither stored nor deflated");
      inflateReset(&z);
      z.next_in = reinterpret_cast<Bytef*>(package.data() + data);
      z.avail_in = static_cast<uInt>(packed);
      z.next_out = reinterpret_cast<Bytef*>(xml.data());
      z.avail_out = static_cast<uInt>(size);
      if (inflate(&z, Z_FINISH) != Z_STREAM_END || z.avail_out != 0) fail("cannot inflate");
    }
    bytes += size;
  }
  return bytes;
}

// The inflate floor on every core: each thread takes the next report not yet taken.
int run_docx_threads(const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<fs::path> paths = report_paths(args);
  const std::size_t threads = std::min(usable_cores(), std::max<std::size_t>(paths.size(), 1));
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> bytes{0};
  std::atomic<bool> failed{false};
  std::string failure;
  const auto work = [&] {
    std::string package;
    std::string xml;
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) fail("out of memory");
    std::size_t mine = 0;
    try {
      for (std::size_t i = next++; i < paths.size() && !failed; i = next++) {
        mine += inflate_parts(paths[i], {"word/document.xml", "word/styles.xml"}, z, package, xml);
      }
    } catch (const std::exception& e) {
      if (!failed.exchange(true)) failure = e.what();
    }
    inflateEnd(&z);
    bytes += mine;
  };
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(work);
  for (std::thread& t : pool) t.join();
  if (failed) fail(failure);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("elapsed_s=%.6f files=%zu xml_bytes=%zu threads=%zu\n", elapsed.count(), paths.size(),
              bytes.load(), threads);
  return 0;
}

// --- xlsx ---------------------------------------------------------------------------------

bool is_sheet_part(std::string_view name) {
  // The search for a slash starts after the prefix, so only parts directly in the folder pass:
  // "xl/worksheets/sheet1.xml" does, "xl/worksheets/old/sheet1.xml" doesn't.
  return name.starts_with("xl/worksheets/") && name.ends_with(".xml") &&
         name.find('/', std::string_view("xl/worksheets/").size()) == std::string_view::npos;
}

// "xl/worksheets/sheet12.xml" gives 12.
unsigned long sheet_number(std::string_view name) {
  // strtoul reads on until a non-digit, so the view must lie in a null-terminated string, as the
  // names from libzip do. A name without digits gives 0.
  const std::size_t digit = name.find_first_of("0123456789");
  return digit == std::string_view::npos ? 0 : std::strtoul(name.data() + digit, nullptr, 10);
}

int run_xlsx_read(const fs::path& file) {
  const auto start = std::chrono::steady_clock::now();
  const Zip zip(file);
  std::size_t bytes = 0;
  std::size_t parts = 0;
  const zip_int64_t entries = zip_get_num_entries(zip.za, 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    const std::string_view name = zip_get_name(zip.za, static_cast<zip_uint64_t>(i), 0);
    // Only totals are printed here, so the parts are streamed in package order and sheet numbers
    // don't matter.
    if (!is_sheet_part(name) && name != "xl/sharedStrings.xml") continue;
    bytes += sax_stream(zip, static_cast<zip_uint64_t>(i));
    ++parts;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("elapsed_s=%.6f parts=%zu xml_bytes=%zu\n", elapsed.count(), parts, bytes);
  return 0;
}

// A minimal xmlTextReader over one entry.
class Reader {
 public:
  Reader(const Zip& zip, zip_uint64_t index) {
    file_ = zip_fopen_index(zip.za, index, 0);
    if (file_ == nullptr) fail("cannot open an entry");
    // libxml2 pulls bytes through this callback as it needs them. The close callback is null, so
    // the entry stays owned by this object and the destructor closes it.
    reader_ = xmlReaderForIO(
        [](void* ctx, char* buffer, int len) -> int {
          return static_cast<int>(
              zip_fread(static_cast<zip_file_t*>(ctx), buffer, static_cast<zip_uint64_t>(len)));
        },
        nullptr, file_, nullptr, nullptr, XML_PARSE_NONET);
    if (reader_ == nullptr) fail("out of memory");
  }
  ~Reader() {
    // The reader goes first, because it draws its input from the entry closed on the next line.
    xmlFreeTextReader(reader_);
    zip_fclose(file_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Moves to the next node; false at the end.
  bool next() {
    // The call gives 1 for a node, 0 at the end and a negative number on an error, which includes
    // a failed read from the package.
    const int rc = xmlTextReaderRead(reader_);
    if (rc < 0) fail("malformed XML");
    if (rc != 1) return false;
    type_ = xmlTextReaderNodeType(reader_);
    // Nodes other than element tags get an empty name, so element() and end() can compare without
    // a null check. The name belongs to the libxml2 reader and must not be freed.
    name_ = type_ == XML_READER_TYPE_ELEMENT || type_ == XML_READER_TYPE_END_ELEMENT
                ? reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader_))
                : "";
    return true;
  }
  bool element(const char* local) const {
    // The comparison uses the local name, so a namespace prefix makes no difference: "x:c" matches
    // "c".
    return type_ == XML_READER_TYPE_ELEMENT && std::strcmp(name_, local) == 0;
  }
  bool end(const char* local) const {
    return type_ == XML_READER_TYPE_END_ELEMENT && std::strcmp(name_, local) == 0;
  }
  // An element written as <c/> produces no end event, so callers must ask this at its start or
  // they would wait for an end that never comes.
  bool empty() const { return xmlTextReaderIsEmptyElement(reader_) == 1; }
  bool text() const {
    // Both whitespace kinds count as text; without them a value made only of spaces would be lost.
    return type_ == XML_READER_TYPE_TEXT || type_ == XML_READER_TYPE_CDATA ||
           type_ == XML_READER_TYPE_SIGNIFICANT_WHITESPACE || type_ == XML_READER_TYPE_WHITESPACE;
  }
  const char* value() const {
    // The string belongs to the reader and lasts only until the next move, so callers append it at
    // once.
    return reinterpret_cast<const char*>(xmlTextReaderConstValue(reader_));
  }
  // The attribute's value, or "" when the element has none of that name.
  std::string attribute(const char* name) const {
    // Unlike value(), this call returns an allocated copy, which is freed once it has been moved
    // into the string.
    xmlChar* v = xmlTextReaderGetAttribute(reader_, BAD_CAST name);
    if (v == nullptr) return {};
    std::string out = reinterpret_cast<const char*>(v);
    xmlFree(v);
    return out;
  }

 private:
  zip_file_t* file_ = nullptr;
  xmlTextReaderPtr reader_ = nullptr;
  int type_ = 0;
  const char* name_ = "";
};

// "AB12" gives row 11, column 27.
void parse_reference(const std::string& ref, lxw_row_t& row, lxw_col_t& col) {
  std::size_t i = 0;
  unsigned long c = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') c = c * 26 + (ref[i++] - 'A' + 1);
  // The letters are digits from 1 to 26 with no zero, hence the final minus one. For "AB12", A
  // gives 1, B gives 1 * 26 + 2 = 28, so the column is 27; the row is 12 - 1 = 11.
  col = static_cast<lxw_col_t>(c - 1);
  row = static_cast<lxw_row_t>(std::strtoul(ref.c_str() + i, nullptr, 10) - 1);
}

int run_xlsx_rewrite(const fs::path& file) {
  const auto start = std::chrono::steady_clock::now();
  const Zip zip(file);
  // The first walk over the package only gathers shared strings, sheet names and sheet positions.
  // Cells are read afterwards, since a package may list a worksheet ahead of the strings it refers
  // to.
  std::vector<std::string> shared;
  std::vector<std::string> sheet_names;
  // Numeric keys put sheet 2 ahead of sheet 10, which sorting by part name would not.
  std::map<unsigned long, zip_uint64_t> sheets;  // by number
  std::size_t inflated = 0;
  const zip_int64_t entries = zip_get_num_entries(zip.za, 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const std::string_view name = zip_get_name(zip.za, index, 0);
    zip_stat_t st;
    if (zip_stat_index(zip.za, index, 0, &st) == 0) inflated += st.size;
    if (is_sheet_part(name)) sheets[sheet_number(name)] = index;
    if (name == "xl/sharedStrings.xml") {
      Reader r(zip, index);
      std::string current;
      bool in_si = false;
      while (r.next()) {
        if (r.element("si")) {
          current.clear();
          in_si = !r.empty();
          // An empty item still takes a slot, because cells refer to shared strings by position
          // and a gap would shift each later one.
          if (!in_si) shared.emplace_back();
        } else if (r.end("si")) {
          shared.push_back(current);
          in_si = false;
        } else if (in_si && r.text()) {
          // Text is joined across the whole item, so a string split into several formatted runs
          // comes out as one.
          current += r.value();
        }
      }
    }
    if (name == "xl/workbook.xml") {
      Reader r(zip, index);
      while (r.next()) {
        if (r.element("sheet")) sheet_names.push_back(r.attribute("name"));
      }
    }
  }

  const fs::path temp = file.string() + ".floor-rewrite.xlsx";
  lxw_workbook_options options{};
  // In this mode libxlsxwriter keeps only the current row and flushes it when a later one begins,
  // so cells have to be written in ascending row order. They are passed on in the order the source
  // sheet lists them.
  options.constant_memory = LXW_TRUE;
  // ZIP64 is switched on once the source entries inflate to more than 1 GiB in total.
  options.use_zip64 = inflated > (std::size_t{1} << 30) ? LXW_TRUE : LXW_FALSE;
  lxw_workbook* wb = workbook_new_opt(temp.c_str(), &options);
  if (wb == nullptr) fail("cannot create " + temp.string());

  std::size_t cells = 0;
  std::size_t text_bytes = 0;
  std::size_t grid_cells = 0;
  std::size_t n = 0;
  for (const auto& [number, index] : sheets) {
    // Names are matched by position: the third lowest part number takes the third name in the
    // workbook part. Sheets beyond the list of names fall back to "Sheet" and their number.
    const std::string name =
        n < sheet_names.size() ? sheet_names[n] : "Sheet" + std::to_string(number);
    ++n;
    lxw_worksheet* ws = workbook_add_worksheet(wb, name.c_str());
    if (ws == nullptr) fail("cannot add sheet " + name);
    Reader r(zip, index);
    std::string value;
    std::string type;
    lxw_row_t row = 0;
    lxw_col_t col = 0;
    std::size_t rows = 0;
    std::size_t columns = 0;
    bool in_cell = false;
    bool in_value = false;
    while (r.next()) {
      if (r.element("c")) {
        parse_reference(r.attribute("r"), row, col);
        type = r.attribute("t");
        value.clear();
        // A self-closed cell has no value and no end tag, so it never opens the cell state.
        in_cell = !r.empty();
      } else if (in_cell && (r.element("v") || r.element("t"))) {
        // Only text inside these elements is collected, so a formula stored in the same cell
        // doesn't mix with its value.
        in_value = true;
      } else if (in_value && r.text()) {
        value += r.value();
      } else if (r.end("v") || r.end("t")) {
        in_value = false;
      } else if (in_cell && r.end("c")) {
        in_cell = false;
        // For type "s" the collected text is an index: "3" means the fourth shared string, and an
        // index past the end throws. Other types are kept as their raw text, so the number 42 is
        // written as the string "42".
        const std::string& text = type == "s" ? shared.at(std::stoul(value)) : value;
        if (text.empty()) continue;
        ++cells;
        text_bytes += text.size();
        // The extent runs from the top left corner to the outermost filled cell. Values in A1 and
        // C5 alone give 5 rows and 3 columns, thus 15 grid cells for 2 cells.
        rows = std::max<std::size_t>(rows, row + 1);
        columns = std::max<std::size_t>(columns, col + 1u);
        if (worksheet_write_string(ws, row, col, text.c_str(), nullptr) != LXW_NO_ERROR) {
          fail("cannot write a cell of " + name);
        }
      }
    }
    grid_cells += rows * columns;
  }
  // Closing assembles and writes the package, so it belongs to the timed work. The temporary file
  // is removed before the result is checked, so it goes away after a failed close too.
  const lxw_error rc = workbook_close(wb);
  std::error_code ignored;
  fs::remove(temp, ignored);
  if (rc != LXW_NO_ERROR) fail(std::string("cannot write the workbook: ") + lxw_strerror(rc));
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("elapsed_s=%.6f sheets=%zu cells=%zu text_bytes=%zu grid_cells=%zu\n",
              elapsed.count(), sheets.size(), cells, text_bytes, grid_cells);
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: floor docx DIR|FILE... --inflate|--inflate-threads|--sax|--tree\n"
               "       floor xlsx FILE --read|--rewrite\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string mode = argv[1];
  const std::string how = argv[argc - 1];
  std::vector<std::string> inputs(argv + 2, argv + argc - 1);
  xmlInitParser();
  try {
    if (mode == "docx" && how == "--inflate") return run_docx(inputs, DocxPass::inflate);
    if (mode == "docx" && how == "--inflate-threads") return run_docx_threads(inputs);
    if (mode == "docx" && how == "--sax") return run_docx(inputs, DocxPass::sax);
    if (mode == "docx" && how == "--tree") return run_docx(inputs, DocxPass::tree);
    if (mode == "xlsx" && inputs.size() == 1 && how == "--read") return run_xlsx_read(inputs[0]);
    if (mode == "xlsx" && inputs.size() == 1 && how == "--rewrite") {
      return run_xlsx_rewrite(inputs[0]);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "floor: %s\n", e.what());
    return 1;
  }
  return usage();
}
