// The two readings of a package (ooxml/opc.hpp: the layer's own and libzip's) written out
// side by side: what opening the package gives, and for every part name libzip lists (and its
// case and slash variants) what find, read_part and a PartStream read in pieces give. Equal
// transcripts mean the readings gave the same parts and the same problems, words included.
// Used by the package tests and by the report fuzz target, which aborts on a difference.
#pragma once

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ooxml/opc.hpp"

namespace quillmere::fuzz {

namespace opc = ooxml::opc;

/// What a Complain of these transcripts throws.
struct Complained {
  opc::Problem problem;
  std::string part;  // the problem's part name, kept beyond the view's life
};

inline std::string problem_text(const Complained& c) {
  return "problem " + std::to_string(static_cast<int>(c.problem.kind)) + " part '" + c.part +
         "' size " + std::to_string(c.problem.size) + " text '" + c.problem.library_text + "'";
}

/// The names libzip lists in `bytes` (none when it opens no archive), each also with its
/// backslashes made slashes and in capitals: the names a reader may ask for.
inline std::vector<std::string> names_to_ask(const std::string& bytes) {
  std::vector<std::string> names = {"word/document.xml", "_rels/.rels", "[Content_Types].xml"};
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (archive == nullptr && source != nullptr) zip_source_free(source);
  zip_error_fini(&error);
  if (archive == nullptr) return names;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count && i < 64; ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
    if (name == nullptr) continue;
    std::string as_is(name), slashed(name), capitals(name);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    std::transform(capitals.begin(), capitals.end(), capitals.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const std::string& n : {as_is, slashed, capitals}) {
      if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    }
  }
  zip_discard(archive);
  return names;
}

inline std::string content_text(const std::string& content) {
  return std::to_string(content.size()) + " bytes #" +
         std::to_string(std::hash<std::string>{}(content));
}

/// How `bytes` read under `limits` through `reading`, one line per step; `streams` gets the
/// reading each PartStream took.
inline std::string transcript(const std::string& bytes, const opc::PackageLimits& limits,
                              opc::ZipReading reading, const std::vector<std::string>& names,
                              std::vector<opc::ZipReading>* streams = nullptr) {
  const opc::Complain complain = [](const opc::Problem& p) {
    throw Complained{p, std::string(p.part)};
  };
  std::string out;
  try {
    const opc::Package package(bytes, limits, complain, reading);
    out += "opened\n";
    for (const std::string& name : names) {
      const auto entry = package.find(name);
      out += "find '" + name + "': " + (entry ? std::to_string(*entry) : "none") + "\n";
      if (!entry) continue;
      try {
        const std::optional<std::string> part = package.read_part(name);
        out += "  read_part: " + content_text(*part) + "\n";
      } catch (const Complained& c) {
        out += "  read_part: " + problem_text(c) + "\n";
      }
      try {
        opc::PartStream stream(package, *entry, name);
        if (streams) streams->push_back(stream.reading());
        out += "  stream: declared " + std::to_string(stream.declared_size()) + " compressed " +
               std::to_string(stream.compressed_size()) + "\n";
        std::string content;
        char piece[1000];
        while (const std::size_t n = stream.read(piece, sizeof piece)) content.append(piece, n);
        out += "  streamed: " + content_text(content) + "\n";
      } catch (const Complained& c) {
        out += "  stream: " + problem_text(c) + "\n";
      }
    }
  } catch (const Complained& c) {
    out += "open: " + problem_text(c) + "\n";
  }
  return out;
}

/// Aborts, printing both transcripts, unless the two readings of `bytes` agree.
inline void expect_same_readings(const std::string& bytes, const opc::PackageLimits& limits) {
  const std::vector<std::string> names = names_to_ask(bytes);
  const std::string direct = transcript(bytes, limits, opc::ZipReading::Direct, names);
  const std::string libzip = transcript(bytes, limits, opc::ZipReading::Libzip, names);
  if (direct == libzip) return;
  std::fprintf(stderr, "the two readings differ\n-- own reading:\n%s-- libzip:\n%s",
               direct.c_str(), libzip.c_str());
  std::abort();
}

}  // namespace quillmere::fuzz
