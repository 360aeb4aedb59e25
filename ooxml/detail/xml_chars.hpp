// XML's characters and names as the scanner reads them: byte classes, UTF-8 checked as XML
// characters, written names with the hash taken as they are read, and a table from written
// names to what the scanner knows of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::ooxml::xml_chars {

// What the scanner calls for every name and tag, kept in its loops.
#if defined(__GNUC__)
#define QUILLMERE_XML_HOT __attribute__((always_inline)) inline
#else
#define QUILLMERE_XML_HOT inline
#endif

enum : std::uint8_t { NAME_START = 1, NAME_CHAR = 2, TEXT_PLAIN = 4, SPACE = 8, VALUE_PLAIN = 16 };

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> c{};
  for (int i = 0x20; i < 0x80; ++i) c[i] |= TEXT_PLAIN;
  c['<'] &= ~TEXT_PLAIN;
  c['&'] &= ~TEXT_PLAIN;
  c[']'] &= ~TEXT_PLAIN;
  for (int i = 0x21; i < 0x80; ++i) c[i] |= VALUE_PLAIN;
  for (const char special : {'<', '&', '"', '\''})
    c[static_cast<unsigned char>(special)] &= ~VALUE_PLAIN;
  c[' '] |= VALUE_PLAIN;
  c['\t'] |= TEXT_PLAIN | SPACE;
  c['\n'] |= TEXT_PLAIN | SPACE;
  c['\r'] |= SPACE;
  c[' '] |= SPACE;
  for (int i = 'a'; i <= 'z'; ++i) c[i] |= NAME_START | NAME_CHAR;
  for (int i = 'A'; i <= 'Z'; ++i) c[i] |= NAME_START | NAME_CHAR;
  for (int i = '0'; i <= '9'; ++i) c[i] |= NAME_CHAR;
  c['_'] |= NAME_START | NAME_CHAR;
  c['-'] |= NAME_CHAR;
  c['.'] |= NAME_CHAR;
  return c;
}
constexpr std::array<std::uint8_t, 256> CLASSES = make_classes();

/// True when byte `c` is in one of the classes `cls` (ASCII names only: a scanner declines
/// the rest).
inline bool is(char c, std::uint8_t cls) {
  return (CLASSES[static_cast<unsigned char>(c)] & cls) != 0;
}

/// True for the code points XML 1.0 allows in a document.
inline bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

/// The length of the UTF-8 sequence of one XML character at `p` (its lead byte >= 0x80), or
/// 0 when the bytes are no such character (overlong, a surrogate, U+FFFE, cut short...).
inline std::size_t utf8_char(const char* p, const char* end) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(p[i]); };
  const auto tail = [&](std::size_t i) { return p + i < end && (b(i) & 0xC0) == 0x80; };
  const unsigned char lead = b(0);
  if (lead >= 0xC2 && lead <= 0xDF) return tail(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!tail(1) || !tail(2)) return 0;
    const std::uint32_t c = ((lead & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    return c >= 0x800 && is_xml_char(c) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!tail(1) || !tail(2) || !tail(3)) return 0;
    const std::uint32_t c =
        ((lead & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
    return c >= 0x10000 && c <= 0x10FFFF ? 4 : 0;
  }
  return 0;
}

/// True when the bytes from `p` to `end` (a lead byte >= 0x80 and fewer bytes than its
/// sequence needs) may still become one character once more bytes arrive.
inline bool utf8_cut_short(const char* p, const char* end) {
  const auto lead = static_cast<unsigned char>(*p);
  const std::size_t needs = lead >= 0xC2 && lead <= 0xDF   ? 2
                            : lead >= 0xE0 && lead <= 0xEF ? 3
                            : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                           : 0;
  const auto have = static_cast<std::size_t>(end - p);
  if (needs == 0 || have >= needs) return false;
  for (std::size_t i = 1; i < have; ++i) {
    if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) return false;
  }
  return true;
}

/// Appends code point `c` (at most U+10FFFF) to `out` as UTF-8.
inline void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

