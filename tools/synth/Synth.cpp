// korrimo-synth: writes the game's sound effects and its music loop (audio/ClipSynth) as
// 16-bit mono WAV files into the folder given on the command line.
//
// Usage: korrimo-synth OUTPUT_DIR
#include "audio/ClipSynth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using km::ClipSynth::RATE;

void put16(std::ofstream& out, uint16_t v) {
    char b[2] = {char(v & 0xff), char(v >> 8)};
    out.write(b, 2);
}

void put32(std::ofstream& out, uint32_t v) {
    char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
    out.write(b, 4);
}

bool writeWav(const std::filesystem::path& path, const std::vector<double>& samples) {
    // Write beside the target and rename, so an interrupted build never leaves half a clip.
    std::filesystem::path temp = path;
    temp += ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
        out.write("RIFF", 4);
        put32(out, 36 + dataBytes);
        out.write("WAVEfmt ", 8);
        put32(out, 16);
        put16(out, 1); // PCM
        put16(out, 1); // mono
        put32(out, RATE);
        put32(out, RATE * 2);
        put16(out, 2);
        put16(out, 16);
        out.write("data", 4);
        put32(out, dataBytes);
        for (double v : samples) {
            double clamped = std::clamp(v, -1.0, 1.0);
            put16(out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(clamped * 32767))));
        }
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    return !ec;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: korrimo-synth OUTPUT_DIR\n";
        return 2;
    }
    std::filesystem::path dir(argv[1]);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::cerr << "korrimo-synth: cannot create " << dir << ": " << ec.message() << "\n";
        return 1;
    }
    for (const km::ClipSynth::ClipInfo& clip : km::ClipSynth::clips()) {
        std::filesystem::path path = dir / (std::string(clip.name) + ".wav");
        if (!writeWav(path, km::ClipSynth::render(clip.name))) {
            std::cerr << "korrimo-synth: cannot write " << path << "\n";
            return 1;
        }
    }
    return 0;
}
