// make-examples OUT_FOLDER: writes the sample inspection reports of the quick start.
//
// Five reports of invented factories, in three template variants that word the same fields
// differently, so that discovery has variant labels to list and the example mapping
// (examples/mapping.csv) has something to merge:
//
//   A  "Make", "Registration No.", "Working Pressure (bar)"; operator grade as plain text;
//      summary "Boiler / Reg. No." over two stages, sub-labels Date / Result.
//   B  "Manufacturer", "Boiler Reg. Number" (caption on two lines), "Max. Working
//      Pressure"; title lines in another order; operator grade chosen with checkboxes;
//      summary "Boiler Registration Number" merged down over two header rows, sub-labels
//      Date / Remarks.
//   C  short field form: "Reg. No.", "Working Pressure (bar)" broken over two lines,
//      "Type of Boiler"; operator count in words, grade as checkboxes under a caption;
//      summary over three stages.
//
// Every boiler table holds checkbox fields, a value merged across grid columns and a label
// cell wrapped in a drop-down content control, as Word writes them. Every summary has a
// boiler inspected twice (a continuation row) and one taken out of service (its last cell
// merged over the remaining columns). The same data always gives the same bytes.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/docx_builder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillmere::test;

enum class Variant { A, B, C };

struct Inspection {
  std::string date;
  std::string result;
};

struct Retest {
  std::size_t stage;  // 0-based stage the second visit belongs to
  Inspection inspection;
};

struct Boiler {
  std::string reg_no;
  std::string make;
  std::string model;
  std::string year;
  std::size_t fuel;  // index into FUELS
  std::string capacity;
  std::string pressure;
  bool valve_tested;
  std::string type;
  std::string hydro_test;
  std::string remarks;
  std::vector<Inspection> stages;  // the stages done, in order
  std::optional<Retest> retest;    // a second visit, written as a continuation row
  std::string withdrawn;           // when set: out of service, covers the stages not done
};

struct Operator {
  std::string name;
  std::string certificate;
  std::string shift;
  std::size_t grade;  // index into the variant's grades
};

struct Report {
  std::string file_name;
  Variant variant;
  std::string factory;
  std::string factory_id;
  std::string address;
  std::string gps;
  std::string inspector;
  std::string visit;
  std::vector<Operator> operators;
  std::vector<Boiler> boilers;
};

const std::vector<std::string> FUELS = {"Gas", "Oil", "Coal"};
const std::vector<std::string> GRADES_A = {"1st", "2nd", "3rd"};
const std::vector<std::string> GRADES_B = {"Grade A", "Grade B", "Grade C"};
const std::vector<std::string> GRADES_C = {"1st Class", "2nd Class"};

// The default styles plus the "Table Grid" table style the tables refer to.
const std::string STYLES =
    std::string(DEFAULT_STYLES) +
    R"(<w:style w:type="table" w:styleId="TableGrid"><w:name w:val="Table Grid"/>)"
    R"(<w:tblPr><w:tblBorders>)"
    R"(<w:top w:val="single" w:sz="4" w:space="0" w:color="auto"/>)"
    R"(<w:left w:val="single" w:sz="4" w:space="0" w:color="auto"/>)"
    R"(<w:bottom w:val="single" w:sz="4" w:space="0" w:color="auto"/>)"
    R"(<w:right w:val="single" w:sz="4" w:space="0" w:color="auto"/>)"
    R"(<w:insideH w:val="single" w:sz="4" w:space="0" w:color="auto"/>)"
    R"(<w:insideV w:val="single" w:sz="4" w:space="0" w:color="auto"/>)"
    R"(</w:tblBorders></w:tblPr></w:style>)";

constexpr int PAGE_WIDTH = 9600;  // twips between the margins

std::string span(int columns) {
  return R"(<w:gridSpan w:val=")" + std::to_string(columns) + R"("/>)";
}

// A table of `columns` equal grid columns across the page.
std::string grid_table(int columns, const std::vector<std::string>& rows) {
  std::string out =
      R"(<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/><w:tblW w:w="0" w:type="auto"/>)"
      R"(</w:tblPr><w:tblGrid>)";
  for (int c = 0; c < columns; ++c) {
    out += R"(<w:gridCol w:w=")" + std::to_string(PAGE_WIDTH / columns) + R"("/>)";
  }
  out += "</w:tblGrid>";
  for (const auto& r : rows) out += r;
  return out + "</w:tbl>";
}

