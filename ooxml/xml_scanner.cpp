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

using namespace xml_chars;

XmlScanner::XmlScanner(const ScanOptions& options) : options_(options) {
  init_libxml_once();  // for xmlParseURI
  uris_ = {"", std::string(XML_NAMESPACE)};
  uri_views_ = {uris_[0], uris_[1]};
  prefixes_.emplace("xml", XML_PREFIX);
}

// DONE at "<!--"; SHORT when the bytes left may still become it.
XmlScanner::Step XmlScanner::starts_comment() const {
  constexpr std::string_view OPEN = "<!--";
  const auto left = std::min(static_cast<std::size_t>(end_ - p_), OPEN.size());
  if (std::memcmp(p_, OPEN.data(), left) != 0) return Step::BAD;
  return need(OPEN.size());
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

}  // namespace quillmere::ooxml
