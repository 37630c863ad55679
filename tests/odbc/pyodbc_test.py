#!/usr/bin/env python3
"""The driver under a real client: Python's pyodbc through unixODBC's driver
manager, against copies of the shared fixtures, with mdbtools and mdb-reader
reading back what it wrote."""
import datetime
import decimal
import os
import subprocess
import sys
import unittest
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import odbc_client_util as util  # noqa: E402

if os.environ.get("TARNLOW_SANITIZE"):
    util.skip("pyodbc would load the sanitized driver into an unsanitized python; "
              "odbc_driver_test covers the driver through the driver manager there")
try:
    import pyodbc
except ImportError:
    if util.REQUIRE_READERS:
        raise
    util.skip("pyodbc is not installed (Debian's python3-pyodbc)")
if not os.path.isdir(util.FIXTURES):
    util.skip("no fixtures at " + util.FIXTURES)

CONFIG = None


def setUpModule():
    global CONFIG
    import tempfile
    CONFIG = tempfile.mkdtemp(prefix="tarnlow-odbcinst-")
    util.register(CONFIG)


def tearDownModule():
    import shutil
    shutil.rmtree(CONFIG, True)


def connect(path, autocommit=True, **extra):
    text = "DRIVER={%s};DBQ=%s;" % (util.DRIVER_NAME, path)
    text += "".join("%s=%s;" % kv for kv in extra.items())
    return pyodbc.connect(text, autocommit=autocommit)


def sqlstate(error):
    return error.args[0]


def bracket(name):
    return "[" + name + "]"


