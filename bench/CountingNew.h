#pragma once
// Replaces the global allocation functions to count heap allocations. Include it in exactly
// one file of a benchmark executable; read `km::bench::allocations()`.
//
// Finding where they come from: with KORRIMO_ALLOC_TRACE=N in the environment, the first N
// allocations made between `traceOn()` and `traceOff()` keep their call stack (on any
// thread), and `traceReport(label)` prints each distinct stack once, most frequent first,
// with its count, symbolised by addr2line. Off (the default) it costs one relaxed load.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

namespace km::bench {
inline std::atomic<long> gAllocations{0};
inline long allocations() {
    return gAllocations.load(std::memory_order_relaxed);
}

namespace trace {
constexpr int DEPTH = 40;
struct Stack {
    int depth = 0;
    bool mainThread = false;
    size_t size = 0;
    void* frames[DEPTH];
};
inline std::atomic<bool> gOn{false};
inline std::mutex gMutex;
inline Stack* gStacks = nullptr; // malloc'd, so recording never re-enters operator new
inline long gCapacity = 0;
inline long gCount = 0;
inline long gMissed = 0; // past the capacity
inline std::thread::id gMainThread;
inline thread_local bool tInside = false;

inline void record(size_t size) {
    if (tInside) return; // backtrace's own first call may allocate
    tInside = true;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (gCount < gCapacity) {
            Stack& s = gStacks[gCount++];
            s.depth = backtrace(s.frames, DEPTH);
            s.size = size;
            s.mainThread = std::this_thread::get_id() == gMainThread;
        } else {
            ++gMissed;
        }
    }
    tInside = false;
}

// Each address as "function  file:line" lines, the innermost inlined call first, through one
// addr2line per object file.
inline std::map<void*, std::vector<std::string>> symbolise(const std::vector<void*>& addresses) {
    std::map<std::string, std::vector<std::pair<void*, uintptr_t>>> byFile;
    for (void* a : addresses) {
        Dl_info info{};
        // A return address points past its call; one byte back lands inside it.
        void* inside = static_cast<char*>(a) - 1;
        if (dladdr(inside, &info) && info.dli_fname)
            byFile[info.dli_fname].emplace_back(a, uintptr_t(inside) - uintptr_t(info.dli_fbase));
    }
    std::map<void*, std::vector<std::string>> names;
    const char* dir = std::getenv("TMPDIR");
    for (auto& [file, list] : byFile) {
        std::string tmpl = std::string(dir ? dir : "/tmp") + "/korrimo-trace-XXXXXX";
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());
        if (fd < 0) continue;
        std::string addrs;
        for (auto& entry : list) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "0x%lx\n", (unsigned long)entry.second);
            addrs += buf;
        }
        bool written = write(fd, addrs.data(), addrs.size()) == ssize_t(addrs.size());
        close(fd);
        // -a starts each address's group with the address itself.
        std::string cmd = "addr2line -a -i -f -C -s -e '" + file + "' < " + name.data();
        if (FILE* p = written ? popen(cmd.c_str(), "r") : nullptr) {
            char line[8192];
            std::vector<std::string>* current = nullptr;
            size_t next = 0;
            std::string fn;
            while (std::fgets(line, sizeof line, p)) {
                line[std::strcspn(line, "\n")] = 0;
                if (std::strncmp(line, "0x", 2) == 0) {
                    current = next < list.size() ? &names[list[next++].first] : nullptr;
                    fn.clear();
                } else if (current && fn.empty()) {
                    fn = line;
                } else if (current) {
                    current->push_back(fn + "  " + line);
                    fn.clear();
                }
            }
            pclose(p);
        }
        unlink(name.data());
    }
    return names;
}

// "km::Block::init  Block.cpp:242" for "km::Block::init(int, int, km::Vec2, bool)  Block.cpp:242".
inline std::string shortName(const std::string& line) {
    size_t sep = line.find("  ");
    std::string fn = line.substr(0, sep);
    size_t from = fn.rfind("operator()", 0) == 0 ? 10 : 0;
    if (size_t op = fn.find("::operator()"); op != std::string::npos) from = op + 12;
    if (size_t paren = fn.find('(', from); paren != std::string::npos) fn.resize(paren);
    return sep == std::string::npos ? fn : fn + line.substr(sep);
}

inline bool ours(const std::string& name) { // the allocator and this file's recording
    return name.rfind("km::bench::", 0) == 0 || name.rfind("kmCountedAlloc", 0) == 0 ||
           name.rfind("operator new", 0) == 0;
}
} // namespace trace

