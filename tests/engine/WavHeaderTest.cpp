/*
 * Feeds hand-made byte strings to the header reader and checks what it finds or refuses. Each
 * string goes through parse, which reads it as a stream, as a file on disk and as an entry of a
 * mounted pack, compares the three results and hands back the stream's.
 */
#include "engine/WavHeader.h"

#include "audio/WavFiles.h"
#include "platform/resources.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace km::test {
namespace {

void expectSameHeader(const std::optional<WavHeader>& a, const std::optional<WavHeader>& b) {
    EXPECT_EQ(bool(a), bool(b));
    if (a && b) {
        EXPECT_EQ(a->format, b->format);
        EXPECT_EQ(a->channels, b->channels);
        EXPECT_EQ(a->sampleRate, b->sampleRate);
        EXPECT_EQ(a->byteRate, b->byteRate);
        EXPECT_EQ(a->blockAlign, b->blockAlign);
        EXPECT_EQ(a->bitsPerSample, b->bitsPerSample);
        EXPECT_EQ(a->dataBytes, b->dataBytes);
    }
}

// The same bytes read from a stream, a file and the page's pack must give the same header.
std::optional<WavHeader> parse(const std::string& bytes) {
    std::istringstream in(bytes);
    std::optional<WavHeader> fromStream = WavHeader::read(in);
    // The process id keeps test processes running side by side from sharing the file.
    const std::string path =
        (std::filesystem::path(::testing::TempDir()) / ("wavheader-" + std::to_string(::getpid()) + ".wav"))
            .string();
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before readFile opens the path.
    std::ofstream(path, std::ios::binary) << bytes;
    std::optional<WavHeader> fromFile = WavHeader::readFile(path);
    std::remove(path.c_str());
    expectSameHeader(fromStream, fromFile);
    auto le32 = [](std::uint32_t v) {
        return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
    };
    const std::string packedPath = "/packed/clip.wav";
    // Pack layout: magic, path length, path, data length, data; the 16-character path gives the
    // length bytes 16, 0, 0, 0.
    EXPECT_TRUE(Resources::mountPack("KPK1" + le32(std::uint32_t(packedPath.size())) + packedPath +
                                     le32(std::uint32_t(bytes.size())) + bytes));
    expectSameHeader(fromStream, WavHeader::readFile(packedPath));
    Resources::unmountPack();
    return fromStream;
}

TEST(WavHeaderTest, ReadsTheFormatAndLengthPastOtherChunks) {
    // An odd-sized chunk is padded to an even length before the next one.
    std::string list = std::string("LIST") + std::string{3, 0, 0, 0} + "abc" + std::string(1, '\0');
    auto header = parse(wavBytes(2500, list));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->format, 1);
    EXPECT_EQ(header->channels, 1);
    EXPECT_EQ(header->sampleRate, 1000u);
    EXPECT_EQ(header->bitsPerSample, 8);
    EXPECT_DOUBLE_EQ(header->seconds(), 2.5);
}

TEST(WavHeaderTest, ADataSizeBeyondTheFileCountsOnlyWhatIsThere) {
    std::string bytes = wavBytes(4000);
    // The header still claims 4000 bytes but 3000 are left, 3 s at 1000 one-byte samples a second.
    bytes.resize(bytes.size() - 1000);
    auto header = parse(bytes);
    ASSERT_TRUE(header);
    EXPECT_DOUBLE_EQ(header->seconds(), 3.0);
    EXPECT_EQ(header->claimedDataBytes, 4000u);
    EXPECT_EQ(header->dataBytes, 3000u);
}

TEST(WavHeaderTest, RejectsWhatIsNotAWaveFile) {
    std::string good = wavBytes(10);
    EXPECT_FALSE(parse(""));
    // The explicit length 12 keeps the zero bytes, at which a plain C string would end.
    EXPECT_FALSE(parse(std::string("RIFF\x04\0\0\0AVI ", 12)));
    EXPECT_FALSE(parse(good.substr(0, 20))) << "cut inside the format chunk";
    std::string dataFirst = good;
    // Offset 12 is the first chunk's id, after RIFF, the size and WAVE.
    dataFirst.replace(12, 4, "junk"); // the format chunk is no longer one
    EXPECT_FALSE(parse(dataFirst));
    EXPECT_FALSE(WavHeader::readFile("/nonexistent/clip.wav"));
}

} // namespace
} // namespace km::test
