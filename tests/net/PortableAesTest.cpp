/*
 * Holds PortableAes to AES-128 in CBC mode with PKCS#7 padding, first by published vectors and
 * then by comparison with OpenSslCipher. Both ciphers take key, IV and text as byte strings, and
 * decrypt gives an empty optional when it refuses the input. Agreement covers refusals as well as
 * results, so that data sealed by one cipher is read the same way by the other.
 */
#include "net/PortableAes.h"

#include "engine/native/OpenSslCipher.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace km {
namespace {

// Takes two digits for each byte, so "69c4" gives the bytes 0x69 and 0xc4. The input needs an even
// number of hex digits.
std::string fromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

TEST(PortableAesTest, MatchesThePublishedVectors) {
    PortableAes aes;
    // FIPS-197 appendix C.1: one block, so the first cipher block under a zero IV.
    std::string fips = aes.encrypt(fromHex("000102030405060708090a0b0c0d0e0f"), std::string(16, '\0'),
                                   fromHex("00112233445566778899aabbccddeeff"));
    // CBC mixes the IV into the first block by XOR, so a zero IV leaves the plain block as it is.
    // A full block of padding follows a 16-byte text, hence the cut to the first 16 bytes.
    EXPECT_EQ(fips.substr(0, 16), fromHex("69c4e0d86a7b0430d8cdb78070b4c55a"));
    // SP 800-38A F.2.1, all four blocks.
    std::string key = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
    std::string iv = fromHex("000102030405060708090a0b0c0d0e0f");
    std::string plain = fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    std::string cipher = aes.encrypt(key, iv, plain);
    // The vector has no padding, so only the first 64 of the 80 bytes are compared; decrypting
    // needs all 80.
    EXPECT_EQ(cipher.substr(0, 64),
              fromHex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"));
    EXPECT_EQ(aes.decrypt(key, iv, cipher), plain);
}

TEST(PortableAesTest, AgreesWithOpensslOnRandomTextsAndRefusesWhatOpensslRefuses) {
    PortableAes aes;
    OpenSslCipher ossl;
    // A fixed seed makes each run use the same bytes, so a failure can be repeated.
    std::mt19937 rng(7);
    auto bytes = [&](size_t n) {
        std::string s(n, '\0');
        for (char& c : s)
            c = char(rng() & 0xff);
        return s;
    };
    // The lengths lie on and around block borders: 15 bytes encrypt to one block, 16 to two.
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 100u, 1000u}) {
        std::string key = bytes(16), iv = bytes(16), plain = bytes(n);
        std::string c = aes.encrypt(key, iv, plain);
        EXPECT_EQ(c, ossl.encrypt(key, iv, plain)) << n;
        EXPECT_EQ(aes.decrypt(key, iv, c), plain) << n;
        std::string damaged = c;
        // Changing the last cipher byte scrambles the whole last plain block. The padding will
        // usually be broken then, but may be valid by chance, so the test asks for the same
        // verdict as OpenSSL and not for a refusal.
        damaged[damaged.size() - 1] ^= 0x5a;
        EXPECT_EQ(aes.decrypt(key, iv, damaged).has_value(), ossl.decrypt(key, iv, damaged).has_value()) << n;
        EXPECT_EQ(aes.decrypt(key, iv, damaged), ossl.decrypt(key, iv, damaged)) << n;
    }
    // Padded text fills whole blocks and is at least one block long, so 15 bytes and none at all
    // are both refused.
    EXPECT_FALSE(aes.decrypt(std::string(16, 'k'), std::string(16, 'i'), std::string(15, 'x')));
    EXPECT_FALSE(aes.decrypt(std::string(16, 'k'), std::string(16, 'i'), ""));
}

TEST(PortableAesTest, OnlyWholePkcs7PaddingIsTakenOff) {
    PortableAes aes;
    OpenSslCipher ossl;
    const std::string key = "K0rr1m0DevKey026", iv = "4205839017362514";
    // The first cipher block of a padded text is the bare encryption of its first 16 bytes,
    // so deciphering it alone shows those bytes as the padding.
    auto lastBlockReading = [&](const std::string& block) {
        // Sixteen bytes encrypt to 32, the second block being padding added by encrypt. Cutting
        // that off leaves the block under test as the last one, so its own bytes are judged as
        // padding.
        return aes.encrypt(key, iv, block).substr(0, 16);
    };
    // An empty optional stands for a refusal. That differs from the empty string expected for
    // sixteen bytes of 0x10, which is a valid block made of padding alone.
    struct Case {
        std::string lastBlock;
        std::optional<std::string> plain;
    } cases[] = {
        {std::string(13, 'a') + "\x03\x03\x03", std::string(13, 'a')},
        {std::string(15, 'a') + "\x01", std::string(15, 'a')},
        {std::string(16, '\x10'), std::string()},
        {std::string(15, 'a') + std::string(1, '\0'), std::nullopt}, // a pad byte of 0
        {std::string(13, 'a') + "\x02\x03\x03", std::nullopt},       // earlier pad bytes differ
        {std::string(13, 'a') + "\x03\x02\x03", std::nullopt},
        {std::string(14, 'a') + "\x01\x02", std::nullopt},
        {std::string(15, '\x10') + "\x11", std::nullopt}, // past a block
        {"a" + std::string(15, '\x10'), std::nullopt},    // 16 claimed, one differs
    };
    for (const Case& c : cases) {
        std::string cipher = lastBlockReading(c.lastBlock);
        EXPECT_EQ(aes.decrypt(key, iv, cipher), c.plain) << testing::PrintToString(c.lastBlock);
        EXPECT_EQ(ossl.decrypt(key, iv, cipher), c.plain)
            << "OpenSSL agrees: " << testing::PrintToString(c.lastBlock);
    }
}

} // namespace
} // namespace km
