// Reading workbooks back: libzip for the package, libxml2's SAX2 push parser for every XML
// part, streamed from the archive so that no part is ever held whole.
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "table/detail/xlsx_limits.hpp"
#include "table/libxml_setup.hpp"
#include "table/opc.hpp"
#include "table/xlsx.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::table {

namespace {

namespace fs = std::filesystem;
using detail::ReadLimits;

// Compound-file (OLE2) signature: encrypted workbooks and the old .xls format.
constexpr std::string_view OLE2_SIGNATURE = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

constexpr std::string_view MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view MAIN_STRICT_NS = "http://purl.oclc.org/ooxml/spreadsheetml/main";
constexpr std::string_view REL_NS =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view REL_STRICT_NS =
    "http://purl.oclc.org/ooxml/officeDocument/relationships";
constexpr std::string_view PACKAGE_REL_NS =
    "http://schemas.openxmlformats.org/package/2006/relationships";

// Where a package without a main-document relationship keeps its workbook.
constexpr std::string_view DEFAULT_WORKBOOK_PART = "xl/workbook.xml";

// The longest raw text of one cell worth reading: each of its UTF-16 units written as an
// _xHHHH_ escape. Longer text cannot decode to a cell a spreadsheet holds.
constexpr std::size_t MAX_RAW_CELL_BYTES = 7 * CELL_MAX_CHARACTERS;

// Serial day numbers past 9999-12-31 are no date a spreadsheet shows.
constexpr int MAX_YEAR = 9999;
constexpr std::int64_t SECONDS_PER_DAY = 86'400;

// Integers up to 2^53 are exact in a double and read as plain digits.
constexpr double MAX_EXACT_INTEGER = 9'007'199'254'740'992.0;

template <typename... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

std::string in_quotes(std::string_view text) {
  return cat("'", text, "'");
}

// ---------------------------------------------------------------------------------------
// The state of one read: the path for messages, the limits and what has been spent.

class Context {
 public:
  // `shown` names the workbook in failure messages.
  Context(std::string shown, const ReadLimits& limits)
      : shown_(std::move(shown)), limits_(limits) {}

  const ReadLimits& limits() const { return limits_; }

  [[noreturn]] void fail(std::string_view reason) const {
    throw Failure(FailureKind::WorkbookReadError,
                  cat("cannot read workbook ", in_quotes(shown_), ": ", reason));
  }

  // Counts `n` more cells kept in memory.
  void keep_cells(std::uint64_t n) {
    cells_ += n;
    if (cells_ > limits_.cells) {
      fail(cat("it holds more than ", std::to_string(limits_.cells),
               " cells, past the limit of what is read into memory"));
    }
  }

  // Counts `n` more bytes of text kept in memory.
  void keep_text(std::uint64_t n) {
    text_bytes_ += n;
    if (text_bytes_ > limits_.text_bytes) {
      fail(cat("it holds more than ", std::to_string(limits_.text_bytes),
               " bytes of text, past the limit of what is read into memory"));
    }
  }

  // The size of the workbook's file, against which all that is inflated is weighed.
  void set_package_bytes(std::uint64_t n) { package_bytes_ = n; }

  enum class Inflated { Within, PastLimit, PastRatio };

  // Counts `n` more inflated bytes: whether the workbook stays within its limits.
  Inflated inflate(std::uint64_t n) {
    inflated_ += n;
    if (inflated_ > limits_.workbook_bytes) return Inflated::PastLimit;
    // Parts each under the ratio floor, or one part read for many sheets, add up: what a
    // read inflates in all keeps to the ratio of the file's own size.
    if (inflated_ > limits_.ratio_floor_bytes &&
        inflated_ > package_bytes_ * limits_.compression_ratio) {
      return Inflated::PastRatio;
    }
    return Inflated::Within;
  }

 private:
  std::string shown_;
  const ReadLimits& limits_;
  std::uint64_t cells_ = 0;
  std::uint64_t text_bytes_ = 0;
  std::uint64_t inflated_ = 0;
  std::uint64_t package_bytes_ = 0;
};

// ---------------------------------------------------------------------------------------
// The package.

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string out = zip_error_strerror(&error);
  zip_error_fini(&error);
  return out;
}

std::string read_package_file(const fs::path& path, Context& ctx) {
  std::error_code ec;
  // A folder opens as a stream of an impossible size on some systems.
  if (fs::is_directory(path, ec)) ctx.fail("it is a folder, not a workbook");
  std::ifstream in(path, std::ios::binary);
  if (!in) ctx.fail("the file cannot be opened for reading");
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) ctx.fail("the file cannot be read");
  if (static_cast<std::uint64_t>(size) > ctx.limits().package_bytes) {
    ctx.fail(cat("the file is ", std::to_string(size), " bytes, past the limit of ",
                 std::to_string(ctx.limits().package_bytes)));
  }
  in.seekg(0);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (!in.read(bytes.data(), size)) ctx.fail("the file cannot be read");
  return bytes;
}

class Package {
 public:
  Package(std::string bytes, Context& ctx) : bytes_(std::move(bytes)) {
    if (bytes_.size() > ctx.limits().package_bytes) {
      ctx.fail(cat("the file is ", std::to_string(bytes_.size()), " bytes, past the limit of ",
                   std::to_string(ctx.limits().package_bytes)));
    }
    if (bytes_.empty()) ctx.fail("the file is empty, not a workbook");
    ctx.set_package_bytes(bytes_.size());
    if (bytes_.compare(0, OLE2_SIGNATURE.size(), OLE2_SIGNATURE) == 0) {
      ctx.fail(
          "it is an old .xls file or an encrypted workbook (OLE2 compound file); save it "
          "as an unprotected .xlsx workbook");
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &error);
    if (source == nullptr) {
      zip_error_fini(&error);
      throw std::bad_alloc();
    }
    archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    if (archive_ == nullptr) {
      zip_source_free(source);
      if (code == ZIP_ER_NOZIP) ctx.fail("not a workbook (not a ZIP archive)");
      ctx.fail(cat("the ZIP archive is damaged (", zip_error_text(code), ")"));
    }
  }
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;
  ~Package() { zip_discard(archive_); }

  zip_t* archive() const { return archive_; }

  // The index of part `name`. Part names compare without regard to letter case, and some
  // writers separate folders with backslashes.
  std::optional<zip_uint64_t> find(std::string_view name) const {
    std::string entry(name);
    for (int pass = 0; pass < 2; ++pass) {
      zip_int64_t index = zip_name_locate(archive_, entry.c_str(), 0);
      if (index < 0) index = zip_name_locate(archive_, entry.c_str(), ZIP_FL_NOCASE);
      if (index >= 0) return static_cast<zip_uint64_t>(index);
      std::replace(entry.begin(), entry.end(), '/', '\\');
    }
    return std::nullopt;
  }

 private:
  std::string bytes_;  // the archive reads from this buffer
  zip_t* archive_ = nullptr;
};

// One part inflated piece by piece, counting what arrives against the limits. Its read is
// called from libxml2, so it reports a problem by a code, never by an exception.
class PartStream {
 public:
  enum class Problem {
    None,
    PartTooLarge,
    RatioTooHigh,
    WorkbookTooLarge,
    WorkbookRatioTooHigh,
    Damaged,
    DocumentType
  };

