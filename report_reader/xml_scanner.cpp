// The scanner: one pass over a part as word processors write it (UTF-8, an XML declaration,
// elements, attributes, namespaces, text, the five predefined entities, character references,
// CDATA, comments, processing instructions), building the Tree that libxml2's SAX2 reading
// builds, in some 40% of its time on generated reports (bench/micro: BM_TreeScanner against
// BM_TreeLibxml2); it reads 1,895 of the 1,896 XML parts of the real documents' corpus.
//
// Its contract is sameness by construction: it checks well-formedness strictly as it goes and
// declines (returns nullopt) at the first thing it does not read itself or finds wrong, so
// Tree::parse reads those bytes with libxml2 and gives today's tree or today's failure. It
// therefore never words a failure and never accepts what libxml2 refuses: it declines more
// than it must (non-ASCII names, a DOCTYPE, an encoding other than UTF-8, an empty or unusual
// namespace declaration, nesting near either depth limit, values past a megabyte), never
// less. Where libxml2 hands its SAX2 callbacks something other than the characters written,
// the scanner hands the same: a carriage return and line feed, or a carriage return alone,
// arrive as one line feed; an attribute's tabs, line feeds and line ends as one space each.
#include <libxml/uri.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "report_reader/detail/xml_scanner.hpp"
#include "report_reader/detail/xml_tree.hpp"
#include "report_reader/detail/xml_tree_builder.hpp"
#include "ooxml/libxml_setup.hpp"

namespace quillmere::report_reader::xml {

namespace {

using namespace scan;

// libxml2 refuses an element nested below 256 others unless told XML_PARSE_HUGE; the
// scanner declines before either that or the caller's depth is reached, so libxml2 words it.
constexpr std::size_t LIBXML_DEPTH = 256;
// libxml2 refuses names past 50,000 bytes and values, comments and CDATA sections past
// 10,000,000; Word's names are under 40 bytes and its values under a kilobyte, so the
// scanner declines far below both.
constexpr std::size_t MAX_NAME_BYTES = 1000;
constexpr std::size_t MAX_VALUE_BYTES = 1'000'000;
// Attribute uniqueness is checked pairwise; Word writes at most a dozen per element.
constexpr std::size_t MAX_ATTRIBUTES = 64;

// An attribute as read from a start tag: its value either the bytes written or, when it
// held references or white space to normalise, a piece of the scratch buffer.
struct RawAttribute {
  QName name;
  std::string_view written;
  std::size_t scratch_offset = 0;
  std::size_t scratch_length = 0;
  bool decoded = false;
  UriId uri = NO_URI;
};

// One part's reading: each step returns false to decline, leaving the rest to libxml2.
class Scanner {
 public:
  Scanner(std::string_view xml, std::size_t max_depth)
      : p_(xml.data()), end_(xml.data() + xml.size()) {
    b_.max_depth = max_depth;
    b_.reserve_for(xml.size());
    uris_ = {"", std::string(XML_NAMESPACE)};
    prefixes_.emplace("xml", XML_PREFIX);
  }

  bool document();
  Tree take() { return b_.finish(); }

 private:
  bool at(std::string_view s) const {
    return static_cast<std::size_t>(end_ - p_) >= s.size() &&
           std::memcmp(p_, s.data(), s.size()) == 0;
  }
  bool skip_space() {
    const char* start = p_;
    while (p_ < end_ && is(*p_, SPACE)) ++p_;
    return p_ != start;
  }
  bool name(QName& out);
  bool ncname(std::uint64_t& hash);
  bool chars_until(std::string_view stop, std::string_view& out);
  bool declaration();
  bool misc();
  bool comment();
  bool processing_instruction();
  bool reference(std::string& out);
  bool attribute_value(RawAttribute& a);
  bool start_tag();
  bool open(const QName& element, bool empty);
  bool declare(const RawAttribute& a);
  bool resolve_attributes();
  NameId name_of(NameTable& known, const QName& q, PrefixId unprefixed, UriId& uri);
  PrefixId prefix_id(std::string_view prefix);
  UriId uri_id(std::string_view uri);
  void close();
  bool end_tag();
  bool text();
  void line_ends_as_line_feeds(std::string_view body);
  bool content();

