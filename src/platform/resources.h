#pragma once
// Text assets and audio clips by the path the game names ("Templates/block", "file/number",
// "Prefabs/Block"), without extension. Files live under the asset roots (assets/ first, then
// the build's generated assets); tests may put in-memory assets in front of both.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace km::Resources {

void setRoots(std::vector<std::string> roots);
const std::vector<std::string>& roots();

// Tries the path as given, then with .txt, .json, .tsv. Memory assets win over files.
std::optional<std::string> loadText(std::string_view path);
// File path of an asset with one of the given extensions, if it exists.
std::optional<std::string> resolveFile(std::string_view path, const std::vector<std::string>& extensions);
// A whole file's bytes, binary as they are; null when it cannot be opened or read through.
std::optional<std::string> readWholeFile(const std::string& path);
// Files directly inside an asset folder (all roots), as full file paths, sorted by name.
std::vector<std::string> listFolder(std::string_view folder);

// The page's assets arrive as one packed file: "KPK1", then for each file a 32-bit
// little-endian path length, the absolute path, a 32-bit length and the bytes. Once
// mounted, the functions above read the packed files (paths like "/assets/Fonts/Game.otf")
// before the disk. False, and the pack before stays, when the bytes are not a whole pack.
bool mountPack(std::string bytes);
void unmountPack();
// A packed file's bytes by its path ("a/b/../c" allowed); null when it is not packed.
std::optional<std::string_view> packedFile(std::string_view path);

void putMemoryAsset(std::string path, std::string text);
void removeMemoryAsset(std::string_view path);
void clearMemoryAssets();

} // namespace km::Resources
