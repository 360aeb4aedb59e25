// micro: Google Benchmark cases for the hot paths of reading reports and writing sheets,
// on generated reports (report_generator.hpp) and tables of realistic size.
//
//   build/bench/micro                        every case
//   build/bench/micro --benchmark_filter=Csv one group
#include <benchmark/benchmark.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bench/report_generator.hpp"
#include "pipeline/detail/discovery.hpp"
#include "pipeline/detail/rows_record.hpp"
#include "pipeline/detail/suggestion.hpp"
#include "pipeline/label_review.hpp"
#include "pipeline/run_pipeline.hpp"
#include "report_reader/detail/xml_tree.hpp"
#include "report_reader/document.hpp"
#include "report_reader/parse_boiler_report.hpp"
#include "table/csv.hpp"
#include "table/xlsx.hpp"
#include "tests/support/docx_builder.hpp"

namespace {

namespace fs = std::filesystem;
namespace rr = quillmere::report_reader;
namespace tb = quillmere::table;
using quillmere::test::TempDir;

// Times single steps of the path from report file to workbook. The inputs come from fixtures built
// once on first use, from a fixed seed, and shared read-only by the cases, or from local tables
// built ahead of the timing loop. Each case passes its results to DoNotOptimize or writes a file,
// then sets the number of items or bytes handled, so the printed rates are per paragraph, cell,
// report or byte and not per iteration.
constexpr std::uint64_t SEED = 20240601;

// --- fixtures ----------------------------------------------------------------------------

// One generated report of each template variant, opened, with every paragraph (in the body
// and in table cells) and every table row of it.
struct ReportFixture {
  // Declared first and so destroyed last, which keeps the folder in place for as long as the paths
  // and opened documents that refer to it.
  TempDir dir;
  std::vector<fs::path> paths;
  std::vector<rr::Document> docs;
  std::vector<rr::Paragraph> paragraphs;
  // Kept apart from paragraphs because the checkbox cases run over table cells only.
  std::vector<rr::Paragraph> cell_paragraphs;
  std::vector<rr::TableRow> rows;
  std::vector<rr::Cell> cells;

  ReportFixture() {
    for (std::size_t i = 0; i < 3; ++i) {
      const auto r = quillmere::bench::generate_report(SEED, i);
      paths.push_back(quillmere::test::make_docx(dir.path() / r.file_name, r.body_xml,
                                                 quillmere::bench::REPORT_STYLES));
      docs.push_back(rr::Document::open(paths.back()));
    }
    for (const rr::Document& doc : docs) {
      for (const rr::Block& block : rr::iter_block_items(doc)) {
        // A block holds either a paragraph or a table. Body paragraphs are stored and skipped past
        // here, so the std::get below meets only tables.
        if (const auto* p = std::get_if<rr::Paragraph>(&block)) {
          paragraphs.push_back(*p);
          continue;
        }
        for (const rr::TableRow& row : std::get<rr::Table>(block).rows()) {
          rows.push_back(row);
          // Rows are stored as they are, as input for the deduplication case, while the cells
          // stored here have already been through it.
          for (const rr::Cell& cell : rr::dedup_row_cells(row)) {
            cells.push_back(cell);
            for (const rr::Paragraph& p : cell.paragraphs()) cell_paragraphs.push_back(p);
          }
        }
      }
    }
    // Cell paragraphs are appended after the loop, so paragraphs holds the body ones first and
    // then those of the tables.
    paragraphs.insert(paragraphs.end(), cell_paragraphs.begin(), cell_paragraphs.end());
  }
};

const ReportFixture& reports() {
  // Built on the first call and then shared. The cases call this ahead of their timing loop, so
  // the building isn't measured, and a filter that leaves those cases out doesn't pay for it.
  static const ReportFixture fixture;
  return fixture;
}

// A table of `rows` x `columns` short texts such as reports give.
tb::SheetTable text_table(std::size_t rows, std::size_t columns) {
  static const std::vector<std::string> samples = {
      "Riverside Textiles Ltd.",
      "F-0123",
      "Plot 14, Canal Road, Eastbank Industrial Area",
      "23.81, 90.41",
      "Riverside_Textiles_Ltd_2024-03_000001.docx",
      "Boiler 2",
      "RT-0412",
      "Harlow Thermal",
      "HT-2000",
      "2015",
      "Gas",
      "2000",
      "10.5",
      "Yes",
      "Fire tube",
      "2023-11-14",
      "Safety valve seized; replaced and re-set on site",
      "Satisfactory",
      "2024-03-05",
      "Out of service pending repair"};
  tb::SheetTable t;
  for (std::size_t c = 0; c < columns; ++c) t.columns.push_back("Column " + std::to_string(c + 1));
  t.rows.reserve(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    std::vector<tb::SheetTable::Cell> row;
    row.reserve(columns);
    for (std::size_t c = 0; c < columns; ++c) {
      // About one cell in seven stays empty, and the gaps move left by one column per row: columns
      // 3, 10 and 17 in row 0, then 2, 9 and 16 in row 1.
      if ((r + c) % 7 == 3) {
        row.emplace_back();  // the gaps a master has where a variant lacks a field
      } else {
        // The row number at the end keeps texts from repeating between rows. Row 1, column 0 takes
        // sample (1 * 3 + 0) % 20 = 3 and becomes "23.81, 90.41 1".
        row.emplace_back(samples[(r * 3 + c) % samples.size()] + " " + std::to_string(r));
      }
    }
    t.rows.push_back(std::move(row));
  }
  return t;
}

// The Boilers and Executive Summary tables of generated reports holding 10,000 boilers, as
// an export reads them.
struct JoinFixture {
  tb::SheetTable boilers;
  tb::SheetTable summary;