  PartStream(const Package& package, zip_uint64_t index, std::string name, Context& ctx)
      : name_(std::move(name)), ctx_(ctx) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(package.archive(), index, 0, &st) != 0) {
      ctx.fail(
          cat("part ", in_quotes(name_), " cannot be read: ", zip_strerror(package.archive())));
    }
    if ((st.valid & ZIP_STAT_SIZE) && st.size > ctx.limits().part_bytes) {
      ctx.fail(too_large_text());
    }
    compressed_ = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    file_ = zip_fopen_index(package.archive(), index, 0);
    if (file_ == nullptr) {
      const int code = zip_error_code_zip(zip_get_error(package.archive()));
      if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_ENCRNOTSUPP) {
        ctx.fail(cat("part ", in_quotes(name_), " is encrypted"));
      }
      ctx.fail(
          cat("part ", in_quotes(name_), " cannot be opened: ", zip_strerror(package.archive())));
    }
  }
  PartStream(const PartStream&) = delete;
  PartStream& operator=(const PartStream&) = delete;
  ~PartStream() { zip_fclose(file_); }

  const std::string& name() const { return name_; }

  // Reads up to `size` inflated bytes into `buffer`: their count, 0 at the end, -1 on a
  // problem.
  int read(char* buffer, int size) {
    if (size <= 0) return 0;
    const zip_int64_t n = zip_fread(file_, buffer, static_cast<zip_uint64_t>(size));
    if (n < 0) return stop(Problem::Damaged);
    const auto got = static_cast<std::uint64_t>(n);
    inflated_ += got;
    const ReadLimits& limits = ctx_.limits();
    if (inflated_ > limits.part_bytes) return stop(Problem::PartTooLarge);
    if (inflated_ > limits.ratio_floor_bytes &&
        inflated_ > compressed_ * limits.compression_ratio) {
      return stop(Problem::RatioTooHigh);
    }
    switch (ctx_.inflate(got)) {
      case Context::Inflated::Within:
        break;
      case Context::Inflated::PastLimit:
        return stop(Problem::WorkbookTooLarge);
      case Context::Inflated::PastRatio:
        return stop(Problem::WorkbookRatioTooHigh);
    }
    if (in_prolog_ && declares_document_type(std::string_view(buffer, got))) {
      return stop(Problem::DocumentType);
    }
    return static_cast<int>(n);
  }

  // Fails with the problem met, if any.
  void check() const {
    switch (problem_) {
      case Problem::None:
        return;
      case Problem::PartTooLarge:
        ctx_.fail(too_large_text());
      case Problem::RatioTooHigh:
        ctx_.fail(cat("part ", in_quotes(name_), " inflates more than ",
                      std::to_string(ctx_.limits().compression_ratio),
                      " times its compressed size, as only a zip bomb does"));
      case Problem::WorkbookTooLarge:
        ctx_.fail(cat("its parts inflate past the limit of ",
                      std::to_string(ctx_.limits().workbook_bytes), " bytes in all"));
      case Problem::WorkbookRatioTooHigh:
        ctx_.fail(cat("its parts inflate to more than ",
                      std::to_string(ctx_.limits().compression_ratio),
                      " times the file's size in all, as only a zip bomb does"));
      case Problem::Damaged:
        ctx_.fail(cat("part ", in_quotes(name_), " is damaged (", zip_file_strerror(file_), ")"));
      case Problem::DocumentType:
        ctx_.fail(document_type_text(name_));
    }
  }

  // The failure text of a part with a document type declaration.
  static std::string document_type_text(std::string_view part) {
    return cat("part ", in_quotes(part),
               " declares a document type (<!DOCTYPE>), which no workbook part has; it is "
               "refused so that no entity is expanded");
  }

 private:
  // Watches the bytes before the root element for "<!DOCTYPE", so that libxml2 never sees
  // a document type declaration (and its entities) at all; the reader's own check stays
  // behind it for encodings other than UTF-8.
  bool declares_document_type(std::string_view bytes) {
    constexpr std::string_view DOCTYPE = "<!DOCTYPE";
    for (const char c : bytes) {
      if (doctype_matched_ == 1 && c != '?' && c != '!') {
        in_prolog_ = false;  // "<" and a name: the root element
        return false;
      }
      if (c == DOCTYPE[doctype_matched_]) {
        if (++doctype_matched_ == DOCTYPE.size()) return true;
      } else {
        doctype_matched_ = c == '<' ? 1 : 0;
      }
    }
    return false;
  }

  int stop(Problem problem) {
    problem_ = problem;
    return -1;
  }

  std::string too_large_text() const {
    return cat("part ", in_quotes(name_), " inflates past the limit of ",
               std::to_string(ctx_.limits().part_bytes), " bytes");
  }

  std::string name_;
  Context& ctx_;
  zip_file_t* file_ = nullptr;
  std::uint64_t compressed_ = 0;
  std::uint64_t inflated_ = 0;
  Problem problem_ = Problem::None;
  bool in_prolog_ = true;            // before the root element
  std::size_t doctype_matched_ = 0;  // characters of "<!DOCTYPE" just read
};

// ---------------------------------------------------------------------------------------
// XML parts, node by node.

// No part may pull in anything from outside the package.
xmlParserInputPtr refuse_external_entity(const char*, const char*, xmlParserCtxtPtr) {
  return nullptr;
}

// libxml2 reports some problems without a parser to tell (bytes that a part's declared
// encoding cannot convert) on its generic channel, which writes to stderr. The parse fails
// all the same and the reader's Failure says so; nothing of the library's own reaches the
// user's terminal.
void ignore_generic_error(void*, const char*, ...) {}

