/*
 * Walks the chunks of a RIFF/WAVE file until its "data" chunk and returns the format fields and
 * the sample length without reading a sample. One template, `parse`, holds the logic and runs on a
 * stream, packed bytes or a stdio file, each wrapped in a source with the same four calls.
 * `readFile` prefers packed bytes to the disk. Whatever breaks the walk ends in an empty optional,
 * never in a half-filled header.
 */
#include "engine/WavHeader.h"

#include "platform/resources.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <istream>
#include <memory>
#include <string_view>

namespace km {

namespace {

// A stream, packed bytes or a stdio file: the file path stays off iostreams, which the browser's
// module leaves out.
struct StreamSource {
    std::istream& in;
    bool read(char* out, std::size_t n) {
        in.read(out, static_cast<std::streamsize>(n));
        return static_cast<std::size_t>(in.gcount()) == n;
    }
    bool skip(std::uint64_t n) {
        in.seekg(static_cast<std::streamoff>(n), std::ios::cur);
        return bool(in);
    }
    std::uint64_t position() { return std::uint64_t(std::streamoff(in.tellg())); }
    // Bytes from here to the end, or -1 when unknown.
    std::int64_t remaining() {
        // Leaves the stream at its end, so `parse` asks for this last, after `position`.
        std::streampos start = in.tellg();
        in.seekg(0, std::ios::end);
        return std::int64_t(in.tellg() - start);
    }
};

struct MemorySource {
    std::string_view bytes;
    const char* begin; // where the file starts, for offsets
    bool read(char* out, std::size_t n) {
        if (bytes.size() < n) return false;
        std::memcpy(out, bytes.data(), n);
        bytes.remove_prefix(n);
        return true;
    }
    bool skip(std::uint64_t n) {
        if (bytes.size() < n) return false;
        bytes.remove_prefix(std::size_t(n));
        return true;
    }
    // `begin` stays put while `bytes` shrinks from the front, so their distance is the offset: 20
    // after the 12-byte RIFF header and one chunk header.
    std::uint64_t position() { return std::uint64_t(bytes.data() - begin); }
    std::int64_t remaining() { return std::int64_t(bytes.size()); }
};

struct FileSource {
    std::FILE* file;
    bool read(char* out, std::size_t n) { return std::fread(out, 1, n, file) == n; }
    // A seek past the end can succeed; the next chunk header read then fails and ends the walk.
    bool skip(std::uint64_t n) { return std::fseek(file, long(n), SEEK_CUR) == 0; }
    std::uint64_t position() {
        long at = std::ftell(file);
        return at < 0 ? 0 : std::uint64_t(at);
    }
    std::int64_t remaining() {
        long start = std::ftell(file);
        if (start < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
        long end = std::ftell(file);
        return end < 0 ? -1 : std::int64_t(end) - start;
    }
};

std::uint32_t le32(const unsigned char* p) {
    // Widened before shifting, since a top byte of 128 or more would not fit a signed int after <<
    // 24. Bytes 44 AC 00 00 (hex) give 44100.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

template <class Source> std::optional<WavHeader> parse(Source in) {
    auto readBytes = [&in](unsigned char* out, std::size_t n) {
        return in.read(reinterpret_cast<char*>(out), n);
    };
    std::array<unsigned char, 12> riff{};
    if (!readBytes(riff.data(), riff.size())) return std::nullopt;
    // Bytes 4 to 7, the RIFF size, are not checked.
    if (std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;
    WavHeader header;
    bool haveFormat = false;
    for (;;) {
        std::array<unsigned char, 8> chunk{};
        if (!readBytes(chunk.data(), chunk.size())) return std::nullopt;
        std::uint32_t size = le32(chunk.data() + 4);
        const std::uint32_t padding = size & 1u; // chunks are padded to an even length
        if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
            if (size < 16) return std::nullopt;
            std::array<unsigned char, 16> fmt{};
            if (!readBytes(fmt.data(), fmt.size())) return std::nullopt;
            header.format = le16(fmt.data());
            header.channels = le16(fmt.data() + 2);
            header.sampleRate = le32(fmt.data() + 4);
            header.byteRate = le32(fmt.data() + 8);
            header.blockAlign = le16(fmt.data() + 12);
            header.bitsPerSample = le16(fmt.data() + 14);
            haveFormat = true;
            // Only what lies beyond the 16 bytes read is left to skip: 2 for a "fmt " chunk of 18.
            size -= 16;
        } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
            if (!haveFormat) return std::nullopt;
            // A writer that never went back to fill in the size leaves it too large.
            header.dataOffset = in.position();
            std::int64_t available = in.remaining();
            header.claimedDataBytes = size;
            // With 1000 bytes left and a claim of 4000, `dataBytes` is 1000 and `claimedDataBytes`
            // stays 4000. An unknown remainder (-1) keeps the claim.
            header.dataBytes =
                available >= 0 && std::uint64_t(available) < size ? std::uint32_t(available) : size;
            return header;
        }
        // A chunk of 5 bytes skips 6. The sum is 64-bit because the largest odd size plus its
        // padding would wrap to 0 in 32 bits.
        if (!in.skip(std::uint64_t(size) + padding)) return std::nullopt;
    }
}

} // namespace

std::optional<WavHeader> WavHeader::read(std::istream& in) {
    return parse(StreamSource{in});
}

std::optional<WavHeader> WavHeader::readFile(const std::string& path) {
    // A packed file that fails to parse gives null; the disk is not tried after it.
    if (auto packed = Resources::packedFile(path)) return parse(MemorySource{*packed, packed->data()});
#ifdef __EMSCRIPTEN__
    return std::nullopt; // the page reads its pack only
#else
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return std::nullopt;
    return parse(FileSource{file.get()});
#endif
}

} // namespace km
