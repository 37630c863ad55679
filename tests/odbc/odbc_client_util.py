"""What the client tests share: the driver registered in a private odbcinst
folder (never the machine's /etc/odbcinst.ini), copies of fixtures, the
independent readers, and file hashes for "nothing changed"."""
import csv
import hashlib
import io
import os
import shutil
import subprocess
import sys
import tempfile

csv.field_size_limit(1 << 30)  # a memo of a megabyte is one field
DRIVER = os.environ["TARNLOW_ODBC_DRIVER"]
SOURCE_DIR = os.environ["TARNLOW_SOURCE_DIR"]
SHARED_DIR = os.environ.get("TARNLOW_SHARED_DIR", os.path.join(SOURCE_DIR, "..", "shared"))
FIXTURES = os.path.join(SHARED_DIR, "fixtures")
REQUIRE_READERS = bool(os.environ.get("TARNLOW_REQUIRE_READERS"))
PASSWORD = os.environ.get("TARNLOW_DATABASE_PASSWORD", "")
DRIVER_NAME = "Tarnlow"
SKIP = 77  # ctest's SKIP_RETURN_CODE


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(SKIP)


def register(folder):
    """Registers the driver (and nothing else) in `folder` with the project's
    script, and points unixODBC at it for this process and its children."""
    os.environ["ODBCSYSINI"] = folder
    os.environ["ODBCINI"] = os.path.join(folder, "odbc.ini")
    for name in ("odbcinst.ini", "odbc.ini"):
        open(os.path.join(folder, name), "a").close()
    subprocess.run([os.path.join(SOURCE_DIR, "scripts", "odbc-register"), "--driver", DRIVER],
                   check=True, stdout=subprocess.DEVNULL)


def add_dsn(name, database, read_only=False):
    args = [os.path.join(SOURCE_DIR, "scripts", "odbc-register"), "--dsn", name, "--database",
            database]
    if read_only:
        args.append("--read-only")
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def fixture(*parts):
    return os.path.join(FIXTURES, *parts)


def copy_fixture(folder, *parts):
    """A writable copy of a fixture in `folder`."""
    target = os.path.join(folder, parts[-1])
    shutil.copyfile(fixture(*parts), target)
    os.chmod(target, 0o644)
    return target


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def have(program):
    return shutil.which(program) is not None


def mdb_export(path, table):
    """The table through mdbtools: the header and the rows as lists of text."""
    out = subprocess.run(["mdb-export", "-D", "%Y-%m-%d %H:%M:%S", "-T", "%Y-%m-%d %H:%M:%S",
                          "-b", "hex", path, table], check=True, capture_output=True).stdout
    rows = list(csv.reader(io.StringIO(out.decode("utf-8", "replace"), newline="")))
    return rows[0], rows[1:]


def mdb_tables(path):
    out = subprocess.run(["mdb-tables", "-1", path], check=True, capture_output=True).stdout
    return [t for t in out.decode("utf-8").splitlines() if t]


def mdb_reader_rows(path, table):
    """The rows through npm's mdb-reader as JSON-ready values, or None when
    node or the package is absent (a failure instead where CI requires it)."""
    directory = os.environ.get("MDB_READER_DIR", os.path.join(SOURCE_DIR, "tests", "readers"))
    entry = os.path.join(directory, "node_modules", "mdb-reader")
    if not have("node") or not os.path.isdir(entry):
        if REQUIRE_READERS:
            raise AssertionError("mdb-reader is required but not installed (tests/readers)")
        return None
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "read_rows.mjs")
    out = subprocess.run(["node", script, path, table], check=True, capture_output=True,
                         env=dict(os.environ, MDB_READER_DIR=directory)).stdout
    import json
    return json.loads(out.decode("utf-8"))


def temp_folder(test):
    folder = tempfile.mkdtemp(prefix="tarnlow-odbc-")
    test.addCleanup(shutil.rmtree, folder, True)
    return folder
