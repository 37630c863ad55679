// Prints one table's rows as mdb-reader reads them, as JSON: text as it is,
// dates as "YYYY-MM-DD HH:MM:SS", binary as upper-case hex, null as null.
// Usage: node read_rows.mjs FILE TABLE  (MDB_READER_DIR: the npm folder)
import { readFileSync } from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [file, table] = process.argv.slice(2);
const entry = path.join(process.env.MDB_READER_DIR, "node_modules", "mdb-reader", "lib", "node", "index.js");
const { default: MDBReader } = await import(pathToFileURL(entry).href);
const reader = new MDBReader(readFileSync(file));
const pad = (n) => String(n).padStart(2, "0");
const value = (v) => {
  if (v === null || v === undefined) return null;
  if (v instanceof Date) {
    return `${v.getUTCFullYear()}-${pad(v.getUTCMonth() + 1)}-${pad(v.getUTCDate())} ` +
      `${pad(v.getUTCHours())}:${pad(v.getUTCMinutes())}:${pad(v.getUTCSeconds())}`;
  }
  if (Buffer.isBuffer(v)) return v.toString("hex").toUpperCase();
  return v;
};
const rows = reader.getTable(table).getData().map((r) => Object.fromEntries(
  Object.entries(r).map(([k, v]) => [k, value(v)])));
process.stdout.write(JSON.stringify(rows));
