#pragma once
// Carries state changes to the widgets. Main thread only; other threads go through the main-thread
// dispatch first.
#include "framework/EventDelegate.h"
#include "framework/EventName.h"
#include "framework/Singleton.h"

#include <cstddef>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace km {

// Misuse of the bus. The bus is left as it was before the failing call.
class EventBusError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class EventBus : public Singleton<EventBus> {
public:
    EventBus() = default;

    template <class... Args> void RegisterEvent(EventName name, const EventCallBack<Args...>& listener) {
        Entry& entry = checkBeforeAdd(name, EventKind::of<Args...>());
        writableList<Args...>(entry).push_back(listener);
    }

    // Removes the last listener equal to the given one.
    template <class... Args> void UnRegisterEvent(EventName name, const EventCallBack<Args...>& listener) {
        Entry* entry = checkBeforeRemove(name, EventKind::of<Args...>());
        if (!entry) return;
        const auto& current = list<Args...>(*entry);
        for (std::size_t i = current.size(); i-- > 0;) {
            if (current[i] == listener) {
                auto& items = writableList<Args...>(*entry);
                items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        checkAfterRemove(name);
    }

    void PostEvent(EventName name);
    template <class T> void PostEvent(EventName name, const T& arg) { post<T>(name, arg); }
    template <class T, class X> void PostEvent(EventName name, const T& arg1, const X& arg2) {
        post<T, X>(name, arg1, arg2);
    }

    // Number of listeners registered for an event; 0 when it has no entry.
    std::size_t listenerCount(EventName name) const;

private:
    struct ListenerList {
        virtual ~ListenerList() = default;
        virtual std::size_t size() const = 0;
    };
    template <class... Args> struct TypedList final : ListenerList {
        std::size_t size() const override { return items.size(); }
        std::vector<EventCallBack<Args...>> items;
    };

    struct Entry {
        EventKind kind;
        // Shared with the posts under way, which keep calling the list they started with; a change
        // while it is shared goes to a copy.
        std::shared_ptr<ListenerList> listeners;
    };

    static bool isEmpty(const Entry& entry);
    Entry& checkBeforeAdd(EventName name, const EventKind& kind);
    Entry* checkBeforeRemove(EventName name, const EventKind& kind);
    void checkAfterRemove(EventName name);
    const Entry* checkBeforePost(EventName name, const EventKind& kind) const;

    template <class... Args> static const std::vector<EventCallBack<Args...>>& list(const Entry& entry) {
        return static_cast<const TypedList<Args...>&>(*entry.listeners).items;
    }

    template <class... Args> static std::vector<EventCallBack<Args...>>& writableList(Entry& entry) {
        if (!entry.listeners || entry.listeners.use_count() > 1) {
            auto fresh = std::make_shared<TypedList<Args...>>();
            if (entry.listeners) fresh->items = list<Args...>(entry);
            entry.listeners = std::move(fresh);
        }
        return static_cast<TypedList<Args...>&>(*entry.listeners).items;
    }

    template <class... Args> void post(EventName name, const Args&... args) {
        const Entry* entry = checkBeforePost(name, EventKind::of<Args...>());
        if (!entry) return;
        const std::shared_ptr<const TypedList<Args...>> snapshot =
            std::static_pointer_cast<const TypedList<Args...>>(entry->listeners);
        for (const auto& listener : snapshot->items)
            listener(args...);
    }

    std::map<EventName, Entry> mDelegates;
};

} // namespace km
