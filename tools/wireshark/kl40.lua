-- Wireshark dissector for the KL40 device protocol on UDP (GPRS channel).
--
-- Layers, as the library reads them: the frame (0x7E, content with 0x7D escapes under mask 0x40,
-- 0x7F), the raw datagram with its outer checksum (CRC-16/MODBUS, high byte first), the outer
-- identifier and cipher flag, the envelope (GOST 28147-89 in simple replacement mode, byte
-- chaining, random prefix, trailer byte) opened with the key given for the identifier, and the
-- body: inner identifier, time tag, packet type, items and inner checksum. Every packet ends in
-- kl40.verdict, the first check that failed in the library's order, in the words of
-- `kl40ctl decode`.
--
-- Preferences: kl40.ports (UDP port range, default 10001) and kl40.keys (identifier=key pairs,
-- 12 and 64 hexadecimal digits, separated by commas).
-- Load: copy to ~/.local/lib/wireshark/plugins/ or run tshark -X lua_script:kl40.lua.

local kl40 = Proto("kl40", "KL40 device protocol")

local band, bor, bxor, lshift, rshift = bit32.band, bit32.bor, bit32.bxor, bit32.lshift, bit32.rshift

local TYPE_NAMES = { [0] = "negative reply (library to device)" }
for t = 1, 9 do
  TYPE_NAMES[t] = "device packet " .. t .. " (device to library)"
  TYPE_NAMES[t + 0x10] = "reply or command for device type " .. t .. " (library to device)"
end

local KIND_NAMES = {
  [0x01] = "status", [0x02] = "data", [0x03] = "command",
  [0x04] = "positive acknowledgement (msg_KVITGOOD)",
  [0x05] = "negative acknowledgement (msg_KVITBAD)",
  [0x06] = "key change", [0x81] = "DG2 duty check", [0x86] = "time request",
  [0x87] = "time reply",
}
local KIND_HAS_SEQUENCE = { [0x02] = true, [0x03] = true, [0x04] = true, [0x05] = true,
                            [0x81] = true, [0x86] = true, [0x87] = true }
local LONG_TYPES = { [1] = true, [7] = true, [8] = true, [9] = true,
                     [0x11] = true, [0x17] = true, [0x18] = true, [0x19] = true }

local TAG_NAMES = { [0x87654321] = "sent before any device packet", [0x21436587] = "always accepted" }

local f = {
  frame_len = ProtoField.uint16("kl40.frame.length", "Frame length", base.DEC),
  escapes = ProtoField.uint16("kl40.frame.escapes", "Escapes removed", base.DEC),
  id = ProtoField.string("kl40.id", "Outer identifier"),
  cipher = ProtoField.uint8("kl40.cipher", "Cipher flag", base.DEC),
  outer_crc = ProtoField.uint16("kl40.outer_crc", "Outer checksum", base.HEX),
  outer_crc_calc = ProtoField.uint16("kl40.outer_crc.computed", "Outer checksum computed", base.HEX),
  outer_crc_ok = ProtoField.bool("kl40.outer_crc.ok", "Outer checksum correct"),
  envelope = ProtoField.bytes("kl40.envelope", "Envelope"),
  random = ProtoField.bytes("kl40.random", "Envelope random bytes"),
  random_count = ProtoField.uint8("kl40.random.count", "Random byte count", base.DEC),
  inner_id = ProtoField.string("kl40.inner_id", "Inner identifier"),
  tag = ProtoField.uint32("kl40.tag", "Time tag", base.HEX),
  type = ProtoField.uint8("kl40.type", "Packet type", base.HEX, TYPE_NAMES),
  count = ProtoField.uint8("kl40.count", "Item count (high length byte in a long type)", base.DEC),
  item = ProtoField.bytes("kl40.item", "Item"),
  item_len = ProtoField.uint16("kl40.item.length", "Length", base.DEC),
  item_kind = ProtoField.uint8("kl40.item.kind", "Kind", base.HEX, KIND_NAMES),
  item_seq = ProtoField.uint8("kl40.item.seq", "Sequence number", base.DEC),
  item_data = ProtoField.bytes("kl40.item.data", "Data"),
  item_text = ProtoField.string("kl40.item.text", "Text"),
  inner_crc = ProtoField.uint16("kl40.inner_crc", "Inner checksum", base.HEX),
  inner_crc_calc = ProtoField.uint16("kl40.inner_crc.computed", "Inner checksum computed", base.HEX),
  inner_crc_ok = ProtoField.bool("kl40.inner_crc.ok", "Inner checksum correct"),
  verdict = ProtoField.string("kl40.verdict", "Verdict"),
}
kl40.fields = {}
for _, field in pairs(f) do table.insert(kl40.fields, field) end

