#include "ooxml/opc.hpp"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <new>
#include <vector>

#include "host/files.hpp"
#include "ooxml/detail/zip_directory.hpp"
#include "ooxml/names.hpp"

namespace quillmere::ooxml::opc {

namespace {

// Compound-file (OLE2) signature: encrypted Office documents and the old binary formats
// (.xls, .doc).
constexpr std::string_view OLE2_SIGNATURE = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// Inflated bytes read at a time when a part is read whole.
constexpr std::size_t READ_CHUNK = 64 * 1024;

[[noreturn]] void raise(const Complain& complain, const Problem& problem) {
  complain(problem);
  std::terminate();  // a Complain that returns breaks its contract
}

// Bytes libzip's source over a file reads ahead: libzip asks for 8 KB at a time, and a read
// on Windows opens the file anew (host/files.hpp), so a stream of a 160 MB master's largest
// sheet opens it some 300 times rather than 10,000.
constexpr std::size_t READ_AHEAD = 256 * 1024;

// What libzip's source over a package's file reads through: the package's file, read at an
// offset, so that every archive handle over it reads the same file from any thread.
struct FileSource {
  const host::ReadOnlyFile& file;
  std::uint64_t size;
  std::uint64_t at = 0;
  zip_error_t error{};
  std::string ahead = {};           // the bytes read ahead...
  std::uint64_t ahead_from = 0;     // ...from this offset

  // Copies `n` bytes at `at` into `out`, through the bytes read ahead: false when the file
  // cannot give them.
  bool read(std::size_t n, char* out) {
    if (at < ahead_from || at + n > ahead_from + ahead.size()) {
      if (n >= READ_AHEAD) return file.read_at(at, n, out);
      ahead.resize(static_cast<std::size_t>(std::min<std::uint64_t>(READ_AHEAD, size - at)));
      ahead_from = at;
      if (!file.read_at(at, ahead.size(), ahead.data())) {
        ahead.clear();
        return false;
      }
    }
    std::memcpy(out, ahead.data() + (at - ahead_from), n);
    return true;
  }
};

// libzip's source over a file read at an offset: what its buffer source gives (a seekable
// source of the file's size), from the file.
zip_int64_t read_file_source(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& source = *static_cast<FileSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      source.at = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const std::uint64_t n = std::min<std::uint64_t>(length, source.size - source.at);
      if (n > 0 && !source.read(static_cast<std::size_t>(n), static_cast<char*>(data))) {
        zip_error_set(&source.error, ZIP_ER_READ, EIO);
        return -1;
      }
      source.at += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      if (length < sizeof(zip_stat_t)) {
        zip_error_set(&source.error, ZIP_ER_INVAL, 0);
        return -1;
      }
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = source.size;
      st->comp_size = source.size;
      st->comp_method = ZIP_CM_STORE;
      st->encryption_method = ZIP_EM_NONE;
      st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD |
                   ZIP_STAT_ENCRYPTION_METHOD;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source.error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&source.error);
      delete &source;
      return 0;
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t to = zip_source_seek_compute_offset(
          source.at, source.size, data, length, &source.error);
      if (to < 0) return -1;
      source.at = static_cast<std::uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(source.at);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                            ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
                                            -1);
    default:
      zip_error_set(&source.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// A read-only archive handle over `source` (which it frees when it fails), or nullptr with
// libzip's error in `code`.
zip_t* open_archive(zip_source_t* source, zip_error_t& error, int& code) {
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  code = zip_error_code_zip(&error);
  zip_error_fini(&error);
  if (archive == nullptr) zip_source_free(source);
  return archive;
}

// A read-only archive handle over `bytes`, or nullptr with libzip's error in `code`.
zip_t* open_archive(std::string_view bytes, int& code) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    throw std::bad_alloc();
  }
  return open_archive(source, error, code);
}

// A read-only archive handle over `file` of `size` bytes, or nullptr with libzip's error in
// `code`.
zip_t* open_archive(const host::ReadOnlyFile& file, std::uint64_t size, int& code) {
  zip_error_t error;
  zip_error_init(&error);
  auto* state = new FileSource{file, size};
  zip_error_init(&state->error);
  zip_source_t* source = zip_source_function_create(read_file_source, state, &error);
  if (source == nullptr) {
    zip_error_fini(&state->error);
    delete state;
    zip_error_fini(&error);
    throw std::bad_alloc();
  }
  return open_archive(source, error, code);
}

// Whether libzip's entry `st` gives what tells one entry from another: its name, sizes and CRC.
bool telling(const zip_stat_t& st) {
  constexpr zip_uint64_t TOLD = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
  return (st.valid & TOLD) == TOLD && st.name != nullptr;
}

