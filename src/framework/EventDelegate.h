#pragma once
// Bus listeners: a handler bound to an owner. Two listeners built from the same owner and the same
// handler compare equal, so a widget unregisters by building the listener again.
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace km {

namespace detail {

// The compiler's own spelling of T, cut out of this function's signature: no run-time
// demangler, which would weigh tens of KB in the browser's module.
template <class T> std::string typeName() {
#if defined(__clang__) || defined(__GNUC__)
    std::string_view signature = __PRETTY_FUNCTION__; // "... typeName() [with T = km::Block; ...]"
    std::size_t from = signature.find("T = ");
    std::string name;
    if (from != std::string_view::npos) {
        from += 4;
        std::size_t to = signature.find("; ", from);
        if (to == std::string_view::npos) to = signature.rfind(']');
        if (to != std::string_view::npos && to > from) name = signature.substr(from, to - from);
    }
    if (name.empty()) name = typeid(T).name();
#else
    std::string name = typeid(T).name();
#endif
    // Our own types read better without the namespace.
    for (std::size_t at = name.find("km::"); at != std::string::npos; at = name.find("km::", at))
        name.erase(at, 4);
    return name;
}

} // namespace detail

// Readable name of a listener argument type in bus errors. Give a type its own EventArgName when its
// compiler name is unwieldy.
template <class T> struct EventArgName {
    static std::string get() { return detail::typeName<T>(); }
};
template <> struct EventArgName<std::string> {
    static std::string get() { return "string"; }
};

template <class... Args> class EventCallBack;

namespace detail {

template <class... Args> std::string makeKindName() {
    std::string name = "EventCallBack";
    if constexpr (sizeof...(Args) > 0) {
        name += '<';
        bool first = true;
        ((name += (first ? "" : ", ") + EventArgName<Args>::get(), first = false), ...);
        name += '>';
    }
    return name;
}

} // namespace detail

// Identity of one callback kind: its type and the name used in messages.
struct EventKind {
    std::type_index type;
    const std::string* name;

    template <class... Args> static EventKind of() {
        static const std::string name = detail::makeKindName<Args...>();
        return {std::type_index(typeid(EventCallBack<Args...>)), &name};
    }
};

// Callback taking Args... (none, one or two), bound to an owner. Built either from an owner and a
// member function, or from an owner, a handler id of the caller's choosing and a function.
template <class... Args> class EventCallBack {
    static_assert(sizeof...(Args) <= 2, "bus callbacks take at most two arguments");
    static_assert((std::is_same_v<Args, std::decay_t<Args>> && ...), "argument kinds are plain types");

public:
    using Function = std::function<void(const Args&...)>;

    template <class O, class C, class... P>
    requires std::is_base_of_v<C, std::remove_const_t<O>> &&(sizeof...(P) == sizeof...(Args))
        EventCallBack(O* owner, void (C::*handler)(P...)) {
        bindMember(owner, handler);
    }
    template <class O, class C, class... P>
    requires std::is_base_of_v<C, std::remove_const_t<O>> &&(sizeof...(P) == sizeof...(Args))
        EventCallBack(O* owner, void (C::*handler)(P...) const) {
        bindMember(owner, handler);
    }
    template <class O, class C, class... P>
    requires std::is_base_of_v<C, std::remove_const_t<O>> &&(sizeof...(P) == sizeof...(Args))
        EventCallBack(O* owner, void (C::*handler)(P...) noexcept) {
        bindMember(owner, handler);
    }
    template <class O, class C, class... P>
    requires std::is_base_of_v<C, std::remove_const_t<O>> &&(sizeof...(P) == sizeof...(Args))
        EventCallBack(O* owner, void (C::*handler)(P...) const noexcept) {
        bindMember(owner, handler);
    }

    // For handlers that are not member functions: equal when owner and handlerId are equal.
    EventCallBack(const void* owner, std::uintptr_t handlerId, Function function)
        : mOwner(owner), mHandlerType(typeid(std::uintptr_t)), mFunction(std::move(function)) {
        std::memcpy(mHandler.data(), &handlerId, sizeof handlerId);
        mSameHandler = &sameHandler<std::uintptr_t>;
        mInvoke = [](const EventCallBack& self, const Args&... args) { self.mFunction(args...); };
    }

    void operator()(const Args&... args) const { mInvoke(*this, args...); }

    friend bool operator==(const EventCallBack& a, const EventCallBack& b) {
        return a.mOwner == b.mOwner && a.mHandlerType == b.mHandlerType &&
               a.mSameHandler(a.mHandler, b.mHandler);
    }

    const void* owner() const { return mOwner; }

private:
    // Large enough for a member function pointer on every ABI we build for.
    using HandlerBytes = std::array<unsigned char, 32>;

    template <class H> static bool sameHandler(const HandlerBytes& a, const HandlerBytes& b) {
        H x;
        H y;
        std::memcpy(&x, a.data(), sizeof(H));
        std::memcpy(&y, b.data(), sizeof(H));
        return x == y;
    }

    template <class O, class M> void bindMember(O* owner, M handler) {
        static_assert(sizeof(M) <= sizeof(HandlerBytes));
        static_assert(std::is_invocable_v<M, O*, const Args&...>, "handler cannot take the bus arguments");
        mOwner = static_cast<const void*>(owner);
        mHandlerType = typeid(M);
        std::memcpy(mHandler.data(), &handler, sizeof(M));
        mSameHandler = &sameHandler<M>;
        mInvoke = [](const EventCallBack& self, const Args&... args) {
            M member;
            std::memcpy(&member, self.mHandler.data(), sizeof(M));
            (static_cast<O*>(const_cast<void*>(self.mOwner))->*member)(args...);
        };
    }

    const void* mOwner = nullptr;
    std::type_index mHandlerType = typeid(void);
    HandlerBytes mHandler{};
    bool (*mSameHandler)(const HandlerBytes&, const HandlerBytes&) = nullptr;
    void (*mInvoke)(const EventCallBack&, const Args&...) = nullptr;
    Function mFunction;
};

template <class O, class C, class... P>
EventCallBack(O*, void (C::*)(P...)) -> EventCallBack<std::decay_t<P>...>;
template <class O, class C, class... P>
EventCallBack(O*, void (C::*)(P...) const) -> EventCallBack<std::decay_t<P>...>;
template <class O, class C, class... P>
EventCallBack(O*, void (C::*)(P...) noexcept) -> EventCallBack<std::decay_t<P>...>;
template <class O, class C, class... P>
EventCallBack(O*, void (C::*)(P...) const noexcept) -> EventCallBack<std::decay_t<P>...>;

// The three callback kinds under the names the game's code knows them by.
class EventDelegate {
public:
    template <class... Args> using EventCallBack = km::EventCallBack<Args...>;
};

} // namespace km
