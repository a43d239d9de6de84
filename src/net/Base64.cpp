/*
 * Converts between bytes and Base64 text, packing three bytes and four characters into the same
 * 24-bit value. encode() indexes the alphabet, and decode() uses a reverse table built from that
 * same string at compile time, so the two cannot drift apart. decode() stops at the first fault
 * and never hands back a partial result.
 */
#include "net/Base64.h"

#include <array>
#include <cstdint>

namespace km::Base64 {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> makeTable() {
    std::array<int8_t, 256> t{};
    for (auto& v : t)
        v = -1;
    // Stops at 64 to leave out the string's closing zero byte, which must stay -1 like every other
    // byte outside the alphabet.
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
}
constexpr std::array<int8_t, 256> kTable = makeTable();
} // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The uint8_t casts matter where char is signed: a byte of 0xFF would otherwise widen to
        // all ones and overwrite its neighbours.
        uint32_t v =
            uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest == 1) {
        // The single byte 77 gives indexes 19 and 16, so the text is "TQ==".
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t pad = 0;
    // Counts two at most; a third '=' is looked up as data and refused, as is one in an earlier
    // group.
    if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    // Written in place: appending byte by byte cost a tenth of a login.
    std::string out(text.size() / 4 * 3, '\0');
    size_t n = 0;
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        size_t data = last ? 4 - pad : 4;
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            int8_t d = 0;
            if (k < data) {
                d = kTable[static_cast<unsigned char>(text[i + k])];
                if (d < 0) return std::nullopt;
            }
            v = v << 6 | uint32_t(d);
        }
        // Two data characters carry one byte, three carry two. "TR==" yields the same 77 as "TQ=="
        // but leaves 0x1000 in the low bits, so the test below refuses it.
        out[n++] = char(v >> 16);
        if (data > 2) out[n++] = char((v >> 8) & 0xff);
        if (data > 3) out[n++] = char(v & 0xff);
        // A non-canonical text leaves bits set that no byte carries.
        if ((data == 2 && (v & 0xffff) != 0) || (data == 3 && (v & 0xff) != 0)) return std::nullopt;
    }
    // Drops the room reserved for bytes that padding stood in for: "TQ==" shrinks from 3 to 1.
    out.resize(n);
    return out;
}

} // namespace km::Base64
