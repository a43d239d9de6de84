/*
 * Keeps a single process-wide table from sprite name to drawing function, which registration,
 * lookup and clearing share.
 */
#include "engine/render/SpriteLooks.h"

#include <unordered_map>

namespace km::SpriteLooks {

namespace {

// Built on the first call, so looks added during static initialisation find it ready.
std::unordered_map<std::string, SpriteLook>& looks() {
    static std::unordered_map<std::string, SpriteLook> table;
    return table;
}

} // namespace

void add(const std::string& sprite, SpriteLook look) {
    looks()[sprite] = look;
}

SpriteLook find(const std::string& sprite) {
    const auto& table = looks();
    if (table.empty()) return nullptr;
    auto it = table.find(sprite);
    return it == table.end() ? nullptr : it->second;
}

void clear() {
    looks().clear();
}

} // namespace km::SpriteLooks
