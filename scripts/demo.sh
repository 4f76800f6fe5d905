#!/usr/bin/env bash
# The whole road without hardware: a simulated device (kl40sim) on 127.0.0.1 and the configurator.
# With a display: kl40cfg --demo opens on a new configuration; "Связь..." reads the device, and a
# transfer (after "Новый" for a new key) changes, applies and replaces the key.
# Without a display: the same exchange played with kl40ctl, step by step, then the sheet and
# pictures of the main window, the link window through a transfer and the debug window in build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/env.sh
cmake --preset default
cmake --build --preset default --target kl40cfg kl40ctl kl40sim telvor
out=build/demo
mkdir -p "$out"
ctl=build/default/tools/kl40ctl/kl40ctl
sim=build/default/tools/kl40sim/kl40sim
cfg=build/default/configurator/ui/kl40cfg
lib=build/default/telvor/api/libtelvor.so
"$ctl" new "$out/config.ini" --generate-id --generate-key --force
"$ctl" check "$out/config.ini"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$cfg" --demo "$out/config.ini"
fi

echo "demo: no display; the exchange is played with kl40ctl against kl40sim"
port=10001
hexof() { sed -n "s/^$1-\([0-9A-Fa-f]*\).*/\1/p" "$out/config.ini"; }
id=$(hexof gi)
key=$(hexof gk1)$(hexof gk2)$(hexof gk3)$(hexof gk4)
"$sim" --server "127.0.0.1:$port" --config "$out/config.ini" --duty-ms 1000 --time-every 0 --quiet &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
fast=(--library "$lib" --port "$port" --set 104=2000 108=50)

echo "== read the device's parameters"
"$ctl" read --id "$id" --key "$key" "${fast[@]}"

echo "== transfer new parameters (duty periods 20/40 s) and a new key, apply them"
"$ctl" new "$out/next.ini" --id "$id" --generate-key --force >/dev/null
sed -i 's/^gd-15\.30/gd-20.40/' "$out/next.ini"
"$ctl" write "$out/next.ini" --id "$id" --key "$key" "${fast[@]}"
new_key=$(sed -n 's/^gk[1-4]-\([0-9A-Fa-f]*\).*/\1/p' "$out/next.ini" | tr -d '\n')

echo "== read again with the new key"
"$ctl" read --id "$id" --key "$new_key" "${fast[@]}"
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true

"$cfg" --print-pdf "$out/sheet.pdf" "$out/next.ini"
"$cfg" --demo --pictures "$out" "$out/config.ini" 2>/dev/null
echo "demo: the sheet is $out/sheet.pdf; pictures: $out/main-window.png, $out/link-*.png, $out/debug-window.png"
