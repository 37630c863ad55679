# shellcheck shell=bash
# Helpers for the Wine end-to-end tests: a headless X server, a fresh Wine
# prefix, running Tarnlow.exe, answering its message boxes, and checks on the
# Linux side. Sourced by run.sh. Every wait has a deadline.

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CHECK="python3 -B $HERE/wine_check.py"  # -B: no bytecode left in the tree

# Seconds: one run of the program, a box to appear, the prefix to be made.
RUN_TIMEOUT=${TARNLOW_WINE_RUN_TIMEOUT:-60}
BOX_TIMEOUT=${TARNLOW_WINE_BOX_TIMEOUT:-30}
BOOT_TIMEOUT=${TARNLOW_WINE_BOOT_TIMEOUT:-180}
# Wine's locale, as on the host application's Russian Windows: ANSI code page
# 1251 for the registry's A calls. Wine names files on the Linux side in the
# locale's character set, so the glibc locale must exist (install-deps
# makes it), or Cyrillic file names fail.
WINE_LOCALE=${TARNLOW_WINE_LOCALE:-ru_RU.UTF-8}

FAILURES=()
CASE=""
CASE_FAILED=0
PROGRAM_PID=""
PROGRAM_RC=""
XVFB_PID=""

say() { printf '%s\n' "$*" >&2; }
die() {
  say "wine-test: $*"
  exit 2
}
fail() {
  say "  FAIL [$CASE]: $*"
  CASE_FAILED=1
}

start_xvfb() {
  local n
  for n in $(seq 90 160); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -dpi 96 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    local deadline=$((SECONDS + 15))
    while ((SECONDS < deadline)); do
      if [[ -e /tmp/.X11-unix/X$n ]] && DISPLAY=":$n" xdotool getdisplaygeometry >/dev/null 2>&1
      then
        export DISPLAY=":$n"
        return 0
      fi
      kill -0 "$XVFB_PID" 2>/dev/null || break
      sleep 0.2
    done
    kill "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
  done
  die "could not start Xvfb on any display :90..:160 (see $WORK/xvfb.log)"
}

# A new prefix, with a wineserver that stays up between the runs of the program.
make_prefix() {
  locale -a 2>/dev/null | grep -qix "$(echo "$WINE_LOCALE" | sed 's/UTF-8/utf8/I')" ||
    die "the locale $WINE_LOCALE is missing; run scripts/install-deps"
  export WINEPREFIX="$WORK/prefix"
  export WINEARCH=win64
  export WINEDEBUG=-all
  # No Mono or Gecko installers asking questions, no menu entries written.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  unset LANGUAGE
  if ! LC_ALL=$WINE_LOCALE timeout "$BOOT_TIMEOUT" wineboot -i >"$WORK/wineboot.log" 2>&1; then
    die "wineboot -i did not finish within ${BOOT_TIMEOUT}s (see $WORK/wineboot.log)"
  fi
  timeout 60 wineserver -w || true
  LC_ALL=$WINE_LOCALE wineserver -p
  DRIVE_C="$WINEPREFIX/drive_c"
}

stop_wine() {
  if [[ -n "$PROGRAM_PID" ]] && kill -0 "$PROGRAM_PID" 2>/dev/null; then
    kill "$PROGRAM_PID" 2>/dev/null || true
  fi
  if [[ -n "${WINEPREFIX:-}" ]]; then
    wineserver -k >/dev/null 2>&1 || true
    timeout 20 wineserver -w >/dev/null 2>&1 || true
  fi
  if [[ -n "$XVFB_PID" ]]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
}

# reg_set VALUE: InstallPath in the registry view that the program's build reads.
reg_set() {
  LC_ALL=$WINE_LOCALE timeout 30 wine reg add 'HKLM\Software\Kestova' /v InstallPath /t REG_SZ \
    /d "$1" /f "/reg:$BITS" >/dev/null 2>&1 || die "reg add of InstallPath failed"
}
reg_delete() {
  LC_ALL=$WINE_LOCALE timeout 30 wine reg delete 'HKLM\Software\Kestova' /f "/reg:$BITS" >/dev/null 2>&1 || true
}

case_begin() {
  CASE="$1-$BITS"
  CASE_FAILED=0
  CASE_DIR="$ARTIFACTS/$CASE"
  mkdir -p "$CASE_DIR"
  say "-- $CASE"
}
case_end() {
  if ((CASE_FAILED)); then
    FAILURES+=("$CASE")
    say "   failed; its logs are in $CASE_DIR"
  else
    PASSED=$((PASSED + 1))
  fi
}

# run_program WINDOWS_PATH: starts the program in the background, tracing its
# message boxes and windows.
run_program() {
  local attempt
  for attempt in 1 2 3; do
    LC_ALL=$WINE_LOCALE WINEDEBUG=-all,+msgbox,+win timeout -k 5 "$RUN_TIMEOUT" wine "$1" >"$CASE_DIR/trace.log" 2>&1 &
    PROGRAM_PID=$!
    # Now and then Wine's launcher does not find a program just copied into
    # place ("ShellExecuteEx" fails at once): the program never ran, so it is
    # started again.
    sleep 1
    if kill -0 "$PROGRAM_PID" 2>/dev/null || ! grep -q ShellExecuteEx "$CASE_DIR/trace.log"; then
      return 0
    fi
    wait "$PROGRAM_PID" 2>/dev/null || true
    say "   (Wine could not start the program, attempt $attempt; starting it again)"
  done
}