def as_export_text(value):
    """A value as mdb-export writes it (-D/-T ISO dates, -b hex)."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, datetime.datetime):
        return value.strftime("%Y-%m-%d %H:%M:%S")
    if isinstance(value, (bytes, bytearray)):
        return value.hex().upper()
    return str(value)


def canonical(ours, theirs):
    """The pair of one cell as comparable texts: numbers to six significant
    digits (the two sides print floating values differently), GUIDs without
    case, and mdbtools' two habits with odd columns: a GUID kept in the
    row's variable part comes out as the hex of its text, and a fixed binary
    column comes out empty (then mdb-reader is asked, see below)."""
    if isinstance(ours, (float, decimal.Decimal)) and not isinstance(ours, bool):
        try:
            return "%.6g" % float(ours), "%.6g" % float(theirs)
        except ValueError:
            return as_export_text(ours), theirs
    if isinstance(ours, str) and len(ours) == 38 and ours.startswith("{"):
        if not theirs.startswith("{"):
            try:
                theirs = bytes.fromhex(theirs).decode("ascii")
            except ValueError:
                pass
        # mdbtools drops a dash of such a GUID's text: compare the digits.
        def digits(text):
            return text.upper().replace("-", "").strip("{}")
        return digits(ours), digits(theirs)
    return as_export_text(ours), theirs


class ConnectTest(unittest.TestCase):
    def setUp(self):
        self.folder = util.temp_folder(self)
        self.path = util.copy_fixture(self.folder, "host", "host-small.mdb")
        _, self.kinds = util.mdb_export(self.path, "tblNDKinds")

    def count_kinds(self, connection):
        try:
            return connection.cursor().execute("SELECT COUNT(*) FROM tblNDKinds").fetchone()[0]
        finally:
            connection.close()

    def test_every_way_to_name_the_database_reaches_it(self):
        util.add_dsn("hostsmall", self.path)
        texts = [
            "DRIVER={Tarnlow};DBQ=%s" % self.path,
            "DRIVER=%s;DBQ=%s" % (util.DRIVER, self.path),
            "DSN=hostsmall",
            # The installer's own text, with its attributes inside Extended Properties.
            'DRIVER={Tarnlow};Extended Properties="DBQ=%s;DriverId=25;FIL=MS Access;'
            'MaxBufferSize=2048;PageTimeout=5;"' % self.path,
        ]
        for text in texts:
            with self.subTest(text=text):
                self.assertEqual(self.count_kinds(pyodbc.connect(text, autocommit=True)),
                                 len(self.kinds))

    def test_read_only_option_shares_the_file_and_refuses_writes(self):
        first = connect(self.path, ReadOnly=1)
        second = connect(self.path, ReadOnly=1)
        self.assertEqual(self.count_kinds(second), len(self.kinds))
        before = util.sha256(self.path)
        with self.assertRaises(pyodbc.Error):
            first.cursor().execute("DELETE FROM tblNDKinds")
        first.close()
        self.assertEqual(util.sha256(self.path), before)

    def test_pyodbc_readonly_after_the_open_refuses_changes(self):
        # pyodbc sets SQL_ATTR_ACCESS_MODE once connected.
        before = util.sha256(self.path)
        connection = pyodbc.connect("DRIVER={Tarnlow};DBQ=%s" % self.path, readonly=True,
                                    autocommit=True)
        self.assertEqual(connection.cursor().execute("SELECT COUNT(*) FROM tblNDKinds").fetchone()[0],
                         len(self.kinds))
        with self.assertRaises(pyodbc.Error) as caught:
            connection.cursor().execute("DELETE FROM tblNDKinds")
        self.assertEqual(sqlstate(caught.exception), "HY000")
        connection.close()
        self.assertEqual(util.sha256(self.path), before)

    def test_a_writer_holds_the_file_and_others_get_busy(self):
        writer = connect(self.path)
        for extra in ({}, {"ReadOnly": 1}):
            with self.subTest(extra=extra):
                with self.assertRaises(pyodbc.Error) as caught:
                    connect(self.path, **extra)
                self.assertEqual(sqlstate(caught.exception), "08004")
        writer.close()
        self.assertEqual(self.count_kinds(connect(self.path)), len(self.kinds))

    def test_password_comes_from_pwd_and_is_never_shown(self):
        if not util.PASSWORD:
            self.skipTest("no database password configured")
        path = util.copy_fixture(self.folder, "host", "host-1k-password.mdb")
        before = util.sha256(path)
        for pwd in (None, "wrong-" + util.PASSWORD[:5]):
            with self.subTest(pwd=pwd):
                extra = {} if pwd is None else {"PWD": "{%s}" % pwd}
                with self.assertRaises(pyodbc.Error) as caught:
                    connect(path, **extra)
                self.assertEqual(sqlstate(caught.exception), "28000")
                if pwd:
                    self.assertNotIn(pwd, str(caught.exception))
        connection = pyodbc.connect("DRIVER={Tarnlow};DBQ=%s;PWD={%s}" % (path, util.PASSWORD),
                                    autocommit=True)
        count = connection.cursor().execute("SELECT COUNT(*) FROM tblNDKinds").fetchone()[0]
        self.assertGreater(count, 0)
        connection.close()
        self.assertEqual(util.sha256(path), before)


class FixtureReadTest(unittest.TestCase):
    """Every table of every fixture file, read through the driver, equals what
    mdbtools' mdb-export reads."""

    def files(self):
        for group in ("access", "host", "realworld"):
            folder = util.fixture(group)
            for name in sorted(os.listdir(folder)):
                if name.endswith(".mdb") and "password" not in name:
                    yield group, name

    def test_every_table_of_every_fixture(self):
        folder = util.temp_folder(self)
        tables = 0
        for group, name in self.files():
            path = util.copy_fixture(folder, group, name)
            connection = connect(path, ReadOnly=1)
            cursor = connection.cursor()
            listed = sorted(t.table_name for t in cursor.tables(tableType="TABLE"))
            self.assertEqual(listed, sorted(util.mdb_tables(path)), name)
            for table in listed:
                with self.subTest(file=name, table=table):
                    header, expected = util.mdb_export(path, table)
                    cursor.execute("SELECT * FROM " + bracket(table))
                    self.assertEqual([d[0] for d in cursor.description], header)
                    got = cursor.fetchall()
                    self.assertEqual(len(got), len(expected))
                    ours, theirs = [], []
                    blanked = set()  # binary columns mdb-export left empty
                    for a_row, b_row in zip(got, expected):
                        pairs = [canonical(a, b) for a, b in zip(a_row, b_row)]
                        for i, (a, b) in enumerate(zip(a_row, b_row)):
                            if isinstance(a, (bytes, bytearray)) and a and b == "":
                                blanked.add(i)
                        ours.append(tuple(p[0] for i, p in enumerate(pairs) if i not in blanked))
                        theirs.append(tuple(p[1] for i, p in enumerate(pairs) if i not in blanked))
                    # Rows in the same order on both sides is not promised.
                    self.assertEqual(sorted(ours), sorted(theirs))
                    if blanked:
                        read = util.mdb_reader_rows(path, table)
                        if read is not None:
                            for i in blanked:
                                self.assertEqual(
                                    sorted(as_export_text(r[i]) for r in got),
                                    sorted(str(r[header[i]] or "") for r in read), header[i])
                tables += 1
            connection.close()
            os.remove(path)
        self.assertGreater(tables, 50)