// Whether libzip's entry `st` is the own reading's `e`.
bool same_entry(const zip_stat_t& st, const detail::ZipEntry& e) {
  return telling(st) && e.name == st.name && st.size == e.size && st.comp_size == e.compressed &&
         st.crc == e.crc;
}

// The words of a part's problem when its package's file changed under it.
constexpr std::string_view FILE_CHANGED = "the file changed while it was open";

}  // namespace

std::string read_package_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                              const Complain& complain) {
  std::ifstream in(path, std::ios::binary);
  if (!in) raise(complain, {Problem::Kind::FileNotOpened});
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) raise(complain, {Problem::Kind::FileNotRead});
  if (static_cast<std::uint64_t>(size) > max_bytes) {
    raise(complain, {Problem::Kind::FileTooLarge, {}, static_cast<std::uint64_t>(size)});
  }
  in.seekg(0);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (!in.read(bytes.data(), size)) raise(complain, {Problem::Kind::FileNotRead});
  return bytes;
}

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

Package::Package(std::string bytes, const PackageLimits& limits, Complain complain,
                 ZipReading reading)
    : bytes_(std::move(bytes)), size_(bytes_.size()), limits_(limits), complain_(std::move(complain)) {
  if (size_ > limits_.package_bytes) this->complain({Problem::Kind::PackageTooLarge, {}, size_});
  open(reading);
}

Package::Package(const std::filesystem::path& path, const PackageLimits& limits,
                 Complain complain, ZipReading reading)
    : limits_(limits), complain_(std::move(complain)) {
  std::optional<host::ReadOnlyFile> file = host::ReadOnlyFile::open(path);
  if (!file) this->complain({Problem::Kind::FileNotOpened});
  file_ = std::make_unique<const host::ReadOnlyFile>(std::move(*file));
  const std::optional<host::FileVersion> version = file_->version();
  if (!version) this->complain({Problem::Kind::FileNotRead});
  version_ = std::make_unique<const host::FileVersion>(*version);
  size_ = version_->size;
  if (size_ > limits_.package_bytes) this->complain({Problem::Kind::FileTooLarge, {}, size_});
  open(reading);
}

void Package::open(ZipReading reading) {
  if (size_ == 0) complain({Problem::Kind::Empty});
  std::string start(std::min<std::uint64_t>(size_, OLE2_SIGNATURE.size()), '\0');
  if (!read_at(0, start.size(), start.data())) complain({Problem::Kind::FileNotRead});
  if (start == OLE2_SIGNATURE) complain({Problem::Kind::CompoundFile});
  if (reading == ZipReading::Direct) {
    auto entries = file_ ? detail::read_central_directory(
                               size_, [this](std::uint64_t offset, std::size_t n, char* out) {
                                 return read_at(offset, n, out);
                               })
                         : detail::read_central_directory(bytes_);
    if (entries) {
      entries_ = std::move(*entries);
      direct_ = true;
      return;
    }
  }
  int code = 0;
  archive_ = open_libzip(code);
  if (archive_ == nullptr) {
    const Problem::Kind kind = code == ZIP_ER_NOZIP    ? Problem::Kind::NotZip
                               : code == ZIP_ER_INCONS ? Problem::Kind::InconsistentZip
                                                       : Problem::Kind::DamagedZip;
    complain({kind, {}, 0, zip_error_text(code)});
  }
}

bool Package::read_at(std::uint64_t offset, std::size_t n, char* out) const {
  if (file_) return file_->read_at(offset, n, out);
  if (offset > bytes_.size() || bytes_.size() - offset < n) return false;
  std::memcpy(out, bytes_.data() + offset, n);
  return true;
}

bool Package::same_as_opened(std::uint64_t entry, const zip_stat_t& st) const {
  // Another handle may convert a name in the package's directory as it is looked at.
  const std::lock_guard lock(archive_mutex_);
  zip_stat_t opened;
  zip_stat_init(&opened);
  if (zip_stat_index(archive_, entry, 0, &opened) != 0) return false;
  return telling(opened) && telling(st) && std::strcmp(opened.name, st.name) == 0 &&
         opened.size == st.size && opened.comp_size == st.comp_size && opened.crc == st.crc;
}

bool Package::unchanged() const {
  if (!file_) return true;
  const std::optional<host::FileVersion> now = file_->version();
  return now && now->same_as(*version_);
}

zip_t* Package::open_libzip(int& code) const {
  return file_ ? open_archive(*file_, size_, code) : open_archive(bytes_, code);
}

Package::~Package() {
  if (archive_ != nullptr) zip_discard(archive_);
}

void Package::complain(Problem problem) const {
  raise(complain_, problem);
}

