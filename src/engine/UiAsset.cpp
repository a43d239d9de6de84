/*
 * Builds trees of game objects from JSON assets and gives behaviours typed access to the fields
 * written there. Text is parsed, checked for depth and cached by path; buildNode then creates
 * objects recursively, expanding nested prefabs in place, while a shared Build record collects
 * what cannot be settled yet. Only when the whole tree stands does instantiateDoc wire toggles,
 * bind behaviour fields and wake the tree, in that order, because paths may name objects built
 * later.
 */
#include "engine/UiAsset.h"

#include "engine/Components.h"
#include "engine/Engine.h"
#include "engine/JsonParse.h"
#include "platform/log.h"
#include "platform/resources.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

namespace km {

using nlohmann::json;

namespace {
// Far deeper than any of the game's assets; deeper text is refused before it is walked.
constexpr size_t MAX_DEPTH = 128; // nodes, counting those of nested prefabs
// A node nests its children two JSON levels down, and its components and their fields a
// few more: the JSON depth an asset within MAX_DEPTH nodes can have.
constexpr size_t MAX_JSON_DEPTH = 2 * MAX_DEPTH + 8;
// Counted over the whole build, siblings included, and not lowered when a prefab is finished, so
// it also stops a prefab that contains itself.
constexpr size_t MAX_NESTED_PREFABS = 32;
constexpr int MAX_LAYER = 31;
constexpr int MAX_FONT_SIZE = 1000;

// Where a value comes from, for the error line of a value the loader cannot take.
struct Source {
    // A view, so the text behind it must last as long as the build uses it: a cache key or a
    // literal, not a local string.
    std::string_view path;
    std::string_view node; // the name of the node the value belongs to
};

void refuse(const Source& from, const char* key, const json& v, const std::string& why) {
    std::string shown = v.dump();
    if (shown.size() > 40) shown = shown.substr(0, 40) + "...";
    Log::error("UI asset " + std::string(from.path) + ": node \"" + std::string(from.node) + "\" field \"" +
               key + "\" = " + shown + " " + why);
}

// A JSON number as T when T can hold it; an integer field takes whole numbers only.
template <class T> std::optional<T> numberAs(const json& v) {
    // v must already be known to be a number. Integers are compared in 64 bits before narrowing,
    // so for int 3000000000 is refused rather than wrapped. The parser stores non-negative
    // integers as unsigned, which is why that branch tests no lower bound.
    if (v.is_number_integer()) {
        if constexpr (std::is_floating_point_v<T>) {
            return v.is_number_unsigned() ? T(v.get<uint64_t>()) : T(v.get<int64_t>());
        } else if (v.is_number_unsigned()) {
            uint64_t u = v.get<uint64_t>();
            if (u > uint64_t(std::numeric_limits<T>::max())) return std::nullopt;
            return T(u);
        } else {
            int64_t i = v.get<int64_t>();
            if (i < int64_t(std::numeric_limits<T>::min()) || i > int64_t(std::numeric_limits<T>::max()))
                return std::nullopt;
            return T(i);
        }
    }
    // Numbers written with a fraction or exponent are held as doubles and get here. For int, 2.0
    // passes as 2, 2.5 fails the floor test and 3e9 the upper bound; for float, 1e39 is refused as
    // larger than any float.
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    if constexpr (std::is_floating_point_v<T>) {
        if (std::fabs(d) > double(std::numeric_limits<T>::max())) return std::nullopt;
        return T(d);
    } else {
        // max + 1 is a power of two, exact as a double even where max itself is not.
        if (d != std::floor(d) || d < double(std::numeric_limits<T>::min()) ||
            d >= double(std::numeric_limits<T>::max()) + 1.0)
            return std::nullopt;
        return T(d);
    }
}

} // namespace

// ---- FieldBinder ----

const json* FieldBinder::find(std::string_view key) const {
    // Fields that are not an object answer null to every key, so the accessors below return their
    // fallbacks, or null from object.
    if (!mFields.is_object()) return nullptr;
    auto it = mFields.find(key);
    return it == mFields.end() ? nullptr : &*it;
}

// Paths start from the root of the asset the behaviour came from, not from the behaviour's own
// object. A missing key or a non-string gives null silently, while a path that finds nothing is
// logged first.
GameObject* FieldBinder::object(std::string_view key) const {
    const json* v = find(key);
    if (!v || !v->is_string()) return nullptr;
    const std::string& path = v->get_ref<const std::string&>();
    if (path == ".") return &mRoot;
    GameObject* found = mRoot.findPath(path);
    if (!found)
        refuse(Source{mAssetPath, mSelf.name()}, std::string(key).c_str(), *v,
               "names no object of the asset");
    return found;
}

template <class T> T FieldBinder::checked(std::string_view key, const json* v, T fallback) const {
    if (std::optional<T> n = numberAs<T>(*v)) return *n;
    refuse(Source{mAssetPath, mSelf.name()}, std::string(key).c_str(), *v,
           "does not fit the field; it keeps " + std::to_string(fallback));
    return fallback;
}
float FieldBinder::number(std::string_view key, float fallback) const {
    const json* v = find(key);
    return v && v->is_number() ? checked(key, v, fallback) : fallback;
}
// Takes only numbers written as integers: 3.0 is stored as a double and yields the fallback
// silently, whereas value<int>, used for the loader's own keys, accepts it as 3.
int FieldBinder::integer(std::string_view key, int fallback) const {
    const json* v = find(key);
    return v && v->is_number_integer() ? checked(key, v, fallback) : fallback;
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
    if (!v || !v->is_array() || v->size() < 2 || !(*v)[0].is_number() || !(*v)[1].is_number())
        return fallback;
    // Both halves must fit or the whole pair falls back, so a vector never mixes a read coordinate
    // with a default one. Elements past the second are ignored.
    std::optional<float> x = numberAs<float>((*v)[0]), y = numberAs<float>((*v)[1]);
    if (x && y) return {*x, *y};
    refuse(Source{mAssetPath, mSelf.name()}, std::string(key).c_str(), *v,
           "does not fit the field; it keeps its default");
    return fallback;
}

// ---- registry ----

namespace BehaviourRegistry {
namespace {
// A local static, so add can be called while other static objects are still being constructed,
// whatever their order; std::less<> lets lookups take a string_view without building a string.
std::map<std::string, Factory, std::less<>>& table() {
    static std::map<std::string, Factory, std::less<>> t;
    return t;
}
} // namespace
void add(std::string name, Factory factory) {
    table()[std::move(name)] = std::move(factory);
}
std::unique_ptr<Component> create(std::string_view name) {
    auto it = table().find(name);
    return it == table().end() ? nullptr : it->second();
}
bool has(std::string_view name) {
    return table().find(name) != table().end();
}
} // namespace BehaviourRegistry

// ---- loading ----

namespace UiAssets {
namespace {

// Null entries are kept too: they record assets that were missing or unusable, so later loads
// neither read nor log them again until clearCache. Map nodes stay put as entries are added, so a
// view of a key lasts as long as its entry.
std::map<std::string, std::shared_ptr<const json>, std::less<>>& cache() {
    static std::map<std::string, std::shared_ptr<const json>, std::less<>> c;
    return c;
}

// Deepest nesting of arrays and objects, walked without recursion: copying or building a
// deeper tree would recurse as deep as the text nests.
size_t depthOf(const json& doc) {
    // The document itself counts as 1 and scalars add nothing: {"children":[{}]} is 3 deep.
    size_t deepest = 0;
    std::vector<std::pair<const json*, size_t>> stack{{&doc, 1}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (!node->is_structured()) continue;
        deepest = std::max(deepest, depth);
        // The first node past the limit ends the walk; its depth is enough for the caller's
        // comparison, even if deeper levels follow.
        if (depth > MAX_JSON_DEPTH) return depth;
        for (const json& child : *node)
            stack.emplace_back(&child, depth + 1);
    }
    return deepest;
}

// The asset's tree, or null with one error line naming the asset.
std::shared_ptr<const json> parse(std::string_view text, std::string_view path) {
    json doc = km::parseJson(std::string(text)); // one parser kind in the page's module
    if (!doc.is_object()) {
        Log::error("UI asset " + std::string(path) + " is not a JSON object");
        return nullptr;
    }
    if (depthOf(doc) > MAX_JSON_DEPTH) {
        Log::error("UI asset " + std::string(path) + " nests deeper than " + std::to_string(MAX_DEPTH) +
                   " nodes");
        return nullptr;
    }
    return std::make_shared<const json>(std::move(doc));
}

std::shared_ptr<const json> load(std::string_view path) {
    auto& c = cache();
    if (auto it = c.find(path); it != c.end()) return it->second;
    std::shared_ptr<const json> parsed;
    // A missing asset is the caller's to report: some look for optional ones.
    if (auto text = Resources::loadText(path)) parsed = parse(*text, path);
    c.emplace(std::string(path), parsed);
    return parsed;
}

Color readColor(const json& c, const char* key, Color fallback) {
    auto it = c.find(key);
    if (it == c.end() || !it->is_string()) return fallback;
    Color out = fallback;
    Color::parseHtml(it->get<std::string>(), out);
    return out;
}

Vec2 readVec2(const json& node, const char* key, Vec2 fallback, const Source& from) {
    auto it = node.find(key);
    if (it == node.end() || !it->is_array() || it->size() < 2 || !(*it)[0].is_number() ||
        !(*it)[1].is_number())
        return fallback;
    std::optional<float> x = numberAs<float>((*it)[0]), y = numberAs<float>((*it)[1]);
    if (x && y) return {*x, *y};
    refuse(from, key, *it, "does not fit the field; it keeps its default");
    return fallback;
}

template <class T> T value(const json& c, const char* key, T fallback, const Source& from) {
    auto it = c.find(key);
    if (it == c.end()) return fallback;
    // bool has to be tested first, since std::is_arithmetic_v<bool> is true and would send it to
    // the number branch. A value of the wrong type falls back silently in all three branches; only
    // a number that T cannot hold is logged.
    if constexpr (std::is_same_v<T, bool>) {
        return it->is_boolean() ? it->get<bool>() : fallback;
    } else if constexpr (std::is_arithmetic_v<T>) {
        if (!it->is_number()) return fallback;
        if (std::optional<T> v = numberAs<T>(*it)) return *v;
        refuse(from, key, *it, "does not fit the field; it keeps " + std::to_string(fallback));
        return fallback;
    } else {
        return it->is_string() ? it->get<T>() : fallback;
    }
}

// A number that must also lie within [low, high]; outside it is refused with a line.
template <class T> T bounded(const json& c, const char* key, T fallback, T low, T high, const Source& from) {
    // The fallback must itself lie in the range: value returns it for a missing key, and c.at(key)
    // below would then throw. For fontSize, with 1 to 1000 and fallback 40, a 0 is logged and
    // becomes 40, while a string becomes 40 silently.
    T v = value(c, key, fallback, from);
    if (v >= low && v <= high) return v;
    refuse(from, key, c.at(key),
           "lies outside " + std::to_string(low) + " to " + std::to_string(high) + "; it keeps " +
               std::to_string(fallback));
    return fallback;
}

// Holds plain pointers: fields points into a document kept alive by Build::nested or by the caller
// of instantiateDoc, or at a static empty object, so a Pending must not outlive the build.
struct Pending {
    Behaviour* behaviour;
    const json* fields;
    GameObject* object;
    GameObject* assetRoot; // fields are paths below the asset the behaviour came from
    std::string_view path; // that asset's path
};

struct Build {
    Source src;       // the asset (or nested prefab) being built
    size_t depth = 0; // nodes between the outermost root and the one being built
    // Null means that the next object buildNode creates becomes the root; buildNested relies on
    // this when it clears the pointer before building a prefab.
    GameObject* assetRoot = nullptr;
    std::vector<std::shared_ptr<const json>> nested; // keeps nested assets alive while building
    std::vector<Pending> behaviours;
    std::vector<std::pair<Toggle*, const json*>> toggles;
    bool ok = true;
};

// Built-in names are tried before BehaviourRegistry, so a behaviour registered under one of them
// cannot be reached from an asset. An unknown type is logged and skipped, and the rest of the node
// is still built.
void addComponent(GameObject& o, const json& c, Build& b) {
    std::string type = value<std::string>(c, "type", "", b.src);
    std::unique_ptr<Component> comp;
    if (type == "Image") {
        auto img = std::make_unique<Image>();
        img->color = readColor(c, "color", Color::white());
        img->raycastTarget = value(c, "raycast", true, b.src);
        img->filled = value(c, "filled", false, b.src);
        img->fillAmount = value(c, "fill", 1.0f, b.src);
        img->sprite = value<std::string>(c, "sprite", "", b.src);
        std::string shape = value<std::string>(c, "shape", "rect", b.src);
        img->shape = shape == "circle"    ? Image::Shape::Circle
                     : shape == "rounded" ? Image::Shape::Rounded
                                          : Image::Shape::Rect;
        comp = std::move(img);
    } else if (type == "Text") {
        auto t = std::make_unique<Text>();
        t->text = value<std::string>(c, "text", "", b.src);
        t->color = readColor(c, "color", Color{0, 0, 0, 1});
        t->fontSize = bounded(c, "fontSize", 40, 1, MAX_FONT_SIZE, b.src);
        t->raycastTarget = value(c, "raycast", false, b.src);
        t->richText = value(c, "richText", true, b.src);
        std::string align = value<std::string>(c, "align", "center", b.src);
        t->align = align == "left"    ? Text::Align::Left
                   : align == "right" ? Text::Align::Right
                                      : Text::Align::Center;
        // The key's presence alone turns the outline on; a value that is not a string gives a
        // clear one.
        if (c.contains("outline")) {
            t->hasOutline = true;
            t->outlineColor = readColor(c, "outline", Color::clear());
        }
        comp = std::move(t);
    } else if (type == "Button") {
        comp = std::make_unique<Button>();
    } else if (type == "Toggle") {
        auto t = std::make_unique<Toggle>();
        t->setIsOnWithoutNotify(value(c, "isOn", false, b.src));
        // group and checkmark are paths that may name objects not built yet, so the component's
        // JSON is kept for instantiateDoc. The raw pointer stays valid because moving the
        // unique_ptr does not move the toggle.
        b.toggles.emplace_back(t.get(), &c);
        comp = std::move(t);
    } else if (type == "ToggleGroup") {
        auto g = std::make_unique<ToggleGroup>();
        g->allowSwitchOff = value(c, "allowSwitchOff", false, b.src);
        comp = std::move(g);
    } else if (type == "DrawOrderGroup") {
        auto g = std::make_unique<DrawOrderGroup>();
        g->order = value(c, "order", 0, b.src);
        g->overrideSorting = value(c, "override", true, b.src);
        comp = std::move(g);
    } else if (type == "HitTester") {
        comp = std::make_unique<HitTester>();
    } else if (type == "BoxShape") {
        auto s = std::make_unique<BoxShape>();
        s->size = readVec2(c, "size", {0, 0}, b.src);
        s->offset = readVec2(c, "offset", {0, 0}, b.src);
        comp = std::move(s);
    } else if (type == "ParticleEffect") {
        auto p = std::make_unique<ParticleEffect>();
        p->duration = value(c, "duration", 0.5f, b.src);
        p->startColor = readColor(c, "startColor", Color::white());
        comp = std::move(p);
    } else if (type == "Trail") {
        comp = std::make_unique<Trail>();
    } else if (type == "AudioPlayer") {
        auto a = std::make_unique<AudioPlayer>();
        a->loop = value(c, "loop", false, b.src);
        a->playOnAwake = value(c, "playOnAwake", false, b.src);
        a->clip.name = value<std::string>(c, "clip", "", b.src);
        a->setVolume(value(c, "volume", 1.0f, b.src));
        comp = std::move(a);
    } else if (type == "PointerEvents") {
        comp = std::make_unique<PointerEvents>();
    } else {
        comp = BehaviourRegistry::create(type);
        if (!comp) {
            Log::error("UI asset " + std::string(b.src.path) + " names an unknown component " + type);
            return;
        }
        // Static because Pending keeps a pointer to it until bindFields runs, after addComponent
        // has returned.
        static const json kNoFields = json::object();
        auto it = c.find("fields");
        if (auto* behaviour = dynamic_cast<Behaviour*>(comp.get()))
            b.behaviours.push_back(
                {behaviour, it != c.end() ? &*it : &kNoFields, &o, b.assetRoot, b.src.path});
    }
    if (c.contains("enabled")) comp->setEnabled(value(c, "enabled", true, b.src));
    o.attach(std::move(comp), false);
}

GameObject* buildNode(const json& node, GameObject* parent, Build& b);

// {"prefab": "Prefabs/X", ...}: a copy of that asset here; the node's own layout keys win.
GameObject* buildNested(const json& node, GameObject* parent, Build& b) {
    std::string path = value<std::string>(node, "prefab", "", b.src);
    // Each prefab pushes two entries, the cached document and its merged copy, so 64 entries mean
    // 32 prefabs.
    if (b.nested.size() >= 2 * MAX_NESTED_PREFABS) {
        Log::error("UI asset " + std::string(b.src.path) + " nests more than " +
                   std::to_string(MAX_NESTED_PREFABS) + " prefabs (does " + path + " contain itself?)");
        return nullptr;
    }
    std::shared_ptr<const json> doc = load(path);
    if (!doc) {
        Log::error("UI asset " + std::string(b.src.path) + " names a missing prefab " + path);
        return nullptr;
    }
    b.nested.push_back(doc);
    // A copy, because the cached document is shared with later instances. Only the nine keys
    // listed are taken from the node; components, children or a layer written beside "prefab" are
    // ignored.
    json merged = *doc;
    for (const char* key :
         {"name", "active", "pos", "size", "anchorMin", "anchorMax", "pivot", "rotation", "scale"})
        if (node.contains(key)) merged[key] = node[key];
    // Toggle and Pending entries point into this copy until instantiateDoc ends. It sits behind a
    // shared_ptr, so growth of the vector does not move it.
    b.nested.push_back(std::make_shared<const json>(std::move(merged)));
    GameObject* outer = b.assetRoot;
    Source outerSource = b.src;
    // Makes the prefab's own root the base for its behaviours' field paths. The outer root and
    // source are put back after the build, so siblings that follow resolve against the outer
    // asset.
    b.assetRoot = nullptr;
    b.src.path = cache().find(path)->first; // outlives the build, unlike `path`
    GameObject* o = buildNode(*b.nested.back(), parent, b);
    b.assetRoot = outer;
    b.src = outerSource;
    return o;
}

GameObject* buildNode(const json& node, GameObject* parent, Build& b) {
    // A null result drops only this node: the parent's loop ignores it and goes on with the next
    // child. For the outermost node the whole instantiation returns null.
    if (b.depth >= MAX_DEPTH) {
        Log::error("UI asset " + std::string(b.src.path) + " with its prefabs nests deeper than " +
                   std::to_string(MAX_DEPTH) + " nodes");
        return nullptr;
    }
    // Lowers the depth again on every return path, including the one through buildNested. A prefab
    // node thus counts once itself and once more for the prefab's root.
    struct Deeper {
        size_t& depth;
        explicit Deeper(size_t& d) : depth(++d) {}
        ~Deeper() { --depth; }
    } deeper(b.depth);
    if (node.contains("prefab")) return buildNested(node, parent, b);
    GameObject& o =
        Engine::current().createObject(value<std::string>(node, "name", "GameObject", b.src), parent);
    if (!b.assetRoot) b.assetRoot = &o;
    b.src.node = o.name(); // for the node's own values and its components

    o.setActive(value(node, "active", true, b.src));
    o.layer = bounded(node, "layer", 0, 0, MAX_LAYER, b.src); // a bit of a hit mask
    RectTransform& r = o.rect();
    r.anchorMin = readVec2(node, "anchorMin", {0.5f, 0.5f}, b.src);
    // Defaults to the anchorMin just read, so that line must come first: a node giving only
    // anchorMin [0, 1] gets both anchors at that point.
    r.anchorMax = readVec2(node, "anchorMax", r.anchorMin, b.src);
    r.pivot = readVec2(node, "pivot", {0.5f, 0.5f}, b.src);
    r.anchoredPosition = readVec2(node, "pos", {0, 0}, b.src);
    r.sizeDelta = readVec2(node, "size", {100, 100}, b.src);
    r.rotation = value(node, "rotation", 0.0f, b.src);
    r.localScale = readVec2(node, "scale", {1, 1}, b.src);
    // Components come before children, because building a child leaves b.src.node on the child's
    // name and error lines for these components would then name the wrong node.
    if (auto it = node.find("components"); it != node.end() && it->is_array())
        for (const json& c : *it)
            if (c.is_object()) addComponent(o, c, b);
    if (auto it = node.find("children"); it != node.end() && it->is_array())
        for (const json& ch : *it)
            if (ch.is_object()) buildNode(ch, &o, b);
    return &o;
}

GameObject* instantiateDoc(const json& doc, GameObject* parent, std::string_view path) {
    Build b;
    b.src.path = path;
    GameObject* root = buildNode(doc, parent, b);
    if (!root) return nullptr;
    // Group paths are looked up from root, checkmark paths from the toggle's own object. A group
    // path that finds nothing leaves group untouched, with no error line.
    for (auto& [toggle, c] : b.toggles) {
        std::string groupPath = value<std::string>(*c, "group", "", b.src);
        if (!groupPath.empty())
            if (GameObject* g = groupPath == "." ? root : root->findPath(groupPath))
                toggle->group = g->getComponent<ToggleGroup>();
        std::string mark = value<std::string>(*c, "checkmark", "", b.src);
        if (!mark.empty()) toggle->checkmark = toggle->gameObject().findPath(mark);
    }
    for (auto& p : b.behaviours)
        p.behaviour->bindFields(FieldBinder(*p.fields, *p.assetRoot, *p.object, p.path));
    // Comes last, so that toggles and behaviour fields are already set when the tree wakes.
    root->awakeTree();
    return root;
}

} // namespace

bool exists(std::string_view path) {
    // Loads and parses the asset rather than just looking for it, so a malformed one counts as
    // absent and a later instantiate reuses the cached tree.
    return load(path) != nullptr;
}

GameObject* instantiate(std::string_view path, GameObject* parent) {
    std::shared_ptr<const json> doc = load(path);
    if (!doc) return nullptr;
    // load has just made sure the entry is there, so find cannot miss; its key replaces the
    // caller's view as the path. The local doc keeps the tree alive until the build ends.
    return instantiateDoc(*doc, parent, cache().find(path)->first);
}

GameObject* instantiateText(std::string_view text, GameObject* parent) {
    // Not cached: the text is parsed on each call, and error lines name it as "text".
    std::shared_ptr<const json> doc = parse(text, "text");
    if (!doc) return nullptr;
    return instantiateDoc(*doc, parent, "text");
}

void clearCache() {
    cache().clear();
}

} // namespace UiAssets
} // namespace km
