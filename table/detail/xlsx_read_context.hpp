// What every part reader of the workbook reader shares: the state of one read (the name in
// messages, the limits and what has been spent against them) and a few small helpers.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ooxml/opc.hpp"
#include "table/detail/xlsx_limits.hpp"

namespace quillmere::table::detail {

/// The concatenation of `parts`.
template <typename... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

/// `text` in single quotes, as messages name parts and sheets.
inline std::string in_quotes(std::string_view text) {
  return cat("'", text, "'");
}

/// The unsigned decimal number that is all of `text`, or nothing.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

/// `text` without the XML white space around it.
std::string_view trim_ascii(std::string_view text);

/// One read of one workbook. Every failure of the read goes through `fail`, as a
/// WorkbookReadError "cannot read workbook '{shown}': {reason}". What is kept and inflated
/// may be counted from several threads at once.
class ReadContext {
 public:
  ReadContext(std::string shown, const ReadLimits& limits)
      : shown_(std::move(shown)), limits_(limits) {}

  /// A read that goes on from what this one has spent so far: the same name, limits and
  /// package size, and its counts (each read of a sheet of a workbook opened once counts what
  /// the opening kept and inflated, as a read that opened the workbook for itself would).
  ReadContext continued() const { return ReadContext(*this); }

  const ReadLimits& limits() const { return limits_; }

  [[noreturn]] void fail(std::string_view reason) const;

  /// The package layer's limits and the wording of its problems for this read.
  ooxml::opc::PackageLimits package_limits() const;
  ooxml::opc::Complain complain() const;

  /// Counts `n` more cells kept in memory; fails past the limit.
  void keep_cells(std::uint64_t n);
  /// Counts `n` more bytes of text kept in memory; fails past the limit.
  void keep_text(std::uint64_t n);

  /// The size of the workbook's file, against which all that is inflated is weighed.
  void set_package_bytes(std::uint64_t n) { package_bytes_ = n; }
  /// Counts `n` more inflated bytes of any part; fails once the workbook passes its limits.
  void inflate(std::uint64_t n);

 private:
  ReadContext(const ReadContext& spent)
      : shown_(spent.shown_),
        limits_(spent.limits_),
        cells_(spent.cells_.load()),
        text_bytes_(spent.text_bytes_.load()),
        inflated_(spent.inflated_.load()),
        package_bytes_(spent.package_bytes_) {}

  [[noreturn]] void fail_package(const ooxml::opc::Problem& problem) const;

  std::string shown_;
  const ReadLimits& limits_;
  // Sheets are read on several threads at once, against the one workbook's limits.
  std::atomic<std::uint64_t> cells_ = 0;
  std::atomic<std::uint64_t> text_bytes_ = 0;
  std::atomic<std::uint64_t> inflated_ = 0;
  std::uint64_t package_bytes_ = 0;
};

}  // namespace quillmere::table::detail
