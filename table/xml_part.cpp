#include "table/detail/xml_part.hpp"

#include <algorithm>

#include "ooxml/names.hpp"

namespace quillmere::table::detail {

namespace {

// Spreadsheet parts nest some six deep; libxml2 has its own bound, which the scanner keeps
// far from so that libxml2 words any failure of depth.
constexpr std::size_t MAX_SCANNED_DEPTH = 200;

}  // namespace

XmlPart::XmlPart(const ooxml::opc::Package& package, std::uint64_t entry, std::string name,
                 ReadContext& ctx, const XmlPartOptions& options)
    : package_(package), entry_(entry), name_(std::move(name)), ctx_(ctx), options_(options) {
  stream_.emplace(package_, entry_, name_);
  if (options_.scan) {
    scanner_ = std::make_unique<ooxml::XmlScanner>(
        ooxml::ScanOptions{.max_carry = options_.max_carry, .max_depth = MAX_SCANNED_DEPTH});
  } else {
    libxml_ = std::make_unique<ooxml::LibxmlPushReading>(sink(), name_, "unknown error");
  }
}

// The push parser keeps no bound on nesting; the reader keeps its own as elements start
// (enter_element).
XmlPart::~XmlPart() = default;

bool XmlPart::next() {
  ++current_;
  // A start tag is given only once the node after it is known, which tells whether the
  // element is empty.
  while (!finished_ && (current_ >= nodes_.size() ||
                        (current_ + 1 == nodes_.size() && nodes_[current_].type == START))) {
    if (current_ >= nodes_.size()) {
      if (scanner_) count_handed(nodes_.size());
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

std::optional<std::string> XmlPart::attribute(std::string_view local) const {
  std::optional<std::string> out;
  for_each_attribute([&](std::string_view ns, std::string_view name, std::string_view value) {
    if (ns.empty() && name == local) out.emplace(value);
  });
  return out;
}

std::string XmlPart::document_type_text(std::string_view part) {
  return cat("part ", in_quotes(part),
             " declares a document type (<!DOCTYPE>), which no workbook part has; it is "
             "refused so that no entity is expanded");
}

// Drops the nodes the reader is done with, all but the current one (a start tag still
// waiting for the node after it), which moves to the front with its attributes. Without
// this, a part that keeps ending its pieces on such a tag (a sheet of empty elements) would
// be held whole.
void XmlPart::keep_current_only() {
  if (current_ == 0) return;
  if (scanner_) count_handed(current_);
  Node n = nodes_[current_];
  std::vector<Attribute> attributes(
      attributes_.begin() + static_cast<std::ptrdiff_t>(n.first_attribute),
      attributes_.begin() + static_cast<std::ptrdiff_t>(n.first_attribute + n.attribute_count));
  std::string strings;
  for (Attribute& a : attributes) {
    const std::string_view v = view(a.value);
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

// Adds the first `count` nodes of the batch to what the reader has had.
void XmlPart::count_handed(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const Node& n = nodes_[i];
    if (n.type == TEXT) {
      handed_.text += n.value.size;
    } else {
      handed_.elements += n.type == START && n.empty ? 2 : 1;
      handed_.text = 0;
    }
  }
}

// The scanner declined: libxml2 reads the part from its start, its first events (those the
// reader had from the scanner) dropped. The batch, whose nodes the reader has not had yet,
// is read again too. Inflating the part again counts nothing twice against the read's limits.
void XmlPart::read_with_libxml2() {
  scanner_.reset();
  replayed_ = handed_;
  nodes_.clear();
  attributes_.clear();
  strings_.clear();
  current_ = 0;
  depth_ = 0;
  finished_ = false;
  in_prolog_ = true;
  doctype_matched_ = 0;
  inflated_ = 0;
  stream_.reset();
  stream_.emplace(package_, entry_, name_);
  libxml_ = std::make_unique<ooxml::LibxmlPushReading>(sink(), name_, "unknown error");
}

XmlPart::Span XmlPart::keep(const char* data, std::size_t size) {
  const Span s{static_cast<std::uint32_t>(strings_.size()), static_cast<std::uint32_t>(size)};
  strings_.append(data, size);
  return s;
}

void XmlPart::parse_piece() {
  if (!piece_) piece_ = std::make_unique<char[]>(options_.piece_bytes);
  const std::size_t n = stream_->read(piece_.get(), options_.piece_bytes);
  inflated_ += n;
  ctx_.inflate(inflated_ > counted_ ? inflated_ - counted_ : 0);
  counted_ = std::max(counted_, inflated_);
  finished_ = n == 0;
  if (in_prolog_ && declares_document_type(std::string_view(piece_.get(), n))) {
    ctx_.fail(document_type_text(name()));
  }
  if (scanner_) {
    if (!scanner_->scan(std::string_view(piece_.get(), n), finished_, sink())) read_with_libxml2();
    return;
  }
  if (libxml_->read(std::string_view(piece_.get(), n), finished_)) return;
  const ooxml::LibxmlReading& read = libxml_->reading();
  if (read.stop == ooxml::LibxmlReading::Stop::DOCUMENT_TYPE) ctx_.fail(document_type_text(name()));
  ctx_.fail(cat("malformed XML in ", in_quotes(name()), ": ",
                read.error.empty() ? std::string_view("the parser stopped") : read.error));
}

// Watches the bytes before the root element for "<!DOCTYPE", so that libxml2 never sees a
// document type declaration (and its entities) at all; the reader's own check stays behind
// it for encodings other than UTF-8. It watches the scanner's pieces too, which thus fail
// where libxml2's would, even for "<!DOCTYPE" inside a comment or processing instruction.
bool XmlPart::declares_document_type(std::string_view bytes) {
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

// The depth of an element that starts, one more for the elements inside it; fails past the
// read's bound on nesting, whichever reader gives the element.
int XmlPart::enter_element() {
  const std::size_t limit = ctx_.limits().xml_depth;
  if (static_cast<std::size_t>(depth_) >= limit) {
    ctx_.fail(cat("part ", in_quotes(name()), " nests elements deeper than ", std::to_string(limit),
                  " levels, past the limit"));
  }
  return depth_++;
}

void XmlPart::add_end(Node n) {
  --depth_;
  // As a pull reader gives "<a/>": one empty element, no end node. Only a start tag not
  // yet handed to the reader can still become empty.
  if (unread_last(START) && nodes_.back().depth == depth_) {
    nodes_.back().empty = true;
    return;
  }
  n.depth = depth_;
  nodes_.push_back(n);
}

// True when the batch's last node is of `type` and not yet handed to the reader (next()
// parses with current_ at the node it is about to give).
bool XmlPart::unread_last(Type type) const {
  return !nodes_.empty() && nodes_.size() > current_ && nodes_.back().type == type;
}

// Adjacent pieces of text are one node, as in the document.
void XmlPart::text(std::string_view chars) {
  if (replayed_.elements > 0) return;
  const auto dropped =
      static_cast<std::size_t>(std::min<std::uint64_t>(replayed_.text, chars.size()));
  replayed_.text -= dropped;
  chars.remove_prefix(dropped);
  if (chars.empty()) return;
  if (unread_last(TEXT)) {
    strings_.append(chars);
    nodes_.back().value.size += static_cast<std::uint32_t>(chars.size());
    return;
  }
  Node n;
  n.type = TEXT;
  n.depth = depth_;
  n.value = keep(chars.data(), chars.size());
  nodes_.push_back(n);
}

// Whether `element` is in the workbook vocabulary's namespace, found once per namespace.
bool XmlPart::main_namespace(const ooxml::ScannedName& element) {
  if (element.kept_for != element.ns_id) {
    element.kept = ooxml::SPREADSHEET.is(element.ns) ? 1 : 0;
    element.kept_for = element.ns_id;
  }
  return element.kept == 1;
}

void XmlPart::start(const ooxml::ScannedName& element,
                    const std::vector<ooxml::ScannedAttribute>& attributes) {
  if (replayed_.elements > 0) {
    --replayed_.elements;
    ++depth_;
    return;
  }
  replayed_.text = 0;
  Node n;
  n.type = START;
  n.depth = enter_element();
  n.local = element.local;
  n.ns = element.ns;
  n.main = main_namespace(element);
  n.first_attribute = static_cast<std::uint32_t>(attributes_.size());
  n.attribute_count = static_cast<std::uint32_t>(attributes.size());
  for (const ooxml::ScannedAttribute& a : attributes) {
    attributes_.push_back({a.name->ns, a.name->local, keep(a.value.data(), a.value.size())});
  }
  nodes_.push_back(n);
}

void XmlPart::end(const ooxml::ScannedName& element) {
  if (replayed_.elements > 0) {
    --replayed_.elements;
    --depth_;
    return;
  }
  replayed_.text = 0;
  Node n;
  n.type = END;
  n.local = element.local;
  n.ns = element.ns;
  n.main = main_namespace(element);
  add_end(n);
}

}  // namespace quillmere::table::detail