/// A name as written, "prefix:local" or "local".
struct QName {
  std::string_view whole;
  std::size_t colon = std::string_view::npos;
  std::uint64_t hash = 0;  ///< of `whole`, taken as it is read
  // Views built directly rather than with substr, whose range check keeps it out of line in
  // the scanner's large start-tag step; `colon` is always inside `whole`.
  QUILLMERE_XML_HOT std::string_view prefix() const {
    return colon == std::string_view::npos ? std::string_view()
                                           : std::string_view(whole.data(), colon);
  }
  QUILLMERE_XML_HOT std::string_view local() const {
    return colon == std::string_view::npos
               ? whole
               : std::string_view(whole.data() + colon + 1, whole.size() - colon - 1);
  }
};

/// Whether the `n` bytes at `a` and at `b` are the same. Names and the tags that close them
/// are a few bytes long ("w:p", "w:rPr"), where a call to memcmp costs more than the loop.
QUILLMERE_XML_HOT bool same_bytes(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

/// FNV-1a, byte by byte as a name is read.
constexpr std::uint64_t FNV_OFFSET = 0xcbf29ce484222325ull;
constexpr std::uint64_t FNV_PRIME = 0x100000001b3ull;

/// Written names to what a scanner knows of them (`Value`): a table of open addressing, as a
/// part names a few hundred distinct names against tens of thousands of elements. The keys
/// are views: the caller keeps the names they view alive as long as the table.
template <typename Value>
class NameTable {
 public:
  NameTable() : slots_(256) {}
  /// The entry of `q`, and whether it was just added (its value then to be filled in).
  QUILLMERE_XML_HOT Value& find(const QName& q, bool& added) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    Slot* slot = probe(slots_, q.whole, q.hash);
    added = slot->key.data() == nullptr;
    if (added) {
      *slot = Slot{q.whole, q.hash, {}};
      ++used_;
    }
    return slot->value;
  }
  /// Points the entry just added by find() at `key`, the same name kept elsewhere.
  void rekey(const QName& q, std::string_view key) { probe(slots_, q.whole, q.hash)->key = key; }

 private:
  struct Slot {
    std::string_view key;
    std::uint64_t hash = 0;
    Value value{};
  };
  QUILLMERE_XML_HOT static Slot* probe(std::vector<Slot>& slots, std::string_view key,
                                       std::uint64_t hash) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& s = slots[i];
      if (s.key.data() == nullptr) return &s;
      if (s.hash == hash && s.key.size() == key.size() &&
          same_bytes(s.key.data(), key.data(), key.size())) {
        return &s;
      }
    }
  }
  void grow() {
    std::vector<Slot> bigger(2 * slots_.size());
    for (const Slot& s : slots_) {
      if (s.key.data() != nullptr) *probe(bigger, s.key, s.hash) = s;
    }
    slots_ = std::move(bigger);
  }
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

