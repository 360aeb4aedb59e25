// make-examples OUT_FOLDER: writes the sample inspection reports of the quick start.
//
// Five reports of invented factories, in three template variants that word the same fields
// differently, so that discovery has variant labels to list and the example mapping
// (examples/mapping.csv) has something to merge: the variants of tests/support/sample_report.hpp.
//
// Every boiler table holds checkbox fields, a value merged across grid columns and a label
// cell wrapped in a drop-down content control, as Word writes them. Every summary has a
// boiler inspected twice (a continuation row) and one taken out of service (its last cell
// merged over the remaining columns). The same data always gives the same bytes.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/docx_builder.hpp"
#include "tests/support/sample_report.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillmere::test;

// A sample report and the name of its file.
struct Sample {
  std::string file_name;
  Report report;
};

// --- the report --------------------------------------------------------------------------

std::string body(const Report& r) {
  std::string out = title_table(r);
  out += para("");
  out += para("Inspection visit: " + r.visit + ". Inspector: " + r.inspector + ".");
  if (r.variant == Variant::B) out += para("1. Boiler operators", "Heading2");
  out += heading("Operator Information");
  out += operator_table(r);
  out += para("");
  if (r.variant == Variant::B) out += para("2. Boilers on site", "Heading2");
  out += para(
      "Each boiler below was inspected in place with its safety devices in service. "
      "Pressures are gauge pressures.");
  for (std::size_t i = 0; i < r.boilers.size(); ++i) {
    out += heading("Boiler " + std::to_string(i + 1));
    if (r.variant == Variant::B) out += para("As found on the day of inspection:");
    out += boiler_table(r.variant, r.boilers[i]);
    out += para("");
  }
  if (r.variant == Variant::B) out += para("3. Summary", "Heading2");
  out += heading("EXECUTIVE SUMMARY OF INSPECTIONS");
  out += summary_table(r);
  out += para(
      "A boiler marked out of service must not be fired until it has been "
      "re-inspected and its registration renewed.");
  return out;
}

