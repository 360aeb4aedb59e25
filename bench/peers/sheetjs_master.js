// What a user would otherwise write with SheetJS (the xlsx package): read a master whole,
// take every row of every sheet as an array of values, then build a new workbook of the same
// rows and write it (deflated, shared strings, as the master has them). Prints the seconds of
// each half and the cells with a value, like openpyxl_master.py.
//
//   NODE_PATH=WORK/node_modules node bench/peers/sheetjs_master.js MASTER.xlsx OUT.xlsx
"use strict";
const XLSX = require("xlsx");

function filled(value) {
  return value !== null && value !== undefined && value !== "";
}

function main(master, out) {
  let start = performance.now();
  const workbook = XLSX.readFile(master, { dense: true });
  const sheets = [];
  let cells = 0;
  for (const name of workbook.SheetNames) {
    const rows = XLSX.utils.sheet_to_json(workbook.Sheets[name], {
      header: 1,
      raw: true,
      defval: null,
      blankrows: true,
    });
    for (const row of rows) for (const value of row) if (filled(value)) ++cells;
    sheets.push({ name, rows });
  }
  const readS = (performance.now() - start) / 1000;

  start = performance.now();
  const written = XLSX.utils.book_new();
  for (const { name, rows } of sheets) {
    XLSX.utils.book_append_sheet(written, XLSX.utils.aoa_to_sheet(rows), name);
  }
  XLSX.writeFile(written, out, { compression: true, bookSST: true });
  const writeS = (performance.now() - start) / 1000;
  console.log(`read_s=${readS.toFixed(6)} write_s=${writeS.toFixed(6)} cells=${cells}`);
}

main(process.argv[2], process.argv[3]);
