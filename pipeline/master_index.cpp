#include "pipeline/detail/master_index.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "pipeline/detail/notes.hpp"
#include "table/output_schema.hpp"
#include "table/xlsx.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline::detail {

namespace {

using table::SheetTable;

// A pool's table stays at most half full, so that a search ends after a few slots.
constexpr std::size_t FIRST_SLOTS = 1024;

std::size_t hash_of(std::string_view text) {
  return std::hash<std::string_view>{}(text);
}

template <typename T>
std::size_t bytes_of(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

std::string trimmed(Cells row, std::optional<std::size_t> c) {
  return c && *c < row.size() && row[*c] ? std::string(text::trim(*row[*c])) : std::string();
}

}  // namespace

std::uint32_t TextPool::intern(std::string_view text) {
  if (slots_.empty() || 2 * (ends_.size() + 1) > slots_.size()) {
    // Grows the table and puts every text back in it.
    std::vector<std::uint32_t> old = std::move(slots_);
    slots_.assign(std::max(FIRST_SLOTS, 2 * old.size()), NONE);
    for (std::uint32_t id : old) {
      if (id != NONE) slots_[slot_of(this->text(id))] = id;
    }
  }
  const std::size_t slot = slot_of(text);
  if (slots_[slot] != NONE) return slots_[slot];
  if (ends_.size() >= UINT32_MAX - 1) throw std::length_error("too many texts in one pool");
  text_ += text;
  ends_.push_back(text_.size());
  slots_[slot] = static_cast<std::uint32_t>(ends_.size());
  return slots_[slot];
}

std::size_t TextPool::slot_of(std::string_view text) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash_of(text) & mask;; slot = (slot + 1) & mask) {
    if (slots_[slot] == NONE || this->text(slots_[slot]) == text) return slot;
  }
}

std::uint32_t TextPool::find(std::string_view text) const {
  return slots_.empty() ? NONE : slots_[slot_of(text)];
}

std::string_view TextPool::text(std::uint32_t id) const {
  const std::uint64_t begin = id > 1 ? ends_[id - 2] : 0;
  return std::string_view(text_).substr(begin, ends_[id - 1] - begin);
}

std::size_t TextPool::bytes() const {
  return text_.capacity() + bytes_of(ends_) + bytes_of(slots_);
}

std::uint32_t CarriedCells::add(Cells row, const std::vector<bool>& carried) {
  for (std::size_t c = 0; c < row.size() && c < carried.size(); ++c) {
    if (row[c] && carried[c]) {
      entries_.push_back({static_cast<std::uint32_t>(c), texts_.intern(*row[c])});
    }
  }
  first_.push_back(entries_.size());
  return static_cast<std::uint32_t>(first_.size() - 2);
}

void CarriedCells::append(std::uint32_t row, const std::vector<std::size_t>& columns,
                          std::vector<Cell>& out) const {
  auto entry = entries_.begin() + static_cast<std::ptrdiff_t>(first_[row]);
  const auto end = entries_.begin() + static_cast<std::ptrdiff_t>(first_[row + 1]);
  for (std::size_t c : columns) {  // both ascending
    while (entry != end && entry->column < c) ++entry;
    if (entry != end && entry->column == c) {
      out.emplace_back(std::string(texts_.text(entry->text)));
    } else {
      out.emplace_back(std::nullopt);
    }
  }
}

std::size_t CarriedCells::bytes() const {
  return texts_.bytes() + bytes_of(entries_) + bytes_of(first_);
}

MasterIndex::MasterIndex() {
  for (std::string_view name : ACCUMULATED_SHEETS) sheets_.emplace(std::string(name), SheetIndex{});
}

const SheetIndex& MasterIndex::sheet(std::string_view name) const {
  const auto found = sheets_.find(name);
  if (found == sheets_.end()) throw std::out_of_range("no accumulating sheet " + std::string(name));
  return found->second;
}

SheetIndex& MasterIndex::sheet(std::string_view name) {
  return const_cast<SheetIndex&>(std::as_const(*this).sheet(name));
}

void MasterIndex::begin_sheet(std::string_view name, std::vector<std::string> columns) {
  current_ = &sheet(name);
  current_name_ = std::string(name);
  SheetIndex& s = *current_;
  s = SheetIndex{};
  s.columns = std::move(columns);
  s.holds_values.assign(s.columns.size(), false);
  const auto place = [&](std::string_view label) -> std::optional<std::size_t> {
    const auto found = std::ranges::find(s.columns, label);
    if (found == s.columns.end()) return std::nullopt;
    return static_cast<std::size_t>(found - s.columns.begin());
  };
  s.source_file = place(table::SOURCE_FILE_COLUMN);
  if (name != table::ERRORS_SHEET) {
    s.factory_name = place(table::FACTORY_NAME_LABEL);
    s.factory_id = place(table::FACTORY_ID_LABEL);
  }
  if (name == table::BOILERS_SHEET || name == table::EXECUTIVE_SUMMARY_SHEET) {
    s.registration = registration_columns(name, s.columns);
  }
  if (name == table::EXECUTIVE_SUMMARY_SHEET) {
    for (const std::string& column : s.columns) s.carried.push_back(is_carried(column));
  }
}

