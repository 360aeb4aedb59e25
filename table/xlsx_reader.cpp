// Reading workbooks back: the package through the package layer, every XML part streamed
// piece by piece (XmlPart: the part scanner, or libxml2 for what it declines), so that no
// part is ever held whole, and the sheets read at once on several threads. This file holds
// the workbook part and its relationships; the sheets, strings and number formats have files
// of their own.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/in_order.hpp"
#include "ooxml/names.hpp"
#include "ooxml/opc.hpp"
#include "table/detail/xlsx_limits.hpp"
#include "table/detail/xlsx_numbers.hpp"
#include "table/detail/xlsx_read_context.hpp"
#include "table/detail/xlsx_sheet_reader.hpp"
#include "table/detail/xlsx_strings.hpp"
#include "table/detail/xml_part.hpp"
#include "table/xlsx.hpp"
#include "text/text.hpp"

namespace quillmere::table {

namespace {

namespace fs = std::filesystem;
using detail::cat;
using detail::in_quotes;
using detail::ReadContext;
using detail::ReadLimits;
using detail::XmlPart;
using ooxml::opc::Package;

// Where a package without a main-document relationship keeps its workbook.
constexpr std::string_view DEFAULT_WORKBOOK_PART = "xl/workbook.xml";

struct Relationship {
  std::string id;
  std::string type;
  std::string target;  // a part name, resolved
  bool external = false;
};

// The relationships of part `source` (none when it has no relationship part).
std::vector<Relationship> read_relationships(const Package& package, std::string_view source,
                                             ReadContext& ctx) {
  const std::string rels_name = ooxml::opc::relationships_part_name(source);
  const auto index = package.find(rels_name);
  if (!index) return {};

  std::vector<Relationship> out;
  XmlPart xml(package, *index, rels_name, ctx);
  while (xml.next()) {
    if (!xml.is_element() || xml.local_name() != "Relationship" ||
        !ooxml::PACKAGE_RELATIONSHIPS.is(xml.ns())) {
      continue;
    }
    Relationship rel;
    std::string target;
    xml.for_each_attribute([&](std::string_view ns, std::string_view name, std::string_view value) {
      if (!ns.empty()) return;
      if (name == "Id") rel.id = value;
      if (name == "Type") rel.type = value;
      if (name == "Target") target = value;
      if (name == "TargetMode") rel.external = value == "External";
    });
    rel.target = ooxml::opc::resolve_part_target(source, target);
    ctx.keep_text(rel.id.size() + rel.type.size() + rel.target.size());
    out.push_back(std::move(rel));
  }
  return out;
}

// The first internal relationship of kind `kind`, or nullptr.
const Relationship* find_relationship(const std::vector<Relationship>& rels,
                                      std::string_view kind) {
  for (const auto& rel : rels) {
    if (!rel.external && ooxml::opc::is_relationship_type(rel.type, kind)) return &rel;
  }
  return nullptr;
}

struct SheetEntry {
  std::string name;
  std::string relationship_id;
};

struct WorkbookPart {
  bool date1904 = false;
  std::vector<SheetEntry> sheets;
};

bool is_true(std::string_view value) {
  return value == "1" || value == "true";
}

WorkbookPart read_workbook_part(const Package& package, const std::string& part, ReadContext& ctx) {
  const auto index = package.find(part);
  if (!index) ctx.fail(cat("the workbook part ", in_quotes(part), " is missing"));
  WorkbookPart out;
  XmlPart xml(package, *index, part, ctx);
  bool root_seen = false;
  while (xml.next()) {
    if (!xml.is_element()) continue;
    if (!root_seen) {
      if (!xml.is_main("workbook")) {
        ctx.fail(cat("part ", in_quotes(part), " is not a workbook part (its root is <",
                     xml.local_name(), ">)"));
      }
      root_seen = true;
    } else if (xml.is_main("workbookPr")) {
      out.date1904 = is_true(xml.attribute("date1904").value_or(""));
    } else if (xml.is_main("sheet")) {
      SheetEntry entry;
      xml.for_each_attribute(
          [&](std::string_view ns, std::string_view name, std::string_view value) {
            if (ns.empty() && name == "name") entry.name = value;
            if (ooxml::RELATIONSHIPS.is(ns) && name == "id") {
              entry.relationship_id = value;
            }
          });
      ctx.keep_text(entry.name.size() + entry.relationship_id.size());
      out.sheets.push_back(std::move(entry));
    }
  }
  return out;
}

// A workbook opened for reading its sheets: its workbook part, that part's relationships
// and what the sheets are read with.
struct OpenedBook {
  WorkbookPart workbook;
  std::vector<Relationship> rels;
  detail::WorkbookContext book;
};

// The name of the workbook part, as the package's relationships give it, else the usual one.
std::string workbook_part_name(const Package& package, ReadContext& ctx) {
  const std::vector<Relationship> package_rels = read_relationships(package, "", ctx);
  const Relationship* main = find_relationship(package_rels, ooxml::OFFICE_DOCUMENT);
  return main ? main->target : std::string(DEFAULT_WORKBOOK_PART);
}

OpenedBook open_book(const Package& package, ReadContext& ctx) {
  const std::string workbook_name = workbook_part_name(package, ctx);
  OpenedBook out;
  out.workbook = read_workbook_part(package, workbook_name, ctx);
  out.rels = read_relationships(package, workbook_name, ctx);

  // A part the workbook relates to, or the part of that name beside the workbook part.
  const auto related = [&](std::string_view kind, std::string_view usual_name) {
    const Relationship* rel = find_relationship(out.rels, kind);
    return rel ? rel->target : ooxml::opc::resolve_part_target(workbook_name, usual_name);
  };
  out.book.date1904 = out.workbook.date1904;
  out.book.shared_strings = detail::read_shared_strings(
      package, related(ooxml::SHARED_STRINGS, "sharedStrings.xml"), ctx);
  out.book.styles = detail::Styles::read(package, related(ooxml::STYLES, "styles.xml"), ctx);
  return out;
}

// The workbook file at `path` opened for the read `ctx`: its directory read, each part read
// from the file by its range when asked, so that a master of 160 MB is not held whole.
std::unique_ptr<const Package> package_file(const fs::path& path, ReadContext& ctx) {
  std::error_code ec;
  // A folder opens as a file of an impossible size on some systems.
  if (fs::is_directory(path, ec)) ctx.fail("it is a folder, not a workbook");
  return std::make_unique<const Package>(path, ctx.package_limits(), ctx.complain());
}

// The row of a cell reference ("K1235" gives 1235), or nothing when it is none.
std::optional<std::uint64_t> row_of_reference(std::string_view ref) {
  const std::size_t digits = ref.find_first_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos) return std::nullopt;
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = ref[i];
    if ((c < 'A' || c > 'Z') && (c < 'a' || c > 'z')) return std::nullopt;
  }
  const auto row = detail::parse_unsigned(ref.substr(digits));
  if (!row || *row < 1 || *row > SHEET_MAX_ROWS) return std::nullopt;
  return row;
}

