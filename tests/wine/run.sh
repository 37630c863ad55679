#!/usr/bin/env bash
# End-to-end tests of Tarnlow.exe under Wine, headless.
#
#   tests/wine/run.sh ARTIFACT_DIR EXE [EXE...]
#
# Each EXE (a 64- or a 32-bit build) runs through every case in one fresh Wine
# prefix inside its own Xvfb. The message boxes are found by title with xdotool,
# their text is read from Wine's msgbox trace, and they are answered with keys.
# Results are checked on the Linux side: files, contents, write bits and the
# user.DOSATTRIB attribute in which Wine keeps hidden and system. The wait
# window's screenshot is kept in ARTIFACT_DIR and checked against its layout,
# and its icon against the program's icon file.
set -euo pipefail

source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"

(($# >= 2)) || die "usage: run.sh ARTIFACT_DIR EXE [EXE...]"
ARTIFACTS=$(mkdir -p "$1" && cd "$1" && pwd)
shift
for tool in wine wineboot wineserver Xvfb xdotool xprop import convert python3 md5sum; do
  command -v "$tool" >/dev/null || die "$tool is missing; run scripts/install-deps"
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tarnlow-wine.XXXXXX")
trap 'stop_wine; rm -rf "$WORK"' EXIT
PASSED=0

UPDATE_QUESTION="Установить обновление?"
ICON="$HERE/../../src/app/res/tarnlow.ico"
# The shared fixtures beside the project, as the other tests find them.
SHARED_DIR=${TARNLOW_SHARED_DIR:-$HERE/../../../shared}

# A case's disc and installation folders on drive C:, made fresh.
fresh_case_dirs() {
  DISC="$DRIVE_C/cases/$CASE/disc"
  INST="$DRIVE_C/cases/$CASE/inst"
  DISC_WIN="C:\\cases\\$CASE\\disc"
  INST_WIN="C:\\cases\\$CASE\\inst"
  rm -rf "$DRIVE_C/cases/$CASE"
  mkdir -p "$DISC" "$INST"
  cp "$EXE" "$DISC/Tarnlow.exe"
}

setup_files_on_disc() {
  printf 'setup program\n' >"$DISC/setup.exe"
  printf 'runtime installer\n' >"$DISC/VCREDIST_x86.EXE"
}

case_no_registry_value() {
  case_begin no-registry-value
  fresh_case_dirs
  setup_files_on_disc
  printf 'keep\n' >"$INST/marker.txt"
  reg_delete
  local before
  before=$(tree_state "$INST")
  run_program "$DISC_WIN\\Tarnlow.exe"
  expect_program_ends "$RUN_TIMEOUT" || true
  expect_no_box
  if grep -aq 'L"Form1"' "$CASE_DIR/trace.log"; then
    fail "the wait window was created"
  fi
  [[ "$(tree_state "$INST")" == "$before" ]] || fail "the installation folder changed"
  case_end
}

# The documents folder merged into the installation folder, then the setup
# files, run from the root of drive D: as from the disc.
case_docs_and_setup_from_drive_root() {
  case_begin docs-and-setup
  fresh_case_dirs
  setup_files_on_disc
  mkdir -p "$DISC/Docs/Laws/2024" "$DISC/Docs/Forms"
  printf 'index v2\n' >"$DISC/Docs/index.htm"
  printf 'law\n' >"$DISC/Docs/Laws/2024/law-1.htm"
  printf 'form\n' >"$DISC/Docs/Forms/form.doc"
  printf 'readme\n' >"$DISC/Docs/readme.txt"
  chmod a-w "$DISC/Docs/readme.txt" "$DISC/setup.exe"
  printf 'index v1\n' >"$INST/index.htm"
  printf 'mine\n' >"$INST/local.txt"
  mkdir -p "$INST/Laws"
  printf 'old law\n' >"$INST/Laws/old.htm"

  ln -sfn "$DISC" "$WINEPREFIX/dosdevices/d:"
  reg_set "$INST_WIN"
  run_program 'D:\Tarnlow.exe'
  expect_program_ends "$RUN_TIMEOUT" || true
  rm -f "$WINEPREFIX/dosdevices/d:"
  expect_no_box

  expect_same_file "$DISC/Docs/index.htm" "$INST/index.htm"
  expect_same_file "$DISC/Docs/readme.txt" "$INST/readme.txt"
  expect_attrs "$INST/readme.txt" R
  expect_same_file "$DISC/Docs/Laws/2024/law-1.htm" "$INST/Laws/2024/law-1.htm"
  expect_same_file "$DISC/Docs/Forms/form.doc" "$INST/Forms/form.doc"
  [[ "$(cat "$INST/local.txt" 2>/dev/null)" == mine ]] || fail "local.txt was not left alone"
  [[ -f "$INST/Laws/old.htm" ]] || fail "Laws/old.htm was removed"
  expect_absent "$INST/Docs"

  expect_same_file "$DISC/setup.exe" "$INST/Setup.exe"
  expect_absent "$INST/setup.exe"
  expect_attrs "$INST/Setup.exe" ""
  expect_same_file "$DISC/Tarnlow.exe" "$INST/Tarnlow.exe"
  expect_attrs "$INST/Tarnlow.exe" ""
  expect_same_file "$DISC/VCREDIST_x86.EXE" "$INST/VCREDIST_x86.EXE"
  expect_attrs "$INST/VCREDIST_x86.EXE" ""
  case_end
}

case_full_database() {
  case_begin full-database
  fresh_case_dirs
  setup_files_on_disc
  mkdir -p "$DISC/DB"
  head -c 65536 /dev/urandom >"$DISC/DB/Kestova.dat"
  printf 'update\n' >"$DISC/DB/VrelUpdate.dat"
  chmod a-w "$DISC/DB/Kestova.dat"
  set_hidden "$DISC/DB/Kestova.dat"
  printf 'old database\n' >"$INST/Kestova.mdb"
  reg_set "$INST_WIN"
  run_program "$DISC_WIN\\Tarnlow.exe"
  expect_program_ends "$RUN_TIMEOUT" || true
  expect_no_box
  expect_same_file "$DISC/DB/Kestova.dat" "$INST/Kestova.mdb"
  expect_attrs "$INST/Kestova.mdb" ""
  expect_absent "$INST/Setup.exe"
  case_end
}

# The update question answered No; meanwhile the wait window's screenshot.
case_update_declined() {
  case_begin update-declined
  fresh_case_dirs
  setup_files_on_disc
  mkdir -p "$DISC/DB"
  printf 'update\n' >"$DISC/DB/VrelUpdate.dat"
  reg_set "$INST_WIN"
  local before box form
  before=$(tree_state "$INST")
  run_program "$DISC_WIN\\Tarnlow.exe"
  if box=$(expect_box 1 Tarnlow "$UPDATE_QUESTION"); then
    if form=$(find_window Form1 5); then
      # The box stands in front of the wait window: move it aside, let the
      # box's message loop repaint the window, and take the window's picture.
      xdotool windowmove "$box" 0 0 >/dev/null 2>&1 || true
      sleep 1
      import -window "$form" "$ARTIFACTS/wait-window-$BITS.png"
      local problems
      if ! problems=$($CHECK wait-window "$ARTIFACTS/wait-window-$BITS.png" \
        "$CASE_DIR/trace.log"); then
        fail "wait window: $(echo "$problems" | tr '\n' ';')"
      fi
      # Its title-bar icon, as Wine hands it to X, is the .exe's icon resource.
      xprop -notype -id "$form" 32c _NET_WM_ICON >"$CASE_DIR/icon.txt" 2>&1 || true
      if ! problems=$($CHECK icon "$CASE_DIR/icon.txt" "$ICON"); then
        fail "wait window: $problems"
      fi
    else
      fail "no window titled Form1 while the question is asked"
    fi
    answer "$box" Tab Return
  fi
  expect_program_ends "$RUN_TIMEOUT" || true
  local count
  count=$(box_texts | wc -l)
  ((count == 1)) || fail "$count boxes shown, expected the question alone"
  [[ "$(tree_state "$INST")" == "$before" ]] || fail "the installation folder changed"
  case_end
}

# A read-only Setup.exe in the installation folder: the copy fails, its
# description is shown, and nothing after it runs.
case_copy_failure() {
  case_begin copy-failure
  fresh_case_dirs
  setup_files_on_disc
  printf 'installed setup\n' >"$INST/Setup.exe"
  chmod a-w "$INST/Setup.exe"
  reg_set "$INST_WIN"
  local box
  run_program "$DISC_WIN\\Tarnlow.exe"
  if box=$(expect_box 1 Tarnlow \
    "Нет доступа: файл «$INST_WIN\\Setup.exe» доступен только для чтения"); then
    answer "$box" Return
  fi
  expect_program_ends "$RUN_TIMEOUT" || true
  [[ "$(cat "$INST/Setup.exe")" == "installed setup" ]] || fail "Setup.exe was overwritten"
  expect_attrs "$INST/Setup.exe" R
  expect_absent "$INST/Tarnlow.exe"
  expect_absent "$INST/VCREDIST_x86.EXE"
  case_end
}

# A hidden file of the same name stops the documents copy; step 9 never runs.
case_docs_hidden_target() {
  case_begin docs-hidden-target
  fresh_case_dirs
  setup_files_on_disc
  mkdir -p "$DISC/Docs"
  printf 'new\n' >"$DISC/Docs/a.htm"
  printf 'hidden\n' >"$INST/a.htm"
  set_hidden "$INST/a.htm"
  reg_set "$INST_WIN"
  local box
  run_program "$DISC_WIN\\Tarnlow.exe"
  if box=$(expect_box 1 Tarnlow "Нет доступа: файл «$INST_WIN\\a.htm» скрыт"); then
    answer "$box" Return
  fi
  expect_program_ends "$RUN_TIMEOUT" || true
  [[ "$(cat "$INST/a.htm")" == hidden ]] || fail "the hidden a.htm was overwritten"
  expect_absent "$INST/Setup.exe"
  case_end
}

# A Cyrillic installation path in the registry, read through the A calls in
# code page 1251, and Cyrillic names in the documents folder, copied with the
# W calls. The installation folder does not exist yet: the folder copy makes it.
case_cyrillic_names() {
  case_begin cyrillic-names
  fresh_case_dirs
  setup_files_on_disc
  mkdir -p "$DISC/Docs/Законы"
  printf 'закон\n' >"$DISC/Docs/Законы/О связи.htm"
  printf 'указатель\n' >"$DISC/Docs/Указатель.htm"
  rmdir "$INST"
  INST="$DRIVE_C/cases/$CASE/Справочник"
  reg_set "C:\\cases\\$CASE\\Справочник"
  run_program "$DISC_WIN\\Tarnlow.exe"
  expect_program_ends "$RUN_TIMEOUT" || true
  expect_no_box
  expect_same_file "$DISC/Docs/Законы/О связи.htm" "$INST/Законы/О связи.htm"
  expect_same_file "$DISC/Docs/Указатель.htm" "$INST/Указатель.htm"
  expect_same_file "$DISC/setup.exe" "$INST/Setup.exe"
  case_end
}

# The update accepted: the installer merges the shared fixtures' update into a
# copy of the host database through the Win32 file layer, and says so.
case_update_installed() {
  local fixtures="$SHARED_DIR/fixtures/host"
  if [[ ! -f "$fixtures/host-1k-password.mdb" ]]; then
    say "-- update-installed-$BITS: skipped, no shared fixtures at $fixtures"
    return 0
  fi
  case_begin update-installed
  fresh_case_dirs
  mkdir -p "$DISC/DB"
  cp "$fixtures/update-1k-password.mdb" "$DISC/DB/VrelUpdate.dat"
  cp "$fixtures/host-1k-password.mdb" "$INST/Kestova.mdb"
  chmod u+w "$DISC/DB/VrelUpdate.dat" "$INST/Kestova.mdb"
  reg_set "$INST_WIN"
  local box
  run_program "$DISC_WIN\\Tarnlow.exe"
  if box=$(expect_box 1 Tarnlow "$UPDATE_QUESTION"); then
    answer "$box" Return
    if box=$(expect_box 2 Tarnlow "Обновление успешно установлено."); then
      answer "$box" Return
    fi
  fi
  expect_program_ends "$RUN_TIMEOUT" || true
  if command -v mdb-count >/dev/null; then
    local documents updates
    documents=$(mdb-count "$INST/Kestova.mdb" tblNormDocuments 2>&1 || true)
    updates=$(mdb-count "$INST/Kestova.mdb" tblUpdates 2>&1 || true)
    # 1000 documents and 12 journal rows before; the update brings 50 new.
    [[ "$documents" == 1050 ]] || fail "tblNormDocuments has $documents rows, expected 1050"
    [[ "$updates" == 13 ]] || fail "tblUpdates has $updates rows, expected 13"
  else
    cmp -s "$fixtures/host-1k-password.mdb" "$INST/Kestova.mdb" &&
      fail "the installed database was not changed"
  fi
  cmp -s "$fixtures/update-1k-password.mdb" "$DISC/DB/VrelUpdate.dat" ||
    fail "the update database on the disc was changed"
  case_end
}

# The layer's own tests (tests/wine/platform_test.cpp), built beside the
# program when TARNLOW_WIN32_PLATFORM_TEST is on.
case_platform_layer() {
  local test_exe
  test_exe="$(dirname "$EXE")/tarnlow_win32_platform_test.exe"
  if [[ ! -f "$test_exe" ]]; then
    say "-- platform-layer-$BITS: skipped, no $test_exe"
    return 0
  fi
  case_begin platform-layer
  cp "$test_exe" "$DRIVE_C/platform_test.exe"
  local rc=0
  LC_ALL=$WINE_LOCALE timeout -k 5 "$RUN_TIMEOUT" wine 'C:\platform_test.exe' --gtest_brief=1 \
    >"$CASE_DIR/gtest.log" 2>&1 </dev/null || rc=$?
  if ((rc != 0)); then
    fail "the platform tests failed (status $rc):"
    grep -aE '^\[  FAILED|Failure|error' "$CASE_DIR/gtest.log" | head -n 40 >&2 || true
  fi
  grep -aE '^\[  PASSED|^\[  SKIPPED' "$CASE_DIR/gtest.log" | sed 's/^/   /' >&2 || true
  case_end
}

for EXE in "$@"; do
  [[ -f "$EXE" ]] || die "no such program: $EXE"
  case "$(od -An -tx1 -j "$(($(od -An -tu4 -j 60 -N4 "$EXE") + 4))" -N2 "$EXE" | tr -d ' ')" in
    6486) BITS=64 ;;
    4c01) BITS=32 ;;
    *) die "$EXE is not a 32- or 64-bit Windows program" ;;
  esac
  if [[ $BITS == 32 && ! -d /usr/lib/i386-linux-gnu/wine/i386-windows &&
    ! -d /usr/lib/wine/i386-windows ]]; then
    say "== $EXE: skipped, Wine's 32-bit part (wine32) is not installed"
    continue
  fi
  say "== $EXE ($BITS-bit)"
  start_xvfb
  make_prefix
  case_platform_layer
  case_no_registry_value
  case_docs_and_setup_from_drive_root
  case_full_database
  case_update_declined
  case_update_installed
  case_copy_failure
  case_docs_hidden_target
  case_cyrillic_names
  stop_wine
  rm -rf "$WINEPREFIX"
  unset WINEPREFIX
done

say ""
if ((${#FAILURES[@]})); then
  say "failed: ${FAILURES[*]}"
fi
echo "wine: $PASSED passed, ${#FAILURES[@]} failed"
((${#FAILURES[@]} == 0))
