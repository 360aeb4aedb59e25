// The column widths of a written sheet, from the rows a caller hands or a table holds, and
// the size of its text by which the writer chooses ZIP64.
#include <algorithm>

#include "table/detail/cell_text.hpp"
#include "table/xlsx.hpp"
#include "text/text.hpp"

namespace quillmere::table {

namespace {

// Column widths follow the longest line among the header and the first rows, within bounds
// that keep a sheet readable.
constexpr std::size_t WIDTH_SAMPLE_ROWS = 1000;
constexpr double MIN_COLUMN_WIDTH = 8;
constexpr double MAX_COLUMN_WIDTH = 60;
// Room for the autofilter's drop-down button beside a header name.
constexpr std::size_t FILTER_BUTTON_WIDTH = 3;
// What the writer counts for a cell's markup beside its text when it estimates a package.
constexpr std::uint64_t CELL_MARKUP_BYTES = 32;

// Width in characters of the longest line of `text`.
std::size_t longest_line(std::string_view text) {
  std::size_t best = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    best = std::max(best, text::utf16_length(text.substr(start, end - start)));
    start = end + 1;
  }
  return best;
}

}  // namespace

void SheetMeasure::add(const std::vector<SheetTable::Cell>& cells) {
  const bool sampled = rows_ < WIDTH_SAMPLE_ROWS;
  ++rows_;
  if (sampled && longest_.size() < cells.size()) longest_.resize(cells.size());
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (!cells[c]) continue;
    text_bytes_ += cells[c]->size() + CELL_MARKUP_BYTES;
    if (sampled) longest_[c] = std::max(longest_[c], longest_line(*cells[c]));
  }
}

std::uint64_t SheetMeasure::text_bytes_of(std::span<const SheetTable::Cell> cells) {
  std::uint64_t bytes = 0;
  for (const SheetTable::Cell& cell : cells) {
    if (cell) bytes += cell->size() + CELL_MARKUP_BYTES;
  }
  return bytes;
}

std::uint64_t SheetMeasure::read_back_bytes_of(std::span<const SheetTable::Cell> cells) {
  std::uint64_t bytes = 0;
  for (const SheetTable::Cell& cell : cells) {
    if (!cell) continue;
    const std::string_view text = detail::up_to_nul(*cell);
    if (text.empty()) continue;
    bytes += (text::is_valid_utf8(text) ? text.size() : text::make_valid_utf8(text).size()) +
             CELL_MARKUP_BYTES;
  }
  return bytes;
}

bool SheetMeasure::widths_complete() const {
  return rows_ >= WIDTH_SAMPLE_ROWS;
}

std::vector<double> SheetMeasure::widths(const std::vector<std::string>& columns) const {
  std::vector<double> out;
  out.reserve(columns.size());
  for (std::size_t c = 0; c < columns.size(); ++c) {
    std::size_t width = longest_line(columns[c]) + FILTER_BUTTON_WIDTH;
    if (c < longest_.size()) width = std::max(width, longest_[c]);
    out.push_back(std::clamp(static_cast<double>(width) + 1, MIN_COLUMN_WIDTH, MAX_COLUMN_WIDTH));
  }
  return out;
}

}  // namespace quillmere::table
