#include "table/detail/xlsx_strings.hpp"

namespace quillmere::table::detail {

void fail_raw_text_too_long(std::string_view what, const ReadContext& ctx) {
  ctx.fail(too_long_for_a_cell(what, "holds more than", CELL_MAX_CHARACTERS));
}

std::vector<std::string> read_shared_strings(const ooxml::opc::Package& package,
                                             const std::string& part, ReadContext& ctx) {
  std::vector<std::string> out;
  const auto index = package.find(part);
  if (!index) return out;
  XmlPart xml(package, *index, part, ctx);
  RichText item;
  bool in_item = false;
  const auto where = [&] { return cat("shared string ", std::to_string(out.size())); };
  const auto add = [&](std::string text) {
    if (out.size() >= ctx.limits().shared_strings) {
      ctx.fail(cat("it has more than ", std::to_string(ctx.limits().shared_strings),
                   " shared strings, past the limit"));
    }
    check_cell_length(text, where, ctx);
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
      fail_raw_text_too_long(where(), ctx);
    }
  }
  return out;
}

}  // namespace quillmere::table::detail
