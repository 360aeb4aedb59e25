#include <zip.h>

#include <fstream>
#include <vector>

#include "report_reader/detail/package.hpp"
#include "report_reader/detail/xml_tree.hpp"
#include "report_reader/limits.hpp"
#include "table/files.hpp"
#include "table/opc.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::report_reader::package {

namespace {

constexpr std::string_view RELATIONSHIPS_NS =
    "http://schemas.openxmlformats.org/package/2006/relationships";
// Compound-file (OLE2) signature: encrypted Office documents and Word 97-2003 files.
constexpr std::string_view OLE2_SIGNATURE = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::size_t READ_CHUNK = 64 * 1024;

[[noreturn]] void fail(FailureKind kind, const std::string& message) {
  throw Failure(kind, message);
}

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

struct Package::State {
  std::string bytes;  // the archive reads from this buffer, so it lives as long as the archive
  zip_t* archive = nullptr;
  ~State() {
    if (archive != nullptr) zip_discard(archive);
  }
};

Package::Package(std::unique_ptr<State> state) : state_(std::move(state)) {}
Package::Package(Package&&) noexcept = default;
Package& Package::operator=(Package&&) noexcept = default;
Package::~Package() = default;

Package Package::open(const std::filesystem::path& path) {
  const std::string shown = text::path_to_utf8(path);
  // A FIFO or a device named like a report would block the batch at its first read.
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    fail(FailureKind::OSError, "'" + shown + "' is not a file but " +
                                   std::string(table::entry_kind(status)) + ", and is not read");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(FailureKind::OSError, "cannot open '" + shown + "' for reading");
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) fail(FailureKind::OSError, "cannot read '" + shown + "'");
  if (static_cast<std::uint64_t>(size) > limits::MAX_PACKAGE_BYTES) {
    fail(FailureKind::PartTooLarge, "the file is " + std::to_string(size) +
                                        " bytes, more than a report may have (" +
                                        std::to_string(limits::MAX_PACKAGE_BYTES) + ")");
  }
  in.seekg(0);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (!in.read(bytes.data(), size)) fail(FailureKind::OSError, "cannot read '" + shown + "'");
  return from_bytes(std::move(bytes));
}

Package Package::from_bytes(std::string bytes) {
  if (bytes.size() > limits::MAX_PACKAGE_BYTES) {
    fail(FailureKind::PartTooLarge, "the package is larger than a report may be");
  }
  if (bytes.empty()) fail(FailureKind::BadZipFile, "the file is empty, not a .docx package");
  if (bytes.compare(0, OLE2_SIGNATURE.size(), OLE2_SIGNATURE) == 0) {
    fail(FailureKind::BadZipFile,
         "the file is a compound (OLE2) file, not a .docx package: a password-protected "
         "document or one saved in the old Word 97-2003 format; save it as .docx");
  }
  auto state = std::make_unique<State>();
  state->bytes = std::move(bytes);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source =
      zip_source_buffer_create(state->bytes.data(), state->bytes.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    throw std::bad_alloc();
  }
  state->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (state->archive == nullptr) {
    zip_source_free(source);
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    if (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS) {
      fail(FailureKind::BadZipFile,
           "the file is not a .docx package (not a ZIP archive: " + zip_error_text(code) + ")");
    }
    fail(FailureKind::BadZipFile, "the ZIP archive cannot be read: " + zip_error_text(code));
  }
  zip_error_fini(&error);
  return Package(std::move(state));
}

