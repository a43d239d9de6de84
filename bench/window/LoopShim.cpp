// A shim preloaded into the window (LD_PRELOAD) that times its main loop from outside the
// program: a pass begins at the first SDL_PollEvent after one that found the queue empty and
// ends where the loop starts waiting (SDL_WaitEventTimeout) or where the next pass begins, so
// a pass holds the events, the game's frame, the drawing and SDL_RenderPresent. One line a
// pass goes to KORRIMO_LOOP_OUT: "pass CPU_US WALL_US PRESENT_CPU_US PRESENTS SECONDS" (the
// main thread's CPU clock; SECONDS: when the pass began, from the first present).
// It also plays: from the first present on it sends the inputs named in KORRIMO_LOOP_KEYS
// (SDL key names, or Click:X,Y for a left click at that window point; separated by spaces,
// in a cycle) one every KORRIMO_LOOP_KEY_MS, and after KORRIMO_LOOP_SECONDS it writes
// "hwm_kib N" (the process's peak resident size so far) and "malloc_kib ..." (the main
// arena), then asks the window to close.
// Cannot: tell passes apart in a program that polls events from more than one thread (only
// the first polling thread is timed).
// Built without the C++ library, so it adds nothing to the process it measures but itself.
#include <SDL.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

using PollFn = int (*)(SDL_Event*);
using WaitFn = int (*)(SDL_Event*, int);
using PresentFn = void (*)(SDL_Renderer*);
using PushFn = int (*)(SDL_Event*);
using KeyFromNameFn = SDL_Keycode (*)(const char*);
using ScancodeFromNameFn = SDL_Scancode (*)(const char*);

PollFn realPoll;
WaitFn realWait;
PresentFn realPresent;
PushFn realPush;
KeyFromNameFn keyFromName;
ScancodeFromNameFn scancodeFromName;

int gOut = -1;
char gBuffer[4096];
size_t gBuffered = 0;
pthread_t gLoopThread;
bool gHaveLoop = false;

bool gInPass = false;
bool gLastPollEmpty = true;
double gPassCpu = 0, gPassWall = 0, gPresentCpu = 0;
int gPresents = 0;

// A key, or a left click at a window point when `click`. The window reads keys by where they
// sit on the keyboard (the scancode), so both are sent; the scancode from SDL's table of
// names, as the keyboard's own map is not there yet when the shim loads.
struct Input {
    SDL_Keycode key;
    SDL_Scancode scancode;
    bool click;
    int x, y;
};
Input gKeys[64];
int gKeyCount = 0, gNextKey = 0;
double gKeyEvery = 0.3, gNextKeyAt = -1, gQuitAt = -1, gFirstPresent = -1, gSeconds = 0;
bool gQuitSent = false;