zip_t* Package::libzip_archive(std::string_view name) const {
  const std::lock_guard lock(archive_mutex_);
  if (archive_ == nullptr) {
    int code = 0;
    archive_ = open_libzip(code);
    if (archive_ == nullptr) complain({Problem::Kind::PartNotOpened, name, 0, zip_error_text(code)});
  }
  return archive_;
}

std::optional<std::uint64_t> Package::find(std::string_view name) const {
  std::string entry(name);
  for (int pass = 0; pass < 2; ++pass) {
    if (direct_) {
      auto index = detail::locate_entry(entries_, entry, false);
      if (!index) index = detail::locate_entry(entries_, entry, true);
      if (index) return *index;
    } else {
      zip_int64_t index = zip_name_locate(archive_, entry.c_str(), 0);
      if (index < 0) index = zip_name_locate(archive_, entry.c_str(), ZIP_FL_NOCASE);
      if (index >= 0) return static_cast<std::uint64_t>(index);
    }
    std::replace(entry.begin(), entry.end(), '/', '\\');
  }
  return std::nullopt;
}

std::optional<std::string> Package::read_part(std::string_view name) const {
  const auto entry = find(name);
  if (!entry) return std::nullopt;
  PartStream part(*this, *entry, std::string(name), limits_.part_bytes);
  if (part.whole_) return std::move(*part.whole_);
  // The declared size may lie: reserve no more than the part could inflate to within the
  // limits (its compressed size times the ratio, past the floor), and count what arrives.
  const std::uint64_t possible = std::min<std::uint64_t>(
      limits_.part_bytes,
      std::max<std::uint64_t>(limits_.ratio_floor_bytes,
                              part.compressed_size() * limits_.compression_ratio));
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min(part.declared_size(), possible)));
  const std::unique_ptr<char[]> chunk(new char[READ_CHUNK]);  // no need to clear it
  while (const std::size_t n = part.read(chunk.get(), READ_CHUNK)) out.append(chunk.get(), n);
  return out;
}

// An archive handle of its own over the package's bytes: libzip keeps one read position per
// archive, so two parts inflated at once through one handle would garble each other. Opening
// one reads the central directory again (and libzip converts each entry's time through the
// C library's time zone lock), so a stream takes one only while another has the package's.
zip_t* PartStream::open_own_archive(const Package& package) {
  int code = 0;
  zip_t* archive = package.open_libzip(code);
  if (archive == nullptr) {
    package.complain({Problem::Kind::PartNotOpened, name_, 0, zip_error_text(code)});
  }
  return archive;
}

PartStream::PartStream(const Package& package, std::uint64_t entry, std::string name)
    : PartStream(package, entry, std::move(name), WHOLE_PART_BYTES) {}

PartStream::PartStream(const Package& package, std::uint64_t entry, std::string name,
                       std::uint64_t whole_bytes)
    : package_(package), name_(std::move(name)) {
  if (!package.unchanged()) package.complain({Problem::Kind::PartDamaged, name_, 0, std::string(FILE_CHANGED)});
  if (!inflate_whole(entry, whole_bytes)) open_with_libzip(entry);
}

// The part's whole content through the own reading, when it takes the part; false leaves it
// to libzip. Only the declared size past the part limit is complained of here, as libzip's
// opening would.
bool PartStream::inflate_whole(std::uint64_t entry, std::uint64_t whole_bytes) {
  const Package& package = package_;
  if (!package.direct_ || entry >= package.entries_.size()) return false;
  const detail::ZipEntry& e = package.entries_[entry];
  declared_ = e.size;
  compressed_ = e.compressed;
  if (declared_ > package.limits_.part_bytes) {
    package.complain({Problem::Kind::PartTooLarge, name_, declared_});
  }
  // A part past the ratio by its declared size is stopped by libzip's reading, at the size
  // where it passes.
  if (declared_ > whole_bytes || past_ratio(declared_)) return false;
  const std::optional<std::uint64_t> at = detail::entry_data(
      package.size_,
      [&](std::uint64_t offset, std::size_t n, char* out) { return package.read_at(offset, n, out); },
      e);
  if (!at) return false;
  std::string_view data;
  std::string read;  // the compressed bytes, from a file
  if (package.file_) {
    // A part that compresses to more than it inflates to streams, bounding what it holds.
    if (e.compressed > whole_bytes) return false;
    read.resize(e.compressed);
    if (!package.read_at(*at, read.size(), read.data())) return false;
    data = read;
  } else {
    data = std::string_view(package.bytes_).substr(static_cast<std::size_t>(*at), e.compressed);
  }
  std::string out(e.size, '\0');
  if (!detail::inflate_entry(data, e, out.data())) return false;
  whole_ = std::move(out);
  return true;
}