void MasterIndex::add_row(Cells row) {
  SheetIndex& s = *current_;
  if (row.size() > s.columns.size()) {
    // Columns past the header have no name: never "Source File", a factory or a
    // registration column, and always carried.
    s.columns.resize(row.size());
    s.holds_values.resize(row.size(), false);
    if (current_name_ == table::EXECUTIVE_SUMMARY_SHEET) s.carried.resize(row.size(), true);
  }
  for (std::size_t c = 0; c < row.size(); ++c) {
    if (row[c]) s.holds_values[c] = true;
  }
  const auto r = static_cast<std::uint32_t>(s.rows++);
  if (watcher_) watcher_(current_name_, r, row);
  std::uint32_t file = TextPool::NONE;
  if (s.source_file) {
    if (*s.source_file < row.size() && row[*s.source_file]) {
      file = pool_.intern(*row[*s.source_file]);
    }
    s.files.push_back(file);
  }
  if (file != TextPool::NONE && (s.factory_name || s.factory_id) &&
      !s.named_a_factory.contains(file)) {
    const std::string name = trimmed(row, s.factory_name);
    const std::string id = trimmed(row, s.factory_id);
    if (!name.empty() || !id.empty()) {
      s.factories.push_back({file, pool_.intern(name), pool_.intern(id)});
      s.named_a_factory.insert(file);
    }
  }
  if (current_name_ == table::BOILERS_SHEET || current_name_ == table::EXECUTIVE_SUMMARY_SHEET) {
    const auto number = registration_number(row, s.registration);
    const std::uint32_t id = number ? pool_.intern(*number) : TextPool::NONE;
    s.numbers.push_back(id);
    if (current_name_ == table::EXECUTIVE_SUMMARY_SHEET && id != TextPool::NONE &&
        file != TextPool::NONE) {
      s.keyed.push_back({join_key(file, id), r, carried_.add(row, s.carried)});
    }
  }
}

void MasterIndex::end_sheet() {
  SheetIndex& s = *current_;
  name_unnamed_columns(s.columns, s.holds_values, current_name_, sheet_notes_[current_name_]);
  std::vector<bool>().swap(s.holds_values);
  std::unordered_set<std::uint32_t>().swap(s.named_a_factory);
  current_ = nullptr;
}

void MasterIndex::end_unread_sheet(std::size_t rows) {
  current_->rows = rows;
  std::vector<bool>().swap(current_->holds_values);
  current_ = nullptr;
}

std::vector<std::string> MasterIndex::notes() const {
  std::vector<std::string> out;
  for (const auto& [name, notes] : sheet_notes_) out.insert(out.end(), notes.begin(), notes.end());
  return out;
}

std::size_t MasterIndex::bytes() const {
  std::size_t total = pool_.bytes() + carried_.bytes();
  for (const auto& [name, s] : sheets_) {
    total += bytes_of(s.files) + bytes_of(s.numbers) + bytes_of(s.keyed) + bytes_of(s.removed) +
             bytes_of(s.factories);
  }
  return total;
}

void name_unnamed_columns(std::vector<std::string>& columns, const std::vector<bool>& holds_values,
                          std::string_view sheet, std::vector<std::string>& notes) {
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (!columns[c].empty() || c >= holds_values.size() || !holds_values[c]) continue;
    const std::string base = "Column " + table::column_letters(c);
    std::string name = base;
    for (int n = 2; std::find(columns.begin(), columns.end(), name) != columns.end(); ++n) {
      name = base + " (" + std::to_string(n) + ")";
    }
    columns[c] = name;
    notes.push_back("the sheet " + in_quotes(sheet) + " has values in column " +
                    table::column_letters(c) + ", which has no name in the header row; they " +
                    "are kept under " + in_quotes(name));
  }
}

MasterIndex index_master(const MasterWorkbook& master) {
  MasterIndex index;
  for (const auto& [name, table] : master.sheets) {
    index.begin_sheet(name, table.columns);
    for (const auto& row : table.rows) index.add_row(row);
    index.end_sheet();
  }
  return index;
}

bool read_master_rows(const table::WorkbookRows& master, std::string_view sheet,
                      const table::SheetRowVisitor& visitor) {
  return master.read_rows(sheet, visitor);
}

const SheetSample& StreamedMaster::sample(std::string_view sheet) const {
  static const SheetSample none;
  const auto found = samples.find(sheet);
  return found == samples.end() ? none : found->second;
}

}  // namespace quillmere::pipeline::detail
