#pragma once
// Base of every concrete view: indexes the view's children by name when it starts and binds
// each child named "Btn" + suffix to the handler "Do" + suffix that the view class publishes
// in its `handlers()` table.
#include "audio/SoundMgr.h"
#include "framework/MonoSingleton.h"
#include "platform/log.h"
#include "ui/ButtonEtx.h"
#include "ui/HandlerTable.h"
#include "ui/View.h"

#include <map>
#include <string>
#include <string_view>

namespace km {

// T names itself with `static constexpr const char* CLASS_NAME`.
template <class T> class BaseView : public View {
public:
    void OnDataInit(const std::any&) override {}
    void OnStop() override {}
    void OnCacheShow() override {}
    const char* className() const override { return T::CLASS_NAME; }

    // Once, when the view first becomes live: before the view manager's deferred calls.
    void start() override {
        initClick();
        reportMissingButtons();
        OnStart();
    }

    // Entry point of every bound button.
    virtual void OnClick(GameObject& target) {
        const std::string& name = target.name();
        if (name.find("Btn") == std::string::npos) return;
        if (SoundMgr* sound = SoundMgr::Instance()) sound->PlaySound("Click");
        std::string handler = "Do" + name.substr(3);
        if (const auto* entry = T::handlers().find(handler)) entry->call(static_cast<T&>(*this), target);
    }

    // The first child of that name in tree order; throws when there is none.
    GameObject& getTransformWithName(std::string_view name) const {
        auto it = mAllTransforms.find(name);
        GameObject* found = it == mAllTransforms.end() ? nullptr : it->second.get();
        if (!found) {
            // The message is the view's own; the line beside it says which element of which file.
            Log::error(assetPath() + ": no element named \"" + std::string(name) + "\" under \"" +
                       gameObject().name() + "\", which " + T::CLASS_NAME + " needs");
            throw ViewError(std::string("There is no such object in this panel>>>>") + T::CLASS_NAME);
        }
        return *found;
    }

    // A view without buttons of its own publishes nothing; views hide this with their table.
    static const HandlerTable<T>& handlers() {
        static const HandlerTable<T> none;
        return none;
    }

protected:
    std::map<std::string, Weak<GameObject>, std::less<>> mAllTransforms;

    // The asset the view was built from, as the view manager loads it.
    std::string assetPath() const {
        return std::string("UI asset ") + (GetLayerType() == LayerType::SCENES ? "Scenes/" : "Panel/") +
               T::CLASS_NAME;
    }

private:
    void initClick() { indexAndBind(gameObject()); }

    // A handler whose button the asset lacks can never be pressed, and nothing else says so.
    void reportMissingButtons() const {
        for (const auto& entry : T::handlers()) {
            if (entry.name.rfind("Do", 0) != 0) continue;
            const std::string button = "Btn" + entry.name.substr(2);
            if (mAllTransforms.count(button)) continue;
            Log::error(assetPath() + ": no button named \"" + button + "\" under \"" + gameObject().name() +
                       "\", so " + entry.name + " cannot be pressed");
        }
    }

    void indexAndBind(GameObject& element) {
        if (mAllTransforms.count(element.name()))
            Log::warning("There are objects with the same name in this panel");
        else
            mAllTransforms.emplace(element.name(), Weak<GameObject>(&element));
        if (element.name().rfind("Btn", 0) == 0) {
            Weak<BaseView> self(this);
            Weak<GameObject> target(&element);
            if (Button* button = element.getComponent<Button>()) {
                button->onClick.push_back([self, target] {
                    if (self && target) self->OnClick(*target);
                });
            } else {
                ButtonEtx& etx = ComponentEtx::GetOrAddComponent<ButtonEtx>(element);
                etx.onButtonClick = [self](GameObject& clicked) {
                    if (self) self->OnClick(clicked);
                };
            }
        }
        for (size_t i = 0; i < element.childCount(); ++i)
            indexAndBind(*element.child(i));
    }
};

} // namespace km
