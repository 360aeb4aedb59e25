// How a cell's text is stored in a workbook and read back, shared by the writer and the
// reader: the "_xHHHH_" escapes, the references that name cells in messages, and the
// length a cell can hold.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmere::table::detail {

/// Whether the sheet writer stores byte `c` as an "_xHHHH_" escape: a control character
/// other than tab and line feed, which XML cannot hold (a NUL ends the stored text instead).
constexpr bool is_escaped_control(unsigned char c) {
  return c != 0 && c < 0x20 && c != '\t' && c != '\n';
}

/// `text` as far as its first NUL, where a cell's stored text ends.
constexpr std::string_view up_to_nul(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

/// The form in which `text` is stored in a cell so that spreadsheet readers give `text`
/// back: valid UTF-8, the non-characters U+FFFE and U+FFFF (which XML cannot hold) as
/// "_xFFFE_" and "_xFFFF_", and the underscore of every "_xHHHH" that would read as an
/// escape once stored as "_x005F_": before an underscore ("_x0041_" gives
/// "_x005F_x0041_"), and before a character stored as an escape ("_x0041" then a carriage
/// return gives "_x005F_x0041" and then "_x000D_"). Control characters are left for the
/// sheet writer, which escapes them (is_escaped_control) as it writes them.
std::string escape_cell_text(const std::string& text);

/// `stored` with every "_xHHHH_" escape replaced by its character: the reverse of
/// `escape_cell_text`. A surrogate pair of two escapes gives one character; an escape of a
/// lone surrogate stays as written.
std::string decode_escapes(std::string_view stored);

/// The cell reference of a zero-based row and column: `cell_reference(11, 2)` is "C12".
std::string cell_reference(std::size_t row, std::size_t column);

/// The characters (UTF-16 units) of `text` when they are more than a cell holds, else 0.
std::size_t characters_past_cell_limit(std::string_view text);

/// The reason a text is refused for a cell: "{what} {holds} {count} characters; a cell holds
/// at most 32767", e.g. with `holds` "would hold" or "holds more than".
std::string too_long_for_a_cell(std::string_view what, std::string_view holds, std::size_t count);

}  // namespace quillmere::table::detail
