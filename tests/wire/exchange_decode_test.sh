#!/usr/bin/env bash
# A real exchange between libtelvor.so and kl40sim, captured through a relay, decodes with every
# datagram ok: the decoder agrees with the library that received and sent them.
# Usage: exchange_decode_test.sh CAPTURE_EXCHANGE KL40SIM KL40CTL
set -euo pipefail
capture=$1 sim=$2 ctl=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
key=01080F161D242B323940474E555C636A71787F868D949BA2A9B0B7BEC5CCD3DA
"$capture" exchange "$sim" "$work/exchange.pcap" "$key"

fail() { echo "FAIL: $*"; exit 1; }
"$ctl" decode --key "$key" --pcap "$work/exchange.pcap" > "$work/out.txt" || fail "decode exit $?"
summary=$(tail -n 1 "$work/out.txt")
n=$(grep -c '^datagram [0-9]*:' "$work/out.txt")
[ "$summary" = "summary: $n datagrams, $n ok" ] || fail "summary: $summary"
grep -q 'device to library$' "$work/out.txt" || fail "no datagram from the device"
grep -q 'library to device$' "$work/out.txt" || fail "no datagram from the library"
grep -q 'kind 0x03 command, length 3, seq 1, data 01 67 63, text "gc"' "$work/out.txt" || fail "no gc command"
grep -q 'kind 0x87 time reply, length 21, .*text "ts-[0-9][0-9]/[0-9][0-9]/[0-9][0-9],[0-9:]*"' "$work/out.txt" \
  || fail "no time reply"

# Without the key every sealed datagram stops at the envelope, and that is no failure.
"$ctl" decode --pcap "$work/exchange.pcap" --port 10001 > "$work/nokey.txt" || fail "decode without key exit $?"
[ "$(tail -n 1 "$work/nokey.txt")" = "summary: $n datagrams, $n not opened (no key)" ] || fail "$(tail -n 1 "$work/nokey.txt")"

# The wrong key makes every datagram fail, and the exit status says so.
set +e
"$ctl" decode --key "${key/01/02}" --pcap "$work/exchange.pcap" > "$work/wrong.txt"
rc=$?
set -e
[ $rc -eq 1 ] || fail "wrong key exit $rc"
! grep -q '^verdict: ok$' "$work/wrong.txt" || fail "a datagram opened under the wrong key"
echo "ok: $n datagrams"