// The rows a dimension's range spans: "A1:K1235" gives 1235, "A1" gives 1.
std::optional<std::size_t> rows_of_range(std::string_view range) {
  const std::size_t colon = range.find(':');
  const std::string_view last = colon == std::string_view::npos ? range : range.substr(colon + 1);
  const auto first_row = row_of_reference(range.substr(0, colon));
  const auto last_row = row_of_reference(last);
  if (!first_row || !last_row || *last_row < *first_row) return std::nullopt;
  return static_cast<std::size_t>(*last_row - *first_row + 1);
}

}  // namespace

namespace detail {

// What an open workbook holds: the file, what its sheets are read with, and each sheet with
// the part it is read from (its entry found here, as libzip's look-up is not to run beside
// a part's read).
struct OpenWorkbook {
  struct SheetPart {
    std::string part;                    // the part's name
    std::optional<std::uint64_t> index;  // of the part's entry, when the package has it
  };

  OpenWorkbook(std::string shown, const ReadLimits& read_limits,
               const std::function<std::unique_ptr<const Package>(ReadContext&)>& open_package)
      : limits(read_limits),
        opening(std::move(shown), limits),
        package_held(open_package(opening)),
        package(*package_held) {
    opening.set_package_bytes(package.size());
    OpenedBook opened = open_book(package, opening);
    book = std::move(opened.book);
    for (const auto& entry : opened.workbook.sheets) {
      const auto rel =
          std::find_if(opened.rels.begin(), opened.rels.end(),
                       [&](const Relationship& r) { return r.id == entry.relationship_id; });
      if (rel == opened.rels.end()) {
        opening.fail(cat("sheet ", in_quotes(entry.name), " has no relationship ",
                         in_quotes(entry.relationship_id), " (the workbook is damaged)"));
      }
      // Chart sheets, dialog sheets and macro sheets hold no table.
      const bool worksheet = ooxml::opc::is_relationship_type(rel->type, ooxml::WORKSHEET);
      sheets.push_back({entry.name, worksheet});
      parts.push_back({worksheet ? rel->target : std::string(),
                       worksheet && !rel->external ? package.find(rel->target) : std::nullopt});
    }
  }

