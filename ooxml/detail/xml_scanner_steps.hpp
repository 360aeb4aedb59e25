// The scanner's steps that hand a sink its nodes (ooxml/xml_scanner.hpp), and the small ones
// every name and tag takes, defined where each reader's sink is known. The contract and the
// reasons are in ooxml/xml_scanner.cpp.
#pragma once

#include <algorithm>
#include <cstring>

#include "ooxml/xml_scanner.hpp"

namespace quillmere::ooxml {

template <typename Sink>
bool XmlScanner::scan(std::string_view piece, bool last, Sink& sink) {
  using namespace xml_chars;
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

QUILLMERE_XML_HOT bool XmlScanner::at(std::string_view s) const {
  using namespace xml_chars;
  return static_cast<std::size_t>(end_ - p_) >= s.size() &&
         std::memcmp(p_, s.data(), s.size()) == 0;
}

// Moves p_ past the bytes of class `cls`. The loop runs on a copy: a byte read through a char
// pointer may be any member's, so a loop on p_ itself stores it back at every byte.
QUILLMERE_XML_HOT void XmlScanner::skip(std::uint8_t cls) {
  using namespace xml_chars;
  const char* p = p_;
  const char* const end = end_;
  while (p < end && is(*p, cls)) ++p;
  p_ = p;
}

// SHORT when fewer than `n` bytes are left (the part may go on), BAD at its end.
QUILLMERE_XML_HOT XmlScanner::Step XmlScanner::need(std::size_t n) const {
  using namespace xml_chars;
  if (static_cast<std::size_t>(end_ - p_) >= n) return Step::DONE;
  return last_ ? Step::BAD : Step::SHORT;
}

template <typename Sink>
XmlScanner::Step XmlScanner::token(Sink& sink) {
  using namespace xml_chars;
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

// Before and after the root element: white space, comments, processing instructions, and
// the root's start tag. A document type declaration is left to libxml2.
template <typename Sink>
XmlScanner::Step XmlScanner::prolog_token(Sink& sink) {
  using namespace xml_chars;
  if (is(*p_, SPACE)) {
    skip(SPACE);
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

// "<![CDATA[...]]>" in content: its characters handed on as text, each line end as one line
// feed.
template <typename Sink>
XmlScanner::Step XmlScanner::cdata(Sink& sink) {
  using namespace xml_chars;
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

// A name's characters, ASCII only; SHORT when the bytes end inside it.
QUILLMERE_XML_HOT XmlScanner::Step XmlScanner::ncname(std::uint64_t& hash) {
  using namespace xml_chars;
  const char* start = p_;
  if (const Step s = need(1); s != Step::DONE) return s;
  if (!is(*p_, NAME_START)) return Step::BAD;
  const char* p = p_;
  const char* const end = end_;
  std::uint64_t h = hash;
  while (p < end && is(*p, NAME_CHAR)) h = (h ^ static_cast<unsigned char>(*p++)) * FNV_PRIME;
  p_ = p;
  hash = h;
  if (static_cast<std::size_t>(p_ - start) > MAX_NAME_BYTES) return Step::BAD;
  return need(1);
}

QUILLMERE_XML_HOT XmlScanner::Step XmlScanner::name(xml_chars::QName& out) {
  using namespace xml_chars;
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

// A quoted value, as written or into scratch_: references decoded, each tab, line feed and
// line end as one space, as libxml2 normalises a value without a document type.
QUILLMERE_XML_HOT XmlScanner::Step XmlScanner::attribute_value(RawAttribute& a) {
  using namespace xml_chars;
  if (const Step s = need(1); s != Step::DONE) return s;
  if (*p_ != '"' && *p_ != '\'') return Step::BAD;
  const char quote = *p_++;
  const char* start = p_;
  a.offset = scratch_.size();
  a.decoded = false;
  const char* copied = p_;
  while (true) {
    skip(VALUE_PLAIN);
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

QUILLMERE_XML_HOT std::string_view XmlScanner::value(const RawAttribute& a) const {
  using namespace xml_chars;
  return a.decoded ? std::string_view(scratch_.data() + a.offset, a.length) : a.written;
}

template <typename Sink>
XmlScanner::Step XmlScanner::start_tag(Sink& sink) {
  using namespace xml_chars;
  ++p_;  // '<'
  QName element;
  if (const Step s = name(element); s != Step::DONE) return s;
  attributes_.clear();
  scratch_.clear();
  declares_ = false;
  bool empty = false;
  while (true) {
    const char* before = p_;
    skip(SPACE);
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
    skip(SPACE);
    if (const Step s = need(1); s != Step::DONE) return s;
    if (*p_ != '=') return Step::BAD;
    ++p_;
    skip(SPACE);
    if (const Step s = attribute_value(a); s != Step::DONE) return s;
  }
  return open(element, empty, sink) ? Step::DONE : Step::BAD;
}

// What is known of written name `q`, kept on first sight.
QUILLMERE_XML_HOT XmlScanner::KnownName& XmlScanner::known(xml_chars::NameTable<KnownName*>& table,
                                                           const xml_chars::QName& q,
                                                           PrefixId unprefixed) {
  using namespace xml_chars;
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
QUILLMERE_XML_HOT const ScannedName& XmlScanner::scanned(KnownName& k, UriId uri) const {
  using namespace xml_chars;
  k.scanned.ns = uri_views_[uri];
  k.scanned.ns_id = uri;
  return k.scanned;
}

template <typename Sink>
QUILLMERE_XML_HOT bool XmlScanner::open(const xml_chars::QName& element, bool empty, Sink& sink) {
  using namespace xml_chars;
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
    const std::string_view local = k.scanned.local;
    for (const ScannedAttribute& other : scanned_) {
      if (other.name->ns_id == u && other.name->local.size() == local.size() &&
          same_bytes(other.name->local.data(), local.data(), local.size())) {
        return false;
      }
    }
    scanned_.push_back({&scanned(k, u), value(a)});
  }
  open_.push_back({&name, uri, bindings_mark_});
  sink.start(scanned(name, uri), scanned_);
  if (empty) close(sink);
  return true;
}

template <typename Sink>
QUILLMERE_XML_HOT void XmlScanner::close(Sink& sink) {
  using namespace xml_chars;
  const Open& o = open_.back();
  sink.end(scanned(*o.name, o.uri));
  bindings_.undo_to(o.bindings);
  open_.pop_back();
  if (open_.empty()) root_done_ = true;
}

template <typename Sink>
XmlScanner::Step XmlScanner::end_tag(Sink& sink) {
  using namespace xml_chars;
  p_ += 2;  // "</"
  const std::string_view open = open_.back().name->whole;
  // The open element's name, written again and not the start of a longer one. Bytes that
  // already differ from it are wrong however the part goes on, as libxml2 finds.
  const auto left = static_cast<std::size_t>(end_ - p_);
  if (!same_bytes(p_, open.data(), std::min(left, open.size()))) return Step::BAD;
  if (const Step s = need(open.size() + 1); s != Step::DONE) return s;
  p_ += open.size();
  if (is(*p_, NAME_CHAR) || *p_ == ':') return Step::BAD;
  skip(SPACE);
  if (const Step s = need(1); s != Step::DONE) return s;
  if (*p_ != '>') return Step::BAD;
  ++p_;
  close(sink);
  return Step::DONE;
}

// Character data up to the next markup, handed on once the '<' after it is there; line ends
// as line feeds, references as the characters they stand for.
template <typename Sink>
XmlScanner::Step XmlScanner::text(Sink& sink) {
  using namespace xml_chars;
  const char* start = p_;
  const char* copied = start;
  bool decoded = false;
  scratch_.clear();
  while (true) {
    skip(TEXT_PLAIN);
    if (p_ == end_) return last_ ? Step::BAD : Step::SHORT;
    const char c = *p_;
    if (c == '<') {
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
