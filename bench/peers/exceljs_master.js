// What a user would otherwise write with exceljs: read every row of every sheet of a master
// with the streaming reader, then write the same rows to a new workbook with the streaming
// writer (shared strings, as the master has them). Prints the seconds of each half and the
// cells with a value, like openpyxl_master.py.
//
//   NODE_PATH=WORK/node_modules node bench/peers/exceljs_master.js MASTER.xlsx OUT.xlsx
"use strict";
const ExcelJS = require("exceljs");

function filled(value) {
  return value !== null && value !== undefined && value !== "";
}

async function main(master, out) {
  let start = performance.now();
  const reader = new ExcelJS.stream.xlsx.WorkbookReader(master, {
    worksheets: "emit",
    sharedStrings: "cache",
    styles: "ignore",
    hyperlinks: "ignore",
    entries: "ignore",
  });
  const sheets = [];
  let cells = 0;
  for await (const sheet of reader) {
    const rows = [];
    for await (const row of sheet) {
      // row.values is indexed by column number, 1 first.
      const values = row.values;
      for (const value of values) if (filled(value)) ++cells;
      rows.push([row.number, values]);
    }
    sheets.push({ name: sheet.name, rows });
  }
  const readS = (performance.now() - start) / 1000;

  start = performance.now();
  const written = new ExcelJS.stream.xlsx.WorkbookWriter({
    filename: out,
    useSharedStrings: true,
    useStyles: false,
  });
  for (const { name, rows } of sheets) {
    const sheet = written.addWorksheet(name);
    for (const [number, values] of rows) {
      const row = sheet.getRow(number);
      row.values = values;
      row.commit();
    }
    sheet.commit();
  }
  await written.commit();
  const writeS = (performance.now() - start) / 1000;
  console.log(`read_s=${readS.toFixed(6)} write_s=${writeS.toFixed(6)} cells=${cells}`);
}

main(process.argv[2], process.argv[3]).catch((error) => {
  console.error(error);
  process.exit(1);
});