  // The part of sheet `i`, to be read for the read `ctx`.
  XmlPart sheet_part(std::size_t i, ReadContext& ctx) const {
    const SheetPart& sheet = parts[i];
    if (!sheet.index) {
      ctx.fail(cat("sheet ", in_quotes(sheets[i].name), ": its part ", in_quotes(sheet.part),
                   " is missing (the workbook is damaged)"));
    }
    return XmlPart(package, *sheet.index, sheet.part, ctx);
  }

  ReadLimits limits;
  // The opening's name, limits and what it spent, from which each read goes on; the package
  // words its problems through it.
  ReadContext opening;
  // On the file for a path (its directory held, its parts read by range), on the bytes for
  // bytes.
  std::unique_ptr<const Package> package_held;
  const Package& package;
  WorkbookContext book;
  std::vector<WorkbookRows::Sheet> sheets;  // in workbook order
  std::vector<SheetPart> parts;             // of each of `sheets`
};

std::vector<WorkbookSheet> read_workbook(const fs::path& path, const ReadLimits& limits,
                                         const SheetFilter& wanted, const Progress& progress,
                                         const SheetFilter& in_place) {
  return WorkbookRows(path, limits).read_tables(wanted, in_place, progress);
}

bool read_sheet_rows(const fs::path& path, std::string_view sheet, const SheetRowVisitor& visitor,
                     const ReadLimits& limits) {
  return WorkbookRows(path, limits).read_rows(sheet, visitor);
}

std::vector<WorkbookSheet> read_workbook_bytes(std::string bytes, std::string_view shown_name,
                                               const ReadLimits& limits, const SheetFilter& wanted,
                                               const SheetFilter& in_place) {
  return WorkbookRows(std::move(bytes), shown_name, limits).read_tables(wanted, in_place);
}

}  // namespace detail

WorkbookRows::WorkbookRows(const fs::path& path) : WorkbookRows(path, detail::ReadLimits{}) {}

WorkbookRows::WorkbookRows(const fs::path& path, const detail::ReadLimits& limits)
    : book_(std::make_unique<const detail::OpenWorkbook>(
          text::path_to_utf8(path), limits,
          [&](ReadContext& ctx) { return package_file(path, ctx); })) {}

WorkbookRows::WorkbookRows(std::string bytes, std::string_view shown_name,
                           const detail::ReadLimits& limits)
    : book_(std::make_unique<const detail::OpenWorkbook>(
          std::string(shown_name), limits, [&](ReadContext& ctx) {
            return std::make_unique<const Package>(std::move(bytes), ctx.package_limits(),
                                                   ctx.complain());
          })) {}

WorkbookRows::WorkbookRows(WorkbookRows&&) noexcept = default;
WorkbookRows& WorkbookRows::operator=(WorkbookRows&&) noexcept = default;
WorkbookRows::~WorkbookRows() = default;

const std::vector<WorkbookRows::Sheet>& WorkbookRows::sheets() const {
  return book_->sheets;
}

bool WorkbookRows::read_rows(std::string_view sheet, const SheetRowVisitor& visitor) const {
  const auto& sheets = book_->sheets;
  const auto found = std::find_if(sheets.begin(), sheets.end(),
                                  [&](const Sheet& s) { return s.worksheet && s.name == sheet; });
  if (found == sheets.end()) return false;
  const auto i = static_cast<std::size_t>(found - sheets.begin());
  ReadContext ctx = book_->opening.continued();
  XmlPart xml = book_->sheet_part(i, ctx);
  detail::read_sheet_rows(xml, found->name, book_->book, ctx, visitor);
  return true;
}

