#!/usr/bin/env python3
"""The independent oracle of the SQL tests: an Access file's tables exported by
mdbtools into SQLite, and queries answered there.

  sqlite_oracle.py build MDB SQLITE        every table of MDB into a new SQLITE
  sqlite_oracle.py query SQLITE IN OUT     each line of IN a query; OUT gets each
                                           answer's rows, a form feed line after each

Values are written as the C++ side writes its own: NULL, numbers rounded to
four places without trailing zeros, dates as YYYY-MM-DD HH:MM:SS, text as is,
the values of a row joined by tabs.
"""
import sqlite3
import subprocess
import sys


def build(mdb, path):
    db = sqlite3.connect(path)
    schema = subprocess.run(["mdb-schema", mdb, "sqlite"], check=True, capture_output=True,
                            text=True).stdout
    db.executescript(schema)
    tables = subprocess.run(["mdb-tables", "-1", mdb], check=True, capture_output=True,
                            text=True).stdout.splitlines()
    for table in tables:
        # Bytes, decoded by hand: text mode would turn the rows' CR LF into LF.
        inserts = subprocess.run(["mdb-export", "-I", "sqlite", "-b", "strip", "-D", "%Y-%m-%d %H:%M:%S", mdb,
                                  table], check=True, capture_output=True).stdout.decode("utf-8")
        db.executescript(inserts)
    db.commit()


def show(value):
    if value is None:
        return "NULL"
    if isinstance(value, (int, float)):
        text = f"{value:.4f}".rstrip("0").rstrip(".")
        return "0" if text == "-0" else text
    return str(value).replace("\r", "\\r").replace("\n", "\\n")


def query(path, queries, out):
    db = sqlite3.connect(path)
    with open(queries, encoding="utf-8") as q, open(out, "w", encoding="utf-8") as o:
        for line in q:
            for row in db.execute(line.rstrip("\n")):
                o.write("\t".join(show(v) for v in row) + "\n")
            o.write("\f\n")


if __name__ == "__main__":
    if sys.argv[1] == "build":
        build(sys.argv[2], sys.argv[3])
    else:
        query(sys.argv[2], sys.argv[3], sys.argv[4])
