#include "report_reader/detail/package.hpp"

#include <vector>

#include "host/files.hpp"
#include "host/platform.hpp"
#include "ooxml/names.hpp"
#include "report_reader/detail/xml_tree.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::report_reader::package {

namespace {

namespace opc = ooxml::opc;

// Always throws, which is why the cases of the switch in complain_about need neither break nor
// return.
[[noreturn]] void fail(FailureKind kind, const std::string& message) {
  throw Failure(kind, message);
}

ooxml::opc::PackageLimits package_limits(const ReadLimits& limits) {
  return {limits.package_bytes, limits.part_bytes, limits.compression_ratio,
          limits.ratio_floor_bytes};
}

// What to do about a report that Windows cannot open by its name, as the name is one it
// keeps for a device ("CON.docx"); nothing for any other name.
std::string device_note(const std::string& shown) {
  const std::string name = text::path_to_utf8(text::path_from_utf8(shown).filename());
  if (!platform::is_reserved_device_name(name)) return "";
  return ": Windows keeps the name '" + name.substr(0, name.find('.')) +
         "' for a device and opens no file by it; give the file another name";
}

// The report reader's words for a problem of the package at `shown` (empty for bytes in
// memory) read within `limits`.
ooxml::opc::Complain complain_about(std::string shown, const ReadLimits& limits) {
  return [shown = std::move(shown), limits](const ooxml::opc::Problem& problem) {
    using Kind = ooxml::opc::Problem::Kind;
    const std::string part = "part '" + std::string(problem.part) + "'";
    switch (problem.kind) {
      case Kind::FileNotOpened:
        fail(FailureKind::OSError, "cannot open '" + shown + "' for reading" + device_note(shown));
      case Kind::FileNotRead:
        fail(FailureKind::OSError, "cannot read '" + shown + "'" + device_note(shown));
      case Kind::FileTooLarge:
        fail(FailureKind::PartTooLarge, "the file is " + std::to_string(problem.size) +
                                            " bytes, more than a report may have (" +
                                            std::to_string(limits.package_bytes) + ")");
      case Kind::PackageTooLarge:
        fail(FailureKind::PartTooLarge, "the package is larger than a report may be");
      case Kind::Empty:
        fail(FailureKind::BadZipFile, "the file is empty, not a .docx package");
      case Kind::CompoundFile:
        fail(FailureKind::BadZipFile,
             "the file is a compound (OLE2) file, not a .docx package: a password-protected "
             "document or one saved in the old Word 97-2003 format; save it as .docx");
      case Kind::NotZip:
      case Kind::InconsistentZip:
        fail(FailureKind::BadZipFile,
             "the file is not a .docx package (not a ZIP archive: " + problem.library_text + ")");
      case Kind::DamagedZip:
        fail(FailureKind::BadZipFile, "the ZIP archive cannot be read: " + problem.library_text);
      case Kind::PartNotRead:
        fail(FailureKind::BadZipFile, part + " cannot be read: " + problem.library_text);
      case Kind::PartTooLarge:
        fail(FailureKind::PartTooLarge,
             part + " inflates to more than " + std::to_string(problem.size) +
                 " bytes, past the limit of " + std::to_string(limits.part_bytes));
      case Kind::PartRatioTooHigh:
        fail(FailureKind::PartTooLarge, part + " inflates more than " +
                                            std::to_string(limits.compression_ratio) +
                                            " times its compressed size, as only a zip bomb does");
      case Kind::PartEncrypted:
        fail(FailureKind::BadZipFile, part + " is encrypted");
      case Kind::PartEncryptionNotSupported:
      case Kind::PartNotOpened:
        fail(FailureKind::BadZipFile, part + " cannot be opened: " + problem.library_text);
      case Kind::PartDamaged:
        fail(FailureKind::BadZipFile, part + " is damaged: " + problem.library_text);
    }
    fail(FailureKind::BadZipFile, "the package cannot be read");
  };
}

}  // namespace

Package Package::open(const std::filesystem::path& path, const ReadLimits& limits) {
  const std::string shown = text::path_to_utf8(path);
  // A FIFO or a device named like a report would block the batch at its first read.
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    fail(FailureKind::OSError, "'" + shown + "' is not a file but " +
                                   std::string(host::entry_kind(status)) + ", and is not read");
  }
  const ooxml::opc::Complain complain = complain_about(shown, limits);
  std::string bytes = ooxml::opc::read_package_file(path, limits.package_bytes, complain);
  return Package(
      std::make_unique<ooxml::opc::Package>(std::move(bytes), package_limits(limits), complain),
      limits);
}

Package Package::from_bytes(std::string bytes, const ReadLimits& limits) {
  return Package(std::make_unique<ooxml::opc::Package>(std::move(bytes), package_limits(limits),
                                                       complain_about("", limits)),
                 limits);
}

std::optional<std::string> Package::related_part(std::string_view source,
                                                 std::string_view kind) const {
  const std::string rels_name = ooxml::opc::relationships_part_name(source);
  const std::optional<std::string> rels = read_part(rels_name);
  if (!rels) return std::nullopt;

  const xml::Tree tree = xml::Tree::parse(*rels, rels_name, limits_.xml_depth);
  const xml::NameId relationship =
      tree.expanded_name(ooxml::PACKAGE_RELATIONSHIPS.transitional, "Relationship");
  const xml::NameId type_attr = tree.expanded_name("", "Type");
  const xml::NameId target_attr = tree.expanded_name("", "Target");
  const xml::NameId mode_attr = tree.expanded_name("", "TargetMode");
  for (xml::NodeId n = tree.first_child(tree.root()); n != xml::NO_NODE; n = tree.next_sibling(n)) {
    if (tree.expanded(n) != relationship) continue;
    const auto t = tree.attribute(n, type_attr);
    if (!t || !ooxml::opc::is_relationship_type(*t, kind)) continue;
    if (tree.attribute(n, mode_attr).value_or("") == "External") continue;
    const auto target = tree.attribute(n, target_attr);
    if (!target) continue;
    std::string part = ooxml::opc::resolve_part_target(source, *target);
    if (!package_->find(part)) return std::nullopt;
    return part;
  }
  return std::nullopt;
}

}  // namespace quillmere::report_reader::package
