/*
 * Converts text between its plain form and the escaped form a cell stores, and builds the cell
 * names and length messages that go with it. For valid UTF-8 the two conversions undo each other,
 * because the pattern one of them guards against is the pattern the other looks for. Both walk the
 * text once from left to right, and nothing here keeps state between calls.
 */
#include "table/detail/cell_text.hpp"

#include "table/xlsx.hpp"
#include "text/text.hpp"

namespace quillmere::table {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape "_xHHHH_" at `pos` of `text`, or -1.
long escape_at(std::string_view text, std::size_t pos) {
  // The size test must come first: it keeps every index below inside the text, up to the closing
  // underscore at `pos + 6`.
  if (pos + 7 > text.size() || text[pos] != '_' || text[pos + 1] != 'x' || text[pos + 6] != '_') {
    return -1;
  }
  long unit = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    const int h = hex_value(text[i]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

}  // namespace

// Letters count from 1 with no zero digit, hence the `n - 1` in both places. Column 25 gives n =
// 26, so "Z" and stop; column 26 gives n = 27, so "A", then n = 1 and another "A": "AA".
std::string column_letters(std::size_t column) {
  std::string letters;
  for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
  }
  return letters;
}

namespace detail {

std::string cell_reference(std::size_t row, std::size_t column) {
  return column_letters(column) + std::to_string(row + 1);
}

std::string escape_cell_text(const std::string& input) {
  // Most cells need nothing: no underscore that could start an escape, no non-character.
  if (input.find('_') == std::string::npos && input.find("\xEF\xBF") == std::string::npos &&
      text::is_valid_utf8(input)) {
    return input;
  }
  const std::string valid = text::make_valid_utf8(input);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const char c = valid[i];
    if (c == '_' && i + 6 < valid.size() && valid[i + 1] == 'x' && hex_value(valid[i + 2]) >= 0 &&
        hex_value(valid[i + 3]) >= 0 && hex_value(valid[i + 4]) >= 0 &&
        hex_value(valid[i + 5]) >= 0 && valid[i + 6] == '_') {
      // Only the underscore is replaced; the rest is copied by later turns, so a closing
      // underscore that also opens the next escape is still tested: "_x0041_x0042_" gets two
      // replacements.
      out += "_x005F_";
    } else if (c == '\xEF' && i + 2 < valid.size() && valid[i + 1] == '\xBF' &&
               (valid[i + 2] == '\xBE' || valid[i + 2] == '\xBF')) {
      out += valid[i + 2] == '\xBE' ? "_xFFFE_" : "_xFFFF_";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string decode_escapes(std::string_view stored) {
  if (stored.find("_x") == std::string_view::npos) return std::string(stored);
  std::string out;
  out.reserve(stored.size());
  for (std::size_t i = 0; i < stored.size();) {
    const long unit = escape_at(stored, i);
    if (unit < 0) {
      out += stored[i++];
    } else if (unit < 0xD800 || unit > 0xDFFF) {
      text::append_utf8(out, static_cast<char32_t>(unit));
      // Stepping past the whole escape keeps its result from being scanned again: "_x005F_x000D_"
      // gives the literal "_x000D_", not a carriage return.
      i += 7;
    } else if (const long low = unit <= 0xDBFF ? escape_at(stored, i + 7) : -1;
               low >= 0xDC00 && low <= 0xDFFF) {
      // Worked through for "_xD83D__xDE00_": 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      text::append_utf8(out,
                        static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
      i += 14;
    } else {
      // Half a surrogate pair has no UTF-8 form.
      out.append(stored.substr(i, 7));
      i += 7;
    }
  }
  return out;
}

std::size_t characters_past_cell_limit(std::string_view text) {
  if (text.size() <= CELL_MAX_CHARACTERS) return 0;  // never more UTF-16 units than bytes
  const std::size_t length = text::utf16_length(text);
  return length > CELL_MAX_CHARACTERS ? length : 0;
}

std::string too_long_for_a_cell(std::string_view what, std::string_view holds, std::size_t count) {
  std::string out(what);
  out.append(" ").append(holds).append(" ").append(std::to_string(count));
  out.append(" characters; a cell holds at most ").append(std::to_string(CELL_MAX_CHARACTERS));
  return out;
}

}  // namespace detail

}  // namespace quillmere::table
