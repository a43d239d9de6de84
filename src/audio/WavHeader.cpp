/*
 * Reads a WAVE header by walking the file's chunks until "data", collecting the format fields on
 * the way and leaving the samples unread. A stream that ends early, lacks the RIFF/WAVE marks or
 * has no "fmt " chunk before "data" gives nullopt.
 */
#include "audio/WavHeader.h"

#include <array>
#include <cstring>
#include <fstream>

namespace km {

namespace {

bool readBytes(std::istream& in, char* out, std::size_t n) {
    in.read(out, static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(in.gcount()) == n;
}

// Assembles the value byte by byte, so the host's byte order does not matter: 44 AC 00 00 gives 68
// + 172 * 256 = 44100. Widening first keeps a top byte of 0x80 or more from overflowing int.
std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

} // namespace

std::optional<WavHeader> WavHeader::read(std::istream& in) {
    std::array<unsigned char, 12> riff{};
    if (!readBytes(in, reinterpret_cast<char*>(riff.data()), riff.size())) return std::nullopt;
    if (std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;
    WavHeader header;
    bool haveFormat = false;
    for (;;) {
        std::array<unsigned char, 8> chunk{};
        if (!readBytes(in, reinterpret_cast<char*>(chunk.data()), chunk.size())) return std::nullopt;
        std::uint32_t size = le32(chunk.data() + 4);
        const std::uint32_t padding = size & 1u; // chunks are padded to an even length
        if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
            if (size < 16) return std::nullopt;
            std::array<unsigned char, 16> fmt{};
            if (!readBytes(in, reinterpret_cast<char*>(fmt.data()), fmt.size())) return std::nullopt;
            header.format = le16(fmt.data());
            header.channels = le16(fmt.data() + 2);
            header.sampleRate = le32(fmt.data() + 4);
            header.byteRate = le32(fmt.data() + 8);
            header.blockAlign = le16(fmt.data() + 12);
            header.bitsPerSample = le16(fmt.data() + 14);
            haveFormat = true;
            // Leaves only the extension bytes to skip: an 18-byte chunk has 2 left.
            size -= 16;
        } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
            if (!haveFormat) return std::nullopt;
            // A writer that never went back to fill in the size leaves it too large.
            std::streampos start = in.tellg();
            header.dataOffset = std::uint64_t(std::streamoff(start));
            in.seekg(0, std::ios::end);
            std::streamoff available = in.tellg() - start;
            // The size is cut to what the stream holds: a claim of 5000 bytes with 1000 left gives
            // 1000.
            header.dataBytes =
                available >= 0 && std::uint64_t(available) < size ? std::uint32_t(available) : size;
            return header;
        }
        // A 5-byte chunk is skipped as 6. The sum is made in the wider type, so a size near the
        // 32-bit limit cannot wrap to a short skip.
        in.seekg(static_cast<std::streamoff>(size) + padding, std::ios::cur);
        if (!in) return std::nullopt;
    }
}

std::optional<WavHeader> WavHeader::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return read(in);
}

} // namespace km