std::vector<WorkbookSheet> WorkbookRows::read_tables(const SheetFilter& wanted,
                                                     const SheetFilter& in_place,
                                                     const Progress& progress) const {
  const detail::OpenWorkbook& book = *book_;
  // The sheets to read are known before the first is parsed, so that progress has a total.
  struct Chosen {
    std::size_t sheet;
    detail::SheetLayout layout;
  };
  std::vector<Chosen> chosen;
  for (std::size_t i = 0; i < book.sheets.size(); ++i) {
    const Sheet& sheet = book.sheets[i];
    if (!sheet.worksheet || (wanted && !wanted(sheet.name))) continue;
    chosen.push_back({i, in_place && in_place(sheet.name) ? detail::SheetLayout::InPlace
                                                          : detail::SheetLayout::Table});
  }
  // The sheets read together count against the one workbook's limits. Each is read on a
  // thread of its own (a master's four large sheets take about as long as its largest), and
  // taken in workbook order, so that the first sheet that fails is the one named.
  ReadContext ctx = book.opening.continued();
  const auto read_one = [&](std::size_t c) {
    XmlPart xml = book.sheet_part(chosen[c].sheet, ctx);
    const std::string& name = book.sheets[chosen[c].sheet].name;
    return WorkbookSheet{name, detail::read_sheet(xml, name, book.book, ctx, chosen[c].layout)};
  };
  std::vector<WorkbookSheet> out;
  if (progress) progress(0, chosen.size());
  host::for_each_in_order<WorkbookSheet>(chosen.size(), book.limits.sheet_threads, read_one,
                                         [&](std::size_t, WorkbookSheet&& sheet) {
                                           out.push_back(std::move(sheet));
                                           if (progress) progress(out.size(), chosen.size());
                                         });
  return out;
}

std::vector<WorkbookSheet> read_workbook(const fs::path& path) {
  return detail::read_workbook(path, detail::ReadLimits{});
}

std::vector<WorkbookSheet> read_workbook(const fs::path& path, const SheetFilter& wanted,
                                         const Progress& progress) {
  return detail::read_workbook(path, detail::ReadLimits{}, wanted, progress);
}

std::vector<WorkbookSheet> read_workbook(const fs::path& path, const SheetFilter& wanted,
                                         const SheetFilter& in_place, const Progress& progress) {
  return detail::read_workbook(path, detail::ReadLimits{}, wanted, progress, in_place);
}

bool read_sheet_rows(const fs::path& path, std::string_view sheet, const SheetRowVisitor& visitor) {
  return detail::read_sheet_rows(path, sheet, visitor, detail::ReadLimits{});
}

std::vector<std::string> read_sheet_names(const fs::path& path) {
  const WorkbookRows book(path);
  std::vector<std::string> names;
  for (const WorkbookRows::Sheet& sheet : book.sheets()) {
    if (sheet.worksheet) names.push_back(sheet.name);
  }
  return names;
}

std::optional<std::size_t> recorded_row_span(const fs::path& path, std::string_view sheet) {
  const ReadLimits limits;
  ReadContext ctx(text::path_to_utf8(path), limits);
  const std::unique_ptr<const Package> opened = package_file(path, ctx);
  const Package& package = *opened;
  ctx.set_package_bytes(package.size());
  const std::string workbook_name = workbook_part_name(package, ctx);
  const WorkbookPart workbook = read_workbook_part(package, workbook_name, ctx);
  const auto entry = std::find_if(workbook.sheets.begin(), workbook.sheets.end(),
                                  [&](const SheetEntry& e) { return e.name == sheet; });
  if (entry == workbook.sheets.end()) return std::nullopt;
  const std::vector<Relationship> rels = read_relationships(package, workbook_name, ctx);
  const auto rel = std::find_if(rels.begin(), rels.end(), [&](const Relationship& r) {
    return r.id == entry->relationship_id;
  });
  if (rel == rels.end() || rel->external ||
      !ooxml::opc::is_relationship_type(rel->type, ooxml::WORKSHEET)) {
    return std::nullopt;
  }
  const auto index = package.find(rel->target);
  if (!index) return std::nullopt;
  // The dimension stands before the rows; a sheet that reaches them without one records none.
  XmlPart xml(package, *index, rel->target, ctx);
  while (xml.next()) {
    if (!xml.is_element()) continue;
    if (xml.is_main("dimension"))
      return rows_of_range(detail::trim_ascii(xml.attribute("ref").value_or("")));
    if (xml.is_main("sheetData")) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace quillmere::table
