// One workbook XML part read through XmlPart from its bytes, as text: the part is packed
// alone (stored) in a package in memory and read with the given options, so the fuzz target
// and the tests can set the scanner's reading beside libxml2's on the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "ooxml/opc.hpp"
#include "table/detail/xlsx_read_context.hpp"
#include "table/detail/xml_part.hpp"
#include "text/failure.hpp"

namespace quillmere::fuzz {

/// The name the part has in its package, and in failures.
inline constexpr std::string_view XML_PART_NAME = "xl/worksheets/sheet1.xml";

namespace detail {

inline std::uint32_t crc32(std::string_view bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char b : bytes) c = table[(c ^ static_cast<unsigned char>(b)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

inline void put(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace detail

/// A ZIP archive holding `content` as its one entry `name`, stored.
inline std::string stored_package(std::string_view name, std::string_view content) {
  using detail::put;
  const std::uint32_t crc = detail::crc32(content);
  const auto size = static_cast<std::uint32_t>(content.size());
  const auto name_size = static_cast<std::uint32_t>(name.size());
  std::string out;
  // The fields from "version needed" to "extra length", which both headers of the entry hold.
  const auto entry_fields = [&] {
    put(out, 20, 2);    // version needed
    put(out, 0, 2);     // flags
    put(out, 0, 2);     // stored
    put(out, 0, 2);     // time
    put(out, 0x21, 2);  // date: 1980-01-01
    put(out, crc, 4);
    put(out, size, 4);
    put(out, size, 4);
    put(out, name_size, 2);
    put(out, 0, 2);  // extra
  };
  put(out, 0x04034b50, 4);
  entry_fields();
  out.append(name);
  out.append(content);
  const auto directory = static_cast<std::uint32_t>(out.size());
  put(out, 0x02014b50, 4);
  put(out, 20, 2);  // version made by
  entry_fields();
  put(out, 0, 2);  // comment
  put(out, 0, 2);  // disk
  put(out, 0, 2);  // internal attributes
  put(out, 0, 4);  // external attributes
  put(out, 0, 4);  // offset of the local header
  out.append(name);
  const auto directory_size = static_cast<std::uint32_t>(out.size()) - directory;
  put(out, 0x06054b50, 4);
  put(out, 0, 2);
  put(out, 0, 2);
  put(out, 1, 2);
  put(out, 1, 2);
  put(out, directory_size, 4);
  put(out, directory, 4);
  put(out, 0, 2);
  return out;
}

/// How many small pieces a carry holds when a part is cut finer than the reader cuts it. The
/// scanner reads an unfinished token again with each piece, so a carry of a fixed number of
/// pieces (the reader's is 16 of its own) keeps a long token at what it costs the reader,
/// not the square of its length.
inline constexpr std::size_t CARRY_IN_SMALL_PIECES = 64;

/// What a reader sees of the part `xml` read with `options`: one line per node (adjacent
/// texts joined, as every reader of texts joins them), then "failure: {message}" when the
/// read fails. `scanned` tells whether the scanner read the part to its end.
inline std::string read_xml_part(std::string_view xml, const table::detail::XmlPartOptions& options,
                                 bool* scanned = nullptr) {
  namespace td = table::detail;
  std::string out;
  std::string text;  // a text not yet written out
  const auto flush = [&] {
    if (text.empty()) return;
    out.append("text \"").append(text).append("\"\n");
    text.clear();
  };
  if (scanned != nullptr) *scanned = false;
  try {
    const td::ReadLimits limits;
    td::ReadContext ctx("part.xlsx", limits);
    const ooxml::opc::Package package(stored_package(XML_PART_NAME, xml), ctx.package_limits(),
                                      ctx.complain());
    ctx.set_package_bytes(package.size());
    td::XmlPart part(package, *package.find(XML_PART_NAME), std::string(XML_PART_NAME), ctx,
                     options);
    while (part.next()) {
      const std::string depth = std::to_string(part.depth());
      if (part.is_text()) {
        text.append(part.value());
        continue;
      }
      flush();
      out.append(part.is_element() ? (part.is_empty_element() ? "empty " : "start ") : "end ");
      out.append(depth).append(" {").append(part.ns()).append("}").append(part.local_name());
      if (part.is_element() || part.is_end()) {
        out.append(part.is_main(part.local_name()) ? " main" : "");
      }
      if (part.is_element()) {
        part.for_each_attribute([&](std::string_view ns, std::string_view name,
                                    std::string_view v) {
          out.append(" {").append(ns).append("}").append(name).append("=\"").append(v).append("\"");
        });
      }
      out.append("\n");
    }
    flush();
    if (scanned != nullptr) *scanned = part.scanning();
  } catch (const Failure& failure) {
    flush();
    out.append("failure: ").append(failure.what()).append("\n");
  }
  return out;
}

}  // namespace quillmere::fuzz
