#include "pipeline/detail/reports_in_master.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "pipeline/detail/notes.hpp"
#include "report_reader/parse_boiler_report.hpp"
#include "table/output_schema.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline::detail {

namespace fs = std::filesystem;

namespace {

using table::SheetTable;
using table::SOURCE_FILE_COLUMN;

// A report's name as the master holds it: a name that is not UTF-8 was written made valid.
std::string held_name(const fs::path& path) {
  return text::make_valid_utf8(report_reader::source_file_name(path));
}

// The factory that the rows of one report name: the first of its rows that fills either
// column gives both.
struct Factory {
  std::string name;
  std::string id;
};

// The factory of each report that `tables` hold rows of, from the first table that names it.
std::unordered_map<std::string, Factory> factories_of(
    const std::vector<const SheetTable*>& tables) {
  std::unordered_map<std::string, Factory> found;
  for (const SheetTable* table : tables) {
    const auto file = table::column_index(*table, SOURCE_FILE_COLUMN);
    const auto name = table::column_index(*table, table::FACTORY_NAME_LABEL);
    const auto id = table::column_index(*table, table::FACTORY_ID_LABEL);
    if (!file || (!name && !id)) continue;
    const auto text_at = [](const std::vector<SheetTable::Cell>& row,
                            std::optional<std::size_t> c) {
      return c && row[*c] ? std::string(text::trim(*row[*c])) : std::string();
    };
    for (const auto& row : table->rows) {
      if (!row[*file]) continue;
      Factory factory{text_at(row, name), text_at(row, id)};
      if (factory.name.empty() && factory.id.empty()) continue;
      found.try_emplace(text::make_valid_utf8(*row[*file]), std::move(factory));
    }
  }
  return found;
}

// The factory of each report that the master's sheets `held` name, from the first of them.
std::unordered_map<std::string, Factory> factories_of(const std::vector<const SheetIndex*>& held,
                                                      const TextPool& pool) {
  std::unordered_map<std::string, Factory> found;
  for (const SheetIndex* sheet : held) {
    for (const SheetIndex::NamedFactory& f : sheet->factories) {
      found.try_emplace(text::make_valid_utf8(pool.text(f.file)),
                        Factory{std::string(pool.text(f.name)), std::string(pool.text(f.id))});
    }
  }
  return found;
}

// Whether two reports' factories differ where both name one.
bool differ(const Factory& a, const Factory& b) {
  const auto field_differs = [](const std::string& x, const std::string& y) {
    return !x.empty() && !y.empty() && x != y;
  };
  return field_differs(a.name, b.name) || field_differs(a.id, b.id);
}

// "\"Mill A\" (ID \"F-1\")", as the refusal names a factory.
std::string described(const Factory& f) {
  std::string out = f.name.empty() ? std::string("no name") : in_quotes(f.name);
  if (!f.id.empty()) out += " (ID " + in_quotes(f.id) + ")";
  return out;
}

// The bytes of `path`, or nothing when it cannot be read.
std::optional<std::string> contents_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// The file names of `paths` (as held_name gives them) that `is_held` finds in the master, in
// batch order, each once.
template <typename IsHeld>
std::vector<std::string> names_held(const std::vector<fs::path>& paths, const IsHeld& is_held) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> again;
  for (const fs::path& path : paths) {
    std::string name = held_name(path);
    if (is_held(name) && seen.insert(name).second) again.push_back(std::move(name));
  }
  return again;
}

}  // namespace

std::vector<std::string> reports_in_master(const MasterIndex& master,
                                           const std::vector<fs::path>& paths, HeldBy held_by) {
  std::vector<std::string_view> sheets = {table::BOILERS_SHEET, table::OPERATORS_SHEET,
                                          table::EXECUTIVE_SUMMARY_SHEET};
  if (held_by == HeldBy::RowAndErrorSheets) sheets.push_back(table::ERRORS_SHEET);
  std::unordered_set<std::uint32_t> held;
  for (std::string_view sheet : sheets) {
    for (std::uint32_t file : master.sheet(sheet).files) {
      if (file != TextPool::NONE) held.insert(file);
    }
  }
  return names_held(paths, [&](const std::string& name) {
    const std::uint32_t id = master.pool().find(name);
    return id != TextPool::NONE && held.contains(id);
  });
}

std::vector<std::string> reports_in_master(const std::set<std::string, std::less<>>& held,
                                           const std::vector<fs::path>& paths) {
  return names_held(paths, [&](const std::string& name) { return held.contains(name); });
}

