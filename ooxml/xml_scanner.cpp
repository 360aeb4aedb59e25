// The scanner reads what word processors and spreadsheet programs write (UTF-8, an XML
// declaration, elements, attributes, namespaces, text, the five predefined entities,
// character references, comments, processing instructions, and CDATA where the reader asks
// for it) and declines the rest: a document type declaration, an encoding other than UTF-8,
// an unknown entity, an unbound prefix or an unusual namespace declaration, a name outside
// ASCII, invalid UTF-8 or a character XML does not allow, deep nesting, a value past the
// carry, anything malformed. It never words a failure and never accepts what libxml2
// refuses: it declines more than it must, never less. It reads 1,895 of the 1,896 XML parts
// of the real documents' corpus and 1,238 of the 1,241 of the real workbooks', in some 40% of
// libxml2's time (bench/micro: BM_TreeScanner against BM_TreeLibxml2).
//
// Pieces end anywhere, so each scan reads complete tokens only and keeps the bytes of the
// last, unfinished one for the next piece. A token counts as complete no sooner than
// libxml2's push parser would read it (a tag once its '>' is there, a text once the '<'
// after it is), so the scanner never hands on a node that libxml2 would give only after a
// failure further on in the same piece. A part whole in memory is one last piece, read in
// place.
#include "ooxml/xml_scanner.hpp"

#include <libxml/uri.h>

#include <algorithm>
#include <cstring>

#include "ooxml/detail/libxml_setup.hpp"

