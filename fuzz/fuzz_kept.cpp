// Fuzz target: the check of a package's kept streams over a package's bytes, as an export
// checks a master before it appends to it, and the record's reading over the same bytes
// taken as an archive comment. A package unlike its record must be refused with a reason;
// anything else (a crash, an exception, a leak, undefined behaviour, a package let through
// whose parts lie outside it) is a defect.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/harness.hpp"
#include "ooxml/kept_package.hpp"

namespace {

class MemoryBytes final : public quillmere::ooxml::PackageBytes {
 public:
  explicit MemoryBytes(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read(std::uint64_t offset, std::size_t n, char* out) const override {
    if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
    std::memcpy(out, bytes_.data() + offset, n);
    return true;
  }

 private:
  std::string_view bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ooxml = quillmere::ooxml;
  using quillmere::fuzz::check;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  ooxml::KeptRecord record;
  if (ooxml::read_kept_record(bytes, record)) {
    check(ooxml::kept_record(record) == bytes, "a record read writes back to the same bytes");
  }

  const MemoryBytes package(bytes);
  ooxml::Appendability found = ooxml::appendable(package, {});
  check(found || !found.why.empty(), "a refusal says why");
  if (!found) return 0;
  // Appendable as it is: then at every part cut in three, as an append would ask.
  std::vector<std::string> cut;
  for (const ooxml::KeptPart& part : found.package.parts) {
    if (!part.segments.empty()) cut.push_back(part.name);
  }
  found = ooxml::appendable(package, cut);
  check(found || !found.why.empty(), "a refusal says why");
  if (!found) return 0;
  const ooxml::KeptPackage& kept = found.package;
  check(kept.parts.size() == kept.data_offsets.size(), "each part has its data offset");
  for (std::size_t i = 0; i < kept.parts.size(); ++i) {
    const ooxml::KeptPart& part = kept.parts[i];
    check(kept.data_offsets[i] <= kept.directory_offset &&
              part.compressed <= kept.directory_offset - kept.data_offsets[i],
          "a part appended to lies before the central directory");
    if (part.segments.empty()) continue;
    std::uint64_t deflated = 0;
    std::uint64_t inflated = 0;
    for (const ooxml::DeflatedSegment& s : part.segments) {
      deflated += s.deflated;
      inflated += s.inflated;
    }
    check(part.segments.size() == 3 && deflated == part.compressed && inflated == part.size,
          "a cut part's segments make up the part");
  }
  return 0;
}
