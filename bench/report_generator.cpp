/*
 * Builds an inspection report as the body XML of a Word document from a seed and an index.
 * generate_report opens a random stream for the index, make_report draws the facts into a Report
 * and a list of findings, and body renders these with the table and heading helpers of the test
 * support. Both steps draw from the same generator, one after the other, body taking a revision id
 * for each prose paragraph. Adding, removing or moving a draw therefore changes everything drawn
 * after it in the same report.
 */
#include "bench/report_generator.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "tests/support/docx_builder.hpp"
#include "tests/support/sample_report.hpp"

namespace quillmere::bench {

namespace {

using namespace quillmere::test;

// --- the seeded generator ----------------------------------------------------------------

// splitmix64: small, fast and the same on every platform (the standard distributions are
// not), so a seed gives the same batch everywhere.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}

  // The state moves on by a fixed odd step and the shifts and multiplications only scramble the
  // copy that is returned. Unsigned arithmetic wraps by definition, so the overflow in both is
  // intended.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  /// A whole number in [0, n).
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  /// A whole number in [lo, hi].
  int between(int lo, int hi) {
    // Both ends count, hence the + 1: between(1, 10) calls below(10), gets 0 to 9 and returns 1 to
    // 10. hi must not be less than lo; with hi one below lo the count is 0 and the remainder in
    // below divides by zero.
    return lo + static_cast<int>(below(static_cast<std::size_t>(hi - lo + 1)));
  }
  /// True `percent` times in a hundred.
  bool chance(int percent) { return between(1, 100) <= percent; }
  // Each slot of the array is equally likely, so an entry listed twice comes up twice as often.
  // The result refers into the array, which has to outlive its use.
  template <typename T, std::size_t N>
  const T& pick(const std::array<T, N>& options) {
    return options[below(N)];
  }