namespace quillmere::ooxml {

namespace {

using namespace xml_chars;

// libxml2 refuses names past 50,000 bytes; spreadsheet names are under 40.
constexpr std::size_t MAX_NAME_BYTES = 1000;
// Uniqueness is checked pairwise; a cell has at most a handful of attributes, a Word
// element at most a dozen.
constexpr std::size_t MAX_ATTRIBUTES = 64;

}  // namespace

// The steps every tag takes many times, kept in their callers' loops.
#define QUILLMERE_HOT_STEP QUILLMERE_XML_HOT

XmlScanner::XmlScanner(const ScanOptions& options) : options_(options) {
  init_libxml_once();  // for xmlParseURI
  uris_ = {"", std::string(XML_NAMESPACE)};
  uri_views_ = {uris_[0], uris_[1]};
  prefixes_.emplace("xml", XML_PREFIX);
}

bool XmlScanner::scan(std::string_view piece, bool last, ScanSink& sink) {
  // Without bytes left over, the piece is read where it is; only its unfinished end is kept.
  const bool in_place = buffer_.empty();
  if (!started_ && p_ == nullptr) whole_ = last;
  if (!in_place) buffer_.append(piece);
  p_ = in_place ? piece.data() : buffer_.data();
  end_ = in_place ? piece.data() + piece.size() : buffer_.data() + buffer_.size();
  last_ = last;
  while (p_ < end_) {
    const char* start = p_;
    const Step step = token(sink);
    if (step == Step::BAD) return false;
    if (step == Step::SHORT) {
      p_ = start;
      break;
    }
  }
  if (last) return p_ == end_ && root_done_ && open_.empty();
  if (in_place) {
    buffer_.assign(p_, end_);
  } else {
    buffer_.erase(0, static_cast<std::size_t>(p_ - buffer_.data()));
  }
  return buffer_.size() <= options_.max_carry;
}

QUILLMERE_HOT_STEP bool XmlScanner::at(std::string_view s) const {
  return static_cast<std::size_t>(end_ - p_) >= s.size() &&
         std::memcmp(p_, s.data(), s.size()) == 0;
}

// SHORT when fewer than `n` bytes are left (the part may go on), BAD at its end.
QUILLMERE_HOT_STEP XmlScanner::Step XmlScanner::need(std::size_t n) const {
  if (static_cast<std::size_t>(end_ - p_) >= n) return Step::DONE;
  return last_ ? Step::BAD : Step::SHORT;
}

// DONE at "<!--"; SHORT when the bytes left may still become it.
XmlScanner::Step XmlScanner::starts_comment() const {
  constexpr std::string_view OPEN = "<!--";
  const auto left = std::min(static_cast<std::size_t>(end_ - p_), OPEN.size());
  if (std::memcmp(p_, OPEN.data(), left) != 0) return Step::BAD;
  return need(OPEN.size());
}

XmlScanner::Step XmlScanner::token(ScanSink& sink) {
  if (!started_) {
    // The byte-order mark and "<?xml " whole, then the whole declaration: a part cut inside
    // them is read from its start again with the next piece. Bytes that cannot begin them
    // are read at once, as libxml2 reads them (it refuses a part that opens with "x<" on
    // those two bytes): waiting for more would let XmlPart refuse a "<!DOCTYPE" further on,
    // where libxml2 alone had already failed.
    if (const Step s = need(9); s != Step::DONE && !last_ && may_open_declaration()) return s;
    if (at("\xEF\xBB\xBF")) p_ += 3;
    if (at("<?xml") && end_ - p_ > 5 && is(p_[5], SPACE)) {
      if (const Step s = declaration(); s != Step::DONE) return s;
    }
    started_ = true;
    return Step::DONE;
  }
  if (open_.empty()) return prolog_token(sink);
  if (*p_ != '<') return text(sink);
  if (const Step s = need(2); s != Step::DONE) return s;
  if (p_[1] == '/') return end_tag(sink);
  if (p_[1] == '?') return processing_instruction();
  if (p_[1] == '!') {
    if (options_.cdata && end_ - p_ > 2 && p_[2] == '[') return cdata(sink);
    if (const Step s = starts_comment(); s != Step::DONE) return s;
    return comment();  // CDATA, unless read, is left to libxml2
  }
  return start_tag(sink);
}

// True while the bytes left may still become a byte-order mark and "<?xml ".
bool XmlScanner::may_open_declaration() const {
  constexpr std::string_view BOM = "\xEF\xBB\xBF";
  constexpr std::string_view OPEN = "<?xml";
  std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
  if (rest.size() < BOM.size() && BOM.starts_with(rest)) return true;
  if (rest.starts_with(BOM)) rest.remove_prefix(BOM.size());
  if (rest.size() <= OPEN.size()) return OPEN.starts_with(rest);
  return rest.starts_with(OPEN) && is(rest[OPEN.size()], SPACE);
}

// Before and after the root element: white space, comments, processing instructions, and
// the root's start tag. A document type declaration is left to libxml2.
XmlScanner::Step XmlScanner::prolog_token(ScanSink& sink) {
  if (is(*p_, SPACE)) {
    while (p_ < end_ && is(*p_, SPACE)) ++p_;
    return Step::DONE;
  }
  if (*p_ != '<') return Step::BAD;
  if (const Step s = need(2); s != Step::DONE) return s;
  if (p_[1] == '?') return processing_instruction();
  if (p_[1] == '!') {
    if (const Step s = starts_comment(); s != Step::DONE) return s;
    return comment();
  }
  if (root_done_ || !is(p_[1], NAME_START)) return Step::BAD;
  return start_tag(sink);
}

// <?xml version="1.0" encoding="UTF-8" standalone="yes"?>, the encoding and standalone
// optional, either quotes; anything else is left to libxml2.
XmlScanner::Step XmlScanner::declaration() {
  const std::string_view rest(p_ + 5, static_cast<std::size_t>(end_ - p_ - 5));  // past "<?xml"
  const std::size_t close = rest.find("?>");
  if (close == std::string_view::npos) return last_ ? Step::BAD : Step::SHORT;
  if (!is_plain_declaration(rest.substr(0, close))) return Step::BAD;
  p_ += 5 + close + 2;
  return Step::DONE;
}

// Characters up to `stop` (p_ ends past it), each one XML allows, no more than the carry.
XmlScanner::Step XmlScanner::chars_until(std::string_view stop) {
  const char* start = p_;
  while (true) {
    if (const Step s = need(stop.size()); s != Step::DONE) return s;
    if (at(stop)) {
      if (static_cast<std::size_t>(p_ - start) > options_.max_carry) return Step::BAD;
      p_ += stop.size();
      return Step::DONE;
    }
    const auto c = static_cast<unsigned char>(*p_);
    if (c < 0x80) {
      if (c < 0x20 && !is(*p_, SPACE)) return Step::BAD;
      ++p_;
    } else {
      const std::size_t n = utf8_char(p_, end_);
      if (n == 0) return !last_ && utf8_cut_short(p_, end_) ? Step::SHORT : Step::BAD;
      p_ += n;
    }
  }
}

XmlScanner::Step XmlScanner::comment() {
  p_ += 4;  // "<!--"
  // Before the root, libxml2 looks for the "-->" that ends a comment from the dashes of its
  // "<!--" on: in pieces it takes "<!-->" and "<!--->" for whole comments and refuses them
  // ("Comment not terminated") where read whole it reads on to their end. Spreadsheet
  // programs write neither; they are left to libxml2.
  if (const Step s = need(2); s != Step::DONE) return s;
  if (p_[0] == '>' || (p_[0] == '-' && p_[1] == '>')) return Step::BAD;
  if (const Step s = chars_until("--"); s != Step::DONE) return s;
  if (const Step s = need(1); s != Step::DONE) return s;
  if (*p_ != '>') return Step::BAD;
  ++p_;
  return Step::DONE;
}

// "<![CDATA[...]]>" in content: its characters handed on as text, each line end as one line
// feed.
XmlScanner::Step XmlScanner::cdata(ScanSink& sink) {
  constexpr std::string_view OPEN = "<![CDATA[";
  const auto left = std::min(static_cast<std::size_t>(end_ - p_), OPEN.size());
  if (std::memcmp(p_, OPEN.data(), left) != 0) return Step::BAD;
  if (const Step s = need(OPEN.size()); s != Step::DONE) return s;
  p_ += OPEN.size();
  const char* start = p_;
  if (const Step s = chars_until("]]>"); s != Step::DONE) return s;
  std::string_view body(start, static_cast<std::size_t>(p_ - start) - 3);
  for (std::size_t cr; (cr = body.find('\r')) != std::string_view::npos;) {
    sink.text(body.substr(0, cr));
    sink.text("\n");
    body.remove_prefix(cr + (cr + 1 < body.size() && body[cr + 1] == '\n' ? 2 : 1));
  }
  sink.text(body);
  return Step::DONE;
}

XmlScanner::Step XmlScanner::processing_instruction() {
  p_ += 2;  // "<?"
  const char* target = p_;
  std::uint64_t hash = FNV_OFFSET;
  if (const Step s = ncname(hash); s != Step::DONE) return s;
  if (p_ - target >= 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
      (target[2] | 0x20) == 'l') {
    return Step::BAD;  // reserved: the declaration, or names libxml2 warns or fails about
  }
  if (const Step s = need(2); s != Step::DONE) return s;
  if (at("?>")) {
    p_ += 2;
    return Step::DONE;
  }
  if (!is(*p_, SPACE)) return Step::BAD;
  return chars_until("?>");
}

// A name's characters, ASCII only; SHORT when the bytes end inside it.
QUILLMERE_HOT_STEP XmlScanner::Step XmlScanner::ncname(std::uint64_t& hash) {
  const char* start = p_;
  if (const Step s = need(1); s != Step::DONE) return s;
  if (!is(*p_, NAME_START)) return Step::BAD;
  while (p_ < end_ && is(*p_, NAME_CHAR))
    hash = (hash ^ static_cast<unsigned char>(*p_++)) * FNV_PRIME;
  if (static_cast<std::size_t>(p_ - start) > MAX_NAME_BYTES) return Step::BAD;
  return need(1);
}

QUILLMERE_HOT_STEP XmlScanner::Step XmlScanner::name(QName& out) {
  const char* start = p_;
  out.hash = FNV_OFFSET;
  if (const Step s = ncname(out.hash); s != Step::DONE) return s;
  out.colon = std::string_view::npos;
  if (*p_ == ':') {
    out.colon = static_cast<std::size_t>(p_ - start);
    out.hash = (out.hash ^ ':') * FNV_PRIME;
    ++p_;
    if (const Step s = ncname(out.hash); s != Step::DONE) return s;
    if (*p_ == ':') return Step::BAD;
  }
  out.whole = std::string_view(start, static_cast<std::size_t>(p_ - start));
  return Step::DONE;
}

// "&name;" or "&#...;" at p_, appended as the character it stands for.
XmlScanner::Step XmlScanner::reference(std::string& out) {
  ++p_;  // '&'
  if (const Step s = need(1); s != Step::DONE) return s;
  if (*p_ == '#') {
    ++p_;
    if (const Step s = need(1); s != Step::DONE) return s;
    const bool hex = *p_ == 'x';
    if (hex) ++p_;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    while (true) {
      if (const Step s = need(1); s != Step::DONE) return s;
      if (*p_ == ';') break;
      const int d = reference_digit(*p_, hex);
      if (d < 0 || digits++ >= REFERENCE_MAX_DIGITS) return Step::BAD;
      value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      ++p_;
    }
    if (digits == 0 || !is_xml_char(value)) return Step::BAD;
    ++p_;
    append_utf8(out, value);
    return Step::DONE;
  }
  const auto left = static_cast<std::size_t>(end_ - p_);
  for (const auto& [entity, c] : PREDEFINED_ENTITIES) {
    if (at(entity)) {
      p_ += entity.size();
      out.push_back(c);
      return Step::DONE;
    }
    if (left < entity.size() && std::memcmp(p_, entity.data(), left) == 0) {
      return last_ ? Step::BAD : Step::SHORT;
    }
  }
  return Step::BAD;  // an entity only a document type could declare
}

// A quoted value, as written or into scratch_: references decoded, each tab, line feed and
// line end as one space, as libxml2 normalises a value without a document type.
QUILLMERE_HOT_STEP XmlScanner::Step XmlScanner::attribute_value(RawAttribute& a) {
  if (const Step s = need(1); s != Step::DONE) return s;
  if (*p_ != '"' && *p_ != '\'') return Step::BAD;
  const char quote = *p_++;
  const char* start = p_;
  a.offset = scratch_.size();
  a.decoded = false;
  const char* copied = p_;
  while (true) {
    while (p_ < end_ && is(*p_, VALUE_PLAIN)) ++p_;
    if (const Step s = need(1); s != Step::DONE) return s;
    const char c = *p_;
    if (c == quote) break;
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      const std::size_t n = utf8_char(p_, end_);
      if (n == 0) return !last_ && utf8_cut_short(p_, end_) ? Step::SHORT : Step::BAD;
      p_ += n;
    } else if (c == '<' || (u < 0x20 && !is(c, SPACE))) {
      return Step::BAD;
    } else if (c == '&') {
      a.decoded = true;
      scratch_.append(copied, p_);
      if (const Step s = reference(scratch_); s != Step::DONE) return s;
      copied = p_;
    } else if (is(c, SPACE)) {
      a.decoded = true;
      scratch_.append(copied, p_);
      scratch_.push_back(' ');
      if (c == '\r') {
        if (const Step s = need(2); s != Step::DONE) return s;
        if (p_[1] == '\n') ++p_;
      }
      ++p_;
      copied = p_;
    } else {
      ++p_;  // the other quote
    }
  }
  if (a.decoded) {
    scratch_.append(copied, p_);
    a.length = scratch_.size() - a.offset;
  } else {
    a.written = std::string_view(start, static_cast<std::size_t>(p_ - start));
  }
  const bool too_long = static_cast<std::size_t>(p_ - start) > options_.max_carry;
  ++p_;
  return too_long ? Step::BAD : Step::DONE;
}