std::string_view view(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

bool is_main_ns(std::string_view ns) {
  return ns == MAIN_NS || ns == MAIN_STRICT_NS;
}

// One XML part as a sequence of nodes (start and end of elements, text), read with
// libxml2's SAX2 push parser: the part is inflated in pieces, each piece parsed into a batch
// of nodes that the reader then walks. Only a piece's nodes are held at a time.
class XmlPart {
 public:
  XmlPart(const Package& package, zip_uint64_t index, std::string name, Context& ctx)
      : stream_(package, index, std::move(name), ctx), ctx_(ctx) {
    init_libxml_once();
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = on_start;
    sax.endElementNs = on_end;
    sax.characters = on_text;
    sax.ignorableWhitespace = on_text;
    sax.cdataBlock = on_text;
    sax.internalSubset = on_document_type;
    sax.serror = on_error;
    parser_ = xmlCreatePushParserCtxt(&sax, this, nullptr, 0, stream_.name().c_str());
    if (parser_ == nullptr) throw std::bad_alloc();
    // XML_PARSE_NONET alone: entities stay unexpanded and no DTD is loaded. Nesting needs
    // no bound here: nodes are handled one after another, never by recursion.
    xmlCtxtUseOptions(parser_, XML_PARSE_NONET);
  }
  XmlPart(const XmlPart&) = delete;
  XmlPart& operator=(const XmlPart&) = delete;
  ~XmlPart() { xmlFreeParserCtxt(parser_); }

  const std::string& name() const { return stream_.name(); }

  // Moves to the next node: false at the end of the part. Fails on a limit, malformed XML
  // or a document type declaration.
  bool next() {
    ++current_;
    // A start tag is given only once the node after it is known, which tells whether the
    // element is empty.
    while (!finished_ && (current_ >= nodes_.size() ||
                          (current_ + 1 == nodes_.size() && nodes_[current_].type == START))) {
      if (current_ >= nodes_.size()) {
        nodes_.clear();
        attributes_.clear();
        strings_.clear();
        current_ = 0;
      } else {
        keep_current_only();
      }
      parse_piece();
    }
    return current_ < nodes_.size();
  }

  bool is_element() const { return node().type == START; }
  bool is_end() const { return node().type == END; }
  bool is_text() const { return node().type == TEXT; }
  bool is_empty_element() const { return node().empty; }
  int depth() const { return node().depth; }
  std::string_view local_name() const { return node().local; }
  std::string_view ns() const { return node().ns; }
  std::string_view value() const { return text(node().value); }

  // True when the node is the element (start or end) `local` of the workbook vocabulary.
  bool is_main(std::string_view local) const { return node().main && node().local == local; }

  // Calls `f(ns, local_name, value)` for each attribute of the current element.
  template <typename F>
  void for_each_attribute(F&& f) const {
    const Node& n = node();
    for (std::size_t i = n.first_attribute; i < n.first_attribute + n.attribute_count; ++i) {
      const Attribute& a = attributes_[i];
      f(a.ns, a.local, text(a.value));
    }
  }

  // The attribute `local` without a namespace, or nothing.
  std::optional<std::string> attribute(std::string_view local) const {
    std::optional<std::string> out;
    for_each_attribute([&](std::string_view ns, std::string_view name, std::string_view value) {
      if (ns.empty() && name == local) out.emplace(value);
    });
    return out;
  }

 private:
  enum Type : std::uint8_t { START, END, TEXT };

  // A piece of strings_.
  struct Span {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  // Names and namespaces are the parser's own interned strings, which live as long as it.
  struct Node {
    Type type = TEXT;
    bool empty = false;  // a start tag with its end tag right after it
    bool main = false;   // in the workbook vocabulary's namespace
    int depth = 0;
    std::string_view local;
    std::string_view ns;
    Span value;  // of a text node
    std::uint32_t first_attribute = 0;
    std::uint32_t attribute_count = 0;
  };
  struct Attribute {
    std::string_view ns;
    std::string_view local;
    Span value;
  };

  // Drops the nodes the reader is done with, all but the current one (a start tag still
  // waiting for the node after it), which moves to the front with its attributes. Without
  // this, a part that keeps ending its pieces on such a tag (a sheet of empty elements)
  // would be held whole.
  void keep_current_only() {
    if (current_ == 0) return;
    Node n = nodes_[current_];
    std::vector<Attribute> attributes(
        attributes_.begin() + static_cast<std::ptrdiff_t>(n.first_attribute),
        attributes_.begin() + static_cast<std::ptrdiff_t>(n.first_attribute + n.attribute_count));
    std::string strings;
    for (Attribute& a : attributes) {
      const std::string_view v = text(a.value);
      a.value =
          Span{static_cast<std::uint32_t>(strings.size()), static_cast<std::uint32_t>(v.size())};
      strings.append(v);
    }
    n.first_attribute = 0;
    nodes_.assign(1, n);
    attributes_ = std::move(attributes);
    strings_ = std::move(strings);
    current_ = 0;
  }

  // Inflated bytes handed to the parser at a time.
  static constexpr int PIECE_BYTES = 64 * 1024;

  const Node& node() const { return nodes_[current_]; }
  std::string_view text(Span s) const {
    return std::string_view(strings_).substr(s.offset, s.size);
  }

  Span keep(const char* data, std::size_t size) {
    const Span s{static_cast<std::uint32_t>(strings_.size()), static_cast<std::uint32_t>(size)};
    strings_.append(data, size);
    return s;
  }
  // Names the node: `local` and `uri` as the parser gives them.
  void name(Node& n, const xmlChar* local, const xmlChar* uri) {
    n.local = view(local);
    if (uri != last_uri_) {
      last_uri_ = uri;
      last_ns_ = view(uri);
      last_is_main_ = is_main_ns(last_ns_);
    }
    n.ns = last_ns_;
    n.main = last_is_main_;
  }

  void parse_piece() {
    if (!piece_) piece_ = std::make_unique<char[]>(PIECE_BYTES);
    const int n = stream_.read(piece_.get(), PIECE_BYTES);
    stream_.check();
    if (n < 0) ctx_.fail(cat("part ", in_quotes(name()), " cannot be read"));
    finished_ = n == 0;
    const int rc = xmlParseChunk(parser_, piece_.get(), n, finished_ ? 1 : 0);
    if (problem_) std::rethrow_exception(problem_);
    if (document_type_) ctx_.fail(PartStream::document_type_text(name()));
    if (rc != 0 || !error_.empty() || (finished_ && parser_->wellFormed == 0)) {
      ctx_.fail(cat("malformed XML in ", in_quotes(name()), ": ",
                    error_.empty() ? std::string_view("the parser stopped") : error_));
    }
  }

  // The callbacks run inside xmlParseChunk: an exception is kept for parse_piece to throw
  // once libxml2 has returned.
  template <typename F>
  static void guarded(void* self, F&& f) {
    auto* part = static_cast<XmlPart*>(self);
    if (part->problem_ || part->document_type_) return;
    try {
      f(*part);
    } catch (...) {
      part->problem_ = std::current_exception();
      xmlStopParser(part->parser_);
    }
  }

  static void on_start(void* self, const xmlChar* local, const xmlChar*, const xmlChar* uri, int,
                       const xmlChar**, int count, int, const xmlChar** attrs) {
    guarded(self, [&](XmlPart& p) {
      Node n;
      n.type = START;
      n.depth = p.depth_++;
      p.name(n, local, uri);
      n.first_attribute = static_cast<std::uint32_t>(p.attributes_.size());
      n.attribute_count = static_cast<std::uint32_t>(count);
      for (int i = 0; i < count; ++i) {
        const xmlChar* const* a = attrs + 5 * i;  // local, prefix, URI, value, value end
        Attribute attribute;
        attribute.local = view(a[0]);
        attribute.ns = view(a[2]);
        attribute.value = p.keep_attribute_value(reinterpret_cast<const char*>(a[3]),
                                                 reinterpret_cast<const char*>(a[4]));
        p.attributes_.push_back(attribute);
      }
      p.nodes_.push_back(n);
    });
  }

  // The parser hands an attribute's "&" on as "&#38;" (it leaves references for the
  // application when entities are not substituted); nothing else in a parsed value starts
  // with "&".
  Span keep_attribute_value(const char* begin, const char* end) {
    const std::string_view v(begin, static_cast<std::size_t>(end - begin));
    if (v.find('&') == std::string_view::npos) return keep(v.data(), v.size());
    const auto offset = static_cast<std::uint32_t>(strings_.size());
    constexpr std::string_view AMP = "&#38;";
    for (std::size_t i = 0; i < v.size();) {
      if (v.substr(i, AMP.size()) == AMP) {
        strings_.push_back('&');
        i += AMP.size();
      } else {
        strings_.push_back(v[i++]);
      }
    }
    return Span{offset, static_cast<std::uint32_t>(strings_.size() - offset)};
  }

  static void on_end(void* self, const xmlChar* local, const xmlChar*, const xmlChar* uri) {
    guarded(self, [&](XmlPart& p) {
      --p.depth_;
      // As a pull reader gives "<a/>": one empty element, no end node. Only a start tag
      // not yet handed to the reader can still become empty.
      if (p.unread_last(START) && p.nodes_.back().depth == p.depth_) {
        p.nodes_.back().empty = true;
        return;
      }
      Node n;
      n.type = END;
      n.depth = p.depth_;
      p.name(n, local, uri);
      p.nodes_.push_back(n);
    });
  }

  // True when the batch's last node is of `type` and not yet handed to the reader (next()
  // parses with current_ at the node it is about to give).
  bool unread_last(Type type) const {
    return !nodes_.empty() && nodes_.size() > current_ && nodes_.back().type == type;
  }

  static void on_text(void* self, const xmlChar* data, int size) {
    guarded(self, [&](XmlPart& p) {
      const auto* chars = reinterpret_cast<const char*>(data);
      // Adjacent pieces of text are one node, as in the document.
      if (p.unread_last(TEXT)) {
        p.strings_.append(chars, static_cast<std::size_t>(size));
        p.nodes_.back().value.size += static_cast<std::uint32_t>(size);
        return;
      }
      Node n;
      n.type = TEXT;
      n.depth = p.depth_;
      n.value = p.keep(chars, static_cast<std::size_t>(size));
      p.nodes_.push_back(n);
    });
  }

  static void on_document_type(void* self, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* part = static_cast<XmlPart*>(self);
    part->document_type_ = true;
    xmlStopParser(part->parser_);
  }

  static void on_error(void* self, xmlErrorPtr error) {
    auto* part = static_cast<XmlPart*>(self);
    if (error == nullptr || error->level < XML_ERR_ERROR || !part->error_.empty()) return;
    try {
      std::string message = error->message ? error->message : "unknown error";
      while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
      }
      part->error_ = cat("line ", std::to_string(error->line), ": ", message);
    } catch (...) {
      part->error_ = "out of memory";
    }
  }

  PartStream stream_;
  Context& ctx_;
  xmlParserCtxtPtr parser_ = nullptr;
  std::unique_ptr<char[]> piece_;
  std::vector<Node> nodes_;
  std::vector<Attribute> attributes_;
  std::string strings_;  // every text of the batch's nodes
  std::size_t current_ = static_cast<std::size_t>(-1);
  const xmlChar* last_uri_ = nullptr;  // the namespace of the last node named, interned
  std::string_view last_ns_;
  bool last_is_main_ = false;
  int depth_ = 0;
  bool finished_ = false;
  bool document_type_ = false;
  std::exception_ptr problem_;
  std::string error_;  // the first error libxml2 reported
};

// ---------------------------------------------------------------------------------------
// Relationships.

struct Relationship {
  std::string id;
  std::string type;
  std::string target;  // a part name, resolved
  bool external = false;
};

// True when `type` is the relationship type `kind` (e.g. "worksheet"), transitional or strict.
bool is_relationship_type(std::string_view type, std::string_view kind) {
  for (const std::string_view ns : {REL_NS, REL_STRICT_NS}) {
    if (type.size() == ns.size() + 1 + kind.size() && type.starts_with(ns) &&
        type[ns.size()] == '/' && type.ends_with(kind)) {
      return true;
    }
  }
  return false;
}

// The relationships of part `source` (none when it has no relationship part).
std::vector<Relationship> read_relationships(const Package& package, std::string_view source,
                                             Context& ctx) {
  const std::size_t slash = source.rfind('/');
  const std::string_view folder =
      slash == std::string_view::npos ? "" : source.substr(0, slash + 1);
  const std::string_view file = slash == std::string_view::npos ? source : source.substr(slash + 1);
  const std::string rels_name = cat(folder, "_rels/", file, ".rels");
  const auto index = package.find(rels_name);
  if (!index) return {};

  std::vector<Relationship> out;
  XmlPart xml(package, *index, rels_name, ctx);
  while (xml.next()) {
    if (!xml.is_element() || xml.local_name() != "Relationship" || xml.ns() != PACKAGE_REL_NS) {
      continue;
    }
    Relationship rel;
    std::string target;
    xml.for_each_attribute([&](std::string_view ns, std::string_view name, std::string_view value) {
      if (!ns.empty()) return;
      if (name == "Id") rel.id = value;
      if (name == "Type") rel.type = value;
      if (name == "Target") target = value;
      if (name == "TargetMode") rel.external = value == "External";
    });
    rel.target = resolve_part_target(source, target);
    ctx.keep_text(rel.id.size() + rel.type.size() + rel.target.size());
    out.push_back(std::move(rel));
  }
  return out;
}

// The first internal relationship of kind `kind`, or nullptr.
const Relationship* find_relationship(const std::vector<Relationship>& rels,
                                      std::string_view kind) {
  for (const auto& rel : rels) {
    if (!rel.external && is_relationship_type(rel.type, kind)) return &rel;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Cell text: _xHHHH_ escapes and rich text.

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape "_xHHHH_" at `pos` of `text`, or -1.
long escape_at(std::string_view text, std::size_t pos) {
  if (pos + 7 > text.size() || text[pos] != '_' || text[pos + 1] != 'x' || text[pos + 6] != '_') {
    return -1;
  }
  long unit = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    const int h = hex_value(text[i]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

// `stored` with every _xHHHH_ escape replaced by its character; a surrogate pair of two
// escapes gives one character, and an escape of a lone surrogate stays as written.
std::string decode_escapes(std::string_view stored) {
  if (stored.find("_x") == std::string_view::npos) return std::string(stored);
  std::string out;
  out.reserve(stored.size());
  for (std::size_t i = 0; i < stored.size();) {
    const long unit = escape_at(stored, i);
    if (unit < 0) {
      out += stored[i++];
    } else if (unit < 0xD800 || unit > 0xDFFF) {
      text::append_utf8(out, static_cast<char32_t>(unit));
      i += 7;
    } else if (const long low = unit <= 0xDBFF ? escape_at(stored, i + 7) : -1;
               low >= 0xDC00 && low <= 0xDFFF) {
      text::append_utf8(out,
                        static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
      i += 14;
    } else {
      out.append(stored.substr(i, 7));
      i += 7;
    }
  }
  return out;
}

// The text of a string item (<si> or <is>): the <t> of every run joined, phonetic runs
// (<rPh>) left out.
class RichText {
 public:
  void reset() {
    text_.clear();
    in_t_ = false;
    phonetic_depth_ = 0;
  }
  void open(const XmlPart& xml) {
    if (xml.is_empty_element()) return;
    if (xml.is_main("rPh")) ++phonetic_depth_;
    if (xml.is_main("t")) in_t_ = true;
  }
  void close(const XmlPart& xml) {
    if (xml.is_main("rPh") && phonetic_depth_ > 0) --phonetic_depth_;
    if (xml.is_main("t")) in_t_ = false;
  }
  // Appends the text node at `xml` when it belongs to the item; false past `max_bytes`.
  bool text(const XmlPart& xml, std::size_t max_bytes) {
    if (!in_t_ || phonetic_depth_ > 0) return true;
    const std::string_view v = xml.value();
    if (text_.size() + v.size() > max_bytes) return false;
    text_.append(v);
    return true;
  }
  const std::string& raw() const { return text_; }

 private:
  std::string text_;
  bool in_t_ = false;
  int phonetic_depth_ = 0;
};

// Fails unless `text` fits in a cell.
// Fails unless `text` fits in a cell; `where` names the cell, and is called only then.
template <typename Where>
void check_cell_length(const std::string& text, const Where& where, Context& ctx) {
  if (text.size() <= CELL_MAX_CHARACTERS) return;  // never more UTF-16 units than bytes
  const std::size_t length = text::utf16_length(text);
  if (length > CELL_MAX_CHARACTERS) {
    ctx.fail(cat(where(), " holds ", std::to_string(length), " characters; a cell holds at most ",
                 std::to_string(CELL_MAX_CHARACTERS)));
  }
}

// ---------------------------------------------------------------------------------------
// Shared strings.

std::vector<std::string> read_shared_strings(const Package& package, const std::string& part,
                                             Context& ctx) {
  std::vector<std::string> out;
  const auto index = package.find(part);
  if (!index) return out;
  XmlPart xml(package, *index, part, ctx);
  RichText item;
  bool in_item = false;
  const auto add = [&](std::string text) {
    if (out.size() >= ctx.limits().shared_strings) {
      ctx.fail(cat("it has more than ", std::to_string(ctx.limits().shared_strings),
                   " shared strings, past the limit"));
    }
    check_cell_length(
        text, [&] { return cat("shared string ", std::to_string(out.size())); }, ctx);
    ctx.keep_text(text.size() + sizeof(std::string));
    out.push_back(std::move(text));
  };
  while (xml.next()) {
    if (xml.is_element()) {
      if (xml.is_main("si")) {
        if (xml.is_empty_element()) {
          add("");
        } else {
          item.reset();
          in_item = true;
        }
      } else if (in_item) {
        item.open(xml);
      }
    } else if (xml.is_end()) {
      if (xml.is_main("si")) {
        in_item = false;
        add(decode_escapes(item.raw()));
      } else if (in_item) {
        item.close(xml);
      }
    } else if (in_item && xml.is_text() && !item.text(xml, MAX_RAW_CELL_BYTES)) {
      ctx.fail(cat("shared string ", std::to_string(out.size()), " holds more than ",
                   std::to_string(CELL_MAX_CHARACTERS), " characters; a cell holds at most ",
                   std::to_string(CELL_MAX_CHARACTERS)));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Number formats and styles.

// How a number is shown, after its cell's number format.
enum class NumberKind : unsigned char {
  Number,    // digits
  Date,      // a date, with the time of day when it has one
  DateTime,  // a date and a time of day
  Time,      // a time of day
  Duration,  // elapsed hours, minutes and seconds ([h]:mm:ss)
};

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) return false;
  }
  return true;
}

// What a custom number format code shows. Only its first section counts; quoted text,
// backslash-escaped characters, the characters after _ and *, and [...] brackets (colours,
// locales, conditions) are not codes, except [h], [mm], [ss]: elapsed time.
NumberKind classify_format_code(std::string_view code) {
  bool date = false;   // d or y
  bool month = false;  // m: a month unless beside h or s, then minutes
  bool time = false;   // h, s, AM/PM
  bool elapsed = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == ';') break;
    if (c == '"') {
      const std::size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      const std::size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      const std::string_view inside = code.substr(i + 1, close - i - 1);
      if (!inside.empty() && inside.find_first_not_of("hHmMsS") == std::string_view::npos) {
        elapsed = true;
      }
      i = close;
    } else if (starts_with_no_case(code.substr(i), "am/pm")) {
      time = true;
      i += 4;
    } else if (starts_with_no_case(code.substr(i), "a/p")) {
      time = true;
      i += 2;
    } else {
      switch (c) {
        case 'd':
        case 'D':
        case 'y':
        case 'Y':
          date = true;
          break;
        case 'm':
        case 'M':
          month = true;
          break;
        case 'h':
        case 'H':
        case 's':
        case 'S':
          time = true;
          break;
        default:
          break;
      }
    }
  }
  if (elapsed && !date) return NumberKind::Duration;
  if (date || (month && !time)) return time ? NumberKind::DateTime : NumberKind::Date;
  if (time || elapsed) return NumberKind::Time;
  return NumberKind::Number;
}

// What a built-in number format shows.
NumberKind builtin_kind(std::uint32_t id) {
  if (id == 22) return NumberKind::DateTime;
  if ((id >= 18 && id <= 21) || id == 45 || id == 47 || id == 32 || id == 33) {
    return NumberKind::Time;
  }
  if (id == 46) return NumberKind::Duration;
  if ((id >= 14 && id <= 17) || (id >= 27 && id <= 36) || (id >= 50 && id <= 58)) {
    return NumberKind::Date;
  }
  return NumberKind::Number;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The number kind of each cell format (the s attribute of a cell indexes it).
class Styles {
 public:
  NumberKind kind(std::optional<std::uint64_t> style) const {
    const std::uint64_t index = style.value_or(0);
    return index < kinds_.size() ? kinds_[index] : NumberKind::Number;
  }

  static Styles read(const Package& package, const std::string& part, Context& ctx) {
    Styles styles;
    const auto index = package.find(part);
    if (!index) return styles;
    XmlPart xml(package, *index, part, ctx);
    std::unordered_map<std::uint64_t, NumberKind> custom;
    std::vector<std::uint64_t> format_ids;  // of each cell format
    // Depths of the open <numFmts> and <cellXfs>, or -1: <numFmt> and <xf> elsewhere (of
    // differential and cell style formats) are not the ones cells refer to.
    int num_fmts_depth = -1;
    int cell_xfs_depth = -1;
    const auto count = [&](std::size_t n) {
      if (n >= ctx.limits().cell_formats) {
        ctx.fail(cat("part ", in_quotes(part), " has more than ",
                     std::to_string(ctx.limits().cell_formats), " formats, past the limit"));
      }
    };
    const auto child_of = [&](int depth) { return depth >= 0 && xml.depth() == depth + 1; };
    while (xml.next()) {
      if (xml.is_end() && xml.is_main("numFmts")) num_fmts_depth = -1;
      if (xml.is_end() && xml.is_main("cellXfs")) cell_xfs_depth = -1;
      if (!xml.is_element()) continue;
      if (xml.is_main("numFmts") && !xml.is_empty_element()) {
        num_fmts_depth = xml.depth();
      } else if (xml.is_main("cellXfs") && !xml.is_empty_element()) {
        cell_xfs_depth = xml.depth();
      } else if (xml.is_main("numFmt") && child_of(num_fmts_depth)) {
        count(custom.size());
        const auto id = parse_unsigned(xml.attribute("numFmtId").value_or(""));
        if (id) custom[*id] = classify_format_code(xml.attribute("formatCode").value_or(""));
      } else if (xml.is_main("xf") && child_of(cell_xfs_depth)) {
        count(format_ids.size());
        format_ids.push_back(parse_unsigned(xml.attribute("numFmtId").value_or("0")).value_or(0));
      }
    }
    styles.kinds_.reserve(format_ids.size());
    for (const std::uint64_t id : format_ids) {
      const auto it = custom.find(id);
      styles.kinds_.push_back(it != custom.end() ? it->second
                              : id <= std::numeric_limits<std::uint32_t>::max()
                                  ? builtin_kind(static_cast<std::uint32_t>(id))
                                  : NumberKind::Number);
    }
    return styles;
  }

 private:
  std::vector<NumberKind> kinds_;
};

// ---------------------------------------------------------------------------------------
// Numbers and dates as text.

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

void append_padded(std::string& out, std::int64_t value, int width) {
  const std::string digits = std::to_string(value);
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
  out += digits;
}

std::string date_text(const CivilDate& date) {
  std::string out;
  append_padded(out, date.year, 4);
  out += '-';
  append_padded(out, date.month, 2);
  out += '-';
  append_padded(out, date.day, 2);
  return out;
}

// "HH:MM:SS" of `seconds`; the hours may pass 23 (elapsed time).
std::string time_text(std::int64_t seconds) {
  std::string out;
  append_padded(out, seconds / 3600, 2);
  out += ':';
  append_padded(out, seconds / 60 % 60, 2);
  out += ':';
  append_padded(out, seconds % 60, 2);
  return out;
}

// A date and time of day (days since 1970-01-01, seconds into the day) as `kind` shows it.
std::string date_time_text(const std::string& date, std::int64_t seconds, NumberKind kind) {
  if (kind == NumberKind::Time) return time_text(seconds);
  if (kind == NumberKind::DateTime || seconds != 0) return cat(date, " ", time_text(seconds));
  return date;
}

// A number in the digits a person expects: an integer without ".0", anything else in its
// shortest form that reads back as the same double.
std::string number_text(double value) {
  if (value == std::trunc(value) && std::fabs(value) < MAX_EXACT_INTEGER) {
    return std::to_string(static_cast<long long>(value));
  }
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

// A serial day number (days and fractions since the workbook's epoch) as `kind` shows it;
// a number no date can be shown for stays a number.
std::string serial_text(double serial, NumberKind kind, bool date1904) {
  // Serial 0 is 1899-12-31 (1900 system) or 1904-01-01; the 1900 system counts a
  // 1900-02-29 (serial 60) that never was, so later days stand one lower.
  const std::int64_t epoch = date1904 ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 31);
  const std::int64_t last_day = days_from_civil(MAX_YEAR, 12, 31) - epoch + (date1904 ? 0 : 1);
  if (!(serial >= 0) || serial >= static_cast<double>(last_day + 1)) return number_text(serial);
  const std::int64_t total = std::llround(serial * static_cast<double>(SECONDS_PER_DAY));
  const std::int64_t days = total / SECONDS_PER_DAY;
  const std::int64_t seconds = total % SECONDS_PER_DAY;
  if (kind == NumberKind::Duration) return time_text(total);
  if (kind == NumberKind::Time) return time_text(seconds);
  if (days > last_day) return number_text(serial);
  std::string date;
  if (date1904 || days < 60) {
    date = date_text(civil_from_days(epoch + days));
  } else if (days == 60) {
    date = "1900-02-29";
  } else {
    date = date_text(civil_from_days(epoch + days - 1));
  }
  return date_time_text(date, seconds, kind);
}

// `count` decimal digits at `pos` of `text`, or -1.
int fixed_digits(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Parses "HH:MM[:SS[.fff]]" at `pos`: seconds into the day, rounded to the nearest second
// (86400 when that rounds up to midnight); `pos` moves past it.
std::optional<std::int64_t> parse_iso_time(std::string_view text, std::size_t& pos) {
  const int hour = fixed_digits(text, pos, 2);
  const int minute = fixed_digits(text, pos + 3, 2);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || text[pos + 2] != ':') {
    return std::nullopt;
  }
  pos += 5;
  int second = 0;
  if (pos < text.size() && text[pos] == ':') {
    second = fixed_digits(text, pos + 1, 2);
    if (second < 0 || second > 59) return std::nullopt;
    pos += 3;
    if (pos < text.size() && text[pos] == '.') {
      const std::size_t first = ++pos;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
      if (pos == first) return std::nullopt;
      if (text[first] >= '5') ++second;
    }
  }
  return std::int64_t{hour} * 3600 + minute * 60 + second;
}

// An ISO 8601 date, date and time, or time (a t="d" cell) as `kind` shows it, or nothing
// when `text` is none of these. A time zone is left out.
std::optional<std::string> iso_date_text(std::string_view text, NumberKind kind) {
  std::size_t pos = 0;
  std::optional<std::int64_t> day;
  if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
    const int y = fixed_digits(text, 0, 4);
    const int m = fixed_digits(text, 5, 2);
    const int d = fixed_digits(text, 8, 2);
    if (y < 1 || m < 1 || m > 12 || d < 1) return std::nullopt;
    const std::int64_t days = days_from_civil(y, static_cast<unsigned>(m), 1) + d - 1;
    if (civil_from_days(days).month != static_cast<unsigned>(m)) return std::nullopt;
    day = days;
    pos = 10;
    if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) ++pos;
  }
  std::optional<std::int64_t> seconds;
  if (pos < text.size()) {
    seconds = parse_iso_time(text, pos);
    if (!seconds) return std::nullopt;
    if (pos < text.size() && text[pos] == 'Z') {
      ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      ++pos;
      if (!parse_iso_time(text, pos)) return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
  }
  if (!day && !seconds) return std::nullopt;
  std::int64_t s = seconds.value_or(0);
  if (!day) return time_text(s % SECONDS_PER_DAY);
  const std::int64_t days = *day + s / SECONDS_PER_DAY;
  s %= SECONDS_PER_DAY;
  if (civil_from_days(days).year > MAX_YEAR) return std::nullopt;
  return date_time_text(date_text(civil_from_days(days)), s,
                        kind == NumberKind::Number ? NumberKind::Date : kind);
}

std::string_view trim_ascii(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// ---------------------------------------------------------------------------------------
// Cell references.

struct CellRef {
  std::uint64_t row;   // 1-based
  std::size_t column;  // 0-based
};

enum class RefProblem { None, Malformed, OutOfRange };

// Parses "B3" (letters in either case, then the row number).
RefProblem parse_cell_reference(std::string_view ref, CellRef& out) {
  std::size_t i = 0;
  std::uint64_t column = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    const char upper = ref[i] >= 'a' ? static_cast<char>(ref[i] - 'a' + 'A') : ref[i];
    if (column <= SHEET_MAX_COLUMNS) column = column * 26 + static_cast<unsigned>(upper - 'A' + 1);
    ++i;
  }
  if (i == 0 || i == ref.size()) return RefProblem::Malformed;
  const std::string_view digits = ref.substr(i);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return RefProblem::Malformed;
  }
  const auto row = parse_unsigned(digits);
  if (column > SHEET_MAX_COLUMNS || !row || *row < 1 || *row > SHEET_MAX_ROWS) {
    return RefProblem::OutOfRange;
  }
  out = {*row, static_cast<std::size_t>(column - 1)};
  return RefProblem::None;
}

// ---------------------------------------------------------------------------------------
// Worksheets.

struct WorkbookContext {
  std::vector<std::string> shared_strings;
  Styles styles;
  bool date1904 = false;
};

class SheetReader {
 public:
  SheetReader(const std::string& sheet, const WorkbookContext& book, Context& ctx)
      : sheet_(sheet), book_(book), ctx_(ctx) {}

  SheetTable read(XmlPart& xml) {
    while (xml.next()) {
      if (xml.is_element()) {
        open(xml);
      } else if (xml.is_end()) {
        close(xml);
      } else if (xml.is_text()) {
        text(xml);
      }
    }
    // Rows read before a later row widened the table get their missing cells now.
    for (auto& row : table_.rows) {
      if (row.size() < table_.columns.size()) {
        ctx_.keep_cells(table_.columns.size() - row.size());
        row.resize(table_.columns.size());
      }
    }
    return std::move(table_);
  }

 private:
  struct Cell {
    std::uint64_t row = 0;  // 1-based
    std::size_t column = 0;
    std::string type;
    std::optional<std::uint64_t> style;
    bool has_value = false;  // a <v> was met
    std::string value;
    bool has_inline = false;  // an <is> was met
  };

  [[noreturn]] void fail(std::string_view reason) const {
    ctx_.fail(cat("sheet ", in_quotes(sheet_), ": ", reason));
  }

  std::string where() const { return cat("cell ", cell_reference(cell_.row - 1, cell_.column)); }

  void open(XmlPart& xml) {
    if (xml.is_main("sheetData")) {
      in_sheet_data_ = !xml.is_empty_element();
    } else if (in_sheet_data_ && !in_row_ && xml.is_main("row")) {
      start_row(xml);
      if (xml.is_empty_element()) finish_row();
    } else if (in_row_ && !in_cell_ && xml.is_main("c")) {
      start_cell(xml);
      if (xml.is_empty_element()) finish_cell();
    } else if (in_cell_ && !in_inline_ && xml.is_main("v")) {
      cell_.has_value = true;
      in_v_ = !xml.is_empty_element();
    } else if (in_cell_ && !in_inline_ && xml.is_main("is")) {
      cell_.has_inline = true;
      inline_.reset();
      in_inline_ = !xml.is_empty_element();
    } else if (in_inline_) {
      inline_.open(xml);
    }
  }

  void close(XmlPart& xml) {
    if (in_inline_) {
      if (xml.is_main("is")) {
        in_inline_ = false;
      } else {
        inline_.close(xml);
      }
    } else if (in_v_ && xml.is_main("v")) {
      in_v_ = false;
    } else if (in_cell_ && xml.is_main("c")) {
      finish_cell();
    } else if (in_row_ && xml.is_main("row")) {
      finish_row();
    } else if (xml.is_main("sheetData")) {
      in_sheet_data_ = false;
    }
  }

  void text(const XmlPart& xml) {
    if (in_v_) {
      const std::string_view v = xml.value();
      if (cell_.value.size() + v.size() > MAX_RAW_CELL_BYTES) too_long();
      cell_.value.append(v);
    } else if (in_inline_ && !inline_.text(xml, MAX_RAW_CELL_BYTES)) {
      too_long();
    }
  }

  [[noreturn]] void too_long() const {
    fail(cat(where(), " holds more than ", std::to_string(CELL_MAX_CHARACTERS),
             " characters; a cell holds at most ", std::to_string(CELL_MAX_CHARACTERS)));
  }

  void start_row(XmlPart& xml) {
    in_row_ = true;
    next_column_ = 0;
    if (const auto r = xml.attribute("r")) {
      const auto number = parse_unsigned(*r);
      if (!number) fail(cat("row number ", in_quotes(*r), " is not a number"));
      if (*number < 1 || *number > SHEET_MAX_ROWS) {
        fail(cat("row number ", in_quotes(*r), " is out of range"));
      }
      row_ = *number;
    } else {
      if (row_ >= SHEET_MAX_ROWS) {
        fail(cat("it has more than ", std::to_string(SHEET_MAX_ROWS), " rows"));
      }
      ++row_;
    }
  }

  void start_cell(XmlPart& xml) {
    in_cell_ = true;
    cell_ = Cell{};
    cell_.row = row_;
    std::optional<std::string> ref;
    xml.for_each_attribute([&](std::string_view ns, std::string_view name, std::string_view value) {
      if (!ns.empty()) return;
      if (name == "r") ref.emplace(value);
      if (name == "t") cell_.type = value;
      if (name == "s") cell_.style = parse_unsigned(value);
    });
    if (ref) {
      CellRef parsed{};
      switch (parse_cell_reference(*ref, parsed)) {
        case RefProblem::Malformed:
          fail(cat("cell reference ", in_quotes(*ref), " is not a cell reference"));
        case RefProblem::OutOfRange:
          fail(cat("cell reference ", in_quotes(*ref), " is out of range"));
        case RefProblem::None:
          break;
      }
      cell_.row = parsed.row;
      cell_.column = parsed.column;
    } else {
      if (next_column_ >= SHEET_MAX_COLUMNS) {
        fail(cat("row ", std::to_string(row_), " has a cell past column ",
                 column_letters(SHEET_MAX_COLUMNS - 1)));
      }
      cell_.column = next_column_;
    }
    next_column_ = cell_.column + 1;
  }

  // The text of the finished cell, or nothing for a cell without a value.
  std::optional<std::string> cell_text() const {
    const std::string_view type = cell_.type;
    if (type == "inlineStr") {
      if (cell_.has_inline) return decode_escapes(inline_.raw());
      if (cell_.has_value) return decode_escapes(cell_.value);
      return std::nullopt;
    }
    if (!cell_.has_value) return std::nullopt;  // e.g. a formula without its cached value
    const std::string_view v = cell_.value;
    if (type == "s") {
      const auto index = parse_unsigned(trim_ascii(v));
      if (!index) fail(cat(where(), ": shared string index ", in_quotes(v), " is not a number"));
      if (*index >= book_.shared_strings.size()) {
        fail(cat(where(), ": shared string index ", std::to_string(*index),
                 " is out of range (the workbook has ", std::to_string(book_.shared_strings.size()),
                 " shared strings)"));
      }
      return book_.shared_strings[*index];
    }
    if (type == "b") {
      const std::string_view b = trim_ascii(v);
      if (b == "1" || b == "true") return "TRUE";
      if (b == "0" || b == "false") return "FALSE";
      return std::string(v);
    }
    if (type == "e") return std::string(v);
    const NumberKind kind = book_.styles.kind(cell_.style);
    if (type == "d") {
      const std::string_view iso = trim_ascii(v);
      return iso_date_text(iso, kind).value_or(std::string(iso));
    }
    if (type == "n" || type.empty()) {
      const std::string_view digits = trim_ascii(v);
      double number = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
      if (ec == std::errc() && end == digits.data() + digits.size() && std::isfinite(number)) {
        return kind == NumberKind::Number ? number_text(number)
                                          : serial_text(number, kind, book_.date1904);
      }
      return std::string(v);
    }
    return decode_escapes(v);  // "str": a formula's text; anything else as stored
  }

  void finish_cell() {
    in_cell_ = false;
    in_v_ = false;
    in_inline_ = false;
    std::optional<std::string> value = cell_text();
    if (!value || value->empty()) return;
    check_cell_length(
        *value, [&] { return cat("sheet ", in_quotes(sheet_), ": ", where()); }, ctx_);
    // A value right of the header's last column widens the table (finish_row).
    if (cell_.column >= row_cells_.size()) row_cells_.resize(cell_.column + 1);
    row_cells_[cell_.column] = std::move(value);
  }

  void finish_row() {
    in_row_ = false;
    std::uint64_t bytes = 0;
    std::size_t width = 0;
    for (std::size_t c = 0; c < row_cells_.size(); ++c) {
      if (row_cells_[c]) {
        width = c + 1;
        bytes += row_cells_[c]->size();
      }
    }
    if (width == 0) return;  // a row without a value is left out
    if (!have_header_) {
      ctx_.keep_cells(width);
      ctx_.keep_text(bytes);
      table_.columns.reserve(width);
      for (std::size_t c = 0; c < width; ++c) {
        table_.columns.push_back(row_cells_[c] ? std::move(*row_cells_[c]) : std::string());
      }
      have_header_ = true;
    } else {
      // Nothing a user typed is dropped: a value past the header's last column adds columns
      // without a name up to it.
      if (width > table_.columns.size()) table_.columns.resize(width);
      row_cells_.resize(width);
      ctx_.keep_cells(width);
      ctx_.keep_text(bytes);
      table_.rows.push_back(std::move(row_cells_));
    }
    row_cells_.assign(table_.columns.size(), std::nullopt);
  }

  const std::string& sheet_;
  const WorkbookContext& book_;
  Context& ctx_;
  SheetTable table_;
  bool have_header_ = false;
  // The row being read: one cell per column (before the header, as many as it reaches).
  std::vector<SheetTable::Cell> row_cells_;
  std::uint64_t row_ = 0;  // 1-based number of the current (or last) row
  std::size_t next_column_ = 0;
  Cell cell_;
  RichText inline_;
  bool in_sheet_data_ = false;
  bool in_row_ = false;
  bool in_cell_ = false;
  bool in_v_ = false;
  bool in_inline_ = false;
};

// ---------------------------------------------------------------------------------------
// The workbook part.

struct SheetEntry {
  std::string name;
  std::string relationship_id;
};

struct WorkbookPart {
  bool date1904 = false;
  std::vector<SheetEntry> sheets;
};

bool is_true(std::string_view value) {
  return value == "1" || value == "true";
}

WorkbookPart read_workbook_part(const Package& package, const std::string& part, Context& ctx) {
  const auto index = package.find(part);
  if (!index) ctx.fail(cat("the workbook part ", in_quotes(part), " is missing"));
  WorkbookPart out;
  XmlPart xml(package, *index, part, ctx);
  bool root_seen = false;
  while (xml.next()) {
    if (!xml.is_element()) continue;
    if (!root_seen) {
      if (!xml.is_main("workbook")) {
        ctx.fail(cat("part ", in_quotes(part), " is not a workbook part (its root is <",
                     xml.local_name(), ">)"));
      }
      root_seen = true;
    } else if (xml.is_main("workbookPr")) {
      out.date1904 = is_true(xml.attribute("date1904").value_or(""));
    } else if (xml.is_main("sheet")) {
      SheetEntry entry;
      xml.for_each_attribute(
          [&](std::string_view ns, std::string_view name, std::string_view value) {
            if (ns.empty() && name == "name") entry.name = value;
            if ((ns == REL_NS || ns == REL_STRICT_NS) && name == "id") {
              entry.relationship_id = value;
            }
          });
      ctx.keep_text(entry.name.size() + entry.relationship_id.size());
      out.sheets.push_back(std::move(entry));
    }
  }
  return out;
}

// The workbook in `package`: its sheets, in workbook order, those `wanted` accepts.
std::vector<WorkbookSheet> read_package(const Package& package, Context& ctx,
                                        const SheetFilter& wanted, const Progress& progress = {}) {
  const std::vector<Relationship> package_rels = read_relationships(package, "", ctx);
  const Relationship* main = find_relationship(package_rels, "officeDocument");
  const std::string workbook_name = main ? main->target : std::string(DEFAULT_WORKBOOK_PART);
  const WorkbookPart workbook = read_workbook_part(package, workbook_name, ctx);
  const std::vector<Relationship> rels = read_relationships(package, workbook_name, ctx);

  // A part the workbook relates to, or the part of that name beside the workbook part.
  const auto related = [&](std::string_view kind, std::string_view usual_name) {
    const Relationship* rel = find_relationship(rels, kind);
    return rel ? rel->target : resolve_part_target(workbook_name, usual_name);
  };
  WorkbookContext book;
  book.date1904 = workbook.date1904;
  book.shared_strings =
      read_shared_strings(package, related("sharedStrings", "sharedStrings.xml"), ctx);
  book.styles = Styles::read(package, related("styles", "styles.xml"), ctx);

  // The sheets to read are known before the first is parsed, so that progress has a total.
  std::vector<std::pair<const SheetEntry*, const Relationship*>> chosen;
  for (const auto& entry : workbook.sheets) {
    const auto rel = std::find_if(rels.begin(), rels.end(), [&](const Relationship& r) {
      return r.id == entry.relationship_id;
    });
    if (rel == rels.end()) {
      ctx.fail(cat("sheet ", in_quotes(entry.name), " has no relationship ",
                   in_quotes(entry.relationship_id), " (the workbook is damaged)"));
    }
    // Chart sheets, dialog sheets and macro sheets hold no table.
    if (!is_relationship_type(rel->type, "worksheet")) continue;
    if (wanted && !wanted(entry.name)) continue;
    chosen.emplace_back(&entry, &*rel);
  }
  std::vector<WorkbookSheet> out;
  for (const auto& [entry, rel] : chosen) {
    if (progress) progress(out.size(), chosen.size());
    const auto index = rel->external ? std::nullopt : package.find(rel->target);
    if (!index) {
      ctx.fail(cat("sheet ", in_quotes(entry->name), ": its part ", in_quotes(rel->target),
                   " is missing (the workbook is damaged)"));
    }
    XmlPart xml(package, *index, rel->target, ctx);
    out.push_back({entry->name, SheetReader(entry->name, book, ctx).read(xml)});
  }
  if (progress) progress(out.size(), chosen.size());
  return out;
}

}  // namespace

void init_libxml_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(refuse_external_entity);
    // The generic channel is kept per thread: this thread's, and the one threads start with.
    xmlThrDefSetGenericErrorFunc(nullptr, ignore_generic_error);
    xmlSetGenericErrorFunc(nullptr, ignore_generic_error);
  });
}