local e = {
  framing = ProtoExpert.new("kl40.framing", "Frame refused: no complete frame", expert.group.MALFORMED, expert.severity.ERROR),
  escape = ProtoExpert.new("kl40.escape", "Escape that no encoder writes", expert.group.MALFORMED, expert.severity.WARN),
  outer_crc = ProtoExpert.new("kl40.outer_crc.bad", "Outer checksum wrong", expert.group.CHECKSUM, expert.severity.ERROR),
  length = ProtoExpert.new("kl40.length", "Packet refused: too short", expert.group.MALFORMED, expert.severity.ERROR),
  inner_crc = ProtoExpert.new("kl40.inner_crc.bad", "Inner checksum wrong (wrong key or damaged)", expert.group.CHECKSUM, expert.severity.ERROR),
  id = ProtoExpert.new("kl40.id.mismatch", "Inner identifier differs from outer", expert.group.PROTOCOL, expert.severity.ERROR),
  items = ProtoExpert.new("kl40.items", "Packet refused: no item", expert.group.PROTOCOL, expert.severity.ERROR),
  cut = ProtoExpert.new("kl40.items.cut", "Item list cut to the items that fit", expert.group.PROTOCOL, expert.severity.NOTE),
  no_key = ProtoExpert.new("kl40.no_key", "Sealed, no key for this identifier (kl40.keys)", expert.group.DECRYPTION, expert.severity.NOTE),
}
kl40.experts = {}
for _, x in pairs(e) do table.insert(kl40.experts, x) end

kl40.prefs.ports = Pref.range("UDP ports", "10001", "UDP ports of the protocol, e.g. 10001,10002-10010", 65535)
kl40.prefs.keys = Pref.string("Keys", "", "identifier=key pairs (12 and 64 hexadecimal digits), separated by commas")

-- ---- checksum, framing -----------------------------------------------------------------------

local function crc_a(bytes, first, last)
  local crc = 0xFFFF
  for i = first, last do
    crc = bxor(crc, bytes[i])
    for _ = 1, 8 do
      if band(crc, 1) ~= 0 then crc = bxor(rshift(crc, 1), 0xA001) else crc = rshift(crc, 1) end
    end
  end
  return crc
end

local function needs_escape(b)
  return b == 0x7E or b == 0x7F or b == 0x7D or b == 0xFF or b == 0x2B or b < 0x20
end

