/*
 * Plays one KL40 device's side of the telvor link, driven entirely by its caller. tick(now, out)
 * sends the type 2 and type 1 duty messages, periodic data items and data retries when they are
 * due, and next_due reports when tick should be called again. on_datagram(now, bytes, out) opens a
 * received packet under the current key or the key it replaced, then handles acknowledgements,
 * commands, key changes and polls. Every outgoing datagram is appended to out rather than sent,
 * after passing through the configured faults (drop, duplicate, corrupt, bad tags, replay,
 * silence). Configuration and the event sink come from a DeviceShared held by shared_ptr, and
 * own() makes this device's current and pending parameter sets on first use.
 */
#include "tools/kl40sim/sim_device.h"

#include <algorithm>
#include <cstdio>

#include "configurator/config/analyz.h"
#include "configurator/config/keywords.h"
#include "telvor/protocol/frame.h"
#include "telvor/protocol/packet.h"

namespace kl40sim {

using telvor::PacketBuffer;
using telvor::PacketVerdict;

namespace {

// Least time between a type 2 and a type 1 duty message.
constexpr std::uint64_t kDutyGapMs = 100;

// Accepts digits in either case and returns -1 for any other character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text must have exactly two digits per output byte, with no separators, so "0A1b" fills two
// bytes with 0x0A and 0x1B. On a bad digit it returns false and leaves earlier bytes already
// written.
bool parse_hex(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() != out.size() * 2) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return true;
}

// Writes upper-case digits, two per byte, in byte order.
std::string hex_text(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (std::uint8_t b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

// Expects a dotted quad. Text that does not start with four numbers below 256 gives all zeros.
std::array<std::uint8_t, 4> address_bytes(const std::string& text) {
  std::array<std::uint8_t, 4> out{};
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) == 4 && a < 256 && b < 256 &&
      c < 256 && d < 256) {
    out = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c),
           static_cast<std::uint8_t>(d)};
  }
  return out;
}

// Stores the low 16 bits big-endian, so 5000 gives 0x13 0x88.
void put16(std::array<std::uint8_t, 42>& img, std::size_t at, std::int32_t v) {
  img[at] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  img[at + 1] = static_cast<std::uint8_t>(v & 0xFF);
}

// Strips spaces, CR, LF and NUL from both ends; tabs and inner characters are kept.
std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\r' || s.front() == '\n' || s.front() == 0))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n' || s.back() == 0))
    s.remove_suffix(1);
  return std::string(s);
}

// Opens a received packet under |key|; true when its checksum and identifiers check out.
bool open_with(const PacketBuffer& raw, const Key* key, PacketBuffer& out) {
  out = raw;
  const bool encrypted = out.CipherFlag() == telvor::kCipherOn;
  PacketVerdict v = telvor::PacketOpen(out, key, nullptr);
  if (v == PacketVerdict::kOk) v = telvor::PacketCheck(out, encrypted);
  return v == PacketVerdict::kOk;
}

}  // namespace

bool parse_id(std::string_view text, DeviceId& out) { return parse_hex(text, out); }
bool parse_key(std::string_view text, Key& out) { return parse_hex(text, out); }
std::string id_text(const DeviceId& id) { return hex_text(id); }

// Treats the 6 bytes as a big-endian 48-bit number, adds n and wraps modulo 2^48. For example
// 0000000000FF plus 1 gives 000000000100, and FFFFFFFFFFFF plus 1 gives 000000000000.
DeviceId id_plus(const DeviceId& id, std::uint64_t n) {
  std::uint64_t v = 0;
  for (std::uint8_t b : id) v = (v << 8) | b;
  v = (v + n) & 0xFFFFFFFFFFFFull;
  DeviceId out{};
  for (int i = 5; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v & 0xFF);
    v >>= 8;
  }
  return out;
}

