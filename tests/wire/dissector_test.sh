#!/usr/bin/env bash
# The Wireshark dissector against kl40ctl decode over the same captures: a real exchange between
# libtelvor.so and kl40sim, datagrams that each break one check, and cut or random datagrams. For
# every datagram both must give the same verdict, packet type, time tag, item kinds and sequence
# numbers, and tshark must report no Lua error.
# Usage: dissector_test.sh CAPTURE_EXCHANGE KL40SIM KL40CTL DISSECTOR
set -euo pipefail
capture=$1 sim=$2 ctl=$3 lua=$4
command -v tshark > /dev/null || { echo "tshark not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
id=0123456789AB
key=01080F161D242B323940474E555C636A71787F868D949BA2A9B0B7BEC5CCD3DA
"$capture" exchange "$sim" "$work/exchange.pcap" "$key"
"$capture" hostile "$work/hostile.pcap"
"$capture" noise "$work/noise.pcap"

shark() {  # shark CAPTURE [tshark options...]
  local pcap=$1
  shift
  tshark -n -X lua_script:"$lua" -r "$pcap" "$@" 2> "$work/tshark.err"
  if grep -q 'Lua' "$work/tshark.err"; then cat "$work/tshark.err"; fail "tshark: Lua error"; fi
}

# One line per datagram from decode: verdict|type|tag|kinds|seqs, in tshark's spelling.
from_decode() {
  awk '
    function flush() { if (started) print verdict "|" type "|" tag "|" kinds "|" seqs }
    /^datagram [0-9]+:/ { flush(); started = 1; verdict = type = tag = kinds = seqs = ""; next }
    /^packet type: / { type = tolower($3) }
    /^time tag: / { tag = tolower($3) }
    /^item [0-9]+: kind / {
      k = tolower($4); kinds = kinds (kinds == "" ? "" : ",") k
      if (match($0, /, seq [0-9]+/)) { s = substr($0, RSTART + 6, RLENGTH - 6); seqs = seqs (seqs == "" ? "" : ",") s }
    }
    /^verdict: / { verdict = substr($0, 10) }
    END { flush() }'
}

compare() {  # compare CAPTURE NAME [key]
  local pcap=$1 name=$2 keyopt=() ctlkey=()
  if [ $# -gt 2 ]; then keyopt=(-o "kl40.keys:$id=$3"); ctlkey=(--key "$3"); fi
  "$ctl" decode "${ctlkey[@]}" --pcap "$pcap" > "$work/$name.decode" || [ $? -eq 1 ] || fail "$name: decode"
  from_decode < "$work/$name.decode" > "$work/$name.want"
  # Lua errors show as expert info in the packet, not on standard error: the last column.
  shark "$pcap" "${keyopt[@]}" -T fields -E separator='|' \
    -e kl40.verdict -e kl40.type -e kl40.tag -e kl40.item.kind -e kl40.item.seq -e _ws.expert.message \
    > "$work/$name.fields"
  if grep 'Lua Error' "$work/$name.fields"; then fail "$name: Lua error"; fi
  cut -d '|' -f 1-5 "$work/$name.fields" > "$work/$name.got"
  diff "$work/$name.want" "$work/$name.got" > "$work/$name.diff" || { cat "$work/$name.diff"; fail "$name: dissector and decode differ"; }
  [ -s "$work/$name.got" ] || fail "$name: nothing decoded"
}

compare "$work/exchange.pcap" exchange "$key"
compare "$work/exchange.pcap" exchange-nokey
compare "$work/hostile.pcap" hostile "$key"
compare "$work/noise.pcap" noise "$key"
grep -q '^ok|0x11|.*|0x03|1$' "$work/exchange.got" || fail "the gc command was not decoded"
grep -qv '^ok|' "$work/exchange.got" && fail "a datagram of the exchange was refused"
grep -q '^not opened (no key)|||' "$work/exchange-nokey.got" || fail "without a key"

# The other named fields, on the first datagram of the hostile set (a sealed status packet).
shark "$work/hostile.pcap" -o "kl40.keys:$id=$key" -Y frame.number==1 -T fields -E separator='|' \
  -e kl40.id -e kl40.cipher -e kl40.outer_crc -e kl40.outer_crc.ok -e kl40.item.data \
  -e kl40.inner_crc.ok > "$work/fields"
[[ "$(cat "$work/fields")" =~ ^0123456789AB\|1\|0x[0-9a-f]{4}\|1\|00,07\|1$ ]] || fail "fields: $(cat "$work/fields")"

# Expert info on a failed checksum and on an identifier mismatch.
for expert in kl40.outer_crc.bad kl40.inner_crc.bad kl40.id.mismatch; do
  shark "$work/hostile.pcap" -o "kl40.keys:$id=$key" -Y "$expert" -T fields -e frame.number > "$work/expert"
  [ -s "$work/expert" ] || fail "no expert info $expert"
done

# kl40.ports: off the default port nothing is taken; a range that holds it brings it back.
shark "$work/exchange.pcap" -o kl40.ports:10002 -Y kl40 -T fields -e frame.number > "$work/off"
[ ! -s "$work/off" ] || fail "decoded off its ports"
shark "$work/exchange.pcap" -o kl40.ports:9000,10000-10005 -Y kl40 -T fields -e frame.number > "$work/on"
[ -s "$work/on" ] || fail "not decoded in a port range"
echo "ok: $(wc -l < "$work/exchange.got") exchanged, $(wc -l < "$work/hostile.got") hostile, $(wc -l < "$work/noise.got") noise"
