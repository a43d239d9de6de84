/*
 * Returns the stored id when its first line is well formed, and otherwise makes one from 16 bytes
 * of OpenSSL's random generator. The new id is stored before it is returned, and a failure on the
 * way throws.
 */
#include "engine/native/NativeDeviceId.h"

#include <fstream>
#include <openssl/rand.h>
#include <stdexcept>

namespace km {

namespace {
bool wellFormed(const std::string& id) {
    if (id.size() != 32) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}
} // namespace

std::string loadOrCreateDeviceId(const std::string& dataDir) {
    std::string path = dataDir + "/device-id";
    {
        std::ifstream in(path);
        std::string id;
        if (in && std::getline(in, id) && wellFormed(id)) return id;
    }
    unsigned char raw[16];
    if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no random source for the device id");
    static const char kHex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : raw) {
        id += kHex[b >> 4];
        id += kHex[b & 15];
    }
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << id << '\n';
        out.flush();
        // Checked after the flush, because a buffered write can fail only then.
        if (!out) throw std::runtime_error("cannot write " + tmp);
    }
    // The rename replaces an old or malformed file in one step, so readers see a whole id.
    if (std::rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot write " + path);
    return id;
}

} // namespace km