// Part 1 fills key bytes 0..7 and part 4 fills bytes 24..31, each from 16 hexadecimal digits. out
// is changed only when all four parts parse.
bool key_of_parts(const kl40::T_DEVICE_CommandMX3& set, Key& out) {
  Key k{};
  for (int part = 1; part <= 4; ++part) {
    if (!parse_hex(set.KeyPart(part), std::span<std::uint8_t>(k.data() + 8 * (part - 1), 8)))
      return false;
  }
  out = k;
  return true;
}

// Builds the 42-byte answer to "gc". Bytes 0 and 1 are fixed and byte 2 stays zero. The device,
// gateway, mask and three server addresses go at 3, 9, 13, 17, 23 and 29, with 16-bit ports after
// the device and each server. The duty and answer values go at 35..41, and the last one keeps only
// its low byte.
std::array<std::uint8_t, 42> parameter_image(const kl40::T_DEVICE_CommandMX3& set) {
  std::array<std::uint8_t, 42> img{};
  img[0] = 3;
  img[1] = 0x24;
  auto put_addr = [&](std::size_t at, int slot) {
    const auto a = address_bytes(set.Address(slot));
    std::copy(a.begin(), a.end(), img.begin() + static_cast<std::ptrdiff_t>(at));
  };
  put_addr(3, kl40::kSlotDevice);
  put16(img, 7, set.Port(kl40::kSlotDevice));
  put_addr(9, kl40::kSlotGateway);
  put_addr(13, kl40::kSlotMask);
  put_addr(17, kl40::kSlotServer1);
  put16(img, 21, set.Port(kl40::kSlotServer1));
  put_addr(23, kl40::kSlotServer2);
  put16(img, 27, set.Port(kl40::kSlotServer2));
  put_addr(29, kl40::kSlotServer3);
  put16(img, 33, set.Port(kl40::kSlotServer3));
  put16(img, 35, set.DutyCommand.Value1());
  put16(img, 37, set.DutyCommand.Value2());
  put16(img, 39, set.AnswerCommand.Value1());
  img[41] = static_cast<std::uint8_t>(set.AnswerCommand.Value2() & 0xFF);
  return img;
}

// A lone device gets its own DeviceShared, built from a copy of config and the sink, and takes its
// identifier and start offset from config.
SimDevice::SimDevice(DeviceConfig config, std::uint64_t start_ms, std::uint32_t seed, EventSink sink)
    : SimDevice(std::make_shared<const DeviceShared>(DeviceShared{config, std::move(sink)}), config.id,
                config.start_offset_ms, start_ms, seed) {}

SimDevice::SimDevice(std::shared_ptr<const DeviceShared> shared, const DeviceId& id,
                     std::uint32_t start_offset_ms, std::uint64_t start_ms, std::uint32_t seed)
    : shared_(std::move(shared)), config_(shared_->config), rng_(seed), start_ms_(start_ms), id_(id),
      key_(config_.key) {
  // The tag stays random until the library's first packet supplies one in on_datagram.
  library_tag_ = static_cast<std::uint32_t>(rng_());
  // Type 2 first: its answer gives the library a reply to build commands on. Type 1 runs half a
  // period behind, so that the two never leave together.
  next_duty2_ = start_ms + start_offset_ms;
  // With a start of 0, no offset and a type 1 period of 10000 ms, type 2 is due at 0 and type 1 at
  // 5000.
  next_duty1_ = next_duty2_ + duty1_period() / 2;
  // With data_every_s at 0 this is just start plus offset, and tick never sends data.
  next_data_ = start_ms + static_cast<std::uint64_t>(config_.data_every_s * 1000.0) + start_offset_ms;
}

// Copies the configured parameters once, then writes this device's own identifier into identity
// slot 0 and its key, 16 digits per part, into slots 1..4. A "gc" or a key lookup therefore sees
// the identity the device really uses, even when --count gave it a derived identifier. pending
// starts as a copy of current.
SimDevice::OwnParameters& SimDevice::own() {
  if (!own_) {
    own_ = std::make_unique<OwnParameters>();
    own_->current.Assign(config_.params);
    own_->current.IdentCommands[0].SetText(1, id_text(id_));
    for (int part = 1; part <= 4; ++part) {
      own_->current.IdentCommands[static_cast<std::size_t>(part)].SetText(
          1, hex_text(std::span<const std::uint8_t>(key_.data() + 8 * (part - 1), 8)));
    }
    own_->pending.Assign(own_->current);
  }
  return *own_;
}