 private:
  std::uint64_t state_;
};

// Pads on the left with zeros and never cuts: digits(7, 4) is "0007" and digits(12345, 4) is
// "12345". Meant for values from 0 up, as the zeros would go in front of a minus sign.
std::string digits(int value, int width) {
  std::string s = std::to_string(value);
  if (static_cast<int>(s.size()) < width)
    s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
  return s;
}

// Does not check the day against the month; callers keep their days low enough for every month.
std::string date(int year, int month, int day) {
  return std::to_string(year) + "-" + digits(month, 2) + "-" + digits(day, 2);
}

// --- word lists --------------------------------------------------------------------------

using Words = std::array<std::string_view, 16>;

// The Words type fixes the length at 16. A list with fewer names would still compile and leave
// empty strings at the end, which pick would then return.
constexpr Words FACTORY_PLACES = {"Riverside",  "Northgate", "Kestrel",   "Amberfield",
                                  "Bluewater",  "Eastbank",  "Millbrook", "Greenhollow",
                                  "Southmoor",  "Westfold",  "Lakeshore", "Ironbridge",
                                  "Harrowgate", "Oakridge",  "Fernvale",  "Copperleaf"};
constexpr std::array<std::string_view, 10> FACTORY_TRADES = {
    "Textiles Ltd.", "Dyeing Mills",  "Knitwear",      "Spinning Co.", "Garments",
    "Denim Works",   "Apparels Ltd.", "Washing Plant", "Fabrics",      "Composite Mills"};
constexpr Words FIRST_NAMES = {"Idris", "Sefa",   "Lenna",  "Casimir",  "Tova",  "Bartholomew",
                               "Yusra", "Henrik", "Pia",    "Rosalind", "Anouk", "Dmitri",
                               "Maren", "Orin",   "Nalini", "Tomasz"};
constexpr Words LAST_NAMES = {
    "Kalani",    "Brandt",     "Odum",     "Ruhl",   "Ekwueme", "Inkpen",  "Delacroix", "Obasi",
    "Landström", "Achterberg", "Ferreira", "Achebe", "Holt",    "Vasquez", "Rahman",    "Nowak"};
// Every make needs at least two words, because make_report forms the model's letters from the
// first letter of the first word and of the last.
constexpr std::array<std::string_view, 8> MAKES = {
    "Harlow Thermal",   "Caldero Works",  "Vellmark Boilers", "Ostrava Kessel",
    "Penhallow & Sons", "Thermax Nordic", "Bramley Steam",    "Kiln & Keel"};
constexpr std::array<std::string_view, 8> ROADS = {
    "Canal Road",       "Old Ferry Lane", "Station Road", "Mill Street",
    "Lakeshore Avenue", "Ring Road",      "Dockside Way", "Weavers Row"};
constexpr std::array<std::string_view, 6> AREAS = {"Industrial Area", "Export Zone",
                                                   "Industrial Park", "Trading Estate",
                                                   "Business Park",   "Textile Village"};
constexpr std::array<std::string_view, 10> REMARKS = {
    "None",
    "Sited in the boiler house, north annex",
    "Safety valve seized; replaced and re-set on site",
    "Feed pump tripped on first visit; controls reset",
    "Low-water alarm faulty; boiler shut down",
    "Burner re-tuned at stage 2",
    "Manhole gasket replaced after stage 2",
    "Pressure gauge re-calibrated",
    "Scale build-up on fire side; descaling advised before next season",
    "Commissioned recently; first periodic inspection"};
// Neighbouring literals join into one string, so only a comma ends an entry. A lost comma would
// merge two findings and leave the last slot empty, which reads as no finding at all.
constexpr std::array<std::string_view, 8> FINDINGS = {
    "The shell, furnace and tube plates were examined externally and, where access allowed, "
    "internally; no wastage beyond the allowance of the design code was found.",
    "The feed water is treated on site; the log shows daily blowdown and the hardness "
    "readings of the last three months are within the manufacturer's limits.",
    "Both safety valves were lifted under steam and re-seated cleanly; the set pressure was "
    "confirmed against the test gauge brought by the inspector.",
    "The low-water cut-out and the alarm were tested by draining the gauge glass; the burner "
    "shut down within the time the manufacturer states.",
    "Insulation on the steam main is damaged near the header and should be made good; this "
    "does not affect the safe operation of the boiler.",
    "The flue gas analysis shows combustion within the expected range; the burner settings "
    "were recorded and a copy left with the boiler attendant.",
    "The boiler house is clean, ventilated and free of stored material; the emergency stop "
    "at the door was operated and isolated the burner as intended.",
    "The attendant on duty demonstrated the start-up and shut-down sequence and knew where "
    "the isolation valves and the emergency stop are."};
// The repeated entry is a weight: "Satisfactory" fills two of five slots and is drawn 40 % of the
// time. The three result lists must keep the same length, since make_report chooses between them
// with one conditional expression that needs a single type.
constexpr std::array<std::string_view, 5> RESULTS_A = {
    "Satisfactory", "Satisfactory", "Valve seized", "Not tested", "Leak at manhole"};
constexpr std::array<std::string_view, 5> RESULTS_B = {"No defects", "No defects",
                                                       "Feed pump tripped", "Alarm delay 40 s",
                                                       "Gauge out of calibration"};
constexpr std::array<std::string_view, 5> RESULTS_C = {"Pass", "Pass", "Pass", "Fail",
                                                       "Flue gas CO high"};
constexpr std::array<std::string_view, 4> RETEST_RESULTS = {
    "Passed after valve replacement", "No defects after reset", "Pass after burner tuning",
    "Gasket replaced; no leak"};
constexpr std::array<std::string_view, 4> WITHDRAWN = {
    "Taken out of service", "Out of service pending repair", "Withdrawn from service",
    "Out of service since the first visit"};
constexpr std::array<std::string_view, 3> SHIFTS = {"Day", "Night", "Relief"};

// --- the report's data -------------------------------------------------------------------

// A generated report: the tables' data and, for some boilers, a prose paragraph under the
// boiler's table (by the boiler's index; empty for none).
struct Generated {
  Report report;
  // Runs parallel to report.boilers, one entry for each boiler; body reads it with the boiler's
  // index and no bounds check.
  std::vector<std::string> findings;
};

const char* MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                        "July",    "August",   "September", "October", "November", "December"};