namespace detail {

std::vector<WorkbookSheet> read_workbook(const fs::path& path, const ReadLimits& limits,
                                         const SheetFilter& wanted, const Progress& progress) {
  Context ctx(text::path_to_utf8(path), limits);
  std::string bytes = read_package_file(path, ctx);
  return read_package(Package(std::move(bytes), ctx), ctx, wanted, progress);
}

std::vector<WorkbookSheet> read_workbook_bytes(std::string bytes, std::string_view shown_name,
                                               const ReadLimits& limits,
                                               const SheetFilter& wanted) {
  Context ctx(std::string(shown_name), limits);
  return read_package(Package(std::move(bytes), ctx), ctx, wanted);
}

}  // namespace detail

std::vector<WorkbookSheet> read_workbook(const fs::path& path) {
  return detail::read_workbook(path, detail::ReadLimits{});
}

std::vector<WorkbookSheet> read_workbook(const fs::path& path, const SheetFilter& wanted,
                                         const Progress& progress) {
  return detail::read_workbook(path, detail::ReadLimits{}, wanted, progress);
}

std::vector<std::string> read_sheet_names(const fs::path& path) {
  std::vector<std::string> names;
  read_workbook(path, [&](std::string_view name) {
    names.emplace_back(name);
    return false;
  });
  return names;
}

}  // namespace quillmere::table