void SimDevice::event(const std::string& text) const {
  if (shared_->sink) shared_->sink(id_, text);
}

// Wraps from 255 to 1, so 0 is never used; on_datagram takes 0 as the sequence of an item with no
// data.
std::uint8_t SimDevice::next_seq() {
  if (++seq_ == 0) seq_ = 1;
  return seq_;
}

std::uint32_t SimDevice::tag_for_packet() {
  if (config_.faults.bad_tags) return static_cast<std::uint32_t>(rng_());
  return library_tag_;
}

// Silence starts silent_after_s after the device's start and lasts silent_for_s. For example, 10
// and 5 make the device silent from start + 10000 ms up to start + 15000 ms.
bool SimDevice::silent(std::uint64_t now) const {
  const Faults& f = config_.faults;
  if (f.silent_after_s <= 0) return false;
  const std::uint64_t from = start_ms_ + static_cast<std::uint64_t>(f.silent_after_s * 1000.0);
  if (now < from) return false;
  if (f.silent_for_s <= 0) return true;
  return now < from + static_cast<std::uint64_t>(f.silent_for_s * 1000.0);
}

// The datagram is stored for replay before the drop test, so a dropped datagram can still be the
// one replayed later. A duplicate is pushed and counted a second time.
void SimDevice::emit(std::vector<std::uint8_t> datagram, std::vector<std::vector<std::uint8_t>>& out) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  if (config_.faults.replay) last_datagram_ = datagram;  // only the replay fault sends it again
  if (config_.faults.drop > 0 && u(rng_) < config_.faults.drop) {
    event("datagram dropped");
    return;
  }
  ++stats_.sent;
  out.push_back(datagram);
  if (config_.faults.duplicate > 0 && u(rng_) < config_.faults.duplicate) {
    ++stats_.sent;
    out.push_back(std::move(datagram));
    event("datagram duplicated");
  }
}

// The steps run in order: header, time tag, items, inner checksum, sealing under key_, the
// optional corruption of bytes from kPacketInnerId onward, and the outer checksum last. Because
// the outer checksum is computed after corruption, it still matches and the damage only shows up
// at the inner checks. If sealing fails, nothing is sent. remember is false for replies, so a bare
// NAK resends the last packet of the device's own.
void SimDevice::send_packet(std::uint64_t now, std::uint8_t type, const std::vector<Item>& items,
                            std::vector<std::vector<std::uint8_t>>& out, bool remember) {
  if (silent(now)) return;
  PacketBuffer p;
  p.StartNew(id_, telvor::kCipherOn, type);
  p.SetTimeTag(tag_for_packet());
  for (const Item& it : items) p.AppendItem(it.kind, it.data);
  p.AppendInnerChecksum();
  telvor::GostRandomRecord random{};
  if (!telvor::PacketSeal(p, key_, &random, true)) return;
  std::uniform_real_distribution<double> u(0.0, 1.0);
  if (config_.faults.corrupt > 0 && u(rng_) < config_.faults.corrupt && p.Length() > 8) {
    std::uniform_int_distribution<std::size_t> at(telvor::kPacketInnerId, p.Length() - 1);
    p.Storage()[at(rng_)] ^= 0x5A;
    event("datagram corrupted");
  }
  p.AppendOuterChecksum();
  if (remember) {
    last_type_ = type;
    last_items_ = items;
  }
  emit(telvor::FrameEncode(p.Bytes(), telvor::FrameEscapeMask(telvor::kChannelGprs)), out);
}

