/*
 * Holds the checks that the bus's templates run before they touch a listener list. Each event name
 * maps to one entry whose kind, the listeners' argument types, is fixed by its first listener.
 * Registering, removing or posting with another kind throws while listeners exist, which is what
 * makes the templates' static casts to the typed list valid.
 */
#include "framework/EventBus.h"

#include "platform/log.h"

namespace km {

bool EventBus::isEmpty(const Entry& entry) {
    return !entry.listeners || entry.listeners->size() == 0;
}

void EventBus::PostEvent(EventName name) {
    post<>(name);
}

std::size_t EventBus::listenerCount(EventName name) const {
    auto found = mDelegates.find(name);
    return found == mDelegates.end() || !found->second.listeners ? 0 : found->second.listeners->size();
}

EventBus::Entry& EventBus::checkBeforeAdd(EventName name, const EventKind& kind) {
    auto found = mDelegates.find(name);
    if (found == mDelegates.end()) return mDelegates.emplace(name, Entry{kind, nullptr}).first->second;
    Entry& entry = found->second;
    if (isEmpty(entry)) {
        // An entry without listeners has no kind yet; this listener fixes it.
        entry = Entry{kind, nullptr};
    } else if (entry.kind.type != kind.type) {
        throw EventBusError("添加事件监听的类" + *kind.name + "和已存在的事件类型" + *entry.kind.name +
                            "不一致)");
    }
    return entry;
}

// An unknown event only logs and returns null, which ends the removal; a wrong kind throws before
// anything changes.
EventBus::Entry* EventBus::checkBeforeRemove(EventName name, const EventKind& kind) {
    auto found = mDelegates.find(name);
    if (found == mDelegates.end()) {
        Log::warning("没有相应的事件需要移除");
        return nullptr;
    }
    Entry& entry = found->second;
    if (isEmpty(entry)) throw EventBusError("没有对应的" + *kind.name + "的事件类型");
    if (entry.kind.type != kind.type)
        throw EventBusError("要移除的事件类型" + *kind.name + "和已存在的事件类型" + *entry.kind.name +
                            "不一致");
    return &entry;
}

void EventBus::checkAfterRemove(EventName name) {
    auto found = mDelegates.find(name);
    // Erasing the emptied entry lets later posts return quietly, where an empty entry would throw.
    // A post under way holds its own reference to the list.
    if (found != mDelegates.end() && isEmpty(found->second)) mDelegates.erase(found);
}

const EventBus::Entry* EventBus::checkBeforePost(EventName name, const EventKind& kind) const {
    auto found = mDelegates.find(name);
    if (found == mDelegates.end()) return nullptr;
    const Entry& entry = found->second;
    if (entry.kind.type != kind.type || isEmpty(entry)) throw EventBusError("广播事件类型错误");
    return &entry;
}

} // namespace km
