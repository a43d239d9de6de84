#include "engine/UiAsset.h"

#include "engine/Components.h"
#include "engine/Engine.h"
#include "platform/log.h"
#include "platform/resources.h"

#include <map>

namespace km {

using nlohmann::json;

// ---- FieldBinder ----

const json* FieldBinder::find(std::string_view key) const {
    if (!mFields.is_object()) return nullptr;
    auto it = mFields.find(key);
    return it == mFields.end() ? nullptr : &*it;
}

GameObject* FieldBinder::object(std::string_view key) const {
    const json* v = find(key);
    if (!v || !v->is_string()) return nullptr;
    const std::string& path = v->get_ref<const std::string&>();
    if (path == ".") return &mRoot;
    return mRoot.findPath(path);
}

float FieldBinder::number(std::string_view key, float fallback) const {
    const json* v = find(key);
    return v && v->is_number() ? v->get<float>() : fallback;
}
int FieldBinder::integer(std::string_view key, int fallback) const {
    const json* v = find(key);
    return v && v->is_number_integer() ? v->get<int>() : fallback;
}
bool FieldBinder::flag(std::string_view key, bool fallback) const {
    const json* v = find(key);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}
std::string FieldBinder::text(std::string_view key, std::string fallback) const {
    const json* v = find(key);
    return v && v->is_string() ? v->get<std::string>() : fallback;
}
Vec2 FieldBinder::vec2(std::string_view key, Vec2 fallback) const {
    const json* v = find(key);
    if (!v || !v->is_array() || v->size() < 2 || !(*v)[0].is_number() || !(*v)[1].is_number()) return fallback;
    return {(*v)[0].get<float>(), (*v)[1].get<float>()};
}

// ---- registry ----

namespace BehaviourRegistry {
namespace {
std::map<std::string, Factory, std::less<>>& table() {
    static std::map<std::string, Factory, std::less<>> t;
    return t;
}
} // namespace
void add(std::string name, Factory factory) { table()[std::move(name)] = std::move(factory); }
std::unique_ptr<Component> create(std::string_view name) {
    auto it = table().find(name);
    return it == table().end() ? nullptr : it->second();
}
bool has(std::string_view name) { return table().find(name) != table().end(); }
} // namespace BehaviourRegistry

// ---- loading ----

namespace UiAssets {
namespace {

std::map<std::string, std::shared_ptr<const json>, std::less<>>& cache() {
    static std::map<std::string, std::shared_ptr<const json>, std::less<>> c;
    return c;
}

std::shared_ptr<const json> load(std::string_view path) {
    auto& c = cache();
    if (auto it = c.find(path); it != c.end()) return it->second;
    std::shared_ptr<const json> parsed;
    if (auto text = Resources::loadText(path)) {
        json doc = json::parse(*text, nullptr, false);
        if (doc.is_object())
            parsed = std::make_shared<const json>(std::move(doc));
        else
            Log::error("UI asset " + std::string(path) + " is not a JSON object");
    }
    c.emplace(std::string(path), parsed);
    return parsed;
}

Vec2 readVec2(const json& node, const char* key, Vec2 fallback) {
    auto it = node.find(key);
    if (it == node.end() || !it->is_array() || it->size() < 2 || !(*it)[0].is_number() || !(*it)[1].is_number())
        return fallback;
    return {(*it)[0].get<float>(), (*it)[1].get<float>()};
}

Color readColor(const json& c, const char* key, Color fallback) {
    auto it = c.find(key);
    if (it == c.end() || !it->is_string()) return fallback;
    Color out = fallback;
    Color::parseHtml(it->get<std::string>(), out);
    return out;
}

template <class T> T value(const json& c, const char* key, T fallback) {
    auto it = c.find(key);
    if (it == c.end()) return fallback;
    if constexpr (std::is_same_v<T, bool>) {
        return it->is_boolean() ? it->get<bool>() : fallback;
    } else if constexpr (std::is_arithmetic_v<T>) {
        return it->is_number() ? it->get<T>() : fallback;
    } else {
        return it->is_string() ? it->get<T>() : fallback;
    }
}

struct Pending {
    Behaviour* behaviour;
    const json* fields;
    GameObject* object;
    GameObject* assetRoot; // fields are paths below the asset the behaviour came from
};

struct Build {
    GameObject* assetRoot = nullptr;
    std::vector<std::shared_ptr<const json>> nested; // keeps nested assets alive while building
    std::vector<Pending> behaviours;
    std::vector<std::pair<Toggle*, const json*>> toggles;
    bool ok = true;
};

void addComponent(GameObject& o, const json& c, Build& b) {
    std::string type = value<std::string>(c, "type", "");
    std::unique_ptr<Component> comp;
    if (type == "Image") {
        auto img = std::make_unique<Image>();
        img->color = readColor(c, "color", Color::white());
        img->raycastTarget = value(c, "raycast", true);
        img->filled = value(c, "filled", false);
        img->fillAmount = value(c, "fill", 1.0f);
        img->sprite = value<std::string>(c, "sprite", "");
        std::string shape = value<std::string>(c, "shape", "rect");
        img->shape = shape == "circle" ? Image::Shape::Circle : shape == "rounded" ? Image::Shape::Rounded : Image::Shape::Rect;
        comp = std::move(img);
    } else if (type == "Text") {
        auto t = std::make_unique<Text>();
        t->text = value<std::string>(c, "text", "");
        t->color = readColor(c, "color", Color{0, 0, 0, 1});
        t->fontSize = value(c, "fontSize", 40);
        t->raycastTarget = value(c, "raycast", false);
        t->richText = value(c, "richText", true);
        std::string align = value<std::string>(c, "align", "center");
        t->align = align == "left" ? Text::Align::Left : align == "right" ? Text::Align::Right : Text::Align::Center;
        if (c.contains("outline")) {
            t->hasOutline = true;
            t->outlineColor = readColor(c, "outline", Color::clear());
        }
        comp = std::move(t);
    } else if (type == "Button") {
        comp = std::make_unique<Button>();
    } else if (type == "Toggle") {
        auto t = std::make_unique<Toggle>();
        t->setIsOnWithoutNotify(value(c, "isOn", false));
        b.toggles.emplace_back(t.get(), &c);
        comp = std::move(t);
    } else if (type == "ToggleGroup") {
        auto g = std::make_unique<ToggleGroup>();
        g->allowSwitchOff = value(c, "allowSwitchOff", false);
        comp = std::move(g);
    } else if (type == "DrawOrderGroup") {
        auto g = std::make_unique<DrawOrderGroup>();
        g->order = value(c, "order", 0);
        g->overrideSorting = value(c, "override", true);
        comp = std::move(g);
    } else if (type == "HitTester") {
        comp = std::make_unique<HitTester>();
    } else if (type == "BoxShape") {
        auto s = std::make_unique<BoxShape>();
        s->size = readVec2(c, "size", {0, 0});
        s->offset = readVec2(c, "offset", {0, 0});
        comp = std::move(s);
    } else if (type == "ParticleEffect") {
        auto p = std::make_unique<ParticleEffect>();
        p->duration = value(c, "duration", 0.5f);
        p->startColor = readColor(c, "startColor", Color::white());
        comp = std::move(p);
    } else if (type == "Trail") {
        comp = std::make_unique<Trail>();
    } else if (type == "AudioPlayer") {
        auto a = std::make_unique<AudioPlayer>();
        a->loop = value(c, "loop", false);
        a->playOnAwake = value(c, "playOnAwake", false);
        a->clip.name = value<std::string>(c, "clip", "");
        a->setVolume(value(c, "volume", 1.0f));
        comp = std::move(a);
    } else if (type == "PointerEvents") {
        comp = std::make_unique<PointerEvents>();
    } else {
        comp = BehaviourRegistry::create(type);
        if (!comp) {
            Log::error("UI asset names an unknown component " + type);
            return;
        }
        static const json kNoFields = json::object();
        auto it = c.find("fields");
        if (auto* behaviour = dynamic_cast<Behaviour*>(comp.get()))
            b.behaviours.push_back({behaviour, it != c.end() ? &*it : &kNoFields, &o, b.assetRoot});
    }
    if (c.contains("enabled")) comp->setEnabled(value(c, "enabled", true));
    o.attach(std::move(comp), false);
}

GameObject* buildNode(const json& node, GameObject* parent, Build& b);

// {"prefab": "Prefabs/X", ...}: a copy of that asset here; the node's own layout keys win.
GameObject* buildNested(const json& node, GameObject* parent, Build& b) {
    std::string path = value<std::string>(node, "prefab", "");
    std::shared_ptr<const json> doc = load(path);
    if (!doc || b.nested.size() > 64) {
        Log::error("UI asset names a missing prefab " + path);
        return nullptr;
    }
    b.nested.push_back(doc);
    json merged = *doc;
    for (const char* key : {"name", "active", "pos", "size", "anchorMin", "anchorMax", "pivot", "rotation", "scale"})
        if (node.contains(key)) merged[key] = node[key];
    b.nested.push_back(std::make_shared<const json>(std::move(merged)));
    GameObject* outer = b.assetRoot;
    b.assetRoot = nullptr;
    GameObject* o = buildNode(*b.nested.back(), parent, b);
    b.assetRoot = outer;
    return o;
}

GameObject* buildNode(const json& node, GameObject* parent, Build& b) {
    if (node.contains("prefab")) return buildNested(node, parent, b);
    GameObject& o = Engine::current().createObject(value<std::string>(node, "name", "GameObject"), parent);
    if (!b.assetRoot) b.assetRoot = &o;
    o.setActive(value(node, "active", true));
    o.layer = value(node, "layer", 0);
    RectTransform& r = o.rect();
    r.anchorMin = readVec2(node, "anchorMin", {0.5f, 0.5f});
    r.anchorMax = readVec2(node, "anchorMax", r.anchorMin);
    r.pivot = readVec2(node, "pivot", {0.5f, 0.5f});
    r.anchoredPosition = readVec2(node, "pos", {0, 0});
    r.sizeDelta = readVec2(node, "size", {100, 100});
    r.rotation = value(node, "rotation", 0.0f);
    r.localScale = readVec2(node, "scale", {1, 1});
    if (auto it = node.find("components"); it != node.end() && it->is_array())
        for (const json& c : *it)
            if (c.is_object()) addComponent(o, c, b);
    if (auto it = node.find("children"); it != node.end() && it->is_array())
        for (const json& ch : *it)
            if (ch.is_object()) buildNode(ch, &o, b);
    return &o;
}

GameObject* instantiateDoc(const json& doc, GameObject* parent) {
    Build b;
    GameObject* root = buildNode(doc, parent, b);
    if (!root) return nullptr;
    for (auto& [toggle, c] : b.toggles) {
        std::string groupPath = value<std::string>(*c, "group", "");
        if (!groupPath.empty())
            if (GameObject* g = groupPath == "." ? root : root->findPath(groupPath))
                toggle->group = g->getComponent<ToggleGroup>();
        std::string mark = value<std::string>(*c, "checkmark", "");
        if (!mark.empty()) toggle->checkmark = toggle->gameObject().findPath(mark);
    }
    for (auto& p : b.behaviours) p.behaviour->bindFields(FieldBinder(*p.fields, *p.assetRoot, *p.object));
    root->awakeTree();
    return root;
}

} // namespace

bool exists(std::string_view path) { return load(path) != nullptr; }

GameObject* instantiate(std::string_view path, GameObject* parent) {
    std::shared_ptr<const json> doc = load(path);
    if (!doc) return nullptr;
    return instantiateDoc(*doc, parent);
}

GameObject* instantiateText(std::string_view text, GameObject* parent) {
    json doc = json::parse(text, nullptr, false);
    if (!doc.is_object()) {
        Log::error("UI asset text is not a JSON object");
        return nullptr;
    }
    return instantiateDoc(doc, parent);
}

void clearCache() { cache().clear(); }

} // namespace UiAssets
} // namespace km
