/*
 * Builds the text forms used in log lines and parses identifier and key texts into bytes. Time
 * stamps come from a replaceable source guarded by g_sourceMutex, or from the local clock when no
 * source is set. The byte formatters share appendByte, which writes two upper-case hex digits.
 * parseId and assembleKey both keep only the hex digits with hexDigitsOf, fix the length with
 * padded, and then read two digits per byte.
 */
#include "configurator/link/telvor_text.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace kl40::link {

namespace {

std::mutex g_sourceMutex;
std::function<std::string()> g_source;

const char kHex[] = "0123456789ABCDEF";

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Any other character is treated as a lower-case letter. Both callers pass only text from
    // hexDigitsOf and padded, which holds nothing but 0-9 and A-F.
    return c - 'a' + 10;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

void appendByte(std::string& out, std::uint8_t b) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
}

// Truncates to |width| or pads with '0' on the right: padded("1A", 4) gives "1A00" and
// padded("12345", 4) gives "1234".
std::string padded(std::string digits, std::size_t width) {
    if (digits.size() > width) digits.resize(width);
    digits.append(width - digits.size(), '0');
    return digits;
}

}  // namespace

std::string timeStamp() {
    {
        std::lock_guard lock(g_sourceMutex);
        // The source runs while the mutex is held, so it must not call setTimeStampSource itself.
        if (g_source) return g_source();
    }
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Milliseconds within the current second: an epoch count ending in ...61234 ms gives 234.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms));
    return buf;
}

void setTimeStampSource(std::function<std::string()> source) {
    std::lock_guard lock(g_sourceMutex);
    g_source = std::move(source);
}

std::string idText(const std::uint8_t* id) {
    if (!id) return "NULL";
    std::string out;
    for (int i = 0; i < 6; ++i) appendByte(out, id[i]);
    return out;
}

std::string dataText(const std::uint8_t* data, int length) {
    if (!data) return "NULL";
    std::string out;
    for (int i = 0; i < length; ++i) {
        if (i) out.push_back('.');
        appendByte(out, data[i]);
    }
    return out;
}

std::string keyText(const std::uint8_t* key, int length) {
    if (!key) return "NULL";
    std::string out;
    // A partial group is filled with "00" pairs rather than reading past |length|. For example,
    // length 10 gives two groups: bytes 0..7, then key[8], key[9] and six "00" pairs.
    for (int group = 0; group * 8 < length; ++group) {
        if (group) out.push_back(':');
        for (int i = group * 8; i < group * 8 + 8; ++i) {
            if (i < length) appendByte(out, key[i]);
            else out += "00";
        }
    }
    return out;
}

std::string stateText(std::uint32_t state) {
    switch (state) {
    case 0x60: return " ДЕЖУРНЫЙ   ";
    case 0x40: return " НЕИСПРАВЕН ";
    case 0: return " ?????????? ";
    default: return "";
    }
}

std::string hexNumber(std::uint32_t value, int width) {
    char buf[16];
    // The width is taken from the argument and only sets a minimum: (0x4C8, 2) gives "4C8" and (5,
    // 4) gives "0005".
    std::snprintf(buf, sizeof buf, "%0*X", width, value);
    return buf;
}

std::string hexDigitsOf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (isHexDigit(c)) out.push_back(c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return out;
}

DeviceId parseId(std::string_view text) {
    const std::string digits = padded(hexDigitsOf(text), 12);
    DeviceId id{};
    for (std::size_t i = 0; i < id.size(); ++i)
        id[i] = static_cast<std::uint8_t>(digitValue(digits[2 * i]) * 16 + digitValue(digits[2 * i + 1]));
    return id;
}

DeviceKey assembleKey(std::string_view part1, std::string_view part2, std::string_view part3,
                      std::string_view part4) {
    std::string digits;
    std::size_t width = 0;
    // Each pass appends this part's digits to the digits so far, then pads or truncates to the
    // next multiple of 16. A short part is therefore filled with '0', and a long part cannot spill
    // into the next part's bytes. For example, part1 "AB" yields "AB" plus 14 zeros, which gives
    // bytes 0..7 as AB 00 00 00 00 00 00 00. After four passes there are 64 digits, which make 32
    // bytes.
    for (std::string_view part : {part1, part2, part3, part4}) {
        width += 16;
        digits = padded(digits + hexDigitsOf(part), width);
    }
    DeviceKey key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(digitValue(digits[2 * i]) * 16 + digitValue(digits[2 * i + 1]));
    return key;
}

}  // namespace kl40::link