// A cell of checkbox options, the one at `checked` ticked; `caption` (if any) stands above.
std::string checkbox_cell(const std::vector<std::string>& options, std::size_t checked,
                          std::string_view caption = "") {
  std::string paragraphs = caption.empty() ? "" : para(caption);
  for (std::size_t i = 0; i < options.size(); ++i) {
    paragraphs += checkbox_para(options[i], i == checked);
  }
  return cell_xml(paragraphs);
}

std::string yes_no_cell(bool yes) {
  return checkbox_cell({"Yes", "No"}, yes ? 0 : 1);
}

// A cell whose paragraphs are the lines of `lines`.
std::string lines_cell(const std::vector<std::string>& lines, std::string_view props = "") {
  std::string paragraphs;
  for (const auto& l : lines) paragraphs += para(l);
  return cell_xml(paragraphs, props);
}

std::string heading(std::string_view text) {
  return para(text, "Heading3");
}

// --- title table -------------------------------------------------------------------------

std::string title_table(const Report& r) {
  std::vector<std::string> lines;
  switch (r.variant) {
    case Variant::A:
      lines = {r.factory, "BOILER SAFETY REPORT", "Factory ID: " + r.factory_id,
               "Address: " + r.address, "GPS: " + r.gps};
      break;
    case Variant::B:
      lines = {"BOILER SAFETY REPORT", r.factory, "Factory ID : " + r.factory_id,
               "GPS Coordinates: " + r.gps, "Address: " + r.address};
      break;
    case Variant::C:
      lines = {r.factory, "Boiler Safety Report - Annual Inspection", "Address: " + r.address,
               "Factory ID: " + r.factory_id, "GPS: " + r.gps};
      break;
  }
  std::vector<std::string> rows;
  for (const auto& l : lines) rows.push_back(row({cell(l)}));
  return grid_table(1, rows);
}

// --- operators ---------------------------------------------------------------------------

std::string operator_table(const Report& r) {
  const std::string count = std::to_string(r.operators.size());
  std::vector<std::string> rows;
  switch (r.variant) {
    case Variant::A:
      rows.push_back(row({cell("Certified Operators: " + count, span(4))}));
      for (const auto& o : r.operators) {
        rows.push_back(
            text_row({o.name, "Certificate No.", o.certificate, "Class: " + GRADES_A.at(o.grade)}));
      }
      return grid_table(4, rows);
    case Variant::B:
      rows.push_back(row({cell("Number of Certified Operators: " + count, span(5))}));
      for (const auto& o : r.operators) {
        rows.push_back(row({cell(o.name), cell("Cert. No."), cell(o.certificate),
                            cell("Shift: " + o.shift), checkbox_cell(GRADES_B, o.grade)}));
      }
      return grid_table(5, rows);
    case Variant::C:
      rows.push_back(row({cell(count + " certified operators on site", span(4))}));
      for (const auto& o : r.operators) {
        rows.push_back(row({cell(o.name), cell("Certificate"), cell(o.certificate),
                            checkbox_cell(GRADES_C, o.grade, "Class:")}));
      }
      return grid_table(4, rows);
  }
  return {};
}

// --- boilers -----------------------------------------------------------------------------

