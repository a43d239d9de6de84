/*
 * Encrypts and decrypts whole texts with AES-128 in CBC mode. The S-box and its inverse are
 * computed at compile time, and expand derives the eleven round keys from the key on each call.
 * The block functions work in place on 16 bytes, while PortableAes adds the chaining and the
 * padding around them. A wrong key or IV size throws, whereas ciphertext with a bad length or bad
 * padding gives nullopt.
 */
#include "net/PortableAes.h"

#include <array>
#include <cstdint>
#include <stdexcept>

namespace km {

namespace {

using Block = std::array<uint8_t, 16>;
using RoundKeys = std::array<Block, 11>;

// Multiplies by 2 in GF(2^8): a bit shifted out of the top is folded back by xoring 0x1b, so 0x80
// becomes 0x1b.
constexpr uint8_t xtime(uint8_t x) {
    return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

// Shift-and-add product in GF(2^8), where adding is xor. For b = 9 (binary 1001) it xors a and a
// doubled three times.
constexpr uint8_t mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

// The S-box from its definition: the multiplicative inverse in GF(2^8) (through powers of
// the generator 3), then the affine map.
constexpr std::array<uint8_t, 256> makeSbox() {
    std::array<uint8_t, 256> exp{}, log{};
    uint8_t p = 1;
    for (int i = 0; i < 255; ++i) {
        exp[size_t(i)] = p;
        log[p] = uint8_t(i);
        p = uint8_t(p ^ xtime(p)); // times 3
    }
    std::array<uint8_t, 256> s{};
    for (int x = 0; x < 256; ++x) {
        // Inverse of 3^n is 3^(255 - n). The modulo matters for x = 1, whose log is 0: index 255
        // of exp is never filled, index 0 holds the right answer 1. Zero has no inverse and maps
        // to itself.
        uint8_t inv = x == 0 ? 0 : exp[size_t((255 - log[size_t(x)]) % 255)];
        uint8_t b = inv, r = 0x63;
        // Xors the inverse with its four left rotations onto 0x63. For x = 1 that is 0x63 ^ 0x1f =
        // 0x7c.
        for (int i = 0; i < 5; ++i) {
            r ^= b;
            b = uint8_t((b << 1) | (b >> 7));
        }
        s[size_t(x)] = r;
    }
    return s;
}
constexpr std::array<uint8_t, 256> kSbox = makeSbox();

constexpr std::array<uint8_t, 256> makeInverse(const std::array<uint8_t, 256>& s) {
    std::array<uint8_t, 256> inv{};
    for (int x = 0; x < 256; ++x)
        inv[s[size_t(x)]] = uint8_t(x);
    return inv;
}
constexpr std::array<uint8_t, 256> kInvSbox = makeInverse(kSbox);

// Reads 16 key bytes unchecked, so check must run first. The 176 bytes are eleven round keys laid
// end to end, built four bytes at a time from the word before and the word 16 bytes back.
RoundKeys expand(std::string_view key) {
    std::array<uint8_t, 176> w{};
    for (size_t i = 0; i < 16; ++i)
        w[i] = uint8_t(key[i]);
    uint8_t rcon = 1;
    for (size_t i = 16; i < 176; i += 4) {
        uint8_t t[4] = {w[i - 4], w[i - 3], w[i - 2], w[i - 1]};
        if (i % 16 == 0) {
            // Saved because t[0] is overwritten before t[3] needs its old value.
            uint8_t first = t[0];
            t[0] = uint8_t(kSbox[t[1]] ^ rcon);
            t[1] = kSbox[t[2]];
            t[2] = kSbox[t[3]];
            t[3] = kSbox[first];
            rcon = xtime(rcon);
        }
        for (size_t k = 0; k < 4; ++k)
            w[i + k] = uint8_t(w[i - 16 + k] ^ t[k]);
    }
    RoundKeys keys{};
    for (size_t r = 0; r < 11; ++r)
        for (size_t k = 0; k < 16; ++k)
            keys[r][k] = w[r * 16 + k];
    return keys;
}

void addKey(Block& s, const Block& k) {
    for (size_t i = 0; i < 16; ++i)
        s[i] ^= k[i];
}

// State bytes are column-major: byte 4c + r is row r of column c.
void encryptBlock(Block& s, const RoundKeys& keys) {
    addKey(s, keys[0]);
    for (size_t round = 1; round <= 10; ++round) {
        for (auto& b : s)
            b = kSbox[b];
        // Row r moves left by r columns, so byte 1 takes byte 5. The copy is needed because
        // writing in place would overwrite bytes still to be read.
        Block t = s;
        for (size_t c = 0; c < 4; ++c)
            for (size_t r = 0; r < 4; ++r)
                s[4 * c + r] = t[4 * ((c + r) % 4) + r];
        // The last round has no column mixing; decryptBlock relies on this by starting without the
        // inverse mix.
        if (round != 10)
            for (size_t c = 0; c < 4; ++c) {
                uint8_t* col = &s[4 * c];
                uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
                col[0] = uint8_t(xtime(a0) ^ xtime(a1) ^ a1 ^ a2 ^ a3);
                col[1] = uint8_t(a0 ^ xtime(a1) ^ xtime(a2) ^ a2 ^ a3);
                col[2] = uint8_t(a0 ^ a1 ^ xtime(a2) ^ xtime(a3) ^ a3);
                col[3] = uint8_t(xtime(a0) ^ a0 ^ a1 ^ a2 ^ xtime(a3));
            }
        addKey(s, keys[round]);
    }
}

void decryptBlock(Block& s, const RoundKeys& keys) {
    addKey(s, keys[10]);
    // Undoes the rounds from last to first. Each pass strips the shift and S-box of its round,
    // then the key and column mix of the round before; round 1 has only keys[0] before it, hence
    // no mix. Stopping at 1 also keeps the unsigned counter from wrapping.
    for (size_t round = 10; round >= 1; --round) {
        Block t = s;
        for (size_t c = 0; c < 4; ++c)
            for (size_t r = 0; r < 4; ++r)
                s[4 * ((c + r) % 4) + r] = t[4 * c + r];
        for (auto& b : s)
            b = kInvSbox[b];
        addKey(s, keys[round - 1]);
        if (round != 1)
            for (size_t c = 0; c < 4; ++c) {
                uint8_t* col = &s[4 * c];
                uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
                col[0] = uint8_t(mul(a0, 14) ^ mul(a1, 11) ^ mul(a2, 13) ^ mul(a3, 9));
                col[1] = uint8_t(mul(a0, 9) ^ mul(a1, 14) ^ mul(a2, 11) ^ mul(a3, 13));
                col[2] = uint8_t(mul(a0, 13) ^ mul(a1, 9) ^ mul(a2, 14) ^ mul(a3, 11));
                col[3] = uint8_t(mul(a0, 11) ^ mul(a1, 13) ^ mul(a2, 9) ^ mul(a3, 14));
            }
    }
}

Block load(std::string_view bytes, size_t at) {
    Block b{};
    for (size_t i = 0; i < 16; ++i)
        b[i] = uint8_t(bytes[at + i]);
    return b;
}

void check(std::string_view key, std::string_view iv) {
    if (key.size() != 16 || iv.size() != 16) throw std::invalid_argument("AES-128 needs 16-byte key and IV");
}

} // namespace

std::string PortableAes::encrypt(std::string_view key, std::string_view iv, std::string_view plain) {
    check(key, iv);
    RoundKeys keys = expand(key);
    // Always 1 to 16 bytes: 5 bytes of text get 11, and 16 bytes get a full extra block, so the
    // last byte is a pad length in every case.
    size_t pad = 16 - plain.size() % 16;
    std::string padded(plain);
    padded.append(pad, char(pad));
    std::string out(padded.size(), '\0');
    Block chain = load(iv, 0);
    for (size_t at = 0; at < padded.size(); at += 16) {
        Block b = load(padded, at);
        for (size_t i = 0; i < 16; ++i)
            b[i] ^= chain[i];
        encryptBlock(b, keys);
        for (size_t i = 0; i < 16; ++i)
            out[at + i] = char(b[i]);
        chain = b;
    }
    return out;
}

std::optional<std::string> PortableAes::decrypt(std::string_view key, std::string_view iv,
                                                std::string_view cipher) {
    check(key, iv);
    if (cipher.empty() || cipher.size() % 16 != 0) return std::nullopt;
    RoundKeys keys = expand(key);
    std::string out(cipher.size(), '\0');
    Block chain = load(iv, 0);
    for (size_t at = 0; at < cipher.size(); at += 16) {
        Block c = load(cipher, at);
        // decryptBlock overwrites its argument, and the untouched ciphertext c is needed as the
        // chain value of the next block.
        Block b = c;
        decryptBlock(b, keys);
        for (size_t i = 0; i < 16; ++i)
            out[at + i] = char(b[i] ^ chain[i]);
        chain = c;
    }
    auto pad = uint8_t(out.back());
    // The upper bound also keeps out.size() - pad from underflowing, as out holds at least 16
    // bytes here.
    if (pad == 0 || pad > 16) return std::nullopt;
    for (size_t i = out.size() - pad; i < out.size(); ++i)
        if (uint8_t(out[i]) != pad) return std::nullopt;
    out.resize(out.size() - pad);
    return out;
}

} // namespace km