QUILLMERE_HOT_STEP std::string_view XmlScanner::value(const RawAttribute& a) const {
  return a.decoded ? std::string_view(scratch_).substr(a.offset, a.length) : a.written;
}

XmlScanner::Step XmlScanner::start_tag(ScanSink& sink) {
  ++p_;  // '<'
  QName element;
  if (const Step s = name(element); s != Step::DONE) return s;
  attributes_.clear();
  scratch_.clear();
  declares_ = false;
  bool empty = false;
  while (true) {
    const char* before = p_;
    while (p_ < end_ && is(*p_, SPACE)) ++p_;
    const bool space = p_ != before;
    if (const Step s = need(1); s != Step::DONE) return s;
    if (*p_ == '>') {
      ++p_;
      break;
    }
    if (*p_ == '/') {
      if (const Step s = need(2); s != Step::DONE) return s;
      if (p_[1] != '>') return Step::BAD;
      p_ += 2;
      empty = true;
      break;
    }
    if (!space || attributes_.size() >= MAX_ATTRIBUTES) return Step::BAD;
    RawAttribute& a = attributes_.emplace_back();
    if (const Step s = name(a.name); s != Step::DONE) return s;
    a.declaration = is_declaration(a.name);
    declares_ = declares_ || a.declaration;
    while (p_ < end_ && is(*p_, SPACE)) ++p_;
    if (const Step s = need(1); s != Step::DONE) return s;
    if (*p_ != '=') return Step::BAD;
    ++p_;
    while (p_ < end_ && is(*p_, SPACE)) ++p_;
    if (const Step s = attribute_value(a); s != Step::DONE) return s;
  }
  return open(element, empty, sink) ? Step::DONE : Step::BAD;
}