std::string boiler_table(Variant v, const Boiler& b) {
  std::vector<std::string> rows;
  switch (v) {
    case Variant::A:
      rows = {
          text_row({"Registration No.", b.reg_no, "Make", b.make}),
          text_row({"Model", b.model, "Year of Manufacture", b.year}),
          row({cell("Fuel Type"), checkbox_cell(FUELS, b.fuel), cell("Capacity (kg/hr)"),
               cell(b.capacity)}),
          row({cell("Working Pressure (bar)"), cell(b.pressure), cell("Safety Valve Tested"),
               yes_no_cell(b.valve_tested)}),
          row({dropdown_wrapped_cell("Boiler Type"), cell(b.type), cell("Last Hydro Test"),
               cell(b.hydro_test)}),
          row({cell("Remarks"), cell(b.remarks, span(3))}),
      };
      break;
    case Variant::B:
      rows = {
          row({lines_cell({"Boiler Reg.", "Number"}), cell(b.reg_no), cell("Manufacturer"),
               cell(b.make)}),
          text_row({"Model No.", b.model, "Year Built", b.year}),
          row({cell("Fuel"), checkbox_cell(FUELS, b.fuel), cell("Steam Capacity (kg/hr)"),
               cell(b.capacity)}),
          row({cell("Max. Working Pressure"), cell(b.pressure + " bar"),
               cell("Safety Valve Tested"), yes_no_cell(b.valve_tested)}),
          row({dropdown_wrapped_cell("Boiler Type"), cell(b.type), cell("Hydrostatic Test Date"),
               cell(b.hydro_test)}),
          row({cell("Remarks"), cell(b.remarks, span(3))}),
      };
      break;
    case Variant::C:
      rows = {
          text_row({"Reg. No.", b.reg_no, "Make", b.make}),
          row({cell("Working Pressure\n(bar)"), cell(b.pressure), cell("Fuel Type"),
               checkbox_cell(FUELS, b.fuel)}),
          row({dropdown_wrapped_cell("Type of Boiler"), cell(b.type), cell("Safety Valve Tested"),
               yes_no_cell(b.valve_tested)}),
          row({cell("Inspector's Remarks"), cell(b.remarks, span(3))}),
      };
      break;
  }
  return grid_table(4, rows);
}

// --- executive summary -------------------------------------------------------------------

std::size_t stage_count(Variant v) {
  return v == Variant::C ? 3 : 2;
}

std::string summary_header(Variant v) {
  const std::size_t stages = stage_count(v);
  const std::string sub = v == Variant::B ? "Remarks" : "Result";
  std::vector<std::string> groups;
  std::vector<std::string> subs;
  if (v == Variant::B) {
    groups.push_back(cell("Boiler Registration Number", R"(<w:vMerge w:val="restart"/>)"));
    subs.push_back(cell("", "<w:vMerge/>"));
  } else {
    groups.push_back(cell("Boiler"));
    subs.push_back(cell("Reg. No."));
  }
  for (std::size_t s = 1; s <= stages; ++s) {
    groups.push_back(cell("Stage " + std::to_string(s) + " Inspection", span(2)));
    subs.push_back(cell("Date"));
    subs.push_back(cell(sub));
  }
  return row(groups) + row(subs);
}

std::vector<std::string> summary_rows(Variant v, const Boiler& b) {
  const std::size_t stages = stage_count(v);
  std::vector<std::string> first = {cell(b.reg_no)};
  for (const auto& s : b.stages) {
    first.push_back(cell(s.date));
    first.push_back(cell(s.result));
  }
  const std::size_t left = stages - b.stages.size();
  if (!b.withdrawn.empty() && left > 0) {
    first.push_back(cell(b.withdrawn, span(static_cast<int>(2 * left))));
  } else {
    for (std::size_t i = 0; i < 2 * left; ++i) first.push_back(cell(""));
  }
  std::vector<std::string> out = {row(first)};
  if (b.retest) {
    std::vector<std::string> again = {cell("")};
    for (std::size_t s = 0; s < stages; ++s) {
      const bool here = s == b.retest->stage;
      again.push_back(cell(here ? b.retest->inspection.date : ""));
      again.push_back(cell(here ? b.retest->inspection.result : ""));
    }
    out.push_back(row(again));
  }
  return out;
}

std::string summary_table(const Report& r) {
  std::vector<std::string> rows = {summary_header(r.variant)};
  for (const auto& b : r.boilers) {
    for (auto& x : summary_rows(r.variant, b)) rows.push_back(std::move(x));
  }
  return grid_table(static_cast<int>(1 + 2 * stage_count(r.variant)), rows);
}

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
std::vector<Report> reports() {
  return {
      {"Riverside_Textiles_2024-03.docx",
       Variant::A,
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
       }},
      {"Northgate_Dyeing_2024-04.docx",
       Variant::B,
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
       }},
      {"Kestrel_Knitwear_2024-05.docx",
       Variant::C,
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
       }},
      {"Amberfield_Spinning_2024-06.docx",
       Variant::A,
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
       }},
      {"Bluewater_Garments_2024-06.docx",
       Variant::B,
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
       }},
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
    for (const Report& r : reports()) {
      make_docx(folder / r.file_name, body(r), STYLES);
      std::printf("%s\n", (folder / r.file_name).string().c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-examples: %s\n", e.what());
    return 1;
  }
  return 0;
}