double now(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void flushOut() {
    if (gOut >= 0 && gBuffered > 0) {
        ssize_t put = write(gOut, gBuffer, gBuffered);
        (void)put;
    }
    gBuffered = 0;
}

void emit(const char* line) {
    size_t n = strlen(line);
    if (gBuffered + n > sizeof gBuffer) flushOut();
    memcpy(gBuffer + gBuffered, line, n);
    gBuffered += n;
}

void endPass(double cpu, double wall) {
    if (!gInPass) return;
    gInPass = false;
    char line[128];
    snprintf(line, sizeof line, "pass %.1f %.1f %.1f %d %.3f\n", (cpu - gPassCpu) * 1e6,
             (wall - gPassWall) * 1e6, gPresentCpu * 1e6, gPresents,
             gFirstPresent < 0 ? 0.0 : gPassWall - gFirstPresent);
    emit(line);
}

void readKeys() {
    const char* keys = getenv("KORRIMO_LOOP_KEYS");
    if (!keys || !keyFromName || !scancodeFromName) return;
    char name[32];
    for (const char* p = keys; *p && gKeyCount < 64;) {
        while (*p == ' ')
            ++p;
        size_t n = 0;
        while (p[n] && p[n] != ' ')
            ++n;
        if (n > 0 && n < sizeof name) {
            memcpy(name, p, n);
            name[n] = 0;
            int x = 0, y = 0;
            if (sscanf(name, "Click:%d,%d", &x, &y) == 2)
                gKeys[gKeyCount++] = {SDLK_UNKNOWN, SDL_SCANCODE_UNKNOWN, true, x, y};
            else if (SDL_Keycode k = keyFromName(name); k != SDLK_UNKNOWN)
                gKeys[gKeyCount++] = {k, scancodeFromName(name), false, 0, 0};
        }
        p += n;
    }
}

__attribute__((constructor)) void start() {
    realPoll = reinterpret_cast<PollFn>(dlsym(RTLD_NEXT, "SDL_PollEvent"));
    realWait = reinterpret_cast<WaitFn>(dlsym(RTLD_NEXT, "SDL_WaitEventTimeout"));
    realPresent = reinterpret_cast<PresentFn>(dlsym(RTLD_NEXT, "SDL_RenderPresent"));
    realPush = reinterpret_cast<PushFn>(dlsym(RTLD_NEXT, "SDL_PushEvent"));
    keyFromName = reinterpret_cast<KeyFromNameFn>(dlsym(RTLD_NEXT, "SDL_GetKeyFromName"));
    scancodeFromName = reinterpret_cast<ScancodeFromNameFn>(dlsym(RTLD_NEXT, "SDL_GetScancodeFromName"));
    if (const char* out = getenv("KORRIMO_LOOP_OUT"))
        gOut = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (const char* ms = getenv("KORRIMO_LOOP_KEY_MS")) gKeyEvery = atof(ms) / 1000.0;
    if (const char* s = getenv("KORRIMO_LOOP_SECONDS")) gSeconds = atof(s);
    readKeys();
}

__attribute__((destructor)) void finish() {
    endPass(now(CLOCK_THREAD_CPUTIME_ID), now(CLOCK_MONOTONIC));
    flushOut();
    if (gOut >= 0) close(gOut);
}

void peakLine() {
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char status[4096];
    ssize_t n = read(fd, status, sizeof status - 1);
    close(fd);
    if (n <= 0) return;
    status[n] = 0;
    if (const char* hwm = strstr(status, "VmHWM:")) {
        char line[64];
        snprintf(line, sizeof line, "hwm_kib %ld\n", strtol(hwm + 6, nullptr, 10));
        emit(line);
    }
    // Where the heap stands: what malloc holds, what of it is in use, what is free inside it.
    struct mallinfo2 m = mallinfo2();
    char line[160];
    snprintf(line, sizeof line, "malloc_kib arena %zu in_use %zu free %zu mapped %zu top %zu\n",
             m.arena / 1024, m.uordblks / 1024, m.fordblks / 1024, m.hblkhd / 1024, m.keepcost / 1024);
    emit(line);
}

void push(const Input& in) {
    const Uint32 keys[] = {SDL_KEYDOWN, SDL_KEYUP}, buttons[] = {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP};
    for (int i = 0; i < 2; ++i) {
        SDL_Event e{};
        if (in.click) {
            e.type = buttons[i];
            e.button.button = SDL_BUTTON_LEFT;
            e.button.state = i == 0 ? SDL_PRESSED : SDL_RELEASED;
            e.button.clicks = 1;
            e.button.x = in.x;
            e.button.y = in.y;
        } else {
            e.type = keys[i];
            e.key.state = i == 0 ? SDL_PRESSED : SDL_RELEASED;
            e.key.keysym.sym = in.key;
            e.key.keysym.scancode = in.scancode;
        }
        realPush(&e);
    }
}

// The loop's own input, sent as the pass begins, so the keys land in this pass's events.
void play(double wall) {
    if (gFirstPresent < 0 || !realPush) return;
    if (gKeyCount > 0 && wall >= gNextKeyAt) {
        push(gKeys[gNextKey++ % gKeyCount]);
        gNextKeyAt = wall + gKeyEvery;
    }
    if (gQuitAt >= 0 && wall >= gQuitAt && !gQuitSent) {
        gQuitSent = true;
        peakLine();
        SDL_Event e{};
        e.type = SDL_QUIT;
        realPush(&e);
    }
}

bool onLoopThread() {
    if (!gHaveLoop) {
        gLoopThread = pthread_self();
        gHaveLoop = true;
    }
    return pthread_equal(gLoopThread, pthread_self());
}

} // namespace

extern "C" {

int SDL_PollEvent(SDL_Event* event) {
    if (onLoopThread() && gLastPollEmpty) {
        const double cpu = now(CLOCK_THREAD_CPUTIME_ID), wall = now(CLOCK_MONOTONIC);
        endPass(cpu, wall);
        gInPass = true;
        gPassCpu = cpu;
        gPassWall = wall;
        gPresentCpu = 0;
        gPresents = 0;
        play(wall);
    }
    const int got = realPoll(event);
    if (pthread_equal(gLoopThread, pthread_self())) gLastPollEmpty = got == 0;
    return got;
}

int SDL_WaitEventTimeout(SDL_Event* event, int timeout) {
    if (onLoopThread()) endPass(now(CLOCK_THREAD_CPUTIME_ID), now(CLOCK_MONOTONIC));
    return realWait(event, timeout);
}

void SDL_RenderPresent(SDL_Renderer* renderer) {
    const double cpu = now(CLOCK_THREAD_CPUTIME_ID);
    realPresent(renderer);
    gPresentCpu += now(CLOCK_THREAD_CPUTIME_ID) - cpu;
    ++gPresents;
    if (gFirstPresent < 0) {
        gFirstPresent = now(CLOCK_MONOTONIC);
        gNextKeyAt = gFirstPresent + 3.0; // past the loading screen
        if (gSeconds > 0) gQuitAt = gFirstPresent + gSeconds;
    }
}
}