// Starts keeping stacks when KORRIMO_ALLOC_TRACE names a count; the calling thread is "main".
inline void traceOn() {
    if (!trace::gStacks) {
        const char* n = std::getenv("KORRIMO_ALLOC_TRACE");
        if (!n || std::atol(n) <= 0) return;
        trace::gCapacity = std::atol(n);
        trace::gStacks =
            static_cast<trace::Stack*>(std::calloc(size_t(trace::gCapacity), sizeof(trace::Stack)));
        void* warm[2];
        backtrace(warm, 2); // loads the unwinder before anything is counted
    }
    trace::gMainThread = std::this_thread::get_id();
    trace::gOn.store(true, std::memory_order_relaxed);
}
inline void traceOff() {
    trace::gOn.store(false, std::memory_order_relaxed);
}

// Prints the kept stacks to standard error, and forgets them: first one line per source (the
// first frame in namespace km outside the standard library's headers) with its count, then
// each distinct stack with its count, most frequent first.
inline void traceReport(const char* label, long perUnit = 0, const char* unit = nullptr) {
    if (!trace::gStacks) return;
    traceOff();
    using trace::Stack;
    std::map<std::vector<void*>, std::pair<long, const Stack*>> groups;
    std::vector<void*> addresses;
    for (long i = 0; i < trace::gCount; ++i) {
        const Stack& s = trace::gStacks[i];
        auto [it, fresh] = groups.try_emplace(std::vector<void*>(s.frames, s.frames + s.depth), 0, &s);
        ++it->second.first;
        if (fresh) addresses.insert(addresses.end(), it->first.begin(), it->first.end());
    }
    std::map<void*, std::vector<std::string>> names = trace::symbolise(addresses);
    auto expand = [&](const std::vector<void*>& stack) {
        std::vector<std::string> lines;
        for (void* a : stack) {
            auto it = names.find(a);
            if (it == names.end() || it->second.empty()) {
                lines.push_back("?");
                continue;
            }
            for (const std::string& n : it->second)
                lines.push_back(n);
        }
        return lines;
    };
    std::vector<std::pair<long, const std::vector<void*>*>> order;
    std::map<std::string, long> sources;
    for (auto& [stack, entry] : groups) {
        order.emplace_back(entry.first, &stack);
        // The first two frames of the game's own code, so that a helper shows its caller.
        std::string source, last;
        int found = 0;
        for (const std::string& n : expand(stack)) {
            if (n.rfind("km::", 0) != 0 || trace::ours(n) || n.find(".h:") != std::string::npos) continue;
            std::string fn = trace::shortName(n);
            std::string function = fn.substr(0, fn.find("  "));
            if (function == last) continue; // an inlined part of the same function
            last = function;
            source += (found ? "  <-  " : "") + fn;
            if (++found == 2) break;
        }
        if (source.empty()) source = "?";
        sources[source] += entry.first;
    }
    std::sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first > b.first; });
    std::vector<std::pair<long, std::string>> bySource;
    for (auto& [n, c] : sources)
        bySource.emplace_back(c, n);
    std::sort(bySource.begin(), bySource.end(), [](auto& a, auto& b) { return a.first > b.first; });
    std::fprintf(stderr, "alloc-trace %s: %ld allocations kept (%ld more not kept), %zu distinct stacks\n",
                 label, trace::gCount, trace::gMissed, groups.size());
    for (auto& [count, source] : bySource) {
        if (perUnit > 0)
            std::fprintf(stderr, "  %6ld  %6.2f a %s  %s\n", count, double(count) / double(perUnit), unit,
                         source.c_str());
        else
            std::fprintf(stderr, "  %6ld  %s\n", count, source.c_str());
    }
    for (auto& [count, stack] : order) {
        const Stack* first = groups[*stack].second;
        std::fprintf(stderr, "\n%ld x (%zu bytes, %s thread)\n", count, first->size,
                     first->mainThread ? "main" : "another");
        for (const std::string& n : expand(*stack)) {
            if (trace::ours(n)) continue;
            if (n.rfind("benchmark::", 0) == 0 || n.rfind("main  ", 0) == 0) break;
            std::fprintf(stderr, "    %s\n", n.c_str());
        }
    }
    trace::gCount = trace::gMissed = 0;
}
} // namespace km::bench

#if defined(__GNUC__) && !defined(__clang__)
// The counting new hands out malloc'd memory, so free is the matching release; g++ cannot
// see that pairing and would warn.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

inline void* kmCountedAlloc(std::size_t size) {
    km::bench::gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (km::bench::trace::gOn.load(std::memory_order_relaxed)) km::bench::trace::record(size);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t size) {
    return kmCountedAlloc(size);
}
void* operator new[](std::size_t size) {
    return kmCountedAlloc(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
