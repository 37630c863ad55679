#!/usr/bin/env bash
# The driver under unixODBC's own clients, isql and iusql (the wide calls)
# through a DSN, against a copy of a host fixture,
# checked against mdbtools. Exit 77 skips (ctest's SKIP_RETURN_CODE).
set -euo pipefail
: "${TARNLOW_ODBC_DRIVER:?}" "${TARNLOW_SOURCE_DIR:?}" "${TARNLOW_SHARED_DIR:?}"

if [[ -n ${TARNLOW_SANITIZE:-} ]]; then
  echo "SKIPPED: isql would load the sanitized driver into an unsanitized program;" \
    "odbc_driver_test covers the driver through the driver manager there"
  exit 77
fi
for program in isql iusql mdb-export; do
  if ! command -v "$program" >/dev/null; then
    [[ -z ${TARNLOW_REQUIRE_READERS:-} ]] || { echo "FAILED: $program is missing"; exit 1; }
    echo "SKIPPED: $program is not installed"
    exit 77
  fi
done
fixture="$TARNLOW_SHARED_DIR/fixtures/host/host-small.mdb"
[[ -f $fixture ]] || { echo "SKIPPED: no fixture $fixture"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"
touch "$work/odbcinst.ini" "$work/odbc.ini"
db="$work/Kestova.mdb"
cp "$fixture" "$db"
chmod u+w "$db"
"$TARNLOW_SOURCE_DIR/scripts/odbc-register" --driver "$TARNLOW_ODBC_DRIVER" >/dev/null
"$TARNLOW_SOURCE_DIR/scripts/odbc-register" --dsn kestova --database "$db" >/dev/null

failures=0
check() {  # check NAME EXPECTED ACTUAL
  if [[ "$2" == "$3" ]]; then
    echo "ok: $1"
  else
    echo "FAILED: $1"
    diff <(echo "$2") <(echo "$3") | head -20
    failures=$((failures + 1))
  fi
}

# Rows through the DSN equal mdb-export's, in the same columns.
expected=$(mdb-export -H -Q -d '|' "$db" tblNDKinds | cut -d'|' -f1,2 | sort)
actual=$(echo "SELECT KindID, Name_RU FROM tblNDKinds" | isql kestova -b -d'|' | sort)
check "isql reads tblNDKinds through the DSN" "$expected" "$actual"

# The wide calls (SQLConnectW, SQLExecDirectW...). This isql takes no
# connection text (pyodbc_test connects without a DSN), and it prints each
# UTF-16 unit as one byte: numbers only.
actual=$(echo "SELECT KindID, SortOrder FROM tblNDKinds" | iusql kestova -b -d'|' | sort)
check "iusql reads tblNDKinds through the DSN" \
  "$(mdb-export -H -Q -d '|' "$db" tblNDKinds | cut -d'|' -f1,4 | sort)" "$actual"

# A change through isql reaches the file, as mdbtools reads it.
echo "INSERT INTO tblNDKinds (KindID, Name_RU) VALUES (777, 'Вид из isql')" | isql kestova -b >/dev/null
actual=$(mdb-export -H -Q -d '|' "$db" tblNDKinds | cut -d'|' -f1,2 | grep '^777|' || true)
check "an INSERT through isql is in the file" "777|Вид из isql" "$actual"

# The catalog: isql's "help" lists the tables.
actual=$(echo "help" | isql kestova -b -d'|' | cut -d'|' -f3,4 | grep '|TABLE$' | cut -d'|' -f1 | sort)
check "help lists the user tables" "$(mdb-tables -1 "$db" | sort)" "$actual"

# A failure: its SQLSTATE on the terminal, the file untouched.
before=$(sha256sum "$db")
out=$(echo "INSERT INTO tblNDKinds (KindID, Name_RU) VALUES (777, 'повтор')" | isql kestova -b -v 2>&1 || true)
check "a duplicate gives 23000" "yes" "$([[ $out == *"[23000]"* ]] && echo yes || echo "$out")"
check "the refused row changed nothing" "$before" "$(sha256sum "$db")"

protected="$work/protected.mdb"
cp "$TARNLOW_SHARED_DIR/fixtures/host/host-1k-password.mdb" "$protected"
chmod u+w "$protected"
"$TARNLOW_SOURCE_DIR/scripts/odbc-register" --dsn protected --database "$protected" >/dev/null
out=$(echo "SELECT 1 FROM tblNDKinds" | isql protected -b -v 2>&1 || true)
check "a missing password gives 28000" "yes" "$([[ $out == *"[28000]"* ]] && echo yes || echo "$out")"

# The script takes out what it put in.
"$TARNLOW_SOURCE_DIR/scripts/odbc-register" --uninstall --dsn kestova >/dev/null
check "--uninstall removes the driver and the data source" "" \
  "$(odbcinst -q -d | grep -x '\[Tarnlow\]'; odbcinst -q -s | grep -x '\[kestova\]')"

exit $((failures > 0))