# wait_program SECONDS: true when the program has ended; PROGRAM_RC is its status.
# A box that no step of the case expects is closed with Return, so that the
# run ends at once; the case's box checks then report it.
wait_program() {
  local deadline=$((SECONDS + $1)) stray
  while kill -0 "$PROGRAM_PID" 2>/dev/null; do
    if ((SECONDS >= deadline)); then
      return 1
    fi
    stray=$(xdotool search --name '^Tarnlow$' 2>/dev/null | head -n 1 || true)
    if [[ -n "$stray" ]]; then
      answer "$stray" Return
      sleep 0.5
    fi
    sleep 0.2
  done
  PROGRAM_RC=0
  wait "$PROGRAM_PID" || PROGRAM_RC=$?
  PROGRAM_PID=""
  return 0
}

expect_program_ends() {
  if ! wait_program "$1"; then
    fail "the program did not end within $1 s"
    kill "$PROGRAM_PID" 2>/dev/null || true
    wait_program 10 || true
    return 1
  fi
  if [[ "$PROGRAM_RC" != 0 ]]; then
    fail "the program ended with status $PROGRAM_RC"
  fi
}

# find_window TITLE SECONDS: prints the X window of the top-level window with
# exactly that title once it is there.
find_window() {
  local deadline=$((SECONDS + $2)) id
  while ((SECONDS < deadline)); do
    id=$(xdotool search --name "^$1\$" 2>/dev/null | head -n 1 || true)
    if [[ -n "$id" ]]; then
      printf '%s\n' "$id"
      return 0
    fi
    if [[ -n "$PROGRAM_PID" ]] && ! kill -0 "$PROGRAM_PID" 2>/dev/null; then
      return 1
    fi
    sleep 0.2
  done
  return 1
}

# The texts of the boxes shown so far, one JSON string a line.
box_texts() { $CHECK boxes "$CASE_DIR/trace.log"; }

# expect_box NUMBER TITLE TEXT: waits for the NUMBERth box of the run, which
# must carry TITLE (its window's name) and TEXT (from Wine's msgbox trace).
# Prints the box's X window.
expect_box() {
  local number="$1" title="$2" text="$3" id deadline shown
  if ! id=$(find_window "$title" "$BOX_TIMEOUT"); then
    fail "no message box titled '$title' appeared within ${BOX_TIMEOUT}s"
    return 1
  fi
  deadline=$((SECONDS + 10))
  while (($(box_texts | wc -l) < number)) && ((SECONDS < deadline)); do
    sleep 0.2
  done
  if ! shown=$($CHECK box-is "$CASE_DIR/trace.log" "$number" "$text"); then
    fail "$shown"
  fi
  printf '%s\n' "$id"
}

# answer WINDOW KEYS...: activates the box with a click on its edge (keys go to
# the window that Wine thinks active) and types the keys.
answer() {
  local id="$1"
  shift
  xdotool mousemove --window "$id" 3 3 click 1 >/dev/null 2>&1 || true
  sleep 0.3
  xdotool key --clearmodifiers "$@" >/dev/null 2>&1 || true
}

expect_no_box() {
  local count
  count=$(box_texts | wc -l)
  if ((count != 0)); then
    fail "expected no message box, got: $(box_texts | tr '\n' ' ')"
  fi
}

# A listing of a tree: path, size, attributes and a digest of each file.
tree_state() {
  (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | while read -r p; do
    if [[ -d "$p" ]]; then
      printf '%s/ %s\n' "$p" "$($CHECK attrs "$p")"
    else
      printf '%s %s %s\n' "$p" "$($CHECK attrs "$p")" "$(md5sum <"$p" | cut -c1-32)"
    fi
  done)
}

expect_same_file() {
  if [[ ! -f "$2" ]]; then
    fail "missing ${2#"$DRIVE_C"/}"
  elif ! cmp -s "$1" "$2"; then
    fail "${2#"$DRIVE_C"/} differs from ${1#"$DRIVE_C"/}"
  fi
}
expect_absent() {
  if [[ -e "$1" ]]; then
    fail "${1#"$DRIVE_C"/} should not exist"
  fi
}
# expect_attrs PATH LETTERS: the DOS attributes among R, H, S, A.
expect_attrs() {
  local got
  got=$($CHECK attrs "$1" 2>/dev/null || echo "?")
  if [[ "$got" != "$2" ]]; then
    fail "${1#"$DRIVE_C"/} has attributes '${got}', expected '${2}'"
  fi
}
set_hidden() { python3 -c 'import os,sys; os.setxattr(sys.argv[1], "user.DOSATTRIB", b"0x2")' "$1"; }