void PartStream::open_with_libzip(std::uint64_t entry) {
  const Package& package = package_;
  zip_t* shared = package.direct_ ? package.libzip_archive(name_) : package.archive_;
  if (package.archive_taken_.exchange(true)) {
    own_archive_.reset(open_own_archive(package));
    archive_ = own_archive_.get();
  } else {
    archive_ = shared;
    shares_archive_ = true;
  }
  try {
    open(entry);
  } catch (...) {
    if (shares_archive_) package.archive_taken_ = false;
    throw;
  }
}

void PartStream::open(std::uint64_t entry) {
  const Package& package = package_;
  zip_t* archive = archive_;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, entry, 0, &st) != 0) {
    package.complain({Problem::Kind::PartNotRead, name_, 0, zip_strerror(archive)});
  }
  declared_ = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  // libzip read the directory again from a file the own reading took: another entry there
  // is another file's.
  if (package.file_ && package.direct_ &&
      (entry >= package.entries_.size() || !same_entry(st, package.entries_[entry]))) {
    package.complain({Problem::Kind::PartDamaged, name_, 0, std::string(FILE_CHANGED)});
  }
  if (package.file_ && !package.direct_ && archive != package.archive_ &&
      !package.same_as_opened(entry, st)) {
    package.complain({Problem::Kind::PartDamaged, name_, 0, std::string(FILE_CHANGED)});
  }
  if (declared_ > package.limits_.part_bytes) {
    package.complain({Problem::Kind::PartTooLarge, name_, declared_});
  }
  compressed_ = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
  file_ = zip_fopen_index(archive, entry, 0);
  if (file_ == nullptr) {
    const int code = zip_error_code_zip(zip_get_error(archive));
    const Problem::Kind kind =
        code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD ? Problem::Kind::PartEncrypted
        : code == ZIP_ER_ENCRNOTSUPP ? Problem::Kind::PartEncryptionNotSupported
                                     : Problem::Kind::PartNotOpened;
    package.complain({kind, name_, 0, zip_strerror(archive)});
  }
}

PartStream::~PartStream() {
  if (file_ != nullptr) zip_fclose(file_);
  if (shares_archive_) package_.archive_taken_ = false;
}

void PartStream::ArchiveCloser::operator()(zip_t* archive) const {
  zip_discard(archive);
}

std::size_t PartStream::read(char* buffer, std::size_t size) {
  if (size == 0) return 0;
  if (whole_) {
    const std::size_t n = std::min(size, whole_->size() - taken_);
    std::memcpy(buffer, whole_->data() + taken_, n);
    taken_ += n;
    return n;
  }
  const zip_int64_t n = zip_fread(file_, buffer, size);
  if (n < 0) package_.complain({Problem::Kind::PartDamaged, name_, 0, zip_file_strerror(file_)});
  inflated_ += static_cast<std::uint64_t>(n);
  if (inflated_ > package_.limits_.part_bytes) {
    package_.complain({Problem::Kind::PartTooLarge, name_, inflated_});
  }
  if (past_ratio(inflated_)) {
    package_.complain({Problem::Kind::PartRatioTooHigh, name_, inflated_});
  }
  return static_cast<std::size_t>(n);
}

bool PartStream::past_ratio(std::uint64_t inflated) const {
  const PackageLimits& limits = package_.limits_;
  return inflated > limits.ratio_floor_bytes && inflated > compressed_ * limits.compression_ratio;
}

std::string resolve_part_target(std::string_view source, std::string_view target) {
  std::vector<std::string> segments;
  const auto push_path = [&](std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      const std::string_view segment = path.substr(start, end - start);
      if (segment == "..") {
        if (!segments.empty()) segments.pop_back();
      } else if (!segment.empty() && segment != ".") {
        segments.emplace_back(segment);
      }
      start = end + 1;
    }
  };
  if (!target.starts_with('/')) {
    const std::size_t slash = source.rfind('/');
    if (slash != std::string_view::npos) push_path(source.substr(0, slash));
  }
  push_path(target);
  std::string out;
  for (const auto& s : segments) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

std::string relationships_part_name(std::string_view source) {
  const std::size_t slash = source.rfind('/');
  const std::string_view folder =
      slash == std::string_view::npos ? "" : source.substr(0, slash + 1);
  const std::string_view file = slash == std::string_view::npos ? source : source.substr(slash + 1);
  std::string out;
  out.append(folder).append("_rels/").append(file).append(".rels");
  return out;
}

bool is_relationship_type(std::string_view type, std::string_view kind) {
  for (const std::string_view ns :
       {ooxml::RELATIONSHIPS.transitional, ooxml::RELATIONSHIPS.strict}) {
    if (type.size() == ns.size() + 1 + kind.size() && type.starts_with(ns) &&
        type[ns.size()] == '/' && type.ends_with(kind)) {
      return true;
    }
  }
  return false;
}

}  // namespace quillmere::ooxml::opc
