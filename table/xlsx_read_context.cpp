#include <charconv>

#include "table/detail/xlsx_read_context.hpp"
#include "text/failure.hpp"

namespace quillmere::table::detail {

// Takes plain digits over the whole text: "12a" stops at the letter and gives nothing, and so do a
// sign, a leading blank and a number too large for 64 bits. A caller that allows blanks trims
// first.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The result is a view into the caller's characters, so it lasts no longer than they do. For "  7
// " the first and last kept positions are both 2, which gives a length of 1.
std::string_view trim_ascii(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

void ReadContext::fail(std::string_view reason) const {
  throw Failure(FailureKind::WorkbookReadError,
                cat("cannot read workbook ", in_quotes(shown_), ": ", reason));
}

ooxml::opc::PackageLimits ReadContext::package_limits() const {
  return {limits_.package_bytes, limits_.part_bytes, limits_.compression_ratio,
          limits_.ratio_floor_bytes};
}

ooxml::opc::Complain ReadContext::complain() const {
  return [this](const ooxml::opc::Problem& problem) { fail_package(problem); };
}

void ReadContext::fail_package(const ooxml::opc::Problem& problem) const {
  using Kind = ooxml::opc::Problem::Kind;
  const std::string part = in_quotes(problem.part);
  switch (problem.kind) {
    case Kind::FileNotOpened:
      fail("the file cannot be opened for reading");
    case Kind::FileNotRead:
      fail("the file cannot be read");
    case Kind::FileTooLarge:
    case Kind::PackageTooLarge:
      fail(cat("the file is ", std::to_string(problem.size), " bytes, past the limit of ",
               std::to_string(limits_.package_bytes)));
    case Kind::Empty:
      fail("the file is empty, not a workbook");
    case Kind::CompoundFile:
      fail(
          "it is an old .xls file or an encrypted workbook (OLE2 compound file); save it "
          "as an unprotected .xlsx workbook");
    case Kind::NotZip:
      fail("not a workbook (not a ZIP archive)");
    case Kind::InconsistentZip:
    case Kind::DamagedZip:
      fail(cat("the ZIP archive is damaged (", problem.library_text, ")"));
    case Kind::PartNotRead:
      fail(cat("part ", part, " cannot be read: ", problem.library_text));
    case Kind::PartTooLarge:
      fail(cat("part ", part, " inflates past the limit of ", std::to_string(limits_.part_bytes),
               " bytes"));
    case Kind::PartRatioTooHigh:
      fail(cat("part ", part, " inflates more than ", std::to_string(limits_.compression_ratio),
               " times its compressed size, as only a zip bomb does"));
    case Kind::PartEncrypted:
    case Kind::PartEncryptionNotSupported:
      fail(cat("part ", part, " is encrypted"));
    case Kind::PartNotOpened:
      fail(cat("part ", part, " cannot be opened: ", problem.library_text));
    case Kind::PartDamaged:
      fail(cat("part ", part, " is damaged (", problem.library_text, ")"));
  }
  fail("the package cannot be read");
}

void ReadContext::keep_cells(std::uint64_t n) {
  // fetch_add returns the total before this call, so n is added again to get the total with it.
  // With a limit of 100 and 90 held, 10 more pass and the next one throws. Relaxed order is
  // enough, as the counter guards no other data.
  if (cells_.fetch_add(n, std::memory_order_relaxed) + n > limits_.cells) {
    fail(cat("it holds more than ", std::to_string(limits_.cells),
             " cells, past the limit of what is read into memory"));
  }
}

void ReadContext::keep_text(std::uint64_t n) {
  if (text_bytes_.fetch_add(n, std::memory_order_relaxed) + n > limits_.text_bytes) {
    fail(cat("it holds more than ", std::to_string(limits_.text_bytes),
             " bytes of text, past the limit of what is read into memory"));
  }
}

void ReadContext::inflate(std::uint64_t n) {
  // This one atomic step gives each thread its own total, used for both checks below. With a ratio
  // of 100 and a file of 2,000 bytes, the second check throws past 200,000 bytes, provided the
  // floor has been passed too.
  const std::uint64_t inflated = inflated_.fetch_add(n, std::memory_order_relaxed) + n;
  if (inflated > limits_.workbook_bytes) {
    fail(cat("its parts inflate past the limit of ", std::to_string(limits_.workbook_bytes),
             " bytes in all"));
  }
  // Parts each under the ratio floor, or one part read for many sheets, add up: what a
  // read inflates in all keeps to the ratio of the file's own size.
  if (inflated > limits_.ratio_floor_bytes &&
      inflated > package_bytes_ * limits_.compression_ratio) {
    fail(cat("its parts inflate to more than ", std::to_string(limits_.compression_ratio),
             " times the file's size in all, as only a zip bomb does"));
  }
}

}  // namespace quillmere::table::detail
