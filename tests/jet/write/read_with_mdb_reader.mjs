// Prints the rows of one table as mdb-reader reads them, one line per row in
// the CSV form of the write tests (write_test_util.h).
// Usage: node read_with_mdb_reader.mjs FILE TABLE  (MDB_READER_DIR: where
// `npm install --prefix DIR mdb-reader` put the package)
import { readFileSync } from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [file, table] = process.argv.slice(2);
const dir = process.env.MDB_READER_DIR;
const entry = path.join(dir, "node_modules", "mdb-reader", "lib", "node", "index.js");
const { default: MDBReader } = await import(pathToFileURL(entry).href);
const options = process.env.TARNLOW_DATABASE_PASSWORD
  ? { password: process.env.TARNLOW_DATABASE_PASSWORD }
  : {};
const reader = new MDBReader(readFileSync(file), options);
const rows = reader.getTable(table).getData();
// One line per row in the form the tests build: fields joined by commas,
// text quoted, null empty, numbers as digits.
const field = (v) => {
  if (v === null || v === undefined) return "";
  if (typeof v === "string") return `"${v}"`;
  if (typeof v === "boolean") return v ? "1" : "0";
  if (typeof v === "number") return String(Math.trunc(v));
  return String(v);
};
process.stdout.write(rows.map((r) => Object.values(r).map(field).join(",")).join("\n"));
