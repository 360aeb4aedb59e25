// Fuzz target: a report package from its bytes, read by the package layer's own reading and
// by libzip alike, then the report parse over it and the tables an export would write. A report that cannot be read must fail with a Failure;
// anything else (a crash, another exception, a leak, undefined behaviour) is a defect.
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "fuzz/package_readings.hpp"
#include "report_reader/limits.hpp"
#include "report_reader/parse_boiler_report.hpp"
#include "table/output_schema.hpp"
#include "table/xlsx.hpp"
#include "text/failure.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace rr = quillmere::report_reader;
  namespace table = quillmere::table;
  namespace limits = rr::limits;
  // The package's own reading and libzip's give the same parts and problems (else it aborts).
  quillmere::fuzz::expect_same_readings(
      std::string(reinterpret_cast<const char*>(data), size),
      {limits::MAX_PACKAGE_BYTES, limits::MAX_PART_BYTES, limits::MAX_COMPRESSION_RATIO,
       limits::RATIO_FLOOR_BYTES});
  try {
    const rr::Document doc =
        rr::Document::from_bytes(std::string(reinterpret_cast<const char*>(data), size));
    const rr::ReportRows rows = rr::parse_report(doc, "fuzz.docx");
    const table::SheetTable boilers = table::to_sheet_table(rows.boilers);
    const table::SheetTable operators = table::to_sheet_table(rows.operators);
    const table::SheetTable summary = table::to_sheet_table(rows.executive_summary);
    table::check_workbook_limits({{std::string(table::BOILERS_SHEET), &boilers},
                                  {std::string(table::OPERATORS_SHEET), &operators},
                                  {std::string(table::EXECUTIVE_SUMMARY_SHEET), &summary}});
  } catch (const quillmere::Failure&) {
    // A clear error about the input: what a bad report must give.
  } catch (const std::bad_alloc&) {
    // Memory ran out on a limit's path: a batch turns it into a MemoryError row.
  }
  return 0;
}
