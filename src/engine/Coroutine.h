#pragma once
// libc++ 13 (the browser toolchain) has only the experimental coroutine header.
#if __has_include(<coroutine>) && !defined(_LIBCPP_VERSION)
#include <coroutine>
namespace km::co {
using std::coroutine_handle;
using std::suspend_always;
using std::suspend_never;
} // namespace km::co
#elif __has_include(<coroutine>) && defined(_LIBCPP_VERSION) && _LIBCPP_VERSION >= 14000
#include <coroutine>
namespace km::co {
using std::coroutine_handle;
using std::suspend_always;
using std::suspend_never;
} // namespace km::co
#else
#include <experimental/coroutine>
namespace km::co {
using std::experimental::coroutine_handle;
using std::experimental::suspend_always;
using std::experimental::suspend_never;
} // namespace km::co
#endif