// Prefixes the payload with a fresh sequence byte and records it as pending with one try made. An
// ACK or NAK carrying that sequence removes it; otherwise tick resends it until the retry limit.
void SimDevice::queue_data(std::uint64_t now, std::uint8_t type, std::vector<std::uint8_t> payload,
                           std::vector<std::vector<std::uint8_t>>& out) {
  const std::uint8_t seq = next_seq();
  payload.insert(payload.begin(), seq);
  Item item{telvor::kItemData, std::move(payload)};
  // --answer-wait-ms wins. Otherwise the wait is AnswerCommand.Value1 seconds with a minimum of 1,
  // so a value of 0 waits 1000 ms.
  const std::uint32_t wait = config_.answer_wait_ms
                                 ? config_.answer_wait_ms
                                 : static_cast<std::uint32_t>(
                                       std::max(1, current().AnswerCommand.Value1()) * 1000);
  pending_data_[seq] = PendingData{type, item, 1, now + wait};
  send_packet(now, type, {item}, out);
}

// --duty-ms wins, otherwise DutyCommand.Value1 seconds with a minimum of 1 s.
std::uint32_t SimDevice::duty1_period() const {
  if (config_.duty_ms) return config_.duty_ms;
  return static_cast<std::uint32_t>(std::max(1, current().DutyCommand.Value1()) * 1000);
}

// --duty-ms 5000 without --duty2-ms gives 10000 ms.
std::uint32_t SimDevice::duty2_period() const {
  if (config_.duty2_ms) return config_.duty2_ms;
  if (config_.duty_ms) return 2 * config_.duty_ms;
  return static_cast<std::uint32_t>(std::max(1, current().DutyCommand.Value2()) * 1000);
}

// With the replay fault, once any datagram has been stored, every duty message resends those same
// bytes. Silence is checked here because emit does not check it.
void SimDevice::send_duty(std::uint64_t now, std::vector<Item> items,
                          std::vector<std::vector<std::uint8_t>>& out) {
  if (config_.faults.replay && !last_datagram_.empty() && !silent(now)) {
    event("replaying the previous datagram");
    std::vector<std::uint8_t> again = last_datagram_;
    emit(std::move(again), out);
    return;
  }
  send_packet(now, config_.type, items, out);
}

void SimDevice::tick(std::uint64_t now, std::vector<std::vector<std::uint8_t>>& out) {
  // Periods are read at every step, so that parameters written with "wr" change the cadence.
  if (now >= next_duty2_) {
    // The loop skips every missed period, so after a long gap one message goes out rather than a
    // burst. With next at 1000, a period of 1000 and now at 3500, next becomes 4000.
    const std::uint32_t period = duty2_period();
    while (next_duty2_ <= now) next_duty2_ += period;
    ++duty2_count_;
    ++stats_.duty2_sent;
    // Type 2: a DG2 item, which the library acknowledges; its answer is also the reply the library
    // builds its own packets (commands, key change) on.
    std::vector<Item> items{{telvor::kItemDg2, {next_seq()}}};
    // With every set to 3, the 3rd, 6th and 9th type 2 messages also ask for the time.
    if (config_.time_request_every && duty2_count_ % config_.time_request_every == 0) {
      items.push_back({telvor::kItemTimeRequest, {next_seq()}});
    }
    send_duty(now, std::move(items), out);
    // After a silence both are due at once; two packets together would reach a session that has
    // not yet left its opening state (and report duty twice), so type 1 follows a moment later.
    next_duty1_ = std::max(next_duty1_, now + kDutyGapMs);
  }
  if (now >= next_duty1_) {
    const std::uint32_t period = duty1_period();
    while (next_duty1_ <= now) next_duty1_ += period;
    ++stats_.duty1_sent;
    // Type 1: a status item, which asks the library for no answer.
    send_duty(now, {{telvor::kItemStatus, {next_seq()}}}, out);
  }
  if (config_.data_every_s > 0 && now >= next_data_) {
    const auto every = static_cast<std::uint64_t>(config_.data_every_s * 1000.0);
    while (next_data_ <= now) next_data_ += std::max<std::uint64_t>(1, every);
    // The schedule advances even while silent, so no backlog of data builds up for after the
    // silence.
    if (!silent(now)) {
      const std::string text = "sim data " + std::to_string(++data_count_);
      queue_data(now, config_.type, {text.begin(), text.end()}, out);
    }
  }
  // tries includes the first send, so a limit of 3 gives the first send plus two resends, and the
  // item is dropped at the next due check after those.
  const std::uint32_t retries = static_cast<std::uint32_t>(std::max(1, current().AnswerCommand.Value2()));
  const std::uint32_t wait = config_.answer_wait_ms
                                 ? config_.answer_wait_ms
                                 : static_cast<std::uint32_t>(
                                       std::max(1, current().AnswerCommand.Value1()) * 1000);
  for (auto it = pending_data_.begin(); it != pending_data_.end();) {
    PendingData& d = it->second;
    if (d.next_retry > now) {
      ++it;
      continue;
    }
    if (d.tries >= retries) {
      event("data " + std::to_string(it->first) + " not acknowledged, given up");
      it = pending_data_.erase(it);
      continue;
    }
    ++d.tries;
    d.next_retry = now + wait;
    send_packet(now, d.type, {d.item}, out);
    ++it;
  }
}

