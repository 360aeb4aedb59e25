// Fuzz target: the label mapping reader over a mapping file of the input's bytes. A file
// that cannot be used must fail with a Failure; anything else (a crash, another exception,
// a leak, undefined behaviour) is a defect.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "fuzz/harness.hpp"
#include "pipeline/run_pipeline.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace {

namespace fs = std::filesystem;

// One file per process, in memory where the system has a RAM folder, removed at exit.
class ScratchFile {
 public:
  ScratchFile() {
    std::error_code ec;
    const fs::path folder =
        fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    path_ = folder / ("quillmere-fuzz-mapping-" + std::to_string(::getpid()) + ".csv");
  }
  ~ScratchFile() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const fs::path& write(const std::uint8_t* data, std::size_t size) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    quillmere::fuzz::check(static_cast<bool>(out), "the scratch file can be written");
    return path_;
  }

 private:
  fs::path path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pipeline = quillmere::pipeline;
  static const ScratchFile scratch;
  const std::string path = quillmere::text::path_to_utf8(scratch.write(data, size));
  try {
    const pipeline::LabelMapping mapping = pipeline::load_mapping(path);
    // Every entry kept must be found again with the line it came from.
    for (const auto& [sheet, map] : mapping.by_sheet) {
      for (const auto& [label, canonical] : map) {
        quillmere::fuzz::check(!label.empty() && !canonical.empty() && canonical != label,
                               "an entry renames a label to another, non-empty name");
        quillmere::fuzz::check(mapping.line_of(sheet, label).has_value(),
                               "an entry knows the line it came from");
      }
    }
  } catch (const quillmere::Failure&) {
    // A clear error about the input: what a bad mapping file must give.
  }
  return 0;
}
