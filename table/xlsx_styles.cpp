#include <limits>
#include <unordered_map>

#include "table/detail/xlsx_numbers.hpp"
#include "table/detail/xml_part.hpp"

namespace quillmere::table::detail {

namespace {

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) return false;
  }
  return true;
}

}  // namespace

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

Styles Styles::read(const ooxml::opc::Package& package, const std::string& part, ReadContext& ctx) {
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

}  // namespace quillmere::table::detail
