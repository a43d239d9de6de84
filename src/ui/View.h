#pragma once
// A screen or pop-up driven by the view manager: started once, then shown, covered,
// uncovered and closed.
#include "engine/AssetError.h"
#include "engine/Behaviour.h"
#include "ui/LayerType.h"

#include <any>
#include <stdexcept>

namespace km {

// A view or its asset is not where the view manager expects it.
class ViewError : public AssetError {
public:
    using AssetError::AssetError;
};

class View : public Behaviour {
public:
    // Children are indexed and buttons bound by now.
    virtual void OnStart() = 0;
    virtual void OnDataInit(const std::any& param) = 0;
    // A parkable view is being shown again.
    virtual void OnCacheShow() = 0;
    virtual void OnResume() = 0;
    // Covered by another view, or about to be parked.
    virtual void OnPause() = 0;
    // About to be destroyed.
    virtual void OnStop() = 0;
    // Parked on close instead of destroyed.
    virtual bool isCache() const = 0;
    virtual LayerType GetLayerType() const = 0;
    // The view's class name, under which it is registered and parked.
    virtual const char* className() const = 0;
};

} // namespace km