/// The five entities XML predefines, each name with its ';', and the character it stands
/// for; any other entity needs a document type, which the scanner leaves to libxml2.
inline constexpr std::pair<std::string_view, char> PREDEFINED_ENTITIES[] = {
    {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};

/// The most digits a character reference may have ("&#x10FFFF;" has 6; 8 cannot overflow).
inline constexpr std::size_t REFERENCE_MAX_DIGITS = 8;

/// The value of `c` as a digit of a character reference, decimal or `hex`, or -1.
inline int reference_digit(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = static_cast<char>(c | 0x20);
  if (hex && lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

/// A scanner's numbers for the namespaces it has met (a namespace name's place in its list)
/// and for the prefixes it has met. The first of each are the same in every part.
using UriId = std::uint32_t;
inline constexpr UriId NO_URI = 0;   ///< no namespace: the name ""
inline constexpr UriId XML_URI = 1;  ///< the prefix xml's
inline constexpr UriId UNBOUND = UINT32_MAX;
using PrefixId = std::uint32_t;
inline constexpr PrefixId DEFAULT_PREFIX = 0;  ///< an element's unprefixed name
inline constexpr PrefixId XML_PREFIX = 1;
inline constexpr PrefixId NO_PREFIX = 2;  ///< an attribute's unprefixed name: in no namespace

/// The namespace each prefix is bound to as a part is read, and what every start tag bound,
/// so that the element's end undoes it: a scanner takes `mark()` as a tag opens, and at the
/// element's end goes back to it.
class NamespaceBindings {
 public:
  NamespaceBindings() : bound_{NO_URI, XML_URI, NO_URI} {}

  /// The number of a new prefix, bound to nothing yet.
  PrefixId add_prefix() {
    bound_.push_back(UNBOUND);
    return static_cast<PrefixId>(bound_.size() - 1);
  }
  /// The namespace `prefix` is bound to now, or UNBOUND.
  UriId operator[](PrefixId prefix) const { return bound_[prefix]; }
  /// Where the bindings have come to.
  std::size_t mark() const { return log_.size(); }
  /// Binds `prefix` to `uri` for the start tag read since `tag` (its mark); false when that
  /// tag bound the prefix already, which is an error.
  bool bind(PrefixId prefix, UriId uri, std::size_t tag) {
    for (std::size_t i = tag; i < log_.size(); ++i) {
      if (log_[i].prefix == prefix) return false;
    }
    log_.push_back({prefix, bound_[prefix]});
    bound_[prefix] = uri;
    return true;
  }
  /// Undoes every binding made since `mark`.
  void undo_to(std::size_t mark) {
    while (log_.size() > mark) {
      bound_[log_.back().prefix] = log_.back().previous;
      log_.pop_back();
    }
  }

 private:
  struct Binding {
    PrefixId prefix;
    UriId previous;
  };
  std::vector<UriId> bound_;  // per prefix
  std::vector<Binding> log_;
};

/// Whether an attribute named `q` declares a namespace: "xmlns" or "xmlns:p".
QUILLMERE_XML_HOT bool is_declaration(const QName& q) {
  return q.colon == std::string_view::npos ? q.whole == "xmlns" : q.prefix() == "xmlns";
}

/// The namespaces that the prefixes "xml" and "xmlns" stand for.
inline constexpr std::string_view XML_NAMESPACE = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view XMLNS_NAMESPACE = "http://www.w3.org/2000/xmlns/";

/// Whether a scanner may bind `prefix` (empty for the default namespace) to the namespace
/// name `value`, as its attribute value reads, itself: not the reserved prefixes "xml" and
/// "xmlns" or their namespaces, not an empty name, and not a name holding "&", which
/// libxml2 leaves written "&#38;" (it leaves references in values for the application) and
/// no vocabulary has. Such a part is libxml2's to read or to refuse.
inline bool may_bind(std::string_view prefix, std::string_view value) {
  return prefix != "xml" && prefix != "xmlns" && !value.empty() &&
         value.find('&') == std::string_view::npos && value != XML_NAMESPACE &&
         value != XMLNS_NAMESPACE;
}

/// Whether `body`, what an XML declaration holds between "<?xml" and "?>", is the plain one
/// that writers put: version="1.0", then optionally encoding="UTF-8" (in any letter case)
/// and standalone="yes" or "no", in single or double quotes, with white space between.
/// Anything else (another encoding, a version 1.1) is for libxml2 to read.
inline bool is_plain_declaration(std::string_view body) {
  const char* p = body.data();
  const char* const end = p + body.size();
  const auto skip_space = [&] {
    const char* start = p;
    while (p < end && is(*p, SPACE)) ++p;
    return p != start;
  };
  const auto next_is = [&](std::string_view key) {
    return std::string_view(p, static_cast<std::size_t>(end - p)).starts_with(key);
  };
  const auto pseudo_attribute = [&](std::string_view key, std::string_view& value) {
    if (!next_is(key)) return false;
    p += key.size();
    skip_space();
    if (p == end || *p != '=') return false;
    ++p;
    skip_space();
    if (p == end || (*p != '"' && *p != '\'')) return false;
    const char quote = *p++;
    const char* start = p;
    while (p < end && *p != quote && is(*p, NAME_CHAR)) ++p;
    if (p == end || *p != quote) return false;
    value = std::string_view(start, static_cast<std::size_t>(p - start));
    ++p;
    return true;
  };
  std::string_view value;
  if (!skip_space() || !pseudo_attribute("version", value) || value != "1.0") return false;
  bool space = skip_space();
  if (space && next_is("encoding")) {
    if (!pseudo_attribute("encoding", value) || value.size() != 5) return false;
    std::string lower(value);
    for (char& c : lower) c = static_cast<char>(c | 0x20);
    if (lower != "utf-8" || value[3] != '-') return false;
    space = skip_space();
  }
  if (space && next_is("standalone")) {
    if (!pseudo_attribute("standalone", value) || (value != "yes" && value != "no")) {
      return false;
    }
    skip_space();
  }
  return p == end;
}

}  // namespace quillmere::ooxml::xml_chars
