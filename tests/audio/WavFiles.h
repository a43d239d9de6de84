#pragma once
// Writes small 8-bit mono WAV files at 1000 samples a second, so a length in seconds is an
// exact number of bytes.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace km::test {

inline std::string wavBytes(uint32_t dataBytes, const std::string& extraChunk = {}) {
    auto le32 = [](uint32_t v) {
        return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
    };
    auto le16 = [](uint16_t v) { return std::string{char(v & 0xff), char(v >> 8)}; };
    std::string fmt = "fmt " + le32(16) + le16(1) + le16(1) + le32(1000) + le32(1000) + le16(1) + le16(8);
    std::string data = "data" + le32(dataBytes) + std::string(dataBytes, char(0x80));
    std::string body = "WAVE" + fmt + extraChunk + data;
    return "RIFF" + le32(uint32_t(body.size())) + body;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

} // namespace km::test
