// The site kept for playing offline: every file of a version, from the list the build writes
// below, is cached whole before this worker takes over; pages are then served from that
// cache, network or not. A newer version installs while the game is played and is taken at
// the next start. The game files' addresses name their version, so a page still open from the
// version before finds its own files in the cache kept for it.
"use strict";
const VERSION = "", FILES = []; // written by the build
const CACHE = "korrimo-" + VERSION;

self.addEventListener("install", function (e) {
  e.waitUntil(caches.open(CACHE).then(function (cache) {
    return Promise.all(FILES.map(function (file) {
      // A versioned address never changes its bytes; the others are asked for again.
      return fetch(file, { cache: file.includes("?v=") ? "default" : "no-cache" }).then(function (r) {
        if (!r.ok) throw new Error(file + ": HTTP " + r.status);
        return cache.put(file, r);
      });
    }));
  }).then(function () { return self.skipWaiting(); }));
});

// This version's cache and the one before it stay (caches keep the order they were made in).
self.addEventListener("activate", function (e) {
  e.waitUntil(caches.keys().then(function (names) {
    const ours = names.filter(function (n) { return n.startsWith("korrimo-") && n !== CACHE; });
    return Promise.all(ours.slice(0, -1).map(function (n) { return caches.delete(n); }));
  }));
});

self.addEventListener("fetch", function (e) {
  const request = e.request;
  const url = new URL(request.url);
  if (request.method !== "GET" || url.origin !== location.origin) return;
  if (request.mode === "navigate") {
    // A page of the site whatever its query (?server=, ?renderer=2d): this version's copy.
    const path = url.pathname.endsWith("/") ? url.pathname + "index.html" : url.pathname;
    e.respondWith(caches.open(CACHE).then(function (cache) {
      return cache.match(new URL(path, url).href, { ignoreSearch: true });
    }).then(function (hit) { return hit || fetch(request); }));
    return;
  }
  e.respondWith(caches.match(request).then(function (hit) { return hit || fetch(request); }));
});