-- Flags dropped, 0x7D plus the next byte taken as that byte XOR 0x40; bytes are 0-based tables.
local function unescape(bytes, first, last)
  local out, n, escapes, bad = {}, 0, 0, {}
  local k = first
  while k <= last do
    local b = bytes[k]
    if b == 0x7D then
      if k + 1 > last then bad[#bad + 1] = k break end
      local nxt = bytes[k + 1]
      escapes = escapes + 1
      if nxt == 0x7E or nxt == 0x7F or not needs_escape(bxor(nxt, 0x40)) then bad[#bad + 1] = k end
      out[n] = bxor(nxt, 0x40)
      n = n + 1
      k = k + 2
    else
      if b ~= 0x7E and b ~= 0x7F then out[n] = b n = n + 1 end
      k = k + 1
    end
  end
  return out, n, escapes, bad
end

local function check_ok(c, n)
  if n <= 2 then return false end
  local crc = crc_a(c, 0, n - 3)
  return c[n - 2] == rshift(crc, 8) and c[n - 1] == band(crc, 0xFF)
end

-- The library's frame decoder over one datagram: a 0x7E opens a frame, each 0x7F tries the bytes
-- since then, and the first candidate whose check bytes match completes it.
local function find_frame(bytes, len)
  local start = nil
  for i = 0, len - 1 do
    local b = bytes[i]
    if b == 0x7E then start = i
    elseif b == 0x7F and start ~= nil and i - start + 1 <= 1024 then
      local c, n, escapes, bad = unescape(bytes, start, i)
      if check_ok(c, n) then return { start = start, stop = i, c = c, n = n, escapes = escapes, bad = bad, ok = true } end
    end
  end
  -- Refused: the candidate from the last start flag before the last end flag, for the display.
  local stop = nil
  for i = len - 1, 0, -1 do if bytes[i] == 0x7F then stop = i break end end
  if stop == nil then return { ok = false } end
  start = nil
  for i = stop - 1, 0, -1 do if bytes[i] == 0x7E then start = i break end end
  if start == nil then return { ok = false, stop = stop } end
  local c, n, escapes, bad = unescape(bytes, start, stop)
  return { start = start, stop = stop, c = c, n = n, escapes = escapes, bad = bad, ok = false }
end

-- ---- GOST 28147-89 (decryption) -------------------------------------------------------------

local SBOX = {
  { 6, 3, 14, 0, 11, 15, 5, 1, 12, 9, 2, 13, 8, 10, 7, 4 },
  { 1, 5, 8, 4, 14, 10, 2, 0, 7, 6, 13, 9, 11, 12, 15, 3 },
  { 11, 12, 6, 7, 8, 3, 10, 2, 1, 0, 13, 15, 4, 14, 5, 9 },
  { 7, 5, 11, 6, 10, 1, 8, 4, 2, 3, 13, 14, 15, 12, 9, 0 },
  { 8, 13, 10, 11, 14, 3, 4, 12, 2, 5, 7, 6, 9, 0, 15, 1 },
  { 7, 0, 12, 5, 10, 3, 2, 4, 9, 14, 6, 15, 8, 1, 13, 11 },
  { 13, 10, 14, 8, 0, 2, 9, 12, 15, 7, 11, 1, 4, 3, 5, 6 },
  { 11, 6, 1, 3, 12, 13, 2, 8, 0, 14, 9, 7, 5, 10, 4, 15 },
}
-- One table per byte of the round sum: substitution of both nibbles, not yet rotated.
local BYTE_TABLES = {}
for j = 0, 3 do
  local t = {}
  for x = 0, 255 do
    local lo = SBOX[2 * j + 1][band(x, 15) + 1]
    local hi = SBOX[2 * j + 2][rshift(x, 4) + 1]
    t[x] = lshift(bor(lo, lshift(hi, 4)), 8 * j)
  end
  BYTE_TABLES[j] = t
end
local DECRYPT_ORDER = { 0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0,
                        7, 6, 5, 4, 3, 2, 1, 0, 7, 6, 5, 4, 3, 2, 1, 0 }

local function round_f(n1, k)
  local x = (n1 + k) % 4294967296
  local s = bor(BYTE_TABLES[0][band(x, 0xFF)], BYTE_TABLES[1][band(rshift(x, 8), 0xFF)],
                BYTE_TABLES[2][band(rshift(x, 16), 0xFF)], BYTE_TABLES[3][rshift(x, 24)])
  return bit32.lrotate(s, 11)
end

local function le32(b, i) return b[i] + b[i + 1] * 256 + b[i + 2] * 65536 + b[i + 3] * 16777216 end
local function put_le32(b, i, v)
  b[i] = band(v, 0xFF) b[i + 1] = band(rshift(v, 8), 0xFF)
  b[i + 2] = band(rshift(v, 16), 0xFF) b[i + 3] = rshift(v, 24)
end

local function decrypt_blocks(b, len, key_words)
  for at = 0, len - 8, 8 do
    local n1, n2 = le32(b, at), le32(b, at + 4)
    for r = 1, 32 do
      n1, n2 = bxor(n2, round_f(n1, key_words[DECRYPT_ORDER[r]])), n1
    end
    put_le32(b, at, n2)
    put_le32(b, at + 4, n1)
  end
end

local function reverse_chain(b, len)
  for i = len - 1, 1, -1 do
    local v = b[i]
    b[i] = bxor(bor(rshift(v, 1), band(lshift(v, 7), 0x80)), b[i - 1])
  end
end

-- ---- keys -----------------------------------------------------------------------------------

local keys = {}
local function parse_keys(text)
  keys = {}
  for pair in string.gmatch(text or "", "[^,]+") do
    local id, key = string.match(pair, "^%s*(%x+)%s*=%s*(%x+)%s*$")
    if id and key and #id == 12 and #key == 64 then
      local words = {}
      for w = 0, 7 do
        local bytes = {}
        for i = 0, 3 do bytes[i] = tonumber(key:sub(8 * w + 2 * i + 1, 8 * w + 2 * i + 2), 16) end
        words[w] = le32(bytes, 0)
      end
      keys[id:upper()] = words
    end
  end
end

-- ---- dissection -----------------------------------------------------------------------------

local function hex_of(b, first, count, sep)
  local parts = {}
  for i = first, first + count - 1 do parts[#parts + 1] = string.format("%02X", b[i]) end
  return table.concat(parts, sep or "")
end

local function to_tvb(b, n, name)
  local ba = ByteArray.new()
  ba:set_size(n)
  for i = 0, n - 1 do ba:set_index(i, b[i]) end
  return ba:tvb(name)
end

local function printable(b, first, count)
  local s = {}
  for i = first, first + count - 1 do
    local c = b[i]
    if c >= 0x20 and c < 0x7F and c ~= 0x22 and c ~= 0x5C then s[#s + 1] = string.char(c)
    else s[#s + 1] = string.format("\\x%02X", c) end
  end
  return table.concat(s)
end

local function finish(tree, pinfo, verdict, summary)
  tree:add(f.verdict, verdict):set_generated()
  pinfo.cols.info:set((summary or "KL40") .. ", verdict: " .. verdict)
  return verdict
end

local function dissect_body(p, n, sealed, tvb, tree)
  -- Fields of the body in the opened (or clear) packet; offsets from the start of the datagram.
  if n >= 13 then tree:add(f.inner_id, tvb(7, 6), hex_of(p, 7, 6)) end
  if n >= 17 then
    local tag = tree:add_le(f.tag, tvb(13, 4))
    local name = TAG_NAMES[tvb(13, 4):le_uint()]
    if name then tag:append_text(" (" .. name .. ")") end
  end
  if n > 17 then tree:add(f.type, tvb(17, 1)) end
  if n > 18 then tree:add(f.count, tvb(18, 1)) end
  local items = {}
  if n >= 21 then
    local stop = n - 2
    local long = LONG_TYPES[p[17]]
    if long then
      if 21 <= stop then
        local size = p[18] * 256 + p[19]
        if 21 + size <= stop then items[1] = { at = 19, len = size } end
      end
    else
      local at = 19
      for _ = 1, p[18] do
        if at + 2 > stop or at + 2 + p[at] > stop then break end
        items[#items + 1] = { at = at, len = p[at] }
        at = at + 2 + p[at]
      end
    end
    for _, it in ipairs(items) do
      local kind = p[it.at + 1]
      local sub = tree:add(f.item, tvb(it.at, it.len + 2))
      sub:set_text(string.format("Item: kind 0x%02X %s, length %d", kind, KIND_NAMES[kind] or "unknown", it.len))
      sub:add(f.item_len, tvb(it.at, 1), it.len)
      sub:add(f.item_kind, tvb(it.at + 1, 1))
      if it.len > 0 then
        if KIND_HAS_SEQUENCE[kind] then sub:add(f.item_seq, tvb(it.at + 2, 1)) end
        sub:add(f.item_data, tvb(it.at + 2, it.len))
        if (kind == 0x87 or kind == 0x03) and it.len > 1 then
          sub:add(f.item_text, tvb(it.at + 3, it.len - 1), printable(p, it.at + 3, it.len - 1))
        end
      end
    end
    if not long and #items < p[18] then tree:add_proto_expert_info(e.cut) end
  end
  if n >= 9 then
    local given = p[n - 2] * 256 + p[n - 1]
    local computed = crc_a(p, 7, n - 3)
    tree:add(f.inner_crc, tvb(n - 2, 2))
    tree:add(f.inner_crc_calc, tvb(n - 2, 2), computed):set_generated()
    local ok_item = tree:add(f.inner_crc_ok, tvb(n - 2, 2), given == computed)
    ok_item:set_generated()
    if sealed and given ~= computed then ok_item:add_proto_expert_info(e.inner_crc) end
    return given == computed
  end
  return false
end

function kl40.dissector(buffer, pinfo, tree)
  local len = buffer:len()
  if len == 0 then return 0 end
  pinfo.cols.protocol = "KL40"
  local root = tree:add(kl40, buffer())
  local bytes = {}
  for i = 0, len - 1 do bytes[i] = buffer(i, 1):uint() end

  -- Frame and outer checksum.
  local fr = find_frame(bytes, len)
  if fr.start ~= nil then
    root:add(f.frame_len, buffer(fr.start, fr.stop - fr.start + 1), fr.stop - fr.start + 1)
    root:add(f.escapes, buffer(fr.start, fr.stop - fr.start + 1), fr.escapes)
    for _, at in ipairs(fr.bad) do root:add_proto_expert_info(e.escape, string.format("Escape 7D at offset %d that no encoder writes", at)) end
  end
  if not fr.ok then
    local too_long = fr.start ~= nil and fr.stop - fr.start + 1 > 1024
    if fr.start == nil or fr.n <= 2 or #fr.bad > 0 or too_long then
      if too_long then
        root:add_proto_expert_info(e.framing, "Frame longer than the receive ring (1024 bytes): lost")
      else
        root:add_proto_expert_info(e.framing)
      end
      finish(root, pinfo, "failed at framing") return len
    end
    local raw = to_tvb(fr.c, fr.n, "KL40 datagram")
    local given = fr.c[fr.n - 2] * 256 + fr.c[fr.n - 1]
    root:add(f.outer_crc, raw(fr.n - 2, 2))
    root:add(f.outer_crc_calc, raw(fr.n - 2, 2), crc_a(fr.c, 0, fr.n - 3)):set_generated()
    root:add(f.outer_crc_ok, raw(fr.n - 2, 2), false):set_generated()
    root:add_proto_expert_info(e.outer_crc)
    finish(root, pinfo, "failed at outer checksum") return len
  end
  local c, n = fr.c, fr.n
  local raw = to_tvb(c, n, "KL40 datagram")
  root:add(f.outer_crc, raw(n - 2, 2))
  root:add(f.outer_crc_calc, raw(n - 2, 2), crc_a(c, 0, n - 3)):set_generated()
  root:add(f.outer_crc_ok, raw(n - 2, 2), true):set_generated()
  n = n - 2  -- the datagram less its outer checksum, as the parser gets it
  if n > 1500 then finish(root, pinfo, "failed at length") return len end
  local id = nil
  if n >= 6 then
    id = hex_of(c, 0, 6)
    root:add(f.id, raw(0, 6), id)
  end
  if n <= 6 then finish(root, pinfo, "failed at length", "KL40") return len end
  root:add(f.cipher, raw(6, 1))
  local sealed = c[6] == 1
  local summary = "KL40 " .. id

  -- Envelope.
  local p, pn, body_tvb = c, n, raw
  if sealed then
    local env_len = n - 7
    if env_len > 0 then root:add(f.envelope, raw(7, env_len)) end
    local words = keys[id]
    if words == nil then
      root:add_proto_expert_info(e.no_key)
      finish(root, pinfo, "not opened (no key)", summary) return len
    end
    if env_len == 0 or env_len % 8 ~= 0 then
      root:add_proto_expert_info(e.length, "Envelope length is not a positive multiple of 8")
      finish(root, pinfo, "failed at length", summary) return len
    end
    local d = {}
    for i = 0, env_len - 1 do d[i] = c[7 + i] end
    decrypt_blocks(d, env_len, words)
    reverse_chain(d, env_len)
    local count = d[env_len - 1]
    local opened = to_tvb(d, env_len, "KL40 opened envelope")
    root:add(f.random_count, opened(env_len - 1, 1))
    local body_len = env_len > count and env_len - count - 1 or 0
    if body_len < 3 then
      root:add_proto_expert_info(e.length, "Opened envelope leaves fewer than 3 bytes (wrong key or damaged)")
      finish(root, pinfo, "failed at length", summary) return len
    end
    if count > 0 then root:add(f.random, opened(0, math.min(count, 8))) end
    p = {}
    for i = 0, 6 do p[i] = c[i] end
    for i = 0, body_len - 1 do p[7 + i] = d[count + i] end
    pn = 7 + body_len
    body_tvb = to_tvb(p, pn, "KL40 opened packet")
  elseif n - 7 < 3 then
    finish(root, pinfo, "failed at length", summary) return len
  end

  -- Body and the parser's checks.
  local inner_ok = dissect_body(p, pn, sealed, body_tvb, root)
  if pn > 17 then summary = summary .. string.format(" type 0x%02X", p[17]) end
  if sealed and not inner_ok then
    finish(root, pinfo, "failed at inner checksum (wrong key or damaged)", summary) return len
  end
  if pn < 13 or hex_of(p, 7, 6) ~= id then
    root:add_proto_expert_info(e.id)
    finish(root, pinfo, "failed at identifier (inner differs from outer)", summary) return len
  end
  if pn < 23 then
    root:add_proto_expert_info(e.length)
    finish(root, pinfo, "failed at length", summary) return len
  end
  if not LONG_TYPES[p[17]] and p[18] == 0 then
    root:add_proto_expert_info(e.items)
    finish(root, pinfo, "failed at items", summary) return len
  end
  finish(root, pinfo, "ok", summary)
  return len
end

local registered = nil
function kl40.prefs_changed()
  parse_keys(kl40.prefs.keys)
  local udp = DissectorTable.get("udp.port")
  if registered ~= nil then udp:remove(registered, kl40) end
  registered = kl40.prefs.ports
  udp:add(registered, kl40)
end

parse_keys(kl40.prefs.keys)
registered = kl40.prefs.ports
DissectorTable.get("udp.port"):add(registered, kl40)
