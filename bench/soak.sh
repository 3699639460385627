#!/usr/bin/env bash
# Soak: talvor-shell takes 100,000 game messages on stdin (every route of
# the dispatcher, malformed texts mixed in) against talvor-sandbox. It must
# keep answering, exit 0, and its peak resident memory (VmHWM) may grow by
# less than 1 MiB after the first 10,000 messages. bench/soak_drive.py
# feeds it and prints the figures.
#
#   cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
#   cmake --build build/release --target talvor-shell talvor-sandbox
#   bench/soak.sh [BUILD_DIR [MESSAGES]]      # defaults: build/release 100000
#
# Exit status: 0 when every check passed, 1 when one failed, 2 when the
# programs are missing or the sandbox does not start.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build/release}" 2>/dev/null && pwd) || {
  echo "soak: no build folder ${1:-$root/build/release}" >&2
  exit 2
}
messages=${2:-100000}
shell_bin=$build/talvor-shell
sandbox_bin=$build/sandbox/talvor-sandbox
for program in "$shell_bin" "$sandbox_bin"; do
  if [[ ! -x $program ]]; then
    echo "soak: $program is missing; build talvor-shell and talvor-sandbox first" >&2
    exit 2
  fi
done

app_key=S0akKey15chars1
work=$(mktemp -d "${TMPDIR:-/tmp}/talvor-soak-XXXXXX")
sandbox_pid=
cleanup() {
  if [[ -n $sandbox_pid ]]; then
    kill "$sandbox_pid" 2>/dev/null || true
    wait "$sandbox_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$sandbox_bin" --port 0 --app-key "$app_key" --max-runtime 7200 \
  >"$work/sandbox.out" 2>"$work/sandbox.err" &
sandbox_pid=$!
port=
for _ in $(seq 100); do
  if read -r word number <"$work/sandbox.out" 2>/dev/null && [[ $word == PORT ]]; then
    port=$number
    break
  fi
  sleep 0.1
done
if [[ -z $port ]]; then
  echo "soak: talvor-sandbox did not start: $(cat "$work/sandbox.err")" >&2
  exit 2
fi
base=http://127.0.0.1:$port

plist() {  # plist FILE KEY VALUE...: a dictionary of texts
  local file=$1
  shift
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">'
    echo '<plist version="1.0"><dict>'
    while (($# > 1)); do
      printf '<key>%s</key><string>%s</string>\n' "$1" "$2"
      shift 2
    done
    echo '</dict></plist>'
  } >"$file"
}

mkdir -p "$work/bundle" "$work/web" "$work/data"
echo '<!DOCTYPE html><title>soak</title>' >"$work/web/index.html"
plist "$work/bundle/Info.plist" CFBundleIdentifier com.talvor.soak CFBundleDisplayName Soak \
  CFBundleShortVersionString 1.0 CFBundleVersion 1
plist "$work/bundle/TalvorSDKParameter.plist" appID 102023 cchID 761 mdID 1 sdkVersion 1.0.3
plist "$work/bundle/Settings.plist" GameURL "file://$work/web/index.html" SDKBaseURL "$base" \
  CollectBaseURL "$base" AppKey "$app_key"
plist "$work/bundle/Device.plist" IDFA 6F9619FF-8B86-D011-B42D-00C04FC964FF

python3 "$root/bench/soak_drive.py" --shell "$shell_bin" --bundle "$work/bundle" \
  --data-dir "$work/data" --messages "$messages"
