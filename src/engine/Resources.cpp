#include "platform/resources.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

namespace km::Resources {
namespace {
namespace fs = std::filesystem;

std::vector<std::string>& rootList() {
    static std::vector<std::string> list{KORRIMO_ASSET_DIR, KORRIMO_GENERATED_ASSET_DIR};
    return list;
}

std::map<std::string, std::string, std::less<>>& memory() {
    static std::map<std::string, std::string, std::less<>> assets;
    return assets;
}

const std::vector<std::string> kTextExtensions{"", ".txt", ".json", ".tsv"};

} // namespace

// Plain stdio rather than file streams: streams bring the whole locale machinery into the
// browser's module.
std::optional<std::string> readWholeFile(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return std::nullopt;
    std::string bytes;
    char chunk[16384];
    for (;;) {
        std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        bytes.append(chunk, got);
        if (got < sizeof chunk) break;
    }
    if (std::ferror(file.get())) return std::nullopt;
    return bytes;
}

void setRoots(std::vector<std::string> list) {
    rootList() = std::move(list);
}
const std::vector<std::string>& roots() {
    return rootList();
}

std::optional<std::string> resolveFile(std::string_view path, const std::vector<std::string>& extensions) {
    // Asset paths come from game code and data, never from the player; still, keep them
    // inside the roots.
    if (path.empty() || path.find("..") != std::string_view::npos || path.front() == '/') return std::nullopt;
    for (const auto& root : rootList()) {
        for (const auto& ext : extensions) {
            fs::path candidate = fs::path(root) / (std::string(path) + ext);
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec)) return candidate.string();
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
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fs::path(root) / std::string(folder), ec)) {
            if (entry.is_regular_file()) files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        return fs::path(a).filename() < fs::path(b).filename();
    });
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
