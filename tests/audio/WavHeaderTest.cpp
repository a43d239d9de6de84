/*
 * Checks WavHeader on byte strings built by wavBytes, some of them then cut short or altered. The
 * parse helper sends each string through both the stream and the file reader, requires equal
 * results and returns the stream's, so each test that uses it covers both ways in.
 */
#include "audio/WavHeader.h"

#include "WavFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace km::test {
namespace {

// The same bytes read from a stream and from a file must give the same header.
std::optional<WavHeader> parse(const std::string& bytes) {
    std::istringstream in(bytes);
    std::optional<WavHeader> fromStream = WavHeader::read(in);
    // The process id in the name keeps test processes running side by side from overwriting each
    // other's file.
    const std::string path =
        (std::filesystem::path(::testing::TempDir()) / ("wavheader-" + std::to_string(::getpid()) + ".wav"))
            .string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before readFile opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    std::optional<WavHeader> fromFile = WavHeader::readFile(path);
    std::remove(path.c_str());
    EXPECT_EQ(bool(fromStream), bool(fromFile));
    if (fromStream && fromFile) {
        EXPECT_EQ(fromFile->format, fromStream->format);
        EXPECT_EQ(fromFile->channels, fromStream->channels);
        EXPECT_EQ(fromFile->sampleRate, fromStream->sampleRate);
        EXPECT_EQ(fromFile->byteRate, fromStream->byteRate);
        EXPECT_EQ(fromFile->blockAlign, fromStream->blockAlign);
        EXPECT_EQ(fromFile->bitsPerSample, fromStream->bitsPerSample);
        EXPECT_EQ(fromFile->dataBytes, fromStream->dataBytes);
    }
    return fromStream;
}

TEST(WavHeaderTest, ReadsTheFormatAndLengthPastOtherChunks) {
    // An odd-sized chunk is padded to an even length before the next one.
    std::string list = std::string("LIST") + std::string{3, 0, 0, 0} + "abc" + std::string(1, '\0');
    // The chunk declares 3 bytes but takes up 4, and it sits between the format and the data. A
    // reader that skipped only 3 would look for the next tag one byte early and miss "data".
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
    // The header still claims 4000 bytes but 3000 remain, which is 3.0 s at 1000 bytes a second.
    bytes.resize(bytes.size() - 1000);
    auto header = parse(bytes);
    ASSERT_TRUE(header);
    EXPECT_DOUBLE_EQ(header->seconds(), 3.0);
}

TEST(WavHeaderTest, RejectsWhatIsNotAWaveFile) {
    std::string good = wavBytes(10);
    EXPECT_FALSE(parse(""));
    // The explicit length of 12 is needed because the text contains zero bytes, where a plain C
    // string would end.
    EXPECT_FALSE(parse(std::string("RIFF\x04\0\0\0AVI ", 12)));
    // Twenty bytes are the 12-byte file header plus the format chunk's tag and size, with none of
    // its 16 bytes of content.
    EXPECT_FALSE(parse(good.substr(0, 20))) << "cut inside the format chunk";
    std::string dataFirst = good;
    dataFirst.replace(12, 4, "junk"); // the format chunk is no longer one
    EXPECT_FALSE(parse(dataFirst));
    EXPECT_FALSE(WavHeader::readFile("/nonexistent/clip.wav"));
}

} // namespace
} // namespace km::test