XmlScanner::PrefixId XmlScanner::prefix_id(std::string_view prefix) {
  if (const auto it = prefixes_.find(prefix); it != prefixes_.end()) return it->second;
  const PrefixId id = bindings_.add_prefix();
  prefixes_.emplace(names_.emplace_back(prefix), id);
  return id;
}

// The id of a namespace name, or UNBOUND when libxml2 would not take it as a URI.
XmlScanner::UriId XmlScanner::uri_id(std::string_view uri) {
  if (const auto it = uri_ids_.find(uri); it != uri_ids_.end()) return it->second;
  const std::string& kept = uris_.emplace_back(uri);
  xmlURIPtr parsed = xmlParseURI(kept.c_str());
  if (parsed == nullptr) {
    uris_.pop_back();
    return UNBOUND;
  }
  xmlFreeURI(parsed);
  const auto id = static_cast<UriId>(uris_.size() - 1);
  uri_ids_.emplace(kept, id);
  uri_views_.push_back(kept);
  return id;
}

// xmlns="..." or xmlns:p="...": binds the prefix until the element closes.
bool XmlScanner::declare(const RawAttribute& a) {
  const std::string_view value = this->value(a);
  const bool is_default = a.name.colon == std::string_view::npos;
  const std::string_view prefix = is_default ? std::string_view() : a.name.local();
  if (!may_bind(prefix, value)) return false;
  const UriId uri = uri_id(value);
  if (uri == UNBOUND) return false;
  const PrefixId id = is_default ? DEFAULT_PREFIX : prefix_id(prefix);
  return bindings_.bind(id, uri, bindings_mark_);
}