// The sample data, one report per entry; kept in table layout by hand.
// clang-format off
std::vector<Sample> samples() {
  return {
      {"Riverside_Textiles_2024-03.docx",
       {Variant::A,
       "Riverside Textiles Ltd.",
       "F-0123",
       "Plot 14, Canal Road, Eastbank Industrial Area",
       "23.81, 90.41",
       "Maren Holt",
       "5 and 19 March 2024",
       {{"Idris Kalani", "BOC-2211", "", 0}, {"Sefa Brandt", "BOC-3087", "", 1}},
       {
           {"RT-0412", "Harlow Thermal", "HT-2000", "2015", 0, "2000", "10.5", true,
            "Fire tube", "2023-11-14", "Sited in the boiler house, north annex",
            {{"2024-03-05", "Satisfactory"}, {"2024-03-19", "Satisfactory"}}, {}, ""},
           {"RT-0413", "Harlow Thermal", "HT-1500", "2017", 1, "1500", "10.0", false,
            "Fire tube", "2023-11-14", "Safety valve seized; replaced and re-set on site",
            {{"2024-03-05", "Valve seized"}, {"2024-03-19", "Not tested"}},
            Retest{1, {"2024-03-26", "Passed after valve replacement"}}, ""},
           {"RT-0388", "Caldero Works", "CW-8", "2006", 2, "800", "7.0", false, "Water tube",
            "2021-06-02", "Shell wastage beyond limit",
            {{"2024-03-05", "Failed: shell wastage"}}, {}, "Taken out of service"},
       }}},
      {"Northgate_Dyeing_2024-04.docx",
       {Variant::B,
       "Northgate Dyeing Mills",
       "F-0456",
       "House 7, Road 3, Millbrook Export Zone",
       "23.75, 90.39",
       "Orin Vasquez",
       "9 and 23 April 2024",
       {{"Lenna Odum", "OP/4471", "Day", 0},
        {"Casimir Ruhl", "OP/4472", "Night", 1},
        {"Tova Ekwueme", "OP/5190", "Relief", 2}},
       {
           {"ND-1101", "Vellmark Boilers", "VB-3T", "2019", 0, "3000", "12", true,
            "Water tube", "2024-01-08", "Feed pump tripped on first visit; controls reset",
            {{"2024-04-09", "Feed pump tripped"}, {"2024-04-23", "No defects"}},
            Retest{0, {"2024-04-12", "No defects after reset"}}, ""},
           {"ND-1102", "Vellmark Boilers", "VB-2T", "2012", 1, "2000", "10", true, "Fire tube",
            "2022-12-15", "Low-water alarm faulty; boiler shut down",
            {{"2024-04-09", "Alarm delay 40 s"}}, {}, "Out of service pending repair"},
       }}},
      {"Kestrel_Knitwear_2024-05.docx",
       {Variant::C,
       "Kestrel Knitwear",
       "F-0789",
       "12 Old Ferry Lane, Southmoor",
       "23.94, 90.28",
       "Maren Holt",
       "May 2024",
       {{"Bartholomew Inkpen", "KB-0091", "", 0},
        {"Yusra Delacroix", "KB-0102", "", 0},
        {"Henrik Obasi", "KB-0157", "", 1},
        {"Pia Landström", "KB-0160", "", 1}},
       {
           {"KK-201", "Ostrava Kessel", "OK-25", "2018", 0, "2500", "9.5", true, "Fire tube",
            "", "None",
            {{"2024-05-02", "Pass"}, {"2024-05-16", "Pass"}, {"2024-05-30", "Pass"}}, {}, ""},
           {"KK-202", "Ostrava Kessel", "OK-25", "2018", 0, "2500", "9.5", true, "Fire tube",
            "", "Burner re-tuned at stage 2",
            {{"2024-05-02", "Pass"}, {"2024-05-16", "Flue gas CO high"},
             {"2024-05-30", "Pass"}},
            Retest{1, {"2024-05-21", "Pass after burner tuning"}}, ""},
           {"KK-115", "Penhallow & Sons", "PS-10", "2004", 2, "1000", "6.0", false,
            "Water tube", "", "Tubes leaking; boiler isolated and tagged",
            {{"2024-05-02", "Fail"}}, {}, "Out of service since 2024-05-03"},
           {"KK-203", "Ostrava Kessel", "OK-40", "2022", 1, "4000", "11.0", true, "Water tube",
            "", "Commissioned 2022; first periodic inspection",
            {{"2024-05-02", "Pass"}, {"2024-05-16", "Pass"}}, {}, ""},
       }}},
      {"Amberfield_Spinning_2024-06.docx",
       {Variant::A,
       "Amberfield Spinning Co.",
       "F-1024",
       "Sector 4, Greenhollow Industrial Park",
       "24.02, 90.44",
       "Orin Vasquez",
       "4 and 18 June 2024",
       {{"Rosalind Achterberg", "BOC-4120", "", 0}},
       {
           {"AS-0051", "Caldero Works", "CW-12", "2011", 2, "1200", "8.0", true, "Fire tube",
            "2023-09-27", "Manhole gasket replaced after stage 2",
            {{"2024-06-04", "Satisfactory"}, {"2024-06-18", "Leak at manhole"}},
            Retest{1, {"2024-06-21", "Gasket replaced; no leak"}}, ""},
           {"AS-0052", "Harlow Thermal", "HT-1000", "2009", 2, "1000", "8.0", false,
            "Fire tube", "2020-02-11", "Hydrostatic test overdue; furnace crown bulged",
            {{"2024-06-04", "Failed: furnace bulge"}}, {}, "Withdrawn from service"},
       }}},
      {"Bluewater_Garments_2024-06.docx",
       {Variant::B,
       "Bluewater Garments",
       "F-1187",
       "Block C, 22 Lakeshore Avenue, Westfold",
       "23.88, 90.36",
       "Maren Holt",
       "11 and 25 June 2024",
       {{"Anouk Ferreira", "OP/6020", "Day", 0}, {"Dmitri Achebe", "OP/6021", "Night", 0}},
       {
           {"BG-3001", "Vellmark Boilers", "VB-4T", "2021", 0, "4000", "13", true,
            "Water tube", "2024-02-20", "None",
            {{"2024-06-11", "No defects"}, {"2024-06-25", "No defects"}}, {}, ""},
           {"BG-3002", "Vellmark Boilers", "VB-4T", "2021", 0, "4000", "13", true,
            "Water tube", "2024-02-20", "Pressure gauge re-calibrated",
            {{"2024-06-11", "Gauge out of calibration"}, {"2024-06-25", "No defects"}},
            Retest{0, {"2024-06-14", "Gauge re-calibrated"}}, ""},
           {"BG-2107", "Penhallow & Sons", "PS-6", "2001", 1, "600", "7", false, "Fire tube",
            "2019-05-30", "Beyond economic repair",
            {{"2024-06-11", "Condemned"}}, {}, "Taken out of service"},
       }}},
  };
}
// clang-format on

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr,
                 "usage: make-examples OUT_FOLDER\n"
                 "  Writes the sample boiler inspection reports into OUT_FOLDER.\n");
    return 2;
  }
  try {
    const fs::path folder = argv[1];
    fs::create_directories(folder);
    for (const Sample& s : samples()) {
      make_docx(folder / s.file_name, body(s.report), SAMPLE_STYLES);
      std::printf("%s\n", (folder / s.file_name).string().c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-examples: %s\n", e.what());
    return 1;
  }
  return 0;
}