// Takes the earliest of all schedules, ignoring data when it is disabled. The result can already
// be in the past, which means tick is due now.
std::uint64_t SimDevice::next_due() const {
  std::uint64_t due = std::min(next_duty1_, next_duty2_);
  if (config_.data_every_s > 0) due = std::min(due, next_data_);
  for (const auto& [seq, d] : pending_data_) due = std::min(due, d.next_retry);
  return due;
}

// "gc" answers with the parameter image as a type 1 data item. "wr" makes pending current and sets
// apply_after_ack so that the caller applies the new identity once all commands have run. Any
// other text is read as command text into pending.
void SimDevice::run_command(std::uint64_t now, std::string_view text,
                            std::vector<std::vector<std::uint8_t>>& out, bool& apply_after_ack) {
  const std::string t = trimmed(text);
  if (t == "gc") {
    const auto img = parameter_image(current());
    event("command \"gc\": answering with the parameter image");
    queue_data(now, 1, {img.begin(), img.end()}, out);
  } else if (t == "wr") {
    own().current.Assign(own().pending);
    apply_after_ack = true;
    event("command \"wr\": pending parameters are now current");
  } else {
    kl40::ReadCommandsText(t, own().pending);
    event("command \"" + t + "\": pending parameters changed");
  }
}

// After "wr", takes the identifier and key from the current parameters. A new key drops old_key_,
// so packets under any earlier key stop opening.
void SimDevice::apply_written_identity() {
  DeviceId id{};
  if (parse_id(own().current.Identifier(), id) && id != id_) {
    event("identifier changes to " + id_text(id));
    id_ = id;
  }
  Key k{};
  if (key_of_parts(own().current, k) && k != key_) {
    key_ = k;
    old_key_.reset();
    event("key replaced by the written parameters");
  }
}