// What is known of written name `q`, kept on first sight.
QUILLMERE_HOT_STEP XmlScanner::KnownName& XmlScanner::known(NameTable<KnownName*>& table,
                                                            const QName& q, PrefixId unprefixed) {
  bool added;
  KnownName*& k = table.find(q, added);
  if (added) {
    // A name of a part read in pieces is kept: its piece goes before the reading does.
    std::string_view whole = q.whole;
    if (!whole_) {
      whole = names_.emplace_back(q.whole);
      table.rekey(q, whole);
    }
    const QName kept{whole, q.colon, q.hash};
    KnownName& n = known_.emplace_back();
    n.prefix = kept.colon == std::string_view::npos ? unprefixed : prefix_id(kept.prefix());
    n.whole = whole;
    n.scanned.local = kept.local();
    n.scanned.prefix = kept.prefix();
    k = &n;
  }
  return *k;
}

// `k`'s name, bound now to `uri`.
QUILLMERE_HOT_STEP const ScannedName& XmlScanner::scanned(KnownName& k, UriId uri) const {
  k.scanned.ns = uri_views_[uri];
  k.scanned.ns_id = uri;
  return k.scanned;
}

QUILLMERE_HOT_STEP bool XmlScanner::open(const QName& element, bool empty, ScanSink& sink) {
  if (open_.size() >= options_.max_depth || element.prefix() == "xmlns") return false;
  bindings_mark_ = bindings_.mark();
  if (declares_) {
    for (const RawAttribute& a : attributes_) {
      if (a.declaration && !declare(a)) return false;
    }
  }
  KnownName& name = known(element_names_, element, DEFAULT_PREFIX);
  const UriId uri = bindings_[name.prefix];
  if (uri == UNBOUND) return false;
  scanned_.clear();
  for (const RawAttribute& a : attributes_) {
    if (a.declaration) continue;
    if (a.name.local() == "xmlns") return false;
    KnownName& k = known(attribute_names_, a.name, NO_PREFIX);
    const UriId u = bindings_[k.prefix];
    if (u == UNBOUND) return false;
    // Unique by namespace and local name; a written name met twice is the same KnownName,
    // so each one's name stands for one attribute of the tag.
    for (const ScannedAttribute& other : scanned_) {
      if (other.name->ns_id == u && other.name->local == k.scanned.local) return false;
    }
    scanned_.push_back({&scanned(k, u), value(a)});
  }
  open_.push_back({&name, uri, bindings_mark_});
  sink.start(scanned(name, uri), scanned_);
  if (empty) close(sink);
  return true;
}

