/*
 * Finds and reads assets from texts held in memory, from a mounted pack and, outside Emscripten
 * builds, from disk. loadText asks memory first; then resolveFile tries the roots in order,
 * looking in the pack before the disk, and readWholeFile fetches the name it found. The roots,
 * memory texts and pack are function-local statics shared by these functions. Views returned by
 * packedFile point into the mounted pack, so they end when it is replaced or unmounted.
 */
#include "platform/resources.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#ifndef __EMSCRIPTEN__
#include <filesystem>
#endif

namespace km::Resources {
namespace {

std::vector<std::string>& rootList() {
    static std::vector<std::string> list{KORRIMO_ASSET_DIR, KORRIMO_GENERATED_ASSET_DIR};
    return list;
}

std::map<std::string, std::string, std::less<>>& memory() {
    static std::map<std::string, std::string, std::less<>> assets;
    return assets;
}

// The empty extension comes first, so a path that already names its file exactly wins over one
// with a suffix added.
const std::vector<std::string> kTextExtensions{"", ".txt", ".json", ".tsv"};

// The bytes stay in one heap block; the index points into it.
struct Pack {
    std::string bytes;
    std::map<std::string_view, std::string_view, std::less<>> files;
};

std::unique_ptr<Pack>& currentPack() {
    static std::unique_ptr<Pack> pack;
    return pack;
}

// "a/./b/../c" as "a/c", so the settings' "/assets/../config" path finds its packed file.
std::string lexicallyNormal(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    // Using <= gives an empty path or one ending in a slash a last, empty part, which is dropped
    // below; at then becomes size + 1 and ends the loop.
    while (at <= path.size()) {
        std::size_t end = std::min(path.find('/', at), path.size());
        std::string_view part = path.substr(at, end - at);
        if (part == "..") {
            // With nothing left to cancel, ".." is kept, so "../a" stays "../a" while
            // "/x/assets/../config" becomes "/x/config".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out = !path.empty() && path.front() == '/' ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

std::string_view fileName(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

// Reads "KPK1" and then pairs of path and data, each preceded by its length in four bytes, lowest
// first: 05 01 00 00 means 5 + 256 = 261 bytes. The new pack replaces the mounted one only after
// it has parsed to the end, so a failure leaves the old one in place.
bool mountPack(std::string bytes) {
    // The Pack is on the heap before it is indexed, so moving the pointer into place later does
    // not move bytes or disturb the views into it.
    auto pack = std::make_unique<Pack>();
    pack->bytes = std::move(bytes);
    const std::string_view all(pack->bytes);
    if (all.substr(0, 4) != "KPK1") return false;
    std::size_t at = 4;
    auto take = [&](std::string_view& out) {
        // Comparing with what remains, rather than adding to at, cannot overflow, since at never
        // passes the end.
        if (all.size() - at < 4) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(all.data() + at);
        std::uint32_t n = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                          std::uint32_t(p[3]) << 24;
        at += 4;
        if (all.size() - at < n) return false;
        out = all.substr(at, n);
        at += n;
        return true;
    };
    while (at < all.size()) {
        std::string_view path, data;
        if (!take(path) || !take(data) || path.empty() || path.front() != '/') return false;
        // A repeated path keeps its last data. Paths are stored as written, but packedFile
        // normalizes what it looks up, so a pack must hold normalized paths for them to be found.
        pack->files[path] = data;
    }
    currentPack() = std::move(pack);
    return true;
}

void unmountPack() {
    currentPack().reset();
}

std::optional<std::string_view> packedFile(std::string_view path) {
    const auto& pack = currentPack();
    if (!pack) return std::nullopt;
    auto it = pack->files.find(lexicallyNormal(path));
    if (it == pack->files.end()) return std::nullopt;
    return it->second;
}

// Plain stdio rather than file streams: streams bring the whole locale machinery into the
// browser's module, which reads only its pack.
std::optional<std::string> readWholeFile(const std::string& path) {
    if (auto packed = packedFile(path)) return std::string(*packed);
#ifdef __EMSCRIPTEN__
    return std::nullopt;
#else
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return std::nullopt;
    std::string bytes;
    char chunk[16384];
    for (;;) {
        // A short read means either the end of the file or an error; the ferror check after the
        // loop tells them apart.
        std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        bytes.append(chunk, got);
        if (got < sizeof chunk) break;
    }
    if (std::ferror(file.get())) return std::nullopt;
    return bytes;
#endif
}

void setRoots(std::vector<std::string> list) {
    rootList() = std::move(list);
}
const std::vector<std::string>& roots() {
    return rootList();
}

// Tries every extension under one root before going to the next, so an earlier root overrides a
// later one.
std::optional<std::string> resolveFile(std::string_view path, const std::vector<std::string>& extensions) {
    // Asset paths come from game code and data, never from the player; still, keep them
    // inside the roots.
    if (path.empty() || path.find("..") != std::string_view::npos || path.front() == '/') return std::nullopt;
    for (const auto& root : rootList()) {
        for (const auto& ext : extensions) {
            std::string candidate = root + "/" + std::string(path) + ext;
            if (packedFile(candidate)) return candidate;
#ifndef __EMSCRIPTEN__
            std::error_code ec;
            // The error_code overload turns a failed lookup into false instead of an exception.
            if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
#endif
        }
    }
    return std::nullopt;
}

std::optional<std::string> loadText(std::string_view path) {
    auto& mem = memory();
    if (auto it = mem.find(path); it != mem.end()) return it->second;
    if (auto file = resolveFile(path, kTextExtensions)) return readWholeFile(*file);
    return std::nullopt;
}

std::vector<std::string> listFolder(std::string_view folder) {
    std::vector<std::string> files;
    if (folder.find("..") != std::string_view::npos) return files;
    for (const auto& root : rootList()) {
        if (const auto& pack = currentPack()) {
            // The closing slash keeps folder "img" from matching files in "img2".
            const std::string prefix = lexicallyNormal(root + "/" + std::string(folder)) + "/";
            // The index is sorted, so the paths sharing the prefix are adjacent and the scan can
            // stop at the first mismatch.
            for (auto it = pack->files.lower_bound(prefix);
                 it != pack->files.end() && it->first.substr(0, prefix.size()) == prefix; ++it) {
                if (it->first.find('/', prefix.size()) == std::string_view::npos)
                    files.emplace_back(it->first);
            }
        }
#ifndef __EMSCRIPTEN__
        std::error_code ec;
        // A missing folder sets ec and yields an empty range, so it adds no files.
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(root) / std::string(folder), ec)) {
            if (entry.is_regular_file()) files.push_back(entry.path().string());
        }
#endif
    }
    // Orders by bare file name across all roots. Equal names are all kept, and the stable sort
    // leaves them in root order, packed before disk.
    std::stable_sort(files.begin(), files.end(),
                     [](const std::string& a, const std::string& b) { return fileName(a) < fileName(b); });
    return files;
}

void putMemoryAsset(std::string path, std::string text) {
    memory()[std::move(path)] = std::move(text);
}
void removeMemoryAsset(std::string_view path) {
    auto& mem = memory();
    if (auto it = mem.find(path); it != mem.end()) mem.erase(it);
}
void clearMemoryAssets() {
    memory().clear();
}

} // namespace km::Resources