// Fills the report in one pass and hands the file name back through file_name, since the name is
// made from the place, trade, year and month drawn here.
Generated make_report(Rng& rng, std::size_t index, std::string& file_name) {
  Generated out;
  Report& r = out.report;
  r.variant = static_cast<Variant>(rng.below(3));
  // Place and trade are kept apart from the factory's name because the address, the registration
  // prefix and the file name use them again.
  const std::string place(rng.pick(FACTORY_PLACES));
  const std::string trade(rng.pick(FACTORY_TRADES));
  r.factory = place + " " + trade;
  r.factory_id = "F-" + digits(rng.between(1, 9999), 4);
  r.address = "Plot " + std::to_string(rng.between(1, 240)) + ", " + std::string(rng.pick(ROADS)) +
              ", " + place + " " + std::string(rng.pick(AREAS));
  r.gps = "23." + digits(rng.between(0, 99), 2) + ", 90." + digits(rng.between(0, 99), 2);
  r.inspector = std::string(rng.pick(FIRST_NAMES)) + " " + std::string(rng.pick(LAST_NAMES));
  const int year = rng.between(2022, 2025);
  const int month = rng.between(1, 12);
  // A low first day keeps the later dates inside the month. From day 10, the third weekly stage
  // falls on 24 and its retest on 27, which even February has; a fourth stage could reach 31 and
  // its retest 34.
  const int first_day = rng.between(1, 10);
  r.visit = std::to_string(first_day) + " and " + std::to_string(first_day + 14) + " " +
            MONTHS[month - 1] + " " + std::to_string(year);

  // A grade is stored as an index, not as text, so its upper bound has to be the size of the list
  // that belongs to the variant.
  const std::size_t grades = r.variant == Variant::C ? GRADES_C.size() : GRADES_A.size();
  const int operators = rng.between(1, 4);
  for (int i = 0; i < operators; ++i) {
    Operator o;
    o.name = std::string(rng.pick(FIRST_NAMES)) + " " + std::string(rng.pick(LAST_NAMES));
    const std::string number = digits(rng.between(1, 9999), 4);
    o.certificate = r.variant == Variant::A   ? "BOC-" + number
                    : r.variant == Variant::B ? "OP/" + number
                                              : "KB-" + number;
    o.shift = std::string(rng.pick(SHIFTS));
    o.grade = rng.below(grades);
    r.operators.push_back(std::move(o));
  }

  // Registration numbers: the factory's initials and a running number.
  const std::string prefix = std::string(1, place[0]) + std::string(1, trade[0]);
  // Numbers rise by at least 1 from boiler to boiler, so none repeats within a report. The highest
  // possible is 8000 + 5 * 40 = 8200 for the sixth boiler, which still fits four digits.
  int reg = rng.between(100, 8000);
  const std::size_t stages = stage_count(r.variant);
  const auto& results = r.variant == Variant::A   ? RESULTS_A
                        : r.variant == Variant::B ? RESULTS_B
                                                  : RESULTS_C;
  // 3 to 6 boilers, most sites having few: 3 (45 %), 4 (30 %), 5 (15 %), 6 (10 %).
  const int roll = rng.between(1, 100);
  const int boilers = roll <= 45 ? 3 : roll <= 75 ? 4 : roll <= 90 ? 5 : 6;
  for (int i = 0; i < boilers; ++i) {
    Boiler b;
    b.reg_no = prefix + "-" + digits(reg, 4);
    reg += rng.between(1, 40);
    const std::string_view make = rng.pick(MAKES);
    b.make = std::string(make);
    // The letters are the initials of the make's first and last word: "Penhallow & Sons" with a
    // draw of 12 gives "PS-1200".
    b.model = std::string(1, make[0]) + std::string(1, make[make.rfind(' ') + 1]) + "-" +
              std::to_string(rng.between(2, 60) * 100);
    b.year = std::to_string(rng.between(1998, 2023));
    b.fuel = rng.below(FUELS.size());
    b.capacity = std::to_string(rng.between(5, 50) * 100);
    b.pressure = std::to_string(rng.between(6, 14)) + "." + std::to_string(rng.between(0, 9));
    b.valve_tested = rng.chance(85);
    b.type = rng.chance(60) ? "Fire tube" : "Water tube";
    // Days stop at 28 so that the date exists in every month drawn.
    b.hydro_test = date(year - rng.between(0, 3), rng.between(1, 12), rng.between(1, 28));
    b.remarks = std::string(rng.pick(REMARKS));
    std::string finding;
    if (rng.chance(25)) finding = std::string(rng.pick(FINDINGS));
    const bool withdrawn = rng.chance(15);
    // A withdrawn boiler has at least one stage done and at least one missing: with three stages,
    // 1 + below(2) gives 1 or 2. This needs two stages or more, as below(0) would divide by zero.
    const std::size_t done = withdrawn ? 1 + rng.below(stages - 1) : stages;
    for (std::size_t s = 0; s < done; ++s) {
      // Stages are a week apart: with a first day of 4 they fall on 4, 11 and 18.
      b.stages.push_back(
          {date(year, month, first_day + static_cast<int>(7 * s)), std::string(rng.pick(results))});
    }
    if (withdrawn) b.withdrawn = std::string(rng.pick(WITHDRAWN));
    if (rng.chance(30)) {
      // Only a stage that was carried out can be retested. The retest comes three days after it
      // and so before the next weekly stage: first day 4 and stage index 1 give 4 + 7 + 3 = 14.
      const std::size_t stage = rng.below(done);
      b.retest = Retest{stage,
                        {date(year, month, first_day + static_cast<int>(7 * stage) + 3),
                         std::string(rng.pick(RETEST_RESULTS))}};
    }
    r.boilers.push_back(std::move(b));
    // Added even when empty, so that the findings keep the same indexes as the boilers.
    out.findings.push_back(std::move(finding));
  }

  // "Riverside_Textiles_Ltd_2024-03_000007.docx": unique within the batch.
  std::string stem = place + " " + trade;
  // The dots of "Ltd." and "Co." go, which leaves the one before "docx" as the only dot in the
  // name.
  std::erase(stem, '.');
  std::ranges::replace(stem, ' ', '_');
  file_name = stem + "_" + std::to_string(year) + "-" + digits(month, 2) + "_" +
              digits(static_cast<int>(index % 1000000), 6) + ".docx";
  return out;
}