std::optional<std::string> Package::read_part(std::string_view name) const {
  zip_t* za = state_->archive;
  const std::string entry(name);
  zip_int64_t index = zip_name_locate(za, entry.c_str(), 0);
  // Part names compare without regard to letter case in the package format.
  if (index < 0) index = zip_name_locate(za, entry.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return std::nullopt;

  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
    fail(FailureKind::BadZipFile, "part '" + entry + "' cannot be read: " + zip_strerror(za));
  }
  const auto too_large = [&](std::uint64_t size) {
    fail(FailureKind::PartTooLarge, "part '" + entry + "' inflates to more than " +
                                        std::to_string(size) + " bytes, past the limit of " +
                                        std::to_string(limits::MAX_PART_BYTES));
  };
  if ((st.valid & ZIP_STAT_SIZE) && st.size > limits::MAX_PART_BYTES) too_large(st.size);

  zip_file_t* file = zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) {
    const int code = zip_error_code_zip(zip_get_error(za));
    if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD) {
      fail(FailureKind::BadZipFile, "part '" + entry + "' is encrypted");
    }
    fail(FailureKind::BadZipFile, "part '" + entry + "' cannot be opened: " + zip_strerror(za));
  }
  struct Closer {
    zip_file_t* f;
    ~Closer() { zip_fclose(f); }
  } closer{file};

  std::string out;
  const std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  const std::uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
  // The declared size may lie: reserve no more than the part could inflate to within the
  // limits (its compressed size times the ratio, past the floor), and count what arrives.
  const std::uint64_t possible = std::min<std::uint64_t>(
      limits::MAX_PART_BYTES, std::max<std::uint64_t>(limits::RATIO_FLOOR_BYTES,
                                                      compressed * limits::MAX_COMPRESSION_RATIO));
  out.reserve(static_cast<std::size_t>(std::min(declared, possible)));
  const std::unique_ptr<char[]> chunk(new char[READ_CHUNK]);  // no need to clear it
  for (;;) {
    const zip_int64_t n = zip_fread(file, chunk.get(), READ_CHUNK);
    if (n < 0) {
      fail(FailureKind::BadZipFile, "part '" + entry + "' is damaged: " + zip_file_strerror(file));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > limits::MAX_PART_BYTES) {
      too_large(out.size() + static_cast<std::size_t>(n));
    }
    out.append(chunk.get(), static_cast<std::size_t>(n));
    if (out.size() > limits::RATIO_FLOOR_BYTES && compressed > 0 &&
        out.size() / compressed > limits::MAX_COMPRESSION_RATIO) {
      fail(FailureKind::PartTooLarge, "part '" + entry + "' inflates more than " +
                                          std::to_string(limits::MAX_COMPRESSION_RATIO) +
                                          " times its compressed size, as only a zip bomb does");
    }
  }
  return out;
}

std::optional<std::string> Package::related_part(std::string_view source, std::string_view type,
                                                 std::string_view strict_type) const {
  const std::size_t slash = source.rfind('/');
  const std::string folder(slash == std::string_view::npos ? "" : source.substr(0, slash + 1));
  const std::string file(slash == std::string_view::npos ? source : source.substr(slash + 1));
  const std::string rels_name = folder + "_rels/" + file + ".rels";
  const std::optional<std::string> rels = read_part(rels_name);
  if (!rels) return std::nullopt;

  const xml::Tree tree = xml::Tree::parse(*rels, rels_name);
  const xml::NameId relationship = tree.expanded_name(RELATIONSHIPS_NS, "Relationship");
  const xml::NameId type_attr = tree.expanded_name("", "Type");
  const xml::NameId target_attr = tree.expanded_name("", "Target");
  const xml::NameId mode_attr = tree.expanded_name("", "TargetMode");
  for (xml::NodeId n = tree.first_child(tree.root()); n != xml::NO_NODE; n = tree.next_sibling(n)) {
    if (tree.expanded(n) != relationship) continue;
    const auto t = tree.attribute(n, type_attr);
    if (!t || (*t != type && *t != strict_type)) continue;
    if (tree.attribute(n, mode_attr).value_or("") == "External") continue;
    const auto target = tree.attribute(n, target_attr);
    if (!target) continue;
    std::string part = table::resolve_part_target(source, *target);
    const zip_int64_t index = zip_name_locate(state_->archive, part.c_str(), ZIP_FL_NOCASE);
    if (index < 0) return std::nullopt;
    return part;
  }
  return std::nullopt;
}

}  // namespace quillmere::report_reader::package
