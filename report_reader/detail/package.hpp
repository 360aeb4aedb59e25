// An Office Open XML package (a ZIP file of parts), read with bounds on every part.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::report_reader::package {

class Package {
 public:
  /// Reads the whole file; fails with OSError, BadZipFile or PartTooLarge.
  static Package open(const std::filesystem::path& path);
  /// A package from its bytes in memory; fails with BadZipFile or PartTooLarge.
  static Package from_bytes(std::string bytes);

  Package(Package&&) noexcept;
  Package& operator=(Package&&) noexcept;
  ~Package();

  /// The inflated content of the part named `name` (no leading slash), or nothing when the
  /// package has no such part. Fails with PartTooLarge past the limits, BadZipFile when the
  /// entry cannot be inflated.
  std::optional<std::string> read_part(std::string_view name) const;

  /// The name of the part that the relationship of type `type` (or of `strict_type`) of
  /// `source` points to: `source` is "" for the package's own relationships. Nothing when
  /// there is no such relationship or no such part.
  std::optional<std::string> related_part(std::string_view source, std::string_view type,
                                          std::string_view strict_type) const;

 private:
  struct State;
  explicit Package(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// Relationship types of the main document part and of its styles part.
inline constexpr std::string_view REL_OFFICE_DOCUMENT =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr std::string_view REL_OFFICE_DOCUMENT_STRICT =
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument";
inline constexpr std::string_view REL_STYLES =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr std::string_view REL_STYLES_STRICT =
    "http://purl.oclc.org/ooxml/officeDocument/relationships/styles";

}  // namespace quillmere::report_reader::package
