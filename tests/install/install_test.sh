#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix and builds the Debian packages, then
# checks what a desktop and a package manager rely on: the installed files, the menu
# entry and software-centre entry (desktop-file-validate, appstreamcli), that they
# name each other, the icons, the copyright file, change log and manual pages, the
# installed commands' --help and --version, the demo launcher (installed program
# against the installed demo server), the packages' file lists and control fields,
# and Debian's package checker (lintian: no error, no warning). No root needed:
# nothing is installed into the system.
#
# Usage: install_test.sh BUILD_DIR SOURCE_DIR ARTWORK_GENERATOR VERSION
set -uo pipefail
build="$1"
source_dir="$2"
artwork_generator="$3"
version="$4"
app_id=org.rewritedesk.RewriteDesk

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

tmp="$(mktemp -d)"
launcher_pid=""
cleanup() {
  if [ -n "$launcher_pid" ] && kill -0 "$launcher_pid" 2>/dev/null; then
    # The client first: the launcher then stops its server itself.
    for child in $(pgrep -P "$launcher_pid" 2>/dev/null); do kill "$child" 2>/dev/null || true; done
    sleep 0.5
    kill "$launcher_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# Files of each component, relative to the prefix (and to / in the packages under /usr).
client_files=(
  bin/rewrite-desk
  share/applications/$app_id.desktop
  share/metainfo/$app_id.metainfo.xml
  share/icons/hicolor/scalable/apps/$app_id.svg
)
icon_sizes=(16 22 24 32 48 64 128 256)
for size in "${icon_sizes[@]}"; do
  client_files+=("share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
client_files+=(
  share/doc/rewrite-desk/copyright
  share/doc/rewrite-desk/changelog.gz
  share/man/man1/rewrite-desk.1.gz
)
demo_files=(
  bin/rewrite-desk-demo
  libexec/rewrite-desk/demo-server
  share/doc/rewrite-desk-demo/copyright
  share/doc/rewrite-desk-demo/changelog.gz
  share/man/man1/rewrite-desk-demo.1.gz
)
executables=(bin/rewrite-desk bin/rewrite-desk-demo libexec/rewrite-desk/demo-server)

sorted() { printf '%s\n' "$@" | sort; }

# ---- cmake --install into a temporary prefix ----
prefix="$tmp/prefix"
if ! cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log" >&2
  fail "cmake --install failed"
  exit 1
fi
installed="$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)"
expected="$(sorted "${client_files[@]}" "${demo_files[@]}")"
if [ "$installed" != "$expected" ]; then
  fail "installed files differ from the expected ones:"
  diff <(echo "$expected") <(echo "$installed") >&2
fi
for exe in "${executables[@]}"; do
  [ -x "$prefix/$exe" ] || fail "$exe is not executable"
done

desktop="$prefix/share/applications/$app_id.desktop"
metainfo="$prefix/share/metainfo/$app_id.metainfo.xml"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $app_id.desktop"
# --no-net: the machine has no network; --strict: warnings and hints count too.
appstreamcli validate --no-net --strict "$metainfo" >"$tmp/appstream.log" 2>&1 ||
  { cat "$tmp/appstream.log" >&2; fail "appstreamcli validate rejects $app_id.metainfo.xml"; }

# The menu entry starts an installed command and shows an installed icon; the
# software-centre entry is launched through that menu entry; the newest release
# is this version.
desktop_key() { sed -n "s/^$1=//p" "$desktop" | head -n1; }
exec_command="$(desktop_key Exec | cut -d' ' -f1)"
[ -x "$prefix/bin/$exec_command" ] || fail "the menu entry's Exec ($exec_command) is not an installed program"
[ "$(desktop_key Icon)" = "$app_id" ] || fail "the menu entry's Icon is '$(desktop_key Icon)', not $app_id"
grep -q "<id>$app_id</id>" "$metainfo" || fail "the metainfo's id is not $app_id"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch $app_id.desktop"
grep -q "<binary>$exec_command</binary>" "$metainfo" || fail "the metainfo does not provide the binary $exec_command"
newest_release="$(grep -o '<release [^>]*version="[^"]*"' "$metainfo" | head -n1 | sed 's/.*version="//; s/"$//')"
[ "$newest_release" = "$version" ] || fail "the metainfo's newest release is '$newest_release', the program's version $version"

# Each PNG icon has the size of its folder; the committed icons are what the
# artwork generator draws now.
for size in "${icon_sizes[@]}"; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  file -b "$png" | grep -q "^PNG image data, $size x $size," || fail "icon ${size}x${size} is $(file -b "$png")"
done
"$artwork_generator" --check-icons "$source_dir/packaging/icons" "$app_id" || fail "the committed icons are stale"

# ---- Copyright file, change log and manual pages ----
for package in rewrite-desk rewrite-desk-demo; do
  doc="$prefix/share/doc/$package"
  copyright="$doc/copyright"
  # Machine-readable (DEP-5): the format line first, every file of the source under
  # the project's license, whose text is LICENSE's.
  [ "$(head -n1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "$package: the copyright file is not in the machine-readable format: $(head -n1 "$copyright")"
  grep -Pzq '\nFiles: \*\nCopyright: [0-9-]+ Rewrite Desk developers\nLicense: MIT\n' "$copyright" ||
    fail "$package: the copyright file does not put every file under MIT"
  # The stand-alone paragraph that begins with "License: MIT" (the text, indented
  # by one space, "." for an empty line).
  license_paragraph="$(awk -v RS= '/^License: MIT\n/' "$copyright" | sed '1d; s/^ //; s/^\.$//')"
  license_text="$(sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE")"
  [ "$license_paragraph" = "$license_text" ] || {
    fail "$package: the copyright file's MIT text is not LICENSE's"
    diff <(echo "$license_text") <(echo "$license_paragraph") >&2
  }
  # Every license the file names has its text.
  for name in $(sed -n 's/^License: //p' "$copyright" | sed 's/ and /\n/g' | sort -u); do
    grep -qx "License: $name" "$copyright" || fail "$package: the copyright file has no text of $name"
  done
  # The change log: a Debian change log whose newest entry is this version.
  if gzip -t "$doc/changelog.gz" 2>/dev/null; then
    zcat "$doc/changelog.gz" >"$tmp/changelog"
    changelog_version="$(dpkg-parsechangelog -l "$tmp/changelog" -S Version 2>"$tmp/changelog.err")"
    [ "$changelog_version" = "$version" ] ||
      fail "$package: the change log's newest version is '$changelog_version', the program's $version $(cat "$tmp/changelog.err")"
  else
    fail "$package: changelog.gz is no gzip file"
  fi
  # The manual page: compressed, read by man without a warning, and saying what
  # its command is.
  page="$prefix/share/man/man1/$package.1.gz"
  if ! LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >"$tmp/$package.man" 2>"$tmp/man.err" || [ -s "$tmp/man.err" ]; then
    fail "$package: man reports on $package.1: $(cat "$tmp/man.err")"
  fi
  grep -Eq "^ +$package - " "$tmp/$package.man" || fail "$package.1 has no NAME line for $package"
  for part in --help --version "Rewrite Desk $version"; do
    grep -q -- "$part" "$tmp/$package.man" || fail "$package.1 does not mention $part"
  done
done
# rewrite-desk(1) names every variable the program reads and both of its files.
for part in $(grep -o 'REWRITE_DESK_[A-Z_]*' "$source_dir/src/platform/settings.cpp" | sort -u) Config.ini history.sqlite3; do
  grep -q -- "$part" "$tmp/rewrite-desk.man" || fail "rewrite-desk.1 does not mention $part"
done
for part in REWRITE_DESK_DEMO_DATA DEMO_TITLE_ACCOUNT_NAME vipdemo regdemo server.log; do
  grep -q -- "$part" "$tmp/rewrite-desk-demo.man" || fail "rewrite-desk-demo.1 does not mention $part"
done

# ---- The installed commands' --help and --version: printed without a display,
# a window or a request; a mistaken option is refused with status 2. ----
# check_command STATUS STDOUT_REGEX STDERR_REGEX PROGRAM ARGS...: an empty regex
# wants nothing on that stream.
check_command() {
  local want_status="$1" want_out="$2" want_err="$3" program="$4"
  shift 4
  local what="${program#"$prefix"/} $*"
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb REWRITE_DESK_DEMO_DATA="$tmp/version-data" \
    timeout 10 "$program" "$@" >"$tmp/cmd.out" 2>"$tmp/cmd.err"
  local status=$?
  [ "$status" = "$want_status" ] || fail "$what: status $status, expected $want_status ($(cat "$tmp/cmd.err"))"
  local stream want
  for stream in out err; do
    [ "$stream" = out ] && want="$want_out" || want="$want_err"
    if [ -z "$want" ]; then
      [ ! -s "$tmp/cmd.$stream" ] || fail "$what: unexpected std$stream: $(cat "$tmp/cmd.$stream")"
    else
      grep -Eq -- "$want" "$tmp/cmd.$stream" || fail "$what: std$stream lacks /$want/: $(cat "$tmp/cmd.$stream")"
    fi
  done
}
check_command 0 "^rewrite-desk $version\$" "" "$prefix/bin/rewrite-desk" --version
check_command 0 '^Usage: rewrite-desk' "" "$prefix/bin/rewrite-desk" --help
check_command 2 "" "Unknown option 'no-such-option'" "$prefix/bin/rewrite-desk" --no-such-option
check_command 0 "^demo-server $version\$" "" "$prefix/libexec/rewrite-desk/demo-server" --version
check_command 0 "^rewrite-desk-demo $version\$" "" "$prefix/bin/rewrite-desk-demo" --version
check_command 0 '^Usage: rewrite-desk-demo' "" "$prefix/bin/rewrite-desk-demo" --help
check_command 2 "" "Unknown option 'no-such-option'" "$prefix/bin/rewrite-desk-demo" -platform offscreen --no-such-option
# None of these started the demo server: its data folder was never made.
[ ! -e "$tmp/version-data" ] || fail "the launcher's --help, --version or a mistaken option started the demo server"

# ---- The installed demo launcher: the installed program against the installed
# demo server. The server's log shows the program's first requests (captcha and
# update check); closing the program stops the server. ----
demo_data="$tmp/demo-data"
mkdir -p "$tmp/home"
HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share" \
  REWRITE_DESK_DEMO_DATA="$demo_data" QT_QPA_PLATFORM=offscreen \
  "$prefix/bin/rewrite-desk-demo" >"$tmp/launcher.log" 2>&1 &
launcher_pid=$!
seen=""
for _ in $(seq 1 300); do
  if grep -q 'GET /gx.txt' "$demo_data/server.log" 2>/dev/null &&
     grep -q 'GET /zb_users/plugin/vorin_us/function/yanzhengcode.php 200' "$demo_data/server.log" 2>/dev/null; then
    seen=yes
    break
  fi
  kill -0 "$launcher_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$seen" ]; then
  fail "the installed program did not reach the installed demo server within 30 s"
  cat "$tmp/launcher.log" "$demo_data/server.log" >&2 2>/dev/null
fi
client_pid="$(pgrep -P "$launcher_pid" -x rewrite-desk || true)"
server_pid="$(pgrep -P "$launcher_pid" -x demo-server || true)"
if [ -n "$client_pid" ] && [ -n "$server_pid" ]; then
  kill "$client_pid"
  for _ in $(seq 1 100); do
    kill -0 "$launcher_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$launcher_pid" 2>/dev/null; then
    fail "the launcher did not end after the program"
  elif kill -0 "$server_pid" 2>/dev/null; then
    fail "the launcher left the demo server running"
    kill "$server_pid" 2>/dev/null || true
  fi
  grep -q '^demo-server: stopping' "$demo_data/server.log" || fail "the demo server was not stopped cleanly"
else
  fail "the launcher runs no program and server (program '$client_pid', server '$server_pid')"
fi
launcher_pid=""

# ---- cpack: the two Debian packages ----
packages="$tmp/packages"
if ! cpack --config "$build/CPackConfig.cmake" -B "$packages" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log" >&2
  fail "cpack failed"
  exit 1
fi
arch="$(dpkg --print-architecture)"
client_deb="$packages/rewrite-desk_${version}_${arch}.deb"
demo_deb="$packages/rewrite-desk-demo_${version}_${arch}.deb"
[ "$(cd "$packages" && ls -1 ./*.deb | sort)" = "$(sorted "./rewrite-desk-demo_${version}_${arch}.deb" "./rewrite-desk_${version}_${arch}.deb")" ] ||
  fail "cpack made other packages: $(cd "$packages" && ls -1 ./*.deb | tr '\n' ' ')"

# check_deb DEB FILES...: the package holds exactly FILES under /usr (directories
# aside), owned by root, programs 0755 and data 0644.
check_deb() {
  local deb="$1"
  shift
  local name
  name="$(basename "$deb")"
  [ -f "$deb" ] || { fail "$name was not built"; return; }
  local listing
  listing="$(dpkg-deb -c "$deb")" || { fail "dpkg-deb cannot read $name"; return; }
  local files
  files="$(echo "$listing" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | sort)"
  if [ "$files" != "$(sorted "$@")" ]; then
    fail "$name holds other files than expected:"
    diff <(sorted "$@") <(echo "$files") >&2
  fi
  local path mode owner
  while read -r mode owner _ _ _ path; do
    [ "$owner" = "root/root" ] || fail "$name: $path is owned by $owner"
    [[ "$mode" == d* ]] && continue
    path="${path#./usr/}"
    if printf '%s\n' "${executables[@]}" | grep -qx "$path"; then
      [ "$mode" = "-rwxr-xr-x" ] || fail "$name: program $path has mode $mode"
    else
      [ "$mode" = "-rw-r--r--" ] || fail "$name: $path has mode $mode"
    fi
  done <<<"$listing"
}
check_deb "$client_deb" "${client_files[@]}"
check_deb "$demo_deb" "${demo_files[@]}"

# control_field DEB FIELD
control_field() { dpkg-deb -f "$1" "$2" 2>/dev/null; }
depends_on() {
  local deb="$1" pattern="$2"
  control_field "$deb" Depends | tr ',' '\n' | sed 's/^ *//' | grep -Eq "^$pattern" ||
    fail "$(basename "$deb") does not depend on $pattern (Depends: $(control_field "$deb" Depends))"
}
if [ -f "$client_deb" ]; then
  [ "$(control_field "$client_deb" Package)" = rewrite-desk ] || fail "the client package is named $(control_field "$client_deb" Package)"
  [ "$(control_field "$client_deb" Version)" = "$version" ] || fail "the client package has version $(control_field "$client_deb" Version)"
  # Libraries found by dpkg-shlibdeps, and the translations Qt loads at run time.
  depends_on "$client_deb" 'libqt6widgets6 \('
  depends_on "$client_deb" 'libcurl4 \('
  depends_on "$client_deb" 'qt6-translations-l10n'
fi
if [ -f "$demo_deb" ]; then
  depends_on "$demo_deb" "rewrite-desk \\(= $version\\)"
  depends_on "$demo_deb" 'libsqlite3-0 \('
fi
# Debian's package checker: no error and no warning on either package (overrides,
# each with its reason, would be shipped in share/lintian/overrides; there are none).
# It also reads the copyright file, the change log and the manual pages.
if command -v lintian >/dev/null 2>&1; then
  for deb in "$client_deb" "$demo_deb"; do
    [ -f "$deb" ] || continue
    # --fail-on also fails on a tag of those kinds; the listing says which.
    if ! lintian --fail-on error,warning --display-level '>=warning' "$deb" >"$tmp/lintian.log" 2>&1 ||
       grep -Eq '^[EW]: ' "$tmp/lintian.log"; then
      fail "lintian reports on $(basename "$deb"):"
      grep -v 'running with root privileges' "$tmp/lintian.log" >&2
    fi
  done
else
  fail "lintian is not installed (scripts/setup installs it)"
fi

# The packaged programs are stripped.
mkdir -p "$tmp/unpacked"
for deb in "$client_deb" "$demo_deb"; do
  [ -f "$deb" ] && dpkg-deb -x "$deb" "$tmp/unpacked"
done
for exe in bin/rewrite-desk libexec/rewrite-desk/demo-server; do
  file -b "$tmp/unpacked/usr/$exe" | grep -q ', stripped$' || fail "packaged $exe is not stripped: $(file -b "$tmp/unpacked/usr/$exe")"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install, menu entry, software-centre entry, icons, copyright, change log, manual pages, --help and --version, demo launcher, packages and lintian: all checks passed"
