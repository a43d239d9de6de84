#pragma once
// Opens views by name, keeps the open ones on a stack (top = front-most), puts each on the
// layer of its kind and parks the views that ask to be reused. Main thread only.
#include "framework/Singleton.h"
#include "ui/LayerType.h"
#include "ui/View.h"

#include <any>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace km {

class UIManager : public Singleton<UIManager> {
public:
    // The UI root named "Canvas"; throws when there is none.
    GameObject& CanvasTransform();

    void openScenes(std::string_view name);
    void openPanel(std::string_view name);
    // The view's OnDataInit, OnCacheShow and OnResume follow one frame later.
    void openView(std::string_view name, LayerType layerType, std::any param = {});
    // A copy of the view's asset on the layer; throws when there is no asset for it.
    View* createView(std::string_view name, LayerType layerType);
    // Closes the front-most panel; a scene view on top is only resumed.
    void closeTopView();

    // Class names of the open views, bottom first.
    std::vector<std::string> viewNames() const;
    View* topView() const;
    bool isOpen(const View& view) const;

private:
    friend class Singleton<UIManager>;
    UIManager() = default;

    void checkLayer();
    GameObject& CreateLayerObject(std::string_view name, LayerType layerType);
    GameObject& createCacheObject();
    GameObject& layerObject(LayerType layerType);
    void park(View& view);
    void dropDeadViews();

    Weak<GameObject> canvasTransform;
    std::optional<std::vector<Weak<View>>> mViews;
    std::map<std::string, Weak<View>, std::less<>> mCacheViews;
    std::map<LayerType, Weak<GameObject>> mLayerObjects;
    Weak<GameObject> mCacheObject;
};

} // namespace km