  JoinFixture() {
    TempDir dir;
    std::vector<fs::path> paths;
    std::size_t total = 0;
    // Whole reports are added until the total reaches 10,000, so the last one can push it slightly
    // above. Users of the fixture must take the real count from the table.
    for (std::size_t i = 0; total < 10'000; ++i) {
      const auto r = quillmere::bench::generate_report(SEED, i);
      total += r.boilers;
      paths.push_back(quillmere::test::make_docx(dir.path() / r.file_name, r.body_xml,
                                                 quillmere::bench::REPORT_STYLES));
    }
    // The files are needed only up to this call; the tables are then built from the parsed rows.
    const rr::ParsedBatch batch = rr::parse_all(paths);
    boilers = tb::to_sheet_table(batch.boilers);
    summary = tb::to_sheet_table(batch.executive_summary);
  }
};

const JoinFixture& join_tables() {
  // Separate from reports() because this set is far larger; only the join case has to wait for it.
  static const JoinFixture fixture;
  return fixture;
}

// --- report reading ----------------------------------------------------------------------

void BM_ParagraphText(benchmark::State& state) {
  const auto& f = reports();
  for (auto _ : state) {
    // DoNotOptimize keeps the result alive for the compiler, which might otherwise drop a call
    // whose value nobody uses.
    for (const rr::Paragraph& p : f.paragraphs) benchmark::DoNotOptimize(p.text());
  }
  // One iteration handles the whole list, so the item count is iterations times its length.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.paragraphs.size()));
}
BENCHMARK(BM_ParagraphText);

void BM_HasCheckbox(benchmark::State& state) {
  const auto& f = reports();
  for (auto _ : state) {
    for (const rr::Paragraph& p : f.cell_paragraphs) benchmark::DoNotOptimize(p.has_checkbox());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.cell_paragraphs.size()));
}
BENCHMARK(BM_HasCheckbox);

void BM_HasCheckedBox(benchmark::State& state) {
  const auto& f = reports();
  for (auto _ : state) {
    for (const rr::Paragraph& p : f.cell_paragraphs) {
      benchmark::DoNotOptimize(p.has_checked_box());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.cell_paragraphs.size()));
}
BENCHMARK(BM_HasCheckedBox);

void BM_DedupRowCells(benchmark::State& state) {
  const auto& f = reports();
  for (auto _ : state) {
    for (const rr::TableRow& row : f.rows) benchmark::DoNotOptimize(rr::dedup_row_cells(row));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.rows.size()));
}
BENCHMARK(BM_DedupRowCells);

void BM_CellValueWithCheckboxes(benchmark::State& state) {
  const auto& f = reports();
  for (auto _ : state) {
    // These cells are already deduplicated, so the time is that of reading values alone.
    for (const rr::Cell& c : f.cells) benchmark::DoNotOptimize(rr::cell_value_with_checkboxes(c));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.cells.size()));
}
BENCHMARK(BM_CellValueWithCheckboxes);

