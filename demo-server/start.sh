#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds demo-server when needed and starts it on the ports the client's built-in
# defaults point at (site 8443, update host 8480, title hosts 8481 and 8482, admin
# 8483), with its data in build/demo-data. Extra arguments go to demo-server.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${RD_BUILD_DIR:-$root/build}"
data="${DEMO_DATA_DIR:-$build/demo-data}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
fi
# Build output goes to stderr: stdout carries only the server's ready line.
cmake --build "$build" --target demo-server >&2
# The title service's account is the demo's own; set both variables to use another.
exec "$build/demo-server/demo-server" --data-dir "$data" \
  --site-port 8443 --update-port 8480 --title-account-port 8481 --title-port 8482 --admin-port 8483 \
  --title-account-name "${DEMO_TITLE_ACCOUNT_NAME:-13800000000}" \
  --title-account-password "${DEMO_TITLE_ACCOUNT_PASSWORD:-demoTitle01}" \
  "$@"
