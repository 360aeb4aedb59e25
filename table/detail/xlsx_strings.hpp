// The texts of a workbook: string items (shared or inline, rich runs joined) and the shared
// strings part that cells refer to by index.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ooxml/opc.hpp"
#include "table/detail/cell_text.hpp"
#include "table/detail/xlsx_read_context.hpp"
#include "table/detail/xml_part.hpp"
#include "table/xlsx.hpp"

namespace quillmere::table::detail {

/// The longest raw text of one cell worth reading: each of its UTF-16 units written as an
/// _xHHHH_ escape. Longer text cannot decode to a cell a spreadsheet holds.
inline constexpr std::size_t MAX_RAW_CELL_BYTES = 7 * CELL_MAX_CHARACTERS;

/// The text of a string item (<si> or <is>): the <t> of every run joined, phonetic runs
/// (<rPh>) left out. The reader hands it the item's nodes.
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
  /// Appends the text node at `xml` when it belongs to the item; false past `max_bytes`.
  bool text(const XmlPart& xml, std::size_t max_bytes) {
    if (!in_t_ || phonetic_depth_ > 0) return true;
    const std::string_view v = xml.value();
    if (text_.size() + v.size() > max_bytes) return false;
    text_.append(v);
    return true;
  }
  /// The item's text as stored, escapes not yet decoded.
  const std::string& raw() const { return text_; }

 private:
  std::string text_;
  bool in_t_ = false;
  int phonetic_depth_ = 0;
};

/// Fails unless `text` fits in a cell; `where` names the cell, and is called only then.
template <typename Where>
void check_cell_length(const std::string& text, const Where& where, ReadContext& ctx) {
  if (const std::size_t length = characters_past_cell_limit(text)) {
    ctx.fail(too_long_for_a_cell(where(), "holds", length));
  }
}

/// Fails, naming `what` (a cell or a shared string), for raw text past MAX_RAW_CELL_BYTES.
[[noreturn]] void fail_raw_text_too_long(std::string_view what, const ReadContext& ctx);

/// The shared strings of part `part`, decoded, in order; none when there is no such part.
std::vector<std::string> read_shared_strings(const ooxml::opc::Package& package,
                                             const std::string& part, ReadContext& ctx);

}  // namespace quillmere::table::detail
