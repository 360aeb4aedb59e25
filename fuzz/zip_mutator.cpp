// A libFuzzer custom mutator for the inputs that are ZIP packages (reports, workbooks).
// Byte mutations of a package mostly break its deflate streams and checksums, so the XML
// inside would hardly ever be reached. This mutator opens the package, mutates one part's
// content (or a part's name, or drops a part) with libFuzzer's own mutations and packs it
// again, its checksums right. Now and then, and whenever the input is no package, it
// mutates the bytes as they are, so the ZIP reading is fuzzed as well.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

struct Part {
  std::string name;
  std::string content;
};

bool is_xml_part(const std::string& name) {
  const auto ends_with = [&](const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
  };
  return ends_with(".xml") || ends_with(".rels");
}

// The parts of the package in `bytes`, or nothing when it does not open or a part cannot
// be inflated.
std::optional<std::vector<Part>> unpack(const std::uint8_t* bytes, std::size_t size) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes, size, 0, &error);
  if (source == nullptr) return std::nullopt;
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    zip_source_free(source);
    return std::nullopt;
  }
  std::vector<Part> parts;
  bool ok = true;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; ok && i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    const auto index = static_cast<zip_uint64_t>(i);
    // A mutated input past a few MB inflated is not worth taking apart.
    if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
        !(st.valid & ZIP_STAT_SIZE) || st.size > (std::uint64_t{4} << 20)) {
      ok = false;
      break;
    }
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (file == nullptr) {
      ok = false;
      break;
    }
    Part part{st.name, std::string(static_cast<std::size_t>(st.size), '\0')};
    const zip_int64_t n = zip_fread(file, part.content.data(), st.size);
    zip_fclose(file);
    if (n != static_cast<zip_int64_t>(st.size)) ok = false;
    parts.push_back(std::move(part));
  }
  zip_discard(archive);
  if (!ok) return std::nullopt;
  return parts;
}

// The bytes of a package of `parts`: small parts stored, larger ones deflated fast.
std::optional<std::string> pack(const std::vector<Part>& parts) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) return std::nullopt;
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    zip_source_free(buffer);
    zip_source_free(buffer);
    return std::nullopt;
  }
  bool ok = true;
  for (const Part& part : parts) {
    zip_source_t* s = zip_source_buffer(archive, part.content.data(), part.content.size(), 0);
    const zip_int64_t index =
        s ? zip_file_add(archive, part.name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
    if (index < 0) {
      if (s) zip_source_free(s);
      ok = false;
      break;
    }
    const bool small = part.content.size() <= 16 * 1024;
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                             small ? ZIP_CM_STORE : ZIP_CM_DEFLATE, small ? 0 : 1);
  }
  if (!ok || zip_close(archive) != 0) {
    if (archive) zip_discard(archive);
    zip_source_free(buffer);
    return std::nullopt;
  }
  std::optional<std::string> out;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(buffer, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
      zip_source_open(buffer) == 0) {
    std::string bytes(static_cast<std::size_t>(st.size), '\0');
    if (zip_source_read(buffer, bytes.data(), st.size) == static_cast<zip_int64_t>(st.size)) {
      out = std::move(bytes);
    }
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  return out;
}

// `text` mutated by libFuzzer, at most `max_size` bytes.
void mutate_text(std::string& text, std::size_t max_size) {
  const std::size_t size = text.size();
  text.resize(std::max(max_size, size));
  const std::size_t n =
      LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(text.data()), size, text.size());
  text.resize(n);
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
  std::minstd_rand random(seed);
  const auto chance = [&](unsigned in) { return random() % in == 0; };
  std::optional<std::vector<Part>> parts;
  if (!chance(8)) parts = unpack(data, size);
  if (!parts || parts->empty()) return LLVMFuzzerMutate(data, size, max_size);

  // Mostly one of the XML parts, which the readers parse.
  std::vector<std::size_t> xml;
  for (std::size_t i = 0; i < parts->size(); ++i) {
    if (is_xml_part((*parts)[i].name)) xml.push_back(i);
  }
  const std::size_t pick =
      !xml.empty() && !chance(10) ? xml[random() % xml.size()] : random() % parts->size();
  Part& part = (*parts)[pick];
  const unsigned what = random() % 20;
  if (what == 0) {
    parts->erase(parts->begin() + static_cast<std::ptrdiff_t>(pick));
  } else if (what == 1) {
    mutate_text(part.name, part.name.size() + 16);
    if (part.name.empty()) part.name = "x";
  } else {
    // Room for the part to grow while the package stays within max_size.
    const std::size_t room = max_size > size ? max_size - size : 0;
    mutate_text(part.content, part.content.size() + std::min<std::size_t>(room, 4096));
  }
  const std::optional<std::string> packed = pack(*parts);
  if (!packed || packed->size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  std::memcpy(data, packed->data(), packed->size());
  return packed->size();
}
