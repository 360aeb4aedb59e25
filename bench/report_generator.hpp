// Generated inspection reports for measuring: realistic, deterministic documents in the
// template variants of the samples (examples/generate/make_examples.cpp), with names and
// numbers drawn from a seeded generator.
//
//     GeneratedReport r = generate_report(42, 7);
//     quillmere::test::make_docx(dir / r.file_name, r.body_xml, REPORT_STYLES);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere::bench {

/// The styles part every generated report carries: the fixture builder's default styles and
/// the "Table Grid" table style (quillmere::test::SAMPLE_STYLES).
extern const std::string& REPORT_STYLES;

/// One generated report: its file name (unique within a batch) and the XML of its body.
struct GeneratedReport {
  std::string file_name;
  std::string body_xml;
  std::size_t boilers = 0;
  std::size_t operators = 0;
};

/// Report number `index` of the batch seeded `seed`: one of the three template variants,
/// 3 to 6 boilers, 1 to 4 operators, an executive summary with continuation rows and
/// withdrawn boilers, checkbox content controls and prose paragraphs formatted as a word
/// processor writes them (about 30 KB of document XML). The same seed and index always give
/// the same report, whatever the size of the batch.
GeneratedReport generate_report(std::uint64_t seed, std::size_t index);

}  // namespace quillmere::bench