class WriteTest(unittest.TestCase):
    """Rows written with parameters of every type, read back by mdbtools and
    mdb-reader."""

    SCHEMA = """table Sample
  column ID long autonumber required
  column Title text(100)
  column Body memo
  column Picture ole
  column Amount currency
  column Ratio double
  column Count integer
  column Flag boolean
  column Created datetime
  column Tag guid
  index PrimaryKey (ID) primary
  index Title (Title) unique
"""

    def setUp(self):
        self.folder = util.temp_folder(self)
        self.path = os.path.join(self.folder, "sample.mdb")
        schema = os.path.join(self.folder, "schema.txt")
        with open(schema, "w", encoding="utf-8") as f:
            f.write(self.SCHEMA)
        mdbtool = os.path.join(os.environ["TARNLOW_BINARY_DIR"], "bin", "mdbtool")
        env = {k: v for k, v in os.environ.items() if k != "TARNLOW_DATABASE_PASSWORD"}
        subprocess.run([mdbtool, "create", self.path, schema], check=True, env=env)

    def test_rows_of_every_type_reach_the_file(self):
        memo = "Текст поля МЕМО. " * 65536  # over a megabyte
        picture = bytes(range(256)) * 300
        created = datetime.datetime(2026, 12, 18, 21, 30, 5)
        tag = uuid.UUID("6f9619ff-8b86-d011-b42d-00c04fc964ff")
        insert = ("INSERT INTO Sample (Title, Body, Picture, Amount, Ratio, Count, Flag, Created, Tag)"
                  " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
        connection = connect(self.path, autocommit=False)
        cursor = connection.cursor()
        cursor.execute(insert, "Первая запись", memo, picture, decimal.Decimal("1234.5678"),
                       0.125, -7, True, created, tag)
        self.assertEqual(cursor.rowcount, 1)
        cursor.execute(insert, "Пустая", None, None, None, None, None, False, None, None)
        cursor.execute(insert, "Третья", "коротко", b"\x00\x01", decimal.Decimal("-0.5"), 1e100,
                       32767, False, datetime.datetime(1899, 12, 30), None)
        connection.commit()
        # A change that is rolled back never reaches the file.
        cursor.execute("DELETE FROM Sample")
        self.assertEqual(cursor.rowcount, 3)
        connection.rollback()
        cursor.execute("UPDATE Sample SET Title = ?, Count = ? WHERE Title = ?", "Вторая", 2, "Пустая")
        self.assertEqual(cursor.rowcount, 1)
        cursor.execute("DELETE FROM Sample WHERE Title = ?", "Третья")
        self.assertEqual(cursor.rowcount, 1)
        connection.commit()

        # Read back through the driver, in pieces for the memo and the OLE value.
        row = cursor.execute("SELECT * FROM Sample WHERE Title = ?", "Первая запись").fetchone()
        self.assertEqual(row.Body, memo)
        self.assertEqual(bytes(row.Picture), picture)
        self.assertEqual(row.Amount, decimal.Decimal("1234.5678"))
        self.assertEqual((row.Ratio, row.Count, row.Flag, row.Created), (0.125, -7, True, created))
        self.assertEqual(row.Tag.strip("{}").lower(), str(tag))
        connection.close()

        header, rows = util.mdb_export(self.path, "Sample")
        by_title = {r[header.index("Title")]: dict(zip(header, r)) for r in rows}
        self.assertEqual(sorted(by_title), ["Вторая", "Первая запись"])
        first, second = by_title["Первая запись"], by_title["Вторая"]
        # mdb-export cuts long memo values (at 200,000 bytes of UTF-8 here);
        # mdb-reader below reads the whole megabyte.
        self.assertGreater(len(first["Body"]), 100000)
        self.assertTrue(memo.startswith(first["Body"]))
        self.assertEqual(first["Picture"], picture.hex().upper())
        self.assertEqual((first["Amount"], first["Count"], first["Flag"]), ("1234.5678", "-7", "1"))
        self.assertEqual(first["Created"], "2026-12-18 21:30:05")
        self.assertEqual((second["Body"], second["Count"], second["Flag"]), ("", "2", "0"))

        read = util.mdb_reader_rows(self.path, "Sample")
        if read is not None:
            by_title = {r["Title"]: r for r in read}
            self.assertEqual(sorted(by_title), ["Вторая", "Первая запись"])
            self.assertEqual(by_title["Первая запись"]["Body"], memo)
            self.assertEqual(by_title["Первая запись"]["Picture"], picture.hex().upper())
            self.assertEqual(by_title["Первая запись"]["Created"], "2026-12-18 21:30:05")
            self.assertIsNone(by_title["Вторая"]["Body"])

    def test_a_closed_connection_without_commit_loses_the_changes(self):
        before = util.sha256(self.path)
        connection = connect(self.path, autocommit=False)
        connection.cursor().execute("INSERT INTO Sample (Title) VALUES (?)", "никогда")
        connection.rollback()
        connection.close()
        self.assertEqual(util.mdb_export(self.path, "Sample")[1], [])
        self.assertEqual(util.sha256(self.path), before)


class RelationshipTest(unittest.TestCase):
    """A relationship the engine keeps: SQLForeignKeys lists it, and its refusals are 23000."""

    SCHEMA = """table Kinds
  column KindID long required
  column Name text(50)
  index PrimaryKey (KindID) primary
table Docs
  column DocID long autonumber required
  column KindID long
  index PrimaryKey (DocID) primary
relationship KindsDocs Docs (KindID) references Kinds (KindID) cascadeupdates
"""

    def test_foreign_keys_and_refusals(self):
        folder = util.temp_folder(self)
        path = os.path.join(folder, "rel.mdb")
        schema = os.path.join(folder, "schema.txt")
        with open(schema, "w", encoding="utf-8") as f:
            f.write(self.SCHEMA)
        env = {k: v for k, v in os.environ.items() if k != "TARNLOW_DATABASE_PASSWORD"}
        subprocess.run([os.path.join(os.environ["TARNLOW_BINARY_DIR"], "bin", "mdbtool"), "create",
                        path, schema], check=True, env=env)
        connection = connect(path)
        cursor = connection.cursor()
        cursor.execute("INSERT INTO Kinds (KindID, Name) VALUES (1, 'закон')")
        cursor.execute("INSERT INTO Docs (KindID) VALUES (1)")
        keys = [(r.pktable_name, r.pkcolumn_name, r.fktable_name, r.fkcolumn_name, r.key_seq,
                 r.update_rule, r.delete_rule, r.fk_name)
                for r in cursor.foreignKeys(table="Kinds")]
        cascade, no_action = 0, 3  # ODBC's SQL_CASCADE and SQL_NO_ACTION
        self.assertEqual(keys, [("Kinds", "KindID", "Docs", "KindID", 1, cascade, no_action,
                                 "KindsDocs")])
        self.assertEqual(len(list(cursor.foreignKeys(foreignTable="Docs"))), 1)
        connection.close()
        before = util.sha256(path)
        for text in ("INSERT INTO Docs (KindID) VALUES (2)", "DELETE FROM Kinds WHERE KindID = 1"):
            with self.subTest(sql=text):
                connection = connect(path)
                with self.assertRaises(pyodbc.IntegrityError) as caught:
                    connection.cursor().execute(text)
                self.assertEqual(sqlstate(caught.exception), "23000")
                connection.close()
                self.assertEqual(util.sha256(path), before)


class DefinitionTest(unittest.TestCase):
    """CREATE and DROP through the driver, seen by its catalog and by mdbtools."""

    def test_create_fill_index_and_drop_a_table(self):
        folder = util.temp_folder(self)
        path = util.copy_fixture(folder, "access", "blank2000.mdb")
        connection = connect(path)
        cursor = connection.cursor()
        try:
            cursor.execute("CREATE TABLE Docs (ID COUNTER PRIMARY KEY, Title TEXT(80) NOT NULL, "
                           "Body MEMO, Price CURRENCY, Issued DATETIME, Scan LONGBINARY)")
        except pyodbc.Error as e:
            if "3002" in str(e):  # the data layer has no data-definition statements yet
                self.skipTest("CREATE TABLE is not in this build's SQL: " + str(e))
            raise
        cursor.execute("CREATE UNIQUE INDEX ByTitle ON Docs (Title)")
        cursor.execute("INSERT INTO Docs (Title, Body, Price, Issued, Scan) VALUES (?, ?, ?, ?, ?)",
                       "Приказ № 1", "Текст", decimal.Decimal("10.5"),
                       datetime.datetime(2026, 1, 2, 3, 4, 5), b"\x01\x02")
        with self.assertRaises(pyodbc.IntegrityError):
            cursor.execute("INSERT INTO Docs (Title) VALUES (?)", "Приказ № 1")
        columns = [(r.column_name, r.type_name, r.nullable) for r in cursor.columns(table="Docs")]
        self.assertEqual(columns, [("ID", "COUNTER", 0), ("Title", "VARCHAR", 0),
                                   ("Body", "LONGCHAR", 1), ("Price", "CURRENCY", 1),
                                   ("Issued", "DATETIME", 1), ("Scan", "LONGBINARY", 1)])
        indexes = {r.index_name for r in cursor.statistics("Docs") if r.index_name}
        self.assertIn("ByTitle", indexes)
        connection.close()
        header, rows = util.mdb_export(path, "Docs")
        self.assertEqual(rows, [["1", "Приказ № 1", "Текст", "10.5000", "2026-01-02 03:04:05",
                                 "0102"]])

        connection = connect(path)
        cursor = connection.cursor()
        cursor.execute("DROP INDEX ByTitle ON Docs")
        cursor.execute("INSERT INTO Docs (Title) VALUES (?)", "Приказ № 1")
        cursor.execute("DROP TABLE Docs")
        self.assertEqual([t.table_name for t in cursor.tables(tableType="TABLE")], [])
        connection.close()
        self.assertNotIn("Docs", util.mdb_tables(path))


class DurabilityTest(unittest.TestCase):
    CHILD = r'''
import os, signal, sys
import pyodbc
c = pyodbc.connect("DRIVER={Tarnlow};DBQ=" + sys.argv[1], autocommit=False)
cur = c.cursor()
cur.execute("INSERT INTO tblNDKinds (KindID, Name_RU) VALUES (801, 'сохранено')")
c.commit()
cur.execute("INSERT INTO tblNDKinds (KindID, Name_RU) VALUES (802, 'не сохранено')")
os.kill(os.getpid(), signal.SIGKILL)
'''

    def test_a_commit_that_returned_survives_a_killed_process(self):
        folder = util.temp_folder(self)
        path = util.copy_fixture(folder, "host", "host-small.mdb")
        child = subprocess.run([sys.executable, "-c", self.CHILD, path])
        self.assertEqual(child.returncode, -9)
        connection = connect(path)
        ids = [r[0] for r in connection.cursor().execute(
            "SELECT KindID FROM tblNDKinds WHERE KindID > 800 ORDER BY KindID")]
        connection.close()
        self.assertEqual(ids, [801])
        header, rows = util.mdb_export(path, "tblNDKinds")
        self.assertEqual([r[1] for r in rows if r[0] == "801"], ["сохранено"])
        self.assertEqual([r for r in rows if r[0] == "802"], [])


class InstallerStatementsTest(unittest.TestCase):
    """The installer's own SQL texts, as src/update holds them, through the driver."""

    def statements(self):
        import re
        texts = []
        for name in ("install_update.cpp", "update_journal.cpp"):
            with open(os.path.join(util.SOURCE_DIR, "src", "update", name), encoding="utf-8") as f:
                source = f.read()
            # Adjacent string literals join, as C++ joins them.
            for literal in re.findall(r'((?:"(?:[^"\\]|\\.)*"\s*)+)', source):
                text = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', literal))
                if re.match(r"\s*(select|update)\s", text, re.I):
                    texts.append(text)
        return texts

    def test_selects_and_the_word_index_update(self):
        texts = self.statements()
        selects = [t for t in texts if t.lower().startswith("select")]
        updates = [t for t in texts if t.lower().startswith("update")]
        self.assertGreaterEqual(len(selects), 8)
        self.assertEqual(len(updates), 1)
        folder = util.temp_folder(self)
        path = util.copy_fixture(folder, "host", "update-small.mdb")
        connection = connect(path)
        cursor = connection.cursor()
        for text in selects:
            with self.subTest(sql=text):
                cursor.execute(text)
                rows = cursor.fetchall()
                table = text.split()[-1] if " where " not in text.lower() else None
                if table and "min(" not in text.lower():
                    self.assertEqual(len(rows), len(util.mdb_export(path, table)[1]))
        smallest = cursor.execute("select min(CustomerUpdateID) from tblUpdates").fetchone()[0]
        _, updates_rows = util.mdb_export(path, "tblUpdates")
        ids = [int(r[0]) for r in updates_rows]
        self.assertEqual(smallest, min(ids) if ids else None)

        # The word-index rewrite: each WordID that equals a word's ExtID takes that word's WordID.
        header_w, words = util.mdb_export(path, "tblWords")
        header_i, index = util.mdb_export(path, "tblWordsIndex")
        ext = {r[header_w.index("ExtID")]: r[header_w.index("WordID")] for r in words}
        expected = sorted(ext.get(r[header_i.index("WordID")], r[header_i.index("WordID")])
                          for r in index)
        cursor.execute(updates[0])
        changed = sum(1 for r in index if r[header_i.index("WordID")] in ext)
        self.assertEqual(cursor.rowcount, changed)
        connection.close()
        _, after = util.mdb_export(path, "tblWordsIndex")
        self.assertEqual(sorted(r[header_i.index("WordID")] for r in after), expected)


class FailureTest(unittest.TestCase):
    """Each failure gives its SQLSTATE and leaves the file byte for byte as it was."""

    CASES = [
        ("42S02", "SELECT * FROM tblNoSuchTable", ()),
        ("42S02", "DELETE FROM tblNoSuchTable", ()),
        ("42S22", "SELECT NoSuchColumn FROM tblNDKinds", ()),
        ("42S22", "UPDATE tblNDKinds SET NoSuchColumn = 1", ()),
        ("42000", "SELEKT * FROM tblNDKinds", ()),
        ("42000", "SELECT * FROM tblNDKinds WHERE", ()),
        ("23000", "INSERT INTO tblNDKinds (KindID, Name_RU) VALUES (1, 'повтор')", ()),
        ("23000", "INSERT INTO tblNDKinds (Name_RU) VALUES (?)", ("без ключа",)),
        ("23000", "UPDATE tblNDKinds SET KindID = 2 WHERE KindID = 1", ()),
    ]

    def test_failures_give_their_sqlstate_and_change_nothing(self):
        folder = util.temp_folder(self)
        path = util.copy_fixture(folder, "host", "host-small.mdb")
        before = util.sha256(path)
        for autocommit in (True, False):
            for state, text, params in self.CASES:
                with self.subTest(sql=text, autocommit=autocommit):
                    connection = connect(path, autocommit=autocommit)
                    try:
                        with self.assertRaises(pyodbc.Error) as caught:
                            connection.cursor().execute(text, *params)
                        self.assertEqual(sqlstate(caught.exception), state, str(caught.exception))
                    finally:
                        if not autocommit:
                            connection.rollback()
                        connection.close()
                    self.assertEqual(util.sha256(path), before)

    def test_failed_statement_in_a_transaction_keeps_the_others(self):
        folder = util.temp_folder(self)
        path = util.copy_fixture(folder, "host", "host-small.mdb")
        connection = connect(path, autocommit=False)
        cursor = connection.cursor()
        cursor.execute("INSERT INTO tblNDKinds (KindID, Name_RU) VALUES (?, ?)", 9001, "новый")
        with self.assertRaises(pyodbc.IntegrityError):
            cursor.execute("INSERT INTO tblNDKinds (KindID, Name_RU) VALUES (?, ?)", 9001, "ещё")
        connection.commit()
        connection.close()
        header, rows = util.mdb_export(path, "tblNDKinds")
        names = [r[header.index("Name_RU")] for r in rows if r[header.index("KindID")] == "9001"]
        self.assertEqual(names, ["новый"])


class CatalogTest(unittest.TestCase):
    def test_keys_indexes_and_types_as_the_file_holds_them(self):
        folder = util.temp_folder(self)
        path = util.copy_fixture(folder, "host", "host-small.mdb")
        cursor = connect(path, ReadOnly=1).cursor()
        self.assertEqual([(r.column_name, r.key_seq, r.pk_name)
                          for r in cursor.primaryKeys("tblCatalogDocuments")], [])
        self.assertEqual([(r.column_name, r.pk_name) for r in cursor.primaryKeys("tblNDKinds")],
                         [("KindID", "PrimaryKey")])
        unique = [(r.index_name, r.ordinal_position, r.column_name)
                  for r in cursor.statistics("tblCatalogDocuments", unique=True) if r.index_name]
        self.assertEqual(unique, [("CatalogDocument", 1, "NormCatalogID"),
                                  ("CatalogDocument", 2, "NormDocumentID")])
        columns = {r.column_name: r for r in cursor.columns(table="tblNormDocuments")}
        self.assertEqual(columns["NormDocumentID"].type_name, "INTEGER")
        self.assertEqual(columns["NormDocumentID"].nullable, 0)
        self.assertEqual(columns["Name_RU"].data_type, pyodbc.SQL_WLONGVARCHAR)
        self.assertEqual(columns["Number_RU"].data_type, pyodbc.SQL_WVARCHAR)
        self.assertEqual([r.column_name for r in cursor.columns(table="tblND%", column="%ID")],
                         ["KindID", "OrganID"])
        self.assertEqual(list(cursor.foreignKeys(table="tblNormDocuments")), [])
        types = {r.type_name: r.data_type for r in cursor.getTypeInfo()}
        self.assertEqual(types["CURRENCY"], pyodbc.SQL_DECIMAL)
        self.assertEqual(types["DATETIME"], pyodbc.SQL_TYPE_TIMESTAMP)
        self.assertEqual(types["GUID"], pyodbc.SQL_GUID)

    def test_foreign_keys_from_msysrelationships(self):
        folder = util.temp_folder(self)
        path = util.copy_fixture(folder, "realworld", "egarim__docXRPivotGrid__nwind.mdb")
        cursor = connect(path, ReadOnly=1).cursor()
        keys = [(r.pktable_name, r.pkcolumn_name, r.fktable_name, r.fkcolumn_name)
                for r in cursor.foreignKeys(table="Products")]
        self.assertIn(("Products", "ProductID", "Order Details", "ProductID"), keys)


if __name__ == "__main__":
    unittest.main(verbosity=2)