  const char* p_;
  const char* end_;
  TreeBuilder b_;
  std::vector<RawAttribute> attributes_;
  std::string scratch_;
  std::vector<std::string_view> open_names_;  // the written names of the open elements
  std::vector<std::size_t> open_bindings_;    // the bindings' mark as each one opened
  NamespaceBindings bindings_;
  std::vector<std::string> uris_;
  std::unordered_map<std::string, UriId> uri_ids_;
  std::unordered_map<std::string_view, PrefixId> prefixes_;
  NameTable element_names_;
  NameTable attribute_names_;
};

bool Scanner::ncname(std::uint64_t& hash) {
  const char* start = p_;
  if (p_ == end_ || !is(*p_, NAME_START)) return false;
  while (p_ < end_ && is(*p_, NAME_CHAR))
    hash = (hash ^ static_cast<unsigned char>(*p_++)) * FNV_PRIME;
  return static_cast<std::size_t>(p_ - start) <= MAX_NAME_BYTES;
}

bool Scanner::name(QName& out) {
  const char* start = p_;
  out.hash = FNV_OFFSET;
  if (!ncname(out.hash)) return false;
  if (p_ < end_ && *p_ == ':') {
    out.colon = static_cast<std::size_t>(p_ - start);
    out.hash = (out.hash ^ ':') * FNV_PRIME;
    ++p_;
    if (!ncname(out.hash)) return false;
  } else {
    out.colon = std::string_view::npos;
  }
  out.whole = std::string_view(start, static_cast<std::size_t>(p_ - start));
  return p_ == end_ || *p_ != ':';
}

// Characters up to `stop` (not included; p_ ends past it), each a valid XML character.
bool Scanner::chars_until(std::string_view stop, std::string_view& out) {
  const char* start = p_;
  while (p_ < end_) {
    if (at(stop)) {
      out = std::string_view(start, static_cast<std::size_t>(p_ - start));
      p_ += stop.size();
      return out.size() <= MAX_VALUE_BYTES;
    }
    const auto c = static_cast<unsigned char>(*p_);
    if (c < 0x80) {
      if (c < 0x20 && !is(*p_, SPACE)) return false;
      ++p_;
    } else {
      const std::size_t n = utf8_char(p_, end_);
      if (n == 0) return false;
      p_ += n;
    }
  }
  return false;
}

// <?xml version="1.0" encoding="UTF-8" standalone="yes"?>, the encoding and standalone
// optional, either quotes; anything else is left to libxml2.
bool Scanner::declaration() {
  const std::string_view rest(p_ + 5, static_cast<std::size_t>(end_ - p_ - 5));  // past "<?xml"
  const std::size_t close = rest.find("?>");
  if (close == std::string_view::npos || !is_plain_declaration(rest.substr(0, close))) {
    return false;
  }
  p_ += 5 + close + 2;
  return true;
}

bool Scanner::comment() {
  p_ += 4;  // "<!--"
  std::string_view body;
  if (!chars_until("--", body)) return false;
  if (p_ == end_ || *p_ != '>') return false;
  ++p_;
  return true;
}

bool Scanner::processing_instruction() {
  p_ += 2;  // "<?"
  const char* target = p_;
  std::uint64_t hash = FNV_OFFSET;
  if (!ncname(hash)) return false;
  if (p_ - target >= 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
      (target[2] | 0x20) == 'l') {
    return false;  // reserved: the declaration, or names libxml2 warns or fails about
  }
  if (at("?>")) {
    p_ += 2;
    return true;
  }
  if (!skip_space()) return false;
  std::string_view body;
  return chars_until("?>", body);
}

// White space, comments and processing instructions, before or after the root.
bool Scanner::misc() {
  while (true) {
    skip_space();
    if (at("<!--")) {
      if (!comment()) return false;
    } else if (at("<?")) {
      if (!processing_instruction()) return false;
    } else {
      return true;
    }
  }
}

// "&name;" or "&#...;" at p_, appended as the character it stands for.
bool Scanner::reference(std::string& out) {
  ++p_;  // '&'
  if (p_ < end_ && *p_ == '#') {
    ++p_;
    const bool hex = p_ < end_ && *p_ == 'x';
    if (hex) ++p_;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (; p_ < end_ && *p_ != ';'; ++p_, ++digits) {
      const int d = reference_digit(*p_, hex);
      if (d < 0 || digits >= REFERENCE_MAX_DIGITS) return false;
      value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    }
    if (p_ == end_ || digits == 0 || !is_xml_char(value)) return false;
    ++p_;
    append_utf8(out, value);
    return true;
  }
  for (const auto& [entity, c] : PREDEFINED_ENTITIES) {
    if (!at(entity)) continue;
    p_ += entity.size();
    out.push_back(c);
    return true;
  }
  return false;  // an entity only a DTD could declare: libxml2 refuses it
}

bool Scanner::attribute_value(RawAttribute& a) {
  if (p_ == end_ || (*p_ != '"' && *p_ != '\'')) return false;
  const char quote = *p_++;
  const char* start = p_;
  std::size_t scratch_start = scratch_.size();
  const char* copied = start;  // bytes before it are in the scratch buffer
  while (true) {
    while (p_ < end_ && is(*p_, VALUE_PLAIN)) ++p_;
    if (p_ == end_) return false;
    const char c = *p_;
    if (c == quote) break;
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      const std::size_t n = utf8_char(p_, end_);
      if (n == 0) return false;
      p_ += n;
    } else if (c == '<' || (u < 0x20 && !is(c, SPACE))) {
      return false;
    } else if (c == '&' || is(c, SPACE)) {
      a.decoded = true;
      scratch_.append(copied, p_);
      if (c == '&') {
        if (!reference(scratch_)) return false;
      } else {
        scratch_.push_back(' ');  // attribute value normalisation, a line end as one
        p_ += c == '\r' && end_ - p_ > 1 && p_[1] == '\n' ? 2 : 1;
      }
      copied = p_;
    } else {
      ++p_;
    }
  }
  if (static_cast<std::size_t>(p_ - start) > MAX_VALUE_BYTES) return false;
  if (a.decoded) {
    scratch_.append(copied, p_);
    a.scratch_offset = scratch_start;
    a.scratch_length = scratch_.size() - scratch_start;
  } else {
    a.written = std::string_view(start, static_cast<std::size_t>(p_ - start));
  }
  ++p_;
  return true;
}

PrefixId Scanner::prefix_id(std::string_view prefix) {
  if (const auto it = prefixes_.find(prefix); it != prefixes_.end()) return it->second;
  const PrefixId id = bindings_.add_prefix();
  prefixes_.emplace(prefix, id);
  return id;
}

// The id of a namespace name, or UNBOUND when libxml2 would not take it as a URI.
UriId Scanner::uri_id(std::string_view uri) {
  std::string key(uri);
  if (const auto it = uri_ids_.find(key); it != uri_ids_.end()) return it->second;
  xmlURIPtr parsed = xmlParseURI(key.c_str());
  if (parsed == nullptr) return UNBOUND;
  xmlFreeURI(parsed);
  const auto id = static_cast<UriId>(uris_.size());
  uris_.push_back(key);
  uri_ids_.emplace(std::move(key), id);
  return id;
}

// xmlns="..." or xmlns:p="...": binds the prefix until the element closes.
bool Scanner::declare(const RawAttribute& a) {
  const std::string_view value =
      a.decoded ? std::string_view(scratch_).substr(a.scratch_offset, a.scratch_length) : a.written;
  const bool is_default = a.name.colon == std::string_view::npos;
  const std::string_view prefix = is_default ? std::string_view() : a.name.local();
  if (!may_bind(prefix, value)) return false;
  const UriId uri = uri_id(value);
  if (uri == UNBOUND) return false;
  const PrefixId id = is_default ? DEFAULT_PREFIX : prefix_id(prefix);
  return bindings_.bind(id, uri, open_bindings_.back());
}

NameId Scanner::name_of(NameTable& known, const QName& q, PrefixId unprefixed, UriId& uri) {
  bool added;
  KnownName& k = known.find(q, added);
  if (added) {
    k.prefix = q.colon == std::string_view::npos ? unprefixed : prefix_id(q.prefix());
    k.local = q.local();
  }
  uri = bindings_[k.prefix];
  if (uri == UNBOUND) return NO_NAME;
  if (k.uri != uri) {
    k.name = b_.intern(uris_[uri], k.local, q.prefix());
    k.uri = uri;
  }
  return k.name;
}

bool Scanner::start_tag() {
  ++p_;  // '<'
  QName element;
  if (!name(element)) return false;
  attributes_.clear();
  scratch_.clear();
  bool empty = false;
  while (true) {
    const bool space = skip_space();
    if (p_ == end_) return false;
    if (*p_ == '>') {
      ++p_;
      break;
    }
    if (*p_ == '/') {
      if (end_ - p_ < 2 || p_[1] != '>') return false;
      p_ += 2;
      empty = true;
      break;
    }
    if (!space || attributes_.size() >= MAX_ATTRIBUTES) return false;
    RawAttribute& a = attributes_.emplace_back();
    if (!name(a.name)) return false;
    skip_space();
    if (p_ == end_ || *p_ != '=') return false;
    ++p_;
    skip_space();
    if (!attribute_value(a)) return false;
  }
  return open(element, empty);
}

bool Scanner::open(const QName& element, bool empty) {
  if (b_.full() || b_.open.size() >= LIBXML_DEPTH) return false;
  if (element.prefix() == "xmlns") return false;
  open_bindings_.push_back(bindings_.mark());
  open_names_.push_back(element.whole);
  for (const RawAttribute& a : attributes_) {
    if (is_declaration(a.name) && !declare(a)) return false;
  }
  UriId uri;
  const NameId name = name_of(element_names_, element, DEFAULT_PREFIX, uri);
  if (name == NO_NAME) return false;
  b_.open_element(name);
  if (!resolve_attributes()) return false;
  if (empty) close();
  return true;
}

// The attributes other than namespace declarations, in the order written, each name unique
// once its prefix is resolved.
bool Scanner::resolve_attributes() {
  std::size_t kept = 0;
  for (RawAttribute& a : attributes_) {
    if (is_declaration(a.name)) continue;
    if (a.name.local() == "xmlns") return false;
    const NameId name = name_of(attribute_names_, a.name, NO_PREFIX, a.uri);
    if (name == NO_NAME) return false;
    for (std::size_t i = 0; i < kept; ++i) {
      const RawAttribute& other = attributes_[i];
      if (other.uri == a.uri && other.name.local() == a.name.local()) return false;
    }
    const std::string_view value =
        a.decoded ? std::string_view(scratch_).substr(a.scratch_offset, a.scratch_length)
                  : a.written;
    b_.add_attribute(name, value);
    attributes_[kept++] = a;  // the resolved ones, first, for the uniqueness check
  }
  return true;
}

void Scanner::close() {
  b_.close_element();
  open_names_.pop_back();
  bindings_.undo_to(open_bindings_.back());
  open_bindings_.pop_back();
}

bool Scanner::end_tag() {
  p_ += 2;  // "</"
  const std::string_view open = open_names_.back();
  // The open element's name, written again and not the start of a longer one.
  if (static_cast<std::size_t>(end_ - p_) <= open.size() ||
      std::memcmp(p_, open.data(), open.size()) != 0) {
    return false;
  }
  p_ += open.size();
  if (is(*p_, NAME_CHAR) || *p_ == ':') return false;
  skip_space();
  if (p_ == end_ || *p_ != '>') return false;
  ++p_;
  close();
  return true;
}

// Character data up to the next markup, handed to the builder piece by piece.
bool Scanner::text() {
  const char* start = p_;
  while (p_ < end_) {
    const char c = *p_;
    if (is(c, TEXT_PLAIN)) {
      ++p_;
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      const std::size_t n = utf8_char(p_, end_);
      if (n == 0) return false;
      p_ += n;
    } else if (c == ']') {
      if (at("]]>")) return false;
      ++p_;
    } else if (c == '\r') {
      b_.characters(std::string_view(start, static_cast<std::size_t>(p_ - start)));
      b_.characters("\n");
      p_ += end_ - p_ > 1 && p_[1] == '\n' ? 2 : 1;
      start = p_;
    } else if (c == '<') {
      break;
    } else if (c == '&') {
      b_.characters(std::string_view(start, static_cast<std::size_t>(p_ - start)));
      scratch_.clear();
      if (!reference(scratch_)) return false;
      b_.characters(scratch_);
      start = p_;
    } else {
      return false;  // a control character
    }
  }
  b_.characters(std::string_view(start, static_cast<std::size_t>(p_ - start)));
  return true;
}

// CDATA's characters to the builder, each line end as one line feed.
void Scanner::line_ends_as_line_feeds(std::string_view body) {
  for (std::size_t cr; (cr = body.find('\r')) != std::string_view::npos;) {
    b_.characters(body.substr(0, cr));
    b_.characters("\n");
    body.remove_prefix(cr + (cr + 1 < body.size() && body[cr + 1] == '\n' ? 2 : 1));
  }
  b_.characters(body);
}

// The root element's start tag at p_, to its end tag.
bool Scanner::content() {
  if (!start_tag()) return false;
  while (!b_.open.empty()) {
    if (!text() || p_ == end_) return false;
    if (end_ - p_ < 2) return false;
    const char next = p_[1];
    if (next == '/') {
      if (!end_tag()) return false;
    } else if (next == '?') {
      if (!processing_instruction()) return false;
    } else if (next == '!') {
      if (at("<!--")) {
        if (!comment()) return false;
      } else if (at("<![CDATA[")) {
        p_ += 9;
        std::string_view body;
        if (!chars_until("]]>", body)) return false;
        line_ends_as_line_feeds(body);
      } else {
        return false;
      }
    } else if (!start_tag()) {
      return false;
    }
  }
  return true;
}

bool Scanner::document() {
  if (at("\xEF\xBB\xBF")) p_ += 3;
  if (at("<?xml") && end_ - p_ > 5 && is(p_[5], SPACE) && !declaration()) return false;
  if (!misc() || !at("<") || end_ - p_ < 2 || !is(p_[1], NAME_START)) return false;
  if (!content() || !misc()) return false;
  return p_ == end_;
}

}  // namespace

std::optional<Tree> scan_tree(std::string_view xml, std::size_t max_depth) {
  ooxml::init_libxml_once();  // for xmlParseURI
  Scanner scanner(xml, max_depth);
  if (!scanner.document()) return std::nullopt;
  return scanner.take();
}

}  // namespace quillmere::report_reader::xml