QUILLMERE_HOT_STEP void XmlScanner::close(ScanSink& sink) {
  const Open& o = open_.back();
  sink.end(scanned(*o.name, o.uri));
  bindings_.undo_to(o.bindings);
  open_.pop_back();
  if (open_.empty()) root_done_ = true;
}

XmlScanner::Step XmlScanner::end_tag(ScanSink& sink) {
  p_ += 2;  // "</"
  const std::string_view open = open_.back().name->whole;
  // The open element's name, written again and not the start of a longer one. Bytes that
  // already differ from it are wrong however the part goes on, as libxml2 finds.
  const auto left = static_cast<std::size_t>(end_ - p_);
  if (std::memcmp(p_, open.data(), std::min(left, open.size())) != 0) return Step::BAD;
  if (const Step s = need(open.size() + 1); s != Step::DONE) return s;
  p_ += open.size();
  if (is(*p_, NAME_CHAR) || *p_ == ':') return Step::BAD;
  while (p_ < end_ && is(*p_, SPACE)) ++p_;
  if (const Step s = need(1); s != Step::DONE) return s;
  if (*p_ != '>') return Step::BAD;
  ++p_;
  close(sink);
  return Step::DONE;
}

// Character data up to the next markup, handed on once the '<' after it is there; line ends
// as line feeds, references as the characters they stand for.
XmlScanner::Step XmlScanner::text(ScanSink& sink) {
  const char* start = p_;
  const char* copied = start;
  bool decoded = false;
  scratch_.clear();
  while (true) {
    if (p_ == end_) return last_ ? Step::BAD : Step::SHORT;
    const char c = *p_;
    if (is(c, TEXT_PLAIN)) {
      ++p_;
    } else if (c == '<') {
      break;
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      const std::size_t n = utf8_char(p_, end_);
      if (n == 0) return !last_ && utf8_cut_short(p_, end_) ? Step::SHORT : Step::BAD;
      p_ += n;
    } else if (c == ']') {
      if (const Step s = need(3); s != Step::DONE) return s;
      if (at("]]>")) return Step::BAD;
      ++p_;
    } else if (c == '\r') {
      if (const Step s = need(2); s != Step::DONE) return s;
      scratch_.append(copied, p_);
      scratch_.push_back('\n');
      p_ += p_[1] == '\n' ? 2 : 1;
      copied = p_;
      decoded = true;
    } else if (c == '&') {
      scratch_.append(copied, p_);
      if (const Step s = reference(scratch_); s != Step::DONE) return s;
      copied = p_;
      decoded = true;
    } else {
      return Step::BAD;  // a control character
    }
  }
  if (decoded) {
    scratch_.append(copied, p_);
    sink.text(scratch_);
  } else if (p_ != start) {
    sink.text(std::string_view(start, static_cast<std::size_t>(p_ - start)));
  }
  return Step::DONE;
}

}  // namespace quillmere::ooxml