void BM_NormalizeLabel(benchmark::State& state) {
  // The labels mix line breaks, tabs, runs of spaces, outer spaces and a no-break space with plain
  // ones, so both clean and untidy input is timed.
  const std::vector<std::string> labels = {
      "Registration No.",         "Working Pressure\n(bar)",
      "  Boiler Reg.\nNumber  ",  "Max.\u00A0Working   Pressure",
      "Stage 1 Inspection\tDate", "Safety Valve Tested",
      "Type of Boiler",           "Inspector's Remarks"};
  for (auto _ : state) {
    for (const std::string& l : labels) benchmark::DoNotOptimize(rr::normalize_label(l));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * labels.size()));
}
BENCHMARK(BM_NormalizeLabel);

void BM_DocumentOpen(benchmark::State& state) {
  const auto& f = reports();
  for (auto _ : state) {
    // Opening goes through the path each time, so reading the file from disk is part of the
    // figure, unlike in the two tree cases below.
    for (const fs::path& p : f.paths) benchmark::DoNotOptimize(rr::Document::open(p));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.paths.size()));
}
BENCHMARK(BM_DocumentOpen)->Unit(benchmark::kMicrosecond);

// The main part of each report, read into the tree by each of the two readers: the scanner
// (what Tree::parse uses) and libxml2's SAX2 parser (what it falls back to).
struct DocumentParts {
  // The XML is held in memory, so the tree cases time parsing without file access or inflating.
  std::vector<std::string> xml;
  std::size_t bytes = 0;
  DocumentParts() {
    for (std::size_t i = 0; i < 3; ++i) {
      const auto r = quillmere::bench::generate_report(SEED, i);
      for (const auto& file : quillmere::test::docx_files(r.body_xml)) {
        if (file.name == "word/document.xml") xml.push_back(file.content);
      }
      // The inner loop has to have found the main part by now, because back() reads the string it
      // just added.
      bytes += xml.back().size();
    }
  }
};

const DocumentParts& document_parts() {
  static const DocumentParts parts;
  return parts;
}

template <typename Read>
void parse_parts(benchmark::State& state, Read read) {
  // Both tree cases run through this one loop on the same strings, so their bytes per second can
  // be set side by side. The tree returned by read is destroyed within the iteration, so freeing
  // it is timed too.
  const auto& parts = document_parts();
  for (auto _ : state) {
    for (const std::string& xml : parts.xml) benchmark::DoNotOptimize(read(xml));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * parts.bytes));
}

void BM_TreeScanner(benchmark::State& state) {
  parse_parts(state, [](const std::string& xml) {
    // value() insists on a result from the scanner itself; this case has no fallback that could
    // blur the comparison.
    return rr::xml::scan_tree(xml, rr::limits::MAX_XML_DEPTH).value();
  });
}
BENCHMARK(BM_TreeScanner)->Unit(benchmark::kMicrosecond);

void BM_TreeLibxml2(benchmark::State& state) {
  parse_parts(state, [](const std::string& xml) {
    // Uses the same depth limit as the scanner case, so both readers work under equal conditions.
    return rr::xml::parse_with_libxml2(xml, "word/document.xml", rr::limits::MAX_XML_DEPTH);
  });
}
BENCHMARK(BM_TreeLibxml2)->Unit(benchmark::kMicrosecond);

void BM_ParseReport(benchmark::State& state) {
  const auto& f = reports();
  for (auto _ : state) {
    // This covers the whole way from a file on disk to its rows, and so includes the opening that
    // BM_DocumentOpen times alone.
    for (const fs::path& p : f.paths) benchmark::DoNotOptimize(rr::parse_report(p));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.paths.size()));
}
BENCHMARK(BM_ParseReport)->Unit(benchmark::kMicrosecond);

// --- tables ------------------------------------------------------------------------------