// --- XML ---------------------------------------------------------------------------------

// Every table's look, as Word writes it.
constexpr std::string_view TABLE_LOOK =
    R"(<w:tblLook w:val="04A0" w:firstRow="1" w:lastRow="0" w:firstColumn="1" w:lastColumn="0" w:noHBand="0" w:noVBand="1"/>)";

// A body paragraph as a word processor writes one: revision ids, spacing, justification and
// runs with their fonts and size, the lead-in in bold.
std::string prose(std::string_view lead, std::string_view text, std::uint64_t rsid) {
  // Revision ids in WordprocessingML are eight hexadecimal digits, and eight decimal digits are
  // valid as such. The remainder is taken before the cast because the 64-bit draw would not fit an
  // int.
  const std::string id = digits(static_cast<int>(rsid % 100000000), 8);
  const std::string run_props =
      R"(<w:rFonts w:ascii="Calibri" w:hAnsi="Calibri"/><w:sz w:val="22"/>)";
  std::string out =
      R"(<w:p w:rsidR=")" + id + R"(" w:rsidRDefault=")" + id + R"(" w:rsidP=")" + id +
      R"(">)"
      R"(<w:pPr><w:spacing w:before="60" w:after="120" w:line="264" w:lineRule="auto"/><w:jc w:val="both"/><w:rPr>)" +
      run_props + "</w:rPr></w:pPr>";
  // The lead-in is a run of its own so that only it is bold. It ends in a space, which
  // xml:space="preserve" keeps; without it a reader may drop the space and join the two runs.
  if (!lead.empty()) {
    out += R"(<w:r w:rsidRPr=")" + id + R"("><w:rPr>)" + run_props +
           R"(<w:b/><w:bCs/></w:rPr><w:t xml:space="preserve">)" + escape(lead) + " </w:t></w:r>";
  }
  out += R"(<w:r w:rsidRPr=")" + id + R"("><w:rPr>)" + run_props + R"(</w:rPr><w:t>)" +
         escape(text) + "</w:t></w:r>";
  return out + "</w:p>";
}

