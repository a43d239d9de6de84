/*
 * Turns a view name into an object on screen and keeps the stack, the parked views and the layers
 * consistent while it does so. openView refreshes the layers, pauses the current top, takes the
 * view from mCacheViews or builds it with createView, pushes it and leaves the show callbacks to a
 * later frame. Opening a scene view empties the stack first, while closing a panel uncovers and
 * resumes what lies beneath. Stack, cache and layers hold Weak references, so entries can die with
 * their engine objects, and dropDeadViews has to run before the top of the stack is dereferenced.
 */
#include "ui/UIManager.h"

#include "engine/Input.h"

#include "engine/Components.h"
#include "engine/Engine.h"
#include "engine/UiAsset.h"
#include "framework/MonoSingleton.h"
#include "framework/ThreadManager.h"

#include <algorithm>
#include <cctype>

namespace km {

// The root is held weakly, so once it dies the next call looks up "Canvas" again.
GameObject& UIManager::CanvasTransform() {
    if (!canvasTransform) canvasTransform = Engine::current().find("Canvas");
    if (!canvasTransform) throw ViewError("Canvas不存在");
    return *canvasTransform;
}

void UIManager::openScenes(std::string_view name) {
    openView(name, LayerType::SCENES);
}

void UIManager::openPanel(std::string_view name) {
    openView(name, LayerType::PANEL);
}

// Has to run before mViews is dereferenced: the optional is empty until the first call here.
void UIManager::checkLayer() {
    if (!mViews) mViews.emplace();
    dropDeadViews();
    // Layers die with their UI root; a new root gets new ones.
    bool stale = std::any_of(mLayerObjects.begin(), mLayerObjects.end(),
                             [](const auto& entry) { return !entry.second; });
    // One dead layer discards the whole map, so the set is rebuilt together on the current root.
    if (stale) mLayerObjects.clear();
    if (!mLayerObjects.empty()) return;
    for (LayerType type : ALL_LAYER_TYPES)
        mLayerObjects[type] = &CreateLayerObject(toString(type), type);
}

GameObject& UIManager::CreateLayerObject(std::string_view name, LayerType layerType) {
    std::string lower(name);
    // The lambda takes unsigned char because std::tolower is undefined for negative char values.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    GameObject& root = CanvasTransform();
    GameObject& layer = root.addChild(lower);
    DrawOrderGroup& group = ComponentEtx::GetOrAddComponent<DrawOrderGroup>(layer);
    group.overrideSorting = true;
    // The enum's numeric value is the draw order, so renumbering LayerType restacks the layers.
    group.order = static_cast<int>(layerType);
    ComponentEtx::GetOrAddComponent<HitTester>(layer);
    RectTransform& rect = layer.rect();
    rect.setLocalPosition({0, 0});
    rect.rotation = 0;
    rect.localScale = {1, 1};
    // Copied once at creation; a later change of the root's size is not followed here.
    rect.setSize(root.rect().size());
    return layer;
}

GameObject& UIManager::createCacheObject() {
    if (!mCacheObject) {
        // The holder is deactivated before any view is moved under it, and a new one is made if
        // the old one has died.
        GameObject& holder = CanvasTransform().addChild("cache");
        holder.setActive(false);
        mCacheObject = &holder;
    }
    return *mCacheObject;
}

GameObject& UIManager::layerObject(LayerType layerType) {
    checkLayer();
    auto it = mLayerObjects.find(layerType);
    if (it == mLayerObjects.end() || !it->second) throw ViewError("找不到相应的预制体");
    return *it->second;
}

View* UIManager::createView(std::string_view name, LayerType layerType) {
    std::string path;
    // Any other layer type leaves the path empty and ends in the throw below.
    if (layerType == LayerType::SCENES) path = "Scenes/" + std::string(name);
    if (layerType == LayerType::PANEL) path = "Panel/" + std::string(name);
    GameObject* copy = nullptr;
    if (!path.empty() && UiAssets::exists(path)) copy = UiAssets::instantiate(path, &layerObject(layerType));
    if (!copy) throw ViewError("找不到相应的预制体", path);
    View* view = copy->getComponent<View>();
    if (!view) {
        std::unique_ptr<Component> created = BehaviourRegistry::create(name);
        // The raw pointer is taken before ownership moves to the object. If the cast fails,
        // created still owns the component and frees it, and view stays null.
        if (auto* asView = dynamic_cast<View*>(created.get())) {
            view = asView;
            copy->attach(std::move(created));
        }
    }
    if (!view) {
        // Without this the copy would stay on the layer with no view to close it.
        copy->destroy();
        throw ViewError("There is no view class named " + std::string(name), path);
    }
    return view;
}

void UIManager::park(View& view) {
    view.OnPause();
    view.gameObject().setParent(&createCacheObject());
    // try_emplace keeps an existing entry, so a dead one under this name would block the new one;
    // both callers have run dropDeadViews by now.
    mCacheViews.try_emplace(view.className(), Weak<View>(&view));
}

void UIManager::dropDeadViews() {
    if (!mViews) return;
    auto& views = *mViews;
    // An object whose destruction is requested can still be reachable through its Weak, hence the
    // second test. remove_if keeps the order of the survivors, which is the stack order.
    views.erase(std::remove_if(views.begin(), views.end(),
                               [](const Weak<View>& v) { return !v || v->gameObject().destroyRequested(); }),
                views.end());
    for (auto it = mCacheViews.begin(); it != mCacheViews.end();)
        it = it->second ? std::next(it) : mCacheViews.erase(it);
}

// The layerType argument picks the asset folder and the layer, but the view's own GetLayerType
// decides whether the stack is emptied.
void UIManager::openView(std::string_view name, LayerType layerType, std::any param) {
    checkLayer();
    auto& views = *mViews;
    if (!views.empty()) {
        View& top = *views.back();
        // A substring match on the object name: if the top's name contains the requested one, the
        // call ends here and param is dropped.
        if (top.gameObject().name().find(name) != std::string::npos) return;
        top.OnPause();
    }

    View* view = nullptr;
    if (auto cached = mCacheViews.find(name); cached != mCacheViews.end() && cached->second) {
        view = cached->second.get();
        // A parked view is one object: reopening it must not leave an older entry on the stack.
        views.erase(std::remove(views.begin(), views.end(), Weak<View>(view)), views.end());
        view->gameObject().setParent(&layerObject(layerType));
    } else {
        view = createView(name, layerType);
    }

    // The new view is not on the stack yet, so it cannot be parked or destroyed by this loop. With
    // [A, B] open, B goes first, then A.
    if (view->GetLayerType() == LayerType::SCENES) {
        while (!views.empty()) {
            Weak<View> popped = views.back();
            views.pop_back();
            if (!popped) continue;
            if (popped->isCache()) {
                park(*popped);
            } else {
                popped->OnStop();
                popped->gameObject().destroy();
            }
        }
    }
    views.emplace_back(view);
    if (view->GetLayerType() == LayerType::PANEL)
        ComponentEtx::GetOrAddComponent<PressGate>(view->gameObject()).open();

    Weak<View> opened(view);
    // The view is captured weakly because it may be destroyed before the callback runs; param is
    // moved in because the caller's frame is gone by then.
    MonoHelper::Instance()->runNexFrame([opened, param = std::move(param)] {
        View* v = opened.get();
        if (!v || v->gameObject().destroyRequested()) return;
        // Closed again before its show came round: a parked view has not started, and a
        // view that is not open has nothing to show.
        if (!UIManager::Instance().isOpen(*v)) return;
        if (param.has_value()) v->OnDataInit(param);
        // Tests isCache, not whether the view came from the cache, so a parkable view gets
        // OnCacheShow on its first opening too.
        if (v->isCache()) v->OnCacheShow();
        v->OnResume();
    });
}

bool UIManager::isOpen(const View& view) const {
    if (!mViews) return false;
    for (const Weak<View>& w : *mViews)
        if (w.get() == &view) return true;
    return false;
}

void UIManager::closeTopView() {
    if (!mViews) return;
    dropDeadViews();
    auto& views = *mViews;
    if (views.empty()) return;
    View& top = *views.back();
    if (top.GetLayerType() == LayerType::PANEL) {
        views.pop_back();
        if (top.isCache()) {
            park(top);
        } else {
            top.OnStop();
            top.gameObject().destroy();
        }
    }
    if (!views.empty()) views.back()->OnResume();
}

// A const method cannot prune the stack, so dying entries are skipped here, as in topView.
std::vector<std::string> UIManager::viewNames() const {
    std::vector<std::string> names;
    if (!mViews) return names;
    for (const Weak<View>& v : *mViews)
        if (v && !v->gameObject().destroyRequested()) names.emplace_back(v->className());
    return names;
}

View* UIManager::topView() const {
    if (!mViews) return nullptr;
    for (auto it = mViews->rbegin(); it != mViews->rend(); ++it)
        if (*it && !(*it)->gameObject().destroyRequested()) return it->get();
    return nullptr;
}

} // namespace km
