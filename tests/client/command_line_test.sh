#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The program's command line, without a display: --help and --version print and end
# (no window, so no display is needed), a mistake ends with status 2 and says so on
# standard error, and Qt's own options reach Qt (the test build shows that -platform
# offscreen is used although QT_QPA_PLATFORM names a platform with no display).
#
# Usage: command_line_test.sh PROGRAM TEST_BUILD VERSION
set -uo pipefail
program="$1"
test_build="$2"
version="$3"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# No display of any kind: a program that made its application object would end in
# Qt's "could not connect to display" instead.
no_display=(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb REWRITE_DESK_SITE_ROOT=http://127.0.0.1:9/)

# arguments | status | standard output (extended regex, empty: none) | standard error (extended regex, empty: none)
cases=(
  "--version|0|^rewrite-desk $version\$|"
  "-v|0|^rewrite-desk $version\$|"
  "--help|0|--version|"
  "-h|0|^Usage: rewrite-desk|"
  "-platform offscreen --version|0|^rewrite-desk $version\$|"
  "--bogus|2||Unknown option 'bogus'"
  "-x|2||Unknown option 'x'"
  "--version --bogus|2||Unknown option 'bogus'"
  "-platform|2||Missing value after '-platform'"
  "article.txt|2||unexpected argument 'article.txt'"
)
for row in "${cases[@]}"; do
  IFS='|' read -r args want_status want_out want_err <<<"$row"
  read -ra argv <<<"$args"
  "${no_display[@]}" timeout 10 "$program" "${argv[@]}" >"$tmp/out" 2>"$tmp/err"
  status=$?
  [ "$status" = "$want_status" ] || fail "'$args': status $status, expected $want_status; stderr: $(cat "$tmp/err")"
  if [ -n "$want_out" ]; then
    grep -Eq -- "$want_out" "$tmp/out" || fail "'$args': standard output lacks /$want_out/: $(cat "$tmp/out")"
  else
    [ ! -s "$tmp/out" ] || fail "'$args': unexpected standard output: $(cat "$tmp/out")"
  fi
  if [ -n "$want_err" ]; then
    grep -Eq -- "$want_err" "$tmp/err" || fail "'$args': standard error lacks /$want_err/: $(cat "$tmp/err")"
    grep -q -- "--help" "$tmp/err" || fail "'$args': the error does not point at --help"
  else
    [ ! -s "$tmp/err" ] || fail "'$args': unexpected standard error: $(cat "$tmp/err")"
  fi
done

# Qt's options pass on to Qt: with them the program starts its window system
# (offscreen) and reaches its first message, the refused site root (the test build
# answers the box itself and names it on standard error).
RD_TEST_BOX_ANSWERS=ok "${no_display[@]}" timeout 20 "$test_build" -platform offscreen -style=fusion -reverse \
  >"$tmp/out" 2>"$tmp/err"
status=$?
[ "$status" = 1 ] || fail "with Qt's options: status $status, expected 1; stderr: $(cat "$tmp/err")"
{ grep -q '^RD-MESSAGE-BOX ' "$tmp/err" && grep -q 'REWRITE_DESK_SITE_ROOT' "$tmp/err"; } || fail "with Qt's options the program showed no message: $(cat "$tmp/err")"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "command line: all checks passed"