void BM_CsvField(benchmark::State& state) {
  // Commas, quotes and line breaks are what CSV has to quote; the plain and empty values stand for
  // fields that need none of it.
  const std::vector<std::string> values = {"RT-0412",
                                           "Plot 14, Canal Road, Eastbank Industrial Area",
                                           "Harlow Thermal",
                                           "He said \"fine\"",
                                           "2024-03-05; 2024-03-19",
                                           "line one\nline two",
                                           ""};
  for (auto _ : state) {
    for (const std::string& v : values) benchmark::DoNotOptimize(tb::csv_field(v));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_CsvField);

void BM_ToCsv(benchmark::State& state) {
  const tb::SheetTable t = text_table(10'000, 20);
  for (auto _ : state) benchmark::DoNotOptimize(tb::to_csv(t));
  // One iteration counts 10,000 * 20 = 200,000 cells, the empty ones included.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 10'000 * 20));
}
BENCHMARK(BM_ToCsv)->Unit(benchmark::kMillisecond);

void BM_WriteWorkbook(benchmark::State& state) {
  const tb::SheetTable t = text_table(10'000, 20);
  TempDir dir;
  const fs::path target = dir.path() / "sheet.xlsx";
  // The target stays the same, so from the second iteration on the writer finds an existing file
  // at that path.
  for (auto _ : state) tb::write_workbook(target, {{"Boilers", &t}});
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 10'000 * 20));
}
BENCHMARK(BM_WriteWorkbook)->Unit(benchmark::kMillisecond);

void BM_ReadWorkbook(benchmark::State& state) {
  const tb::SheetTable t = text_table(10'000, 20);
  TempDir dir;
  const fs::path target = dir.path() / "sheet.xlsx";
  // Written once ahead of the loop, so only reading is timed.
  tb::write_workbook(target, {{"Boilers", &t}});
  for (auto _ : state) benchmark::DoNotOptimize(tb::read_workbook(target));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 10'000 * 20));
}
BENCHMARK(BM_ReadWorkbook)->Unit(benchmark::kMillisecond);

void BM_BuildCombinedSheet(benchmark::State& state) {
  const auto& f = join_tables();
  for (auto _ : state) {
    benchmark::DoNotOptimize(quillmere::pipeline::build_combined_sheet(f.boilers, f.summary));
  }
  // Reports the actual number of boilers, which can lie a little above 10,000.
  state.counters["boilers"] = static_cast<double>(f.boilers.rows.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.boilers.rows.size()));
}
BENCHMARK(BM_BuildCombinedSheet)->Unit(benchmark::kMillisecond);

// Suggesting names for one sheet of `state.range(0)` labels made of field words, with
// abbreviations, extra words and misspellings among them, each label in a row of its own:
// the sheet a batch of many templates gives (real batches have dozens to a few hundred).
void BM_SuggestNames(benchmark::State& state) {
  namespace pd = quillmere::pipeline::detail;
  static const char* const WORDS[] = {
      "Boiler",    "Reg.",     "No.",     "Number",  "Working",    "Pressure", "Max.",
      "Steam",     "Capacity", "Fuel",    "Type",    "Make",       "Model",    "Year",
      "Built",     "Hydro",    "Test",    "Date",    "Remarks",    "Safety",   "Valve",
      "Inspector", "Feed",     "Pump",    "Water",   "Level",      "Gauge",    "Glass",
      "Blowdown",  "Burner",   "Furnace", "Chimney", "Heating",    "Surface",  "Area",
      "Insp.",     "Temp.",    "Outlet",  "Inlet",   "Manufaturer"};
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  std::vector<pd::LabelRecord> records;
  // A fixed seed and a hand-written generator give the same labels on every run and platform,
  // which the standard distributions don't promise.
  std::uint64_t seed = 42;
  const auto next = [&seed](std::size_t below) {
    // A linear congruential step; the unsigned product wraps modulo 2^64, which is well defined
    // and part of the method.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator follow short cycles, so they are shifted out and the upper
    // 31 bits are used.
    return static_cast<std::size_t>((seed >> 33) % below);
  };
  std::set<std::string> seen;
  while (records.size() < count) {
    std::string label;
    // next(3) gives 0 to 2, so a label has two to four words.
    for (std::size_t w = 0, n = 2 + next(3); w < n; ++w) {
      if (w > 0) label += ' ';
      label += WORDS[next(std::size(WORDS))];
    }
    // About one label in four gets a number from 1 to 3 at its end.
    if (next(4) == 0) {
      label += ' ';
      label += std::to_string(1 + next(3));
    }
    // A repeated label is dropped and another one drawn, so the loop ends with exactly count
    // distinct labels. Two words out of 40 already give 1,600 combinations and three give 64,000,
    // ample for 5,000.
    if (seen.insert(label).second)
      records.push_back({"Boilers", label, 1 + next(50), 1, "x", "", ""});
  }
  pd::SharedRows shared;
  for (pd::LabelNumber i = 0; i < count; ++i) {
    // Each row holds just its own label number, which is the label's position in records, so no
    // two labels ever share a row.
    std::vector<pd::LabelNumber> row{i};
    shared.add(row);
  }
  const pd::SynonymTable synonyms = pd::load_synonyms(std::nullopt);
  for (auto _ : state) {
    // The suggestion call gets pointers to mutable records, so each iteration starts from a fresh
    // copy; making it is kept out of the time.
    state.PauseTiming();
    std::vector<pd::LabelRecord> fresh = records;
    std::vector<pd::LabelRecord*> labels;
    // The pointers stay valid because fresh isn't resized after this loop.
    for (pd::LabelRecord& r : fresh) labels.push_back(&r);
    state.ResumeTiming();
    benchmark::DoNotOptimize(pd::suggest_names(labels, shared, synonyms));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
// The two sizes, 25 times apart, show how the time grows with the number of labels.
BENCHMARK(BM_SuggestNames)->Arg(200)->Arg(5000)->Unit(benchmark::kMillisecond);

// --- the review of a discovery list --------------------------------------------------------

// A discovery list of LABELS labels of the Boilers sheet with its record of rows, as a batch
// of 40 template generations leaves them: each generation has its own 500 labels, two in
// five of them suggested into the label before them (clusters of three), and three sets of
// values (some cells left empty in some rows).
struct ReviewList {
  static constexpr std::size_t LABELS = 20'000;
  static constexpr std::size_t TEMPLATES = 40;
  TempDir dir;
  fs::path csv = dir.path() / "discovery.csv";

  ReviewList() {
    namespace pd = quillmere::pipeline::detail;
    std::vector<pd::LabelRecord> records;
    pd::RowsRecord record;
    pd::SheetRowSets& sets = record["Boilers"];
    const std::size_t per_template = LABELS / TEMPLATES;
    for (std::size_t t = 0; t < TEMPLATES; ++t) {
      std::vector<std::string> labels;
      for (std::size_t i = 0; i < per_template; ++i) {
        const std::string label = "Field " + std::to_string(t) + "." + std::to_string(i);
        labels.push_back(label);
        pd::LabelRecord r{"Boilers", label, 1 + i % 50, 1 + i % 40, "value", "", ""};
        if (i % 5 == 1 || i % 5 == 2) {
          r.canonical = "Field " + std::to_string(t) + "." + std::to_string(i - i % 5);
          r.suggested_by = "same words";
        }
        records.push_back(std::move(r));
      }
      sets.present.push_back({labels, 250});
      for (std::size_t v = 0; v < 3; ++v) {
        std::vector<std::string> with_values;
        for (std::size_t i = 0; i < labels.size(); ++i) {
          if ((i + v) % 7 != 0) with_values.push_back(labels[i]);
        }
        sets.with_values.push_back({with_values, 80 + v});
      }
    }
    quillmere::table::write_csv(csv, pd::discovery_table(records, true));
    pd::write_rows_record(pd::rows_record_path(csv), record);
  }
};

// Opening the list: reading it and its record, the clusters and their dropped values.
void BM_ReviewOpen(benchmark::State& state) {
  const ReviewList list;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quillmere::pipeline::LabelReview::open(list.csv));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ReviewList::LABELS));
}
BENCHMARK(BM_ReviewOpen)->Unit(benchmark::kMillisecond);

// What the view asks of each painted row: its cluster, dropped values, joined label and
// harmless shared rows, over every row of the list.
void BM_ReviewRowQueries(benchmark::State& state) {
  const ReviewList list;
  const auto review = quillmere::pipeline::LabelReview::open(list.csv);
  for (auto _ : state) {
    std::size_t sum = 0;
    for (std::size_t r = 0; r < ReviewList::LABELS; ++r) {
      sum += review.cluster_of(r).size() + review.dropped_values(r).value_or(0) +
             review.joined_label(r).value_or(0) + review.harmless_shared_rows(r);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ReviewList::LABELS));
}
BENCHMARK(BM_ReviewRowQueries)->Unit(benchmark::kMillisecond);

// One edit: a canonical typed, the clusters and their counts worked out again.
void BM_ReviewEdit(benchmark::State& state) {
  const ReviewList list;
  auto review = quillmere::pipeline::LabelReview::open(list.csv);
  bool other = false;
  for (auto _ : state) {
    review.set_canonical(7, other ? "Field 0.5" : "Field 0.6");
    other = !other;
  }
}
BENCHMARK(BM_ReviewEdit)->Unit(benchmark::kMillisecond);

// Saving the list.
void BM_ReviewSave(benchmark::State& state) {
  const ReviewList list;
  auto review = quillmere::pipeline::LabelReview::open(list.csv);
  for (auto _ : state) review.save();
}
BENCHMARK(BM_ReviewSave)->Unit(benchmark::kMillisecond);

}  // namespace

// Expands to the main function, which parses the benchmark flags and runs the cases registered by
// the BENCHMARK lines above.
BENCHMARK_MAIN();
