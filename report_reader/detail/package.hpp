// A report's package: the table room's package layer within the report reader's limits, its
// problems worded as the report reader's failures (OSError, BadZipFile, PartTooLarge).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ooxml/opc.hpp"
#include "report_reader/limits.hpp"

namespace quillmere::report_reader::package {

class Package {
 public:
  /// Reads the whole file; fails with OSError, BadZipFile or PartTooLarge.
  static Package open(const std::filesystem::path& path, const ReadLimits& limits = {});
  /// A package from its bytes in memory; fails with BadZipFile or PartTooLarge.
  static Package from_bytes(std::string bytes, const ReadLimits& limits = {});

  const ReadLimits& limits() const { return limits_; }

  /// The inflated content of the part named `name` (no leading slash), or nothing when the
  /// package has no such part. Fails with PartTooLarge past the limits, BadZipFile when the
  /// entry cannot be inflated.
  std::optional<std::string> read_part(std::string_view name) const {
    return package_->read_part(name);
  }

  /// The name of the part that the first internal relationship of kind `kind` (e.g.
  /// ooxml::STYLES) of `source` points to: `source` is "" for the package's own
  /// relationships. Nothing when there is no such relationship or no such part.
  std::optional<std::string> related_part(std::string_view source, std::string_view kind) const;

 private:
  Package(std::unique_ptr<ooxml::opc::Package> package, const ReadLimits& limits)
      : package_(std::move(package)), limits_(limits) {}
  std::unique_ptr<ooxml::opc::Package> package_;
  ReadLimits limits_;
};

}  // namespace quillmere::report_reader::package
