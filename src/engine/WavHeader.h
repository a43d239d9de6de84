#pragma once
// The format and length of a RIFF/WAVE file, read from its header without its samples.
#include <cstdint>
#include <istream>
#include <optional>
#include <string>

namespace km {

struct WavHeader {
    std::uint16_t format = 0; // 1 = PCM
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t byteRate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint32_t dataBytes = 0;
    std::uint64_t dataOffset = 0; // where the samples start in the file
    std::uint32_t claimedDataBytes =
        0; // as the "data" chunk says; more than dataBytes when the file is shorter

    double seconds() const { return byteRate ? double(dataBytes) / double(byteRate) : 0.0; }

    // Null when the stream is not a WAVE file with a "fmt " chunk before its "data" chunk.
    static std::optional<WavHeader> read(std::istream& in);
    static std::optional<WavHeader> readFile(const std::string& path);
};

} // namespace km
