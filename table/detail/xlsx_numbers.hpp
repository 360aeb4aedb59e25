// Numbers as a person sees them: what a cell's number format shows (a number, a date, a
// time, elapsed time), the styles part that gives each cell its format, and the text of a
// number or a date in that form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ooxml/opc.hpp"
#include "table/detail/xlsx_read_context.hpp"

namespace quillmere::table::detail {

/// How a number is shown, after its cell's number format.
enum class NumberKind : unsigned char {
  Number,    ///< digits
  Date,      ///< a date, with the time of day when it has one
  DateTime,  ///< a date and a time of day
  Time,      ///< a time of day
  Duration,  ///< elapsed hours, minutes and seconds ([h]:mm:ss)
};

/// What a custom number format code shows. Only its first section counts; quoted text,
/// backslash-escaped characters, the characters after _ and *, and [...] brackets (colours,
/// locales, conditions) are not codes, except [h], [mm], [ss]: elapsed time.
NumberKind classify_format_code(std::string_view code);

/// What the built-in number format `id` shows (14 is a date, 21 a time, 46 elapsed time).
NumberKind builtin_kind(std::uint32_t id);

/// The number kind of each cell format (the s attribute of a cell indexes it).
class Styles {
 public:
  /// The kind of cell format `style`; format 0 without one, Number past the last.
  NumberKind kind(std::optional<std::uint64_t> style) const {
    const std::uint64_t index = style.value_or(0);
    return index < kinds_.size() ? kinds_[index] : NumberKind::Number;
  }

  /// The cell formats of styles part `part` (none when there is no such part). Fails past
  /// the limit on formats.
  static Styles read(const ooxml::opc::Package& package, const std::string& part, ReadContext& ctx);

 private:
  std::vector<NumberKind> kinds_;
};

/// A number in the digits a person expects: an integer without ".0" ("42"), anything else
/// in its shortest form that reads back as the same double ("0.1", "1e+20").
std::string number_text(double value);

/// A serial day number (days and fractions since the workbook's epoch, 1900 or 1904) as
/// `kind` shows it: "2024-03-04", "2024-03-04 14:30:00", "14:30:00", or "49:30:00" for a
/// Duration. A number no date can be shown for (negative, past 9999) stays a number.
std::string serial_text(double serial, NumberKind kind, bool date1904);

/// An ISO 8601 date, date and time, or time (a t="d" cell) as `kind` shows it, or nothing
/// when `text` is none of these. A time zone is left out.
std::optional<std::string> iso_date_text(std::string_view text, NumberKind kind);

}  // namespace quillmere::table::detail