void SimDevice::on_datagram(std::uint64_t now, std::span<const std::uint8_t> framed,
                            std::vector<std::vector<std::uint8_t>>& out) {
  ++stats_.received;
  if (silent(now)) return;
  telvor::FrameDecoder decoder;
  std::vector<std::uint8_t> raw;
  // When the datagram holds several frames, only the last one decoded is kept.
  decoder.Feed(framed, [&](std::span<const std::uint8_t> f) { raw.assign(f.begin(), f.end()); });
  PacketBuffer received;
  // The outer identifier must match the device's current one, so a packet for another identifier
  // counts as undecodable.
  if (raw.empty() || !received.Assign(raw) || received.OuterId() != id_) {
    ++stats_.undecodable;
    event("undecodable datagram ignored");
    return;
  }
  PacketBuffer p;
  // The current key is tried first and the previous key second; old_key_ is only set during a key
  // change.
  bool under_current = open_with(received, &key_, p);
  if (!under_current && !(old_key_ && open_with(received, &*old_key_, p))) {
    ++stats_.undecodable;
    event("datagram that opens under no key of this device ignored");
    return;
  }
  // Only an encrypted packet that opens under the new key ends the key change; an unencrypted one
  // says nothing about which key the library holds.
  if (under_current && old_key_ && received.CipherFlag() == telvor::kCipherOn) {
    old_key_.reset();
    event("key change complete: the library uses the new key");
  }
  // Later packets echo this tag unless the bad-tags fault is on.
  library_tag_ = p.TimeTag();
  have_library_tag_ = true;
  p.IndexItems();

  std::vector<Item> reply;
  std::vector<std::string> commands;
  bool resend = false;
  for (std::size_t i = 0; i < p.ItemCount(); ++i) {
    const telvor::PacketItem item = p.Item(i);
    const std::uint8_t seq = item.data.empty() ? 0 : item.data[0];
    switch (item.kind) {
      case telvor::kItemAck:
        ++stats_.acks_received;
        if (pending_data_.erase(seq)) event("data " + std::to_string(seq) + " acknowledged");
        break;
      case telvor::kItemNak:
        // A NAK with no data asks for the last packet of the device's own again; one with a
        // sequence refuses that pending data item.
        if (item.data.empty()) {
          resend = true;
        } else if (pending_data_.erase(seq)) {
          event("data " + std::to_string(seq) + " refused by the library");
        }
        break;
      case telvor::kItemCommand: {
        ++stats_.commands;
        const std::string text(item.data.begin() + (item.data.empty() ? 0 : 1), item.data.end());
        if (config_.faults.ignore_commands) {
          event("command \"" + trimmed(text) + "\" ignored");
        } else if (config_.faults.refuse_commands) {
          event("command \"" + trimmed(text) + "\" refused");
          reply.push_back({telvor::kItemNak, {seq}});
        } else {
          reply.push_back({telvor::kItemAck, {seq}});
          commands.push_back(text);
        }
        break;
      }
      case telvor::kItemKeyChange: {
        if (config_.faults.ignore_key_change) {
          event("key-change item ignored");
          break;
        }
        // A repeated key-change item during a key change is acknowledged without switching the key
        // again.
        if (!old_key_) {
          Key next{};
          if (config_.new_key) {
            next = *config_.new_key;
          } else if (!key_of_parts(own().pending, next)) {
            event("key-change item without a usable new key ignored");
            break;
          }
          old_key_ = key_;
          key_ = next;
          event("key change: switched to the new key");
        }
        reply.push_back({telvor::kItemAck, {seq}});
        break;
      }
      case telvor::kItemDg2:
        event("DG2 poll answered");
        reply.push_back({telvor::kItemAck, {seq}});
        // A status item of its own keeps two answers to two polls from looking like one packet
        // sent twice.
        reply.push_back({telvor::kItemStatus, {next_seq()}});
        break;
      case telvor::kItemTimeReply: {
        const std::string text(item.data.begin() + (item.data.empty() ? 0 : 1), item.data.end());
        event("time reply " + text);
        break;
      }
      default:
        break;
    }
  }
  // At most three resends in a row; the count restarts after any packet without a bare NAK.
  if (resend && resends_ < 3 && !last_items_.empty()) {
    ++resends_;
    event("negative reply: sending again");
    send_packet(now, last_type_, last_items_, out);
  } else if (!resend) {
    resends_ = 0;
  }
  // The reply goes out before the commands run, so a "gc" answer follows its ACK, and the ACK to
  // "wr" still leaves under the old identity.
  if (!reply.empty()) send_packet(now, config_.type, reply, out, false);
  bool apply = false;
  for (const std::string& c : commands) run_command(now, c, out, apply);
  if (apply) apply_written_identity();
}

}  // namespace kl40sim