// Expects the report complete, with one finding entry for each boiler. Variant B differs by its
// numbered headings and a line above each boiler table; the order of the sections is the same for
// the three variants.
std::string body(const Generated& g, Rng& rng) {
  const Report& r = g.report;
  std::string out = title_table(r, TABLE_LOOK);
  out += para("");
  out +=
      prose("", "Inspection visit: " + r.visit + ". Inspector: " + r.inspector + ".", rng.next());
  out += prose("Scope.",
               "The periodic inspection of every steam boiler on the premises, its safety "
               "devices and the competence of its certified operators.",
               rng.next());
  if (r.variant == Variant::B) out += para("1. Boiler operators", "Heading2");
  out += heading("Operator Information");
  out += operator_table(r, TABLE_LOOK);
  out += para("");
  if (r.variant == Variant::B) out += para("2. Boilers on site", "Heading2");
  out += prose("",
               "Each boiler below was inspected in place with its safety devices in service. "
               "Pressures are gauge pressures.",
               rng.next());
  for (std::size_t i = 0; i < r.boilers.size(); ++i) {
    out += heading("Boiler " + std::to_string(i + 1));
    if (r.variant == Variant::B) out += para("As found on the day of inspection:");
    out += boiler_table(r.variant, r.boilers[i], TABLE_LOOK);
    // An empty finding writes no paragraph and takes no draw, so the ids further down depend on
    // how many boilers have one.
    if (!g.findings[i].empty()) out += prose("Findings.", g.findings[i], rng.next());
    out += para("");
  }
  if (r.variant == Variant::B) out += para("3. Summary", "Heading2");
  out += heading("EXECUTIVE SUMMARY OF INSPECTIONS");
  out += summary_table(r, TABLE_LOOK);
  out += prose("Note.",
               "A boiler marked out of service must not be fired until it has been "
               "re-inspected and its registration renewed.",
               rng.next());
  return out;
}

}  // namespace

// Another name for the fixture's own string, not a second copy of the styles.
const std::string& REPORT_STYLES = quillmere::test::SAMPLE_STYLES;

// The index is raised by 1 before the multiplication, because index 0 would otherwise add nothing
// to the seed. make_report has to run before body, which renders its result and goes on with the
// same generator.
GeneratedReport generate_report(std::uint64_t seed, std::size_t index) {
  // Each report draws from its own stream, so report i is the same in every batch size.
  Rng stream(seed ^ (0xD1B54A32D192ED03ULL * (static_cast<std::uint64_t>(index) + 1)));
  // The generator starts from the first output of the stream rather than from the combined seed
  // itself, so neighbouring indexes begin at well scattered states.
  Rng rng(stream.next());
  GeneratedReport out;
  const Generated g = make_report(rng, index, out.file_name);
  out.body_xml = body(g, rng);
  out.boilers = g.report.boilers.size();
  out.operators = g.report.operators.size();
  return out;
}

}  // namespace quillmere::bench
