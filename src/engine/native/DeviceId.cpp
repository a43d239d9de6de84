/*
 * Returns the id stored in the data folder if it passes validId(); otherwise it draws 128 random
 * bits, writes them as hex and returns them only once the file is in place. A missing, unreadable
 * or malformed file leads down the same path, and the new id replaces it.
 */
#include "engine/native/DeviceId.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace km {

namespace {

bool validId(const std::string& id) {
    if (id.size() != 32) return false;
    for (char c : id)
        if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace

std::string loadOrCreateDeviceId(const std::string& dataDir) {
    std::filesystem::path file = std::filesystem::path(dataDir) / "device-id";
    {
        std::ifstream in(file);
        std::string id;
        if (in >> id && validId(id)) return id;
    }
    std::random_device entropy;
    std::string id;
    const char* hex = "0123456789abcdef";
    for (int i = 0; i < 4; ++i) {
        unsigned v = entropy();
        // Each draw gives four bytes, lowest first: 0x1234abcd adds "cd", "ab", "34", "12".
        for (int j = 0; j < 4; ++j, v >>= 8) {
            id += hex[(v >> 4) & 0xf];
            id += hex[v & 0xf];
        }
    }
    // Written beside and renamed into place, so a crash never leaves half an id.
    std::filesystem::path part = file;
    part += ".part";
    {
        std::ofstream out(part, std::ios::trunc);
        if (!(out << id << "\n") || !out.flush()) return {};
    }
    std::error_code ec;
    std::filesystem::rename(part, file, ec);
    if (ec) return {};
    return id;
}

} // namespace km
