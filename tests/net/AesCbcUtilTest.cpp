/*
 * Checks the Base64 codec, AES-128 in CBC mode and the rules for key and IV settings. The cipher
 * is compared with a published vector and with the openssl command, so that agreement does not
 * rest on encrypting and decrypting with the same code. Encrypt and Decipher work through the
 * globally installed Cipher, which the fixture sets up and removes again.
 */
#include "net/AesCbcUtil.h"

#include "engine/native/OpenSslCipher.h"
#include "net/Base64.h"
#include "platform/cipher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace km {
namespace {

// Key and IV are 16 characters each, the key size of AES-128 and the size of one block.
constexpr const char* KEY = "K0rr1m0DevKey026";
constexpr const char* IV = "4205839017362514";

// Expects an even number of digits, as two of them make one byte; stoi throws if a pair does not
// start with a hex digit.
std::string fromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}
std::string toHex(std::string_view bytes) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    // The bytes are read as unsigned: where char is signed, 0xff would become -1 and index outside
    // the digit table.
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

class AesCbcUtilTest : public ::testing::Test {
protected:
    void SetUp() override { Cipher::install(&cipher); }
    void TearDown() override { Cipher::install(nullptr); }
    std::string enc(std::string_view s) { return AesCbcUtil::Encrypt(s, KEY, IV); }
    std::string dec(std::string_view s) { return AesCbcUtil::Decipher(s, KEY, IV); }
    OpenSslCipher cipher;
};

TEST(Base64Test, EncodesAndAcceptsOnlyCanonicalText) {
    struct Case {
        // Bytes are held as std::string because one case contains a zero byte and needs its length
        // given.
        std::string bytes, text;
    } good[] = {{"", ""},
                {"f", "Zg=="},
                {"fo", "Zm8="},
                {"foo", "Zm9v"},
                {"foobar", "Zm9vYmFy"},
                {std::string("\xff\xfe\x00", 3), "//4A"},
                {"\xfb\xff", "+/8="}};
    for (const Case& c : good) {
        EXPECT_EQ(Base64::encode(c.bytes), c.text);
        EXPECT_EQ(Base64::decode(c.text), c.bytes) << c.text;
    }
    // Zh== would decode to the same byte as Zg==, but its unused low bits are not zero (h is 33, g
    // is 32). Accepting it would give one value several spellings. The URL alphabet, whitespace
    // and misplaced padding are refused too.
    const char* bad[] = {"Zg=",  "Zg",   "Zh==", "Zm9=",     "Zm9v\n", " Zm9v",    "Zm-v",
                         "Zm_v", "Z===", "====", "Zg==Zg==", "Zm=v",   "Zm9v====", "é123"};
    for (const char* t : bad)
        EXPECT_FALSE(Base64::decode(t)) << t;
}

TEST_F(AesCbcUtilTest, MatchesThePublishedCbcVector) {
    // NIST SP 800-38A, F.2.1 CBC-AES128.Encrypt, blocks 1 and 2.
    std::string key = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
    std::string iv = fromHex("000102030405060708090a0b0c0d0e0f");
    std::string plain = fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    std::string out = cipher.encrypt(key, iv, plain);
    ASSERT_EQ(out.size(), 48u); // a whole block of padding follows
    // The vector has no padding block, so just the first 32 bytes are compared.
    EXPECT_EQ(toHex(out.substr(0, 32)), "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
    EXPECT_EQ(cipher.decrypt(key, iv, out), plain);
}

TEST_F(AesCbcUtilTest, AgreesWithTheOpensslCommandLine) {
    const std::string texts[] = {"", "{\"platform\":0}", "0123456789abcdef", "红包到账 12.50 元"};
    // A writable array, since mkstemp replaces the X characters in place.
    char path[] = "/tmp/korrimo-aes-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    for (const std::string& text : texts) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // openssl opens the file.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        // The command takes key and IV as hex, and -A keeps its Base64 on a single line, as
        // Encrypt does.
        std::string cmd =
            "openssl enc -aes-128-cbc -K " + toHex(KEY) + " -iv " + toHex(IV) + " -base64 -A -in " + path;
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_TRUE(p);
        std::string got;
        char buf[256];
        while (size_t n = fread(buf, 1, sizeof buf, p))
            got.append(buf, n);
        ASSERT_EQ(pclose(p), 0) << cmd;
        EXPECT_EQ(enc(text), got) << text;
        EXPECT_EQ(dec(got), text);
    }
    std::remove(path);
}

TEST_F(AesCbcUtilTest, SizesRoundTripsAndDeterminism) {
    std::string empty = enc("");
    // Empty text still gets a full block of padding: 16 bytes make six groups of four characters,
    // the last holding one byte and two equals signs.
    EXPECT_EQ(empty.size(), 24u);
    EXPECT_EQ(empty.substr(22), "==");
    // 16 bytes of text need a second block for padding, while 15 leave room for the one padding
    // byte.
    EXPECT_EQ(Base64::decode(enc("0123456789abcdef"))->size(), 32u);
    EXPECT_EQ(Base64::decode(enc("012345678901234"))->size(), 16u);
    for (std::string text :
         {std::string("红包"), std::string("玩家余额：12.50元，继续合成！"), std::string(1000, 'x')})
        EXPECT_EQ(dec(enc(text)), text);
    EXPECT_EQ(enc("same"), enc("same"));
}

TEST_F(AesCbcUtilTest, DecipherRefusesWhatItCannotHaveMade) {
    std::string good = enc("{\"code\":200}");
    std::string flipped = good;
    // The fourth character from the end carries the top bits of the last byte. Swapping it for
    // another letter keeps the Base64 valid, so the refusal has to come from the decryption.
    flipped[good.size() - 4] = flipped[good.size() - 4] == 'A' ? 'B' : 'A'; // last block damaged
    const std::string cases[] = {
        "not base64!",
        Base64::encode("short"),              // not whole blocks
        Base64::encode(std::string(17, 'a')), // not whole blocks
        "",                                   // no block at all
        good + "\n",
        flipped,
    };
    for (const std::string& c : cases)
        EXPECT_THROW(dec(c), DecipherError) << c;
    EXPECT_THROW(AesCbcUtil::Decipher(good, "K0rr1m0DevKey027", IV), DecipherError);
}

TEST(AesCbcSettingsTest, KeyOfLettersAndDigitsIvOfDigits) {
    // The key with the accented letter is 16 bytes long in UTF-8, so it fails for its characters
    // and not for its length.
    struct Case {
        std::string key, iv;
        bool ok;
    } cases[] = {
        {"K0rr1m0DevKey026", "4205839017362514", true},  {"k0rr1m0-dev-key!", "4205839017362514", false},
        {"K0rr1m0DevKey02", "4205839017362514", false},  {"K0rr1m0DevKey0266", "4205839017362514", false},
        {"K0rr1m0DevKey026", "k0rr1m0-dev-iv!!", false}, {"K0rr1m0DevKey026", "420583901736251", false},
        {"K0rr1m0DevKéy26", "4205839017362514", false},  {"", "", false},
    };
    for (const Case& c : cases) {
        std::string error = AesCbcUtil::checkSettings(c.key, c.iv);
        EXPECT_EQ(error.empty(), c.ok) << c.key << " / " << c.iv;
        // An empty key would be found in any string, so a character that no message should hold is
        // searched for instead.
        EXPECT_EQ(error.find(c.key.empty() ? "\x01" : c.key), std::string::npos)
            << "the key must not be echoed";
    }
}

} // namespace
} // namespace km
