#pragma once
// Button handlers of a view, by name ("DoPause"). Handlers take the pressed element either
// by reference or as a pointer (those that code may also call without one).
#include "engine/GameObject.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace km {

template <class T> class HandlerTable {
public:
    struct Entry {
        Entry(std::string_view handlerName, void (T::*handler)(GameObject&))
            : name(handlerName), call([handler](T& view, GameObject& target) { (view.*handler)(target); }) {}
        Entry(std::string_view handlerName, void (T::*handler)(GameObject*))
            : name(handlerName), call([handler](T& view, GameObject& target) { (view.*handler)(&target); }) {}
        std::string name;
        std::function<void(T&, GameObject&)> call;
    };

    HandlerTable() = default;
    HandlerTable(std::initializer_list<Entry> entries) : mEntries(entries) {}

    const Entry* find(std::string_view name) const {
        for (const Entry& e : mEntries)
            if (e.name == name) return &e;
        return nullptr;
    }
    size_t size() const { return mEntries.size(); }
    auto begin() const { return mEntries.begin(); }
    auto end() const { return mEntries.end(); }

private:
    std::vector<Entry> mEntries;
};

} // namespace km