ReplacedRows remove_rows_of(SheetIndex& master, const TextPool& pool, std::string_view sheet,
                            const SheetTable& run, const std::vector<std::string>& reports) {
  ReplacedRows done{std::string(sheet), 0, 0, {}};
  const std::unordered_set<std::string> replaced(reports.begin(), reports.end());
  std::unordered_set<std::string> with_rows;
  const auto of_a_replaced_report = [&](std::optional<std::string_view> file) {
    if (!file) return false;
    std::string name = text::make_valid_utf8(*file);
    if (!replaced.contains(name)) return false;
    with_rows.insert(std::move(name));
    return true;
  };
  // Each report's name is made valid once, however many rows it has.
  std::unordered_map<std::uint32_t, bool> of_file;
  for (std::size_t r = 0; r < master.files.size(); ++r) {
    const std::uint32_t file = master.files[r];
    if (file == TextPool::NONE) continue;
    auto [it, added] = of_file.try_emplace(file, false);
    if (added) it->second = of_a_replaced_report(pool.text(file));
    if (it->second) master.removed.push_back(static_cast<std::uint32_t>(r));
  }
  done.removed = master.removed.size();
  const auto c = table::column_index(run, SOURCE_FILE_COLUMN);
  for (const auto& row : run.rows) {
    done.added += c && of_a_replaced_report(row[*c] ? std::optional<std::string_view>(*row[*c])
                                                    : std::nullopt)
                      ? 1
                      : 0;
  }
  for (const std::string& name : reports) {
    if (with_rows.contains(name)) done.reports.push_back(name);
  }
  return done;
}

std::size_t rows_without_source_file(const SheetIndex& sheet, const TextPool& pool) {
  if (!sheet.source_file) return sheet.rows;
  std::size_t count = 0;
  for (std::uint32_t file : sheet.files) {
    if (file == TextPool::NONE || text::trim(pool.text(file)).empty()) ++count;
  }
  return count;
}

void refuse_one_name_twice(const std::vector<fs::path>& paths, const std::string& remedy) {
  std::map<std::string, std::vector<fs::path>> by_name;
  std::vector<std::string> order;
  for (const fs::path& path : paths) {
    std::vector<fs::path>& same = by_name[held_name(path)];
    if (same.size() == 1) order.push_back(held_name(path));
    same.push_back(path);
  }
  if (order.empty()) return;
  const std::string listed = first_few(order, [&](const std::string& name) {
    const std::vector<fs::path>& same = by_name.at(name);
    std::string out = name + " (" + std::to_string(same.size()) + " files: ";
    for (std::size_t i = 0; i < same.size(); ++i) {
      out += (i > 0 ? ", " : "") + quoted_path(same[i]);
    }
    return out + ")";
  });
  throw Failure(FailureKind::WorkbookWriteError,
                "cannot replace the master's rows of this run's reports: the master knows a "
                "report by its file name alone, and this run holds " +
                    std::to_string(order.size()) +
                    " name(s) more than once, each of another folder: " + listed +
                    "; rename one of the reports, or leave them out of the run; " + remedy);
}

void refuse_another_factory(const std::vector<const SheetIndex*>& held, const TextPool& pool,
                            const std::vector<const SheetTable*>& run,
                            const std::vector<std::string>& reports, const std::string& remedy) {
  const auto in_master = factories_of(held, pool);
  const auto in_run = factories_of(run);
  std::vector<std::string> clashes;
  for (const std::string& name : reports) {
    const auto m = in_master.find(name);
    const auto r = in_run.find(name);
    if (m == in_master.end() || r == in_run.end() || !differ(m->second, r->second)) continue;
    clashes.push_back(name + " names the factory " + described(r->second) +
                      ", the master's rows of that name " + described(m->second));
  }
  if (clashes.empty()) return;
  throw Failure(FailureKind::WorkbookWriteError,
                "cannot replace the master's rows of this run's reports: the master knows a "
                "report by its file name alone, and " +
                    std::to_string(clashes.size()) +
                    " report(s) of this run name another factory than the master's rows of "
                    "their name: " +
                    first_few(clashes, [](const std::string& s) { return s; }) +
                    "; rename one of the reports, or leave them out of the run; " + remedy);
}

std::vector<std::vector<fs::path>> copies_in_run(const std::vector<fs::path>& paths) {
  // Only files of one name and one size can be copies, so most batches read no file here.
  std::map<std::pair<std::string, std::uintmax_t>, std::vector<std::size_t>> by_size;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(paths[i], ec);
    if (!ec) by_size[{held_name(paths[i]), size}].push_back(i);
  }
  std::map<std::size_t, std::vector<fs::path>> groups;  // by the first file's place
  for (const auto& [size, same_size] : by_size) {
    if (same_size.size() < 2) continue;
    std::vector<std::pair<std::size_t, std::string>> firsts;  // each distinct content once
    for (std::size_t i : same_size) {
      std::optional<std::string> bytes = contents_of(paths[i]);
      if (!bytes) continue;
      const auto equal =
          std::ranges::find_if(firsts, [&](const auto& f) { return f.second == *bytes; });
      if (equal == firsts.end()) {
        firsts.emplace_back(i, std::move(*bytes));
      } else {
        std::vector<fs::path>& group = groups[equal->first];
        if (group.empty()) group.push_back(paths[equal->first]);
        group.push_back(paths[i]);
      }
    }
  }
  std::vector<std::vector<fs::path>> out;
  for (auto& [first, group] : groups) out.push_back(std::move(group));
  return out;
}

}  // namespace quillmere::pipeline::detail
