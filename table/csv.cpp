#include "table/csv.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "host/files.hpp"
#include "host/platform.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::table {

namespace {

constexpr std::string_view FORMULA_STARTS = "=+-@";

// Only the first character counts, so a negative number is guarded too: "-5" is written as
// "\"'-5\"".
bool starts_formula(std::string_view value) {
  return !value.empty() && FORMULA_STARTS.find(value.front()) != std::string_view::npos;
}

// Guarded: a formula character after one or more guards. A field that already begins so
// gets one guard more, so that taking one off always gives back what was written.
bool is_guarded(std::string_view value) {
  // Position 0 means there is no guard in front, and npos means the field is empty or nothing but
  // guards; neither is guarded. "'=1" gives 1 and passes, while "'abc" gives 1 but fails the
  // formula test.
  const std::size_t past_guards = value.find_first_not_of(FORMULA_GUARD);
  return past_guards != 0 && past_guards != std::string_view::npos &&
         starts_formula(value.substr(past_guards));
}

void unguard(std::string& field) {
  if (is_guarded(field)) field.erase(0, 1);
}

}  // namespace

std::string csv_field(std::string_view value) {
  // An already guarded "'=1" goes out as "''=1" and comes back as "'=1"; without the second test
  // it would come back as "=1".
  const bool guard = starts_formula(value) || is_guarded(value);
  if (!guard && value.find_first_of(",\"\r\n;\t") == std::string_view::npos) {
    return std::string(value);
  }
  std::string out = "\"";
  if (guard) out += FORMULA_GUARD;
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string to_csv(const SheetTable& table) {
  return to_csv(table, ',', platform::LINE_END);
}

std::string to_csv(const SheetTable& table, char separator, std::string_view line_end) {
  std::string out;
  const auto line = [&](const auto& cells, const auto& text_of) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) out += separator;
      out += csv_field(text_of(cells[i]));
    }
    out += line_end;
  };
  line(table.columns, [](const std::string& s) -> std::string_view { return s; });
  for (const auto& row : table.rows) {
    line(row,
         [](const SheetTable::Cell& c) { return c ? std::string_view(*c) : std::string_view(); });
  }
  // File names on Linux may hold any bytes; the file stays UTF-8 all the same.
  if (!text::is_valid_utf8(out)) out = text::make_valid_utf8(out);
  return out;
}

void write_csv(const std::filesystem::path& target, const SheetTable& table) {
  write_csv_text(target, to_csv(table));
}

void write_csv_text(const std::filesystem::path& target, std::string_view text) {
  const auto fail = [&](const char* why) {
    throw Failure(FailureKind::OSError,
                  "cannot write '" + text::path_to_utf8(target) + "': " + why);
  };
  std::error_code ec;
  const std::filesystem::path folder = target.parent_path();
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
    fail("its folder does not exist");
  }
  if (std::filesystem::is_directory(target, ec)) fail("it is a folder");
  host::replace_file(target, [&](const std::filesystem::path& temp) {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) fail(std::strerror(errno));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) fail(errno != 0 ? std::strerror(errno) : "the write did not complete");
  });
}

CsvText split_csv(std::string_view text, char separator) {
  CsvText out;
  std::vector<CsvRecord>& records = out.records;
  std::vector<std::string> fields;
  std::string field;
  std::size_t line = 1;
  std::size_t record_line = 1;
  bool in_quotes = false;
  bool line_has_content = false;         // anything, even an empty quoted field, since the break
  StrayQuote quote{0, 0, std::nullopt};  // the last quote that opened a field

  const auto end_record = [&] {
    if (line_has_content) {
      unguard(field);
      fields.push_back(std::move(field));
      records.push_back({std::move(fields), record_line});
    }
    fields.clear();
    field.clear();
    line_has_content = false;
  };

  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_quotes) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          in_quotes = false;
          // Text right after a quote that closes a field of several lines: the quote
          // closes another value's field, not the one that it opened.
          const bool more_of_the_field = i + 1 < text.size() && text[i + 1] != separator &&
                                         text[i + 1] != '\r' && text[i + 1] != '\n';
          if (line > quote.line && more_of_the_field && !out.stray_quote) {
            out.stray_quote = quote;
            out.stray_quote->closed_on = line;
          }
        }
      } else {
        if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) ++line;
        field += c;
      }
      continue;
    }
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      end_record();
      record_line = ++line;
      continue;
    }
    if (!line_has_content) record_line = line;
    line_has_content = true;
    if (c == separator) {
      unguard(field);
      fields.push_back(std::move(field));
      field.clear();
    } else if (c == '"' && field.empty()) {
      in_quotes = true;
      quote = {line, i, std::nullopt};
    } else {
      field += c;
    }
  }
  if (in_quotes && !out.stray_quote) out.stray_quote = quote;
  end_record();
  return out;
}

std::vector<CsvRecord> parse_csv(std::string_view text, char separator) {
  return split_csv(text, separator).records;
}

std::string without_formula_guard(std::string field) {
  unguard(field);
  return field;
}

}  // namespace quillmere::table
