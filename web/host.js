// The page's host for the game's WebAssembly: starts the module once this tab owns the save,
// keeps the canvas in the window (the whole safe area of a portrait phone, else the portrait
// letterbox), runs the frame loop, draws the core's draw list with WebGL (Canvas 2D where
// WebGL is missing, or with ?renderer=2d) and feeds pointer, touch and key input to the game
// (pixels of the game's screen, 1080 wide, origin bottom left).
"use strict";
(function () {
  const REF_W = 1080;
  let refH = 1920; // taller on a screen narrower than 9:16, chosen once at start
  const MAX_STEP = 0.1; // seconds; a tab back from the background does not leap ahead
  const canvas = document.getElementById("game");
  const area = document.getElementById("area");
  const status = document.getElementById("status");
  // What a test or a benchmark may read: readiness, the first drawn frame's time, the frame
  // count, the main thread's time in frames (total and the longest since reset), and
  // `marks`, when the loading steps ended (ms after navigation started).
  const page = Object.assign(window.korrimo, { firstFrameMs: null, frames: 0, busyMs: 0, longestMs: 0, marks: {} });
  // The sound's and the house ads' state, for tests.
  page.audio = () => (M && M.kmAudio ? M.kmAudio.stats() : null);
  page.ads = () => (M ? M._km_ad_state() : 0);
  page.screen = () => [REF_W, refH];

  // kind: "load", "damaged", "start", "browser" or "stopped" (index.html words each one).
  function fail(kind, cause) {
    halt();
    korrimoFail(kind, String(cause && cause.stack ? cause.message : cause));
  }

  // The game's info lines stay in memory, the last LOG_LINES of them, for a bug report
  // (korrimo.log()); warnings and errors go to the console.
  const LOG_LINES = 500;
  const infoLines = [];
  function info(line) {
    if (infoLines.push(line) > LOG_LINES) infoLines.shift();
  }
  page.log = () => infoLines.join("\n");

  // The draw list in the module's memory: vertices of 5 words (x, y, u, v as floats in output
  // pixels, y down; the colour packed RGBA, red in the lowest byte), 32-bit indices, commands
  // of 7 words (texture, clip x0 y0 x1 y1, index offset, index count).
  function listOf(heap) {
    const vp = M._km_vertices(), vn = M._km_vertex_count();
    const ip = M._km_indices(), n = M._km_index_count();
    const cp = M._km_commands(), cn = M._km_command_count();
    return {
      vn: vn, n: n, cn: cn, atlasId: M._km_atlas_texture(),
      vf: new Float32Array(heap.buffer, vp, vn * 5), vw: new Uint32Array(heap.buffer, vp, vn * 5),
      vb: heap.subarray(vp, vp + vn * 20), ib: heap.subarray(ip, ip + n * 4), idx: new Uint32Array(heap.buffer, ip, n),
      cw: new Uint32Array(heap.buffer, cp, cn * 7), cf: new Float32Array(heap.buffer, cp, cn * 7),
    };
  }
  // The glyph atlas: one coverage byte per texel.
  function atlasOf(heap) {
    const w = M._km_atlas_width(), h = M._km_atlas_height(), p = M._km_atlas_pixels();
    return { w: w, h: h, pixels: heap.subarray(p, p + w * h) };
  }

  // WebGL 2, else 1 with 32-bit indices; null where neither is.
  // Each command with triangles and a clip rect that is not empty, the rect rounded outwards
  // to whole pixels: fn(texture id, first index, index count, x0, y0, x1, y1).
  function eachCommand(L, fn) {
    for (let i = 0; i < L.cn; ++i) {
      const count = L.cw[i * 7 + 6];
      if (count === 0) continue;
      const x0 = Math.floor(L.cf[i * 7 + 1]), y0 = Math.floor(L.cf[i * 7 + 2]);
      const x1 = Math.ceil(L.cf[i * 7 + 3]), y1 = Math.ceil(L.cf[i * 7 + 4]);
      if (x1 > x0 && y1 > y0) fn(L.cw[i * 7], L.cw[i * 7 + 5], count, x0, y0, x1, y1);
    }
  }

  function webglRenderer(target) {
    const options = { antialias: false, preserveDrawingBuffer: true, alpha: false };
    const gl = target.getContext("webgl2", options) || target.getContext("webgl", options);
    if (!gl) return null;
    const webgl2 = typeof WebGL2RenderingContext !== "undefined" && gl instanceof WebGL2RenderingContext;
    if (!webgl2 && !gl.getExtension("OES_element_index_uint")) return null;
    function shader(type, source) {
      const s = gl.createShader(type);
      gl.shaderSource(s, source);
      gl.compileShader(s);
      if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(s));
      return s;
    }
    const program = gl.createProgram();
    gl.attachShader(program, shader(gl.VERTEX_SHADER,
      "attribute vec2 aPos; attribute vec2 aUv; attribute vec4 aColor;" +
      "uniform vec2 uSize; varying vec2 vUv; varying vec4 vColor;" +
      "void main() { vUv = aUv; vColor = aColor;" +
      "  gl_Position = vec4(aPos.x * 2.0 / uSize.x - 1.0, 1.0 - aPos.y * 2.0 / uSize.y, 0.0, 1.0); }"));
    // The atlas holds coverage only: white texels whose alpha the vertex colour tints.
    gl.attachShader(program, shader(gl.FRAGMENT_SHADER,
      "precision mediump float; uniform sampler2D uAtlas; uniform float uTextured;" +
      "varying vec2 vUv; varying vec4 vColor;" +
      "void main() { float a = mix(1.0, texture2D(uAtlas, vUv).a, uTextured);" +
      "  gl_FragColor = vec4(vColor.rgb, vColor.a * a); }"));
    gl.bindAttribLocation(program, 0, "aPos");
    gl.bindAttribLocation(program, 1, "aUv");
    gl.bindAttribLocation(program, 2, "aColor");
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program));
    gl.useProgram(program);
    const uSize = gl.getUniformLocation(program, "uSize");
    const uTextured = gl.getUniformLocation(program, "uTextured");
    gl.uniform1i(gl.getUniformLocation(program, "uAtlas"), 0);

    const vbo = gl.createBuffer(), ibo = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, vbo);
    gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, ibo);
    gl.enableVertexAttribArray(0);
    gl.enableVertexAttribArray(1);
    gl.enableVertexAttribArray(2);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 20, 0);
    gl.vertexAttribPointer(1, 2, gl.FLOAT, false, 20, 8);
    gl.vertexAttribPointer(2, 4, gl.UNSIGNED_BYTE, true, 20, 16);
    gl.enable(gl.BLEND);
    gl.blendFuncSeparate(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA, gl.ONE, gl.ONE_MINUS_SRC_ALPHA);

    const atlas = gl.createTexture();
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, atlas);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
    return {
      kind: webgl2 ? "webgl2" : "webgl",
      uploadAtlas: function (a) {
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.ALPHA, a.w, a.h, 0, gl.ALPHA, gl.UNSIGNED_BYTE, a.pixels);
      },
      draw: function (L, width, height) {
        gl.viewport(0, 0, width, height);
        gl.disable(gl.SCISSOR_TEST);
        gl.clearColor(0, 0, 0, 1);
        gl.clear(gl.COLOR_BUFFER_BIT);
        if (L.vn === 0 || L.n === 0) return;
        gl.bufferData(gl.ARRAY_BUFFER, L.vb, gl.STREAM_DRAW);
        gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, L.ib, gl.STREAM_DRAW);
        gl.uniform2f(uSize, width, height);
        gl.enable(gl.SCISSOR_TEST);
        eachCommand(L, function (texture, first, count, x0, y0, x1, y1) {
          gl.scissor(x0, height - y1, x1 - x0, y1 - y0);
          gl.uniform1f(uTextured, texture === L.atlasId ? 1 : 0);
          gl.drawElements(gl.TRIANGLES, count, gl.UNSIGNED_INT, first * 4);
        });
      },
    };
  }

  // Canvas 2D where WebGL is missing: solid triangles as paths (a run of one colour as one
  // path, so no seams show inside a shape; a fringe triangle in its edge colour at its mean
  // coverage), glyphs as drawImage of their atlas cells from a copy of the atlas tinted with
  // the vertex colour (kept per colour), clip rects as clip().
  function canvasRenderer(target) {
    const g = target.getContext("2d", { alpha: false });
    if (!g) return null;
    const MAX_TINTS = 24; // each copy is the atlas's size
    let atlas = null, tints = new Map();
    const rgbOf = (c) => ((c & 0xff) << 16) | (c & 0xff00) | ((c >>> 16) & 0xff);
    const alphaOf = (c) => (c >>> 24) / 255;
    const css = (rgb, alpha) =>
      "rgba(" + (rgb >>> 16) + "," + ((rgb >>> 8) & 0xff) + "," + (rgb & 0xff) + "," + alpha.toFixed(4) + ")";
    function tinted(rgb) {
      let t = tints.get(rgb);
      if (t) return t;
      if (tints.size >= MAX_TINTS) tints.delete(tints.keys().next().value);
      t = document.createElement("canvas");
      t.width = atlas.width;
      t.height = atlas.height;
      const tg = t.getContext("2d");
      tg.fillStyle = "#" + rgb.toString(16).padStart(6, "0");
      tg.fillRect(0, 0, t.width, t.height);
      tg.globalCompositeOperation = "destination-in";
      tg.drawImage(atlas, 0, 0);
      tints.set(rgb, t);
      return t;
    }
    function solid(L, first, end) {
      const idx = L.idx, vf = L.vf, vw = L.vw;
      let key = null, path = null;
      const flush = () => { if (path) { g.fillStyle = key; g.fill(path); } path = null; key = null; };
      for (let t = first; t + 2 < end; t += 3) {
        const a = idx[t] * 5, b = idx[t + 1] * 5, c = idx[t + 2] * 5;
        const ca = vw[a + 4], cb = vw[b + 4], cc = vw[c + 4];
        let fill;
        if (ca === cb && ca === cc) {
          if (alphaOf(ca) === 0) continue;
          fill = css(rgbOf(ca), alphaOf(ca));
        } else {
          const mean = (alphaOf(ca) + alphaOf(cb) + alphaOf(cc)) / 3;
          if (mean === 0) continue;
          const edge = alphaOf(ca) >= alphaOf(cb) ? (alphaOf(ca) >= alphaOf(cc) ? ca : cc)
            : (alphaOf(cb) >= alphaOf(cc) ? cb : cc);
          flush(); // a fringe never joins a run: its edges would cancel out
          fill = css(rgbOf(edge), mean);
        }
        if (fill !== key) { flush(); key = fill; path = new Path2D(); }
        path.moveTo(vf[a], vf[a + 1]);
        path.lineTo(vf[b], vf[b + 1]);
        path.lineTo(vf[c], vf[c + 1]);
        path.closePath();
        if (!(ca === cb && ca === cc)) flush();
      }
      flush();
    }
    // The affine map from atlas texels to output pixels through a triangle's three
    // vertices, as setTransform's six numbers; null for a degenerate one.
    function mapping(vf, a, b, c, W, H) {
      const u0 = vf[a + 2] * W, v0 = vf[a + 3] * H;
      const du1 = vf[b + 2] * W - u0, dv1 = vf[b + 3] * H - v0, du2 = vf[c + 2] * W - u0, dv2 = vf[c + 3] * H - v0;
      const det = du1 * dv2 - du2 * dv1;
      if (Math.abs(det) < 1e-9) return null;
      const x0 = vf[a], y0 = vf[a + 1];
      const dx1 = vf[b] - x0, dy1 = vf[b + 1] - y0, dx2 = vf[c] - x0, dy2 = vf[c + 1] - y0;
      const m11 = (dx1 * dv2 - dx2 * dv1) / det, m12 = (dx2 * du1 - dx1 * du2) / det;
      const m21 = (dy1 * dv2 - dy2 * dv1) / det, m22 = (dy2 * du1 - dy1 * du2) / det;
      return [m11, m21, m12, m22, x0 - m11 * u0 - m12 * v0, y0 - m21 * u0 - m22 * v0];
    }
    function glyphs(L, first, end) {
      if (!atlas) return;
      const idx = L.idx, vf = L.vf, vw = L.vw, W = atlas.width, H = atlas.height;
      for (let t = first; t + 2 < end; t += 3) {
        const a = idx[t] * 5, b = idx[t + 1] * 5, c = idx[t + 2] * 5;
        const colour = vw[a + 4];
        const m = mapping(vf, a, b, c, W, H);
        let corners = [a, b, c];
        // The next triangle completing the same cell's quad draws with this one as one image.
        if (m && t + 5 < end) {
          const next = [idx[t + 3] * 5, idx[t + 4] * 5, idx[t + 5] * 5];
          const fresh = next.filter((v) => v !== a && v !== b && v !== c);
          if (fresh.length === 1) {
            const o = fresh[0], u = vf[o + 2] * W, v = vf[o + 3] * H;
            if (Math.abs(m[0] * u + m[2] * v + m[4] - vf[o]) < 0.05 &&
                Math.abs(m[1] * u + m[3] * v + m[5] - vf[o + 1]) < 0.05) {
              corners.push(o);
              t += 3;
            }
          }
        }
        if (!m || alphaOf(colour) === 0) continue;
        let u0 = Infinity, v0 = Infinity, u1 = -Infinity, v1 = -Infinity;
        for (const k of corners) {
          u0 = Math.min(u0, vf[k + 2] * W); u1 = Math.max(u1, vf[k + 2] * W);
          v0 = Math.min(v0, vf[k + 3] * H); v1 = Math.max(v1, vf[k + 3] * H);
        }
        const sx = Math.max(0, u0), sy = Math.max(0, v0), sw = Math.min(W, u1) - sx, sh = Math.min(H, v1) - sy;
        if (sw <= 0 || sh <= 0) continue;
        g.save();
        if (corners.length === 3) {
          g.beginPath();
          g.moveTo(vf[a], vf[a + 1]);
          g.lineTo(vf[b], vf[b + 1]);
          g.lineTo(vf[c], vf[c + 1]);
          g.closePath();
          g.clip();
        }
        g.transform(m[0], m[1], m[2], m[3], m[4], m[5]);
        g.globalAlpha = alphaOf(colour);
        g.drawImage(tinted(rgbOf(colour)), sx, sy, sw, sh, sx, sy, sw, sh);
        g.restore();
      }
    }
    return {
      kind: "2d",
      uploadAtlas: function (a) {
        atlas = document.createElement("canvas");
        atlas.width = a.w;
        atlas.height = a.h;
        const image = new ImageData(a.w, a.h);
        for (let i = 0; i < a.pixels.length; ++i) {
          image.data[i * 4] = image.data[i * 4 + 1] = image.data[i * 4 + 2] = 255;
          image.data[i * 4 + 3] = a.pixels[i];
        }
        atlas.getContext("2d").putImageData(image, 0, 0);
        tints = new Map();
      },
      draw: function (L, width, height) {
        g.setTransform(1, 0, 0, 1, 0, 0);
        g.globalAlpha = 1;
        g.fillStyle = "#000";
        g.fillRect(0, 0, width, height);
        eachCommand(L, function (texture, first, count, x0, y0, x1, y1) {
          g.save();
          g.beginPath();
          g.rect(x0, y0, x1 - x0, y1 - y0);
          g.clip();
          if (texture === L.atlasId) glyphs(L, first, first + count); else solid(L, first, first + count);
          g.restore();
        });
      },
    };
  }

  // WebGL unless the page asks for the fallback (?renderer=2d) or the browser has none.
  const forced2d = new URLSearchParams(location.search).get("renderer") === "2d";
  // Made once the game has started: in a browser that has only just started, making a WebGL
  // context waits for the GPU process, and the module can load meanwhile.
  let renderer = null;
  function makeRenderer() {
    try {
      renderer = (!forced2d && webglRenderer(canvas)) || canvasRenderer(canvas);
    } catch (e) {
      fail("browser", "no renderer: " + e.message);
      return false;
    }
    if (!renderer) { fail("browser", "neither WebGL nor Canvas 2D"); return false; }
    page.renderer = renderer.kind;
    return true;
  }
  // For tests: the current draw list drawn by the Canvas 2D renderer into `target`.
  page.drawCanvas2d = function (target) {
    const other = canvasRenderer(target);
    other.uploadAtlas(atlasOf(M.HEAPU8));
    other.draw(listOf(M.HEAPU8), target.width, target.height);
  };

  let M = null;     // the module
  let box = { x: 0, y: 0, w: 1, h: 1 }; // the canvas in CSS pixels
  let dirty = true; // the drawing buffer must be drawn again
  let gone = false; // the game takes no frame and no input any more (closed, stopped, failed)

  // The safe area of the window (clear of notches and rounded corners) in CSS pixels.
  function safeArea() {
    const r = area.getBoundingClientRect();
    return r.width > 0 && r.height > 0 ? r : { left: 0, top: 0, width: window.innerWidth, height: window.innerHeight };
  }
  // A screen narrower than 9:16 (a phone in portrait) gets the game's taller screen, 1080
  // wide, which its UI root matches by width, so the game fills it; up to 1080 x 2700, beyond
  // which the letterbox takes over. Chosen once: the game lays itself out at start.
  const NARROWEST = 0.4;
  function chooseScreen() {
    const a = safeArea(), ratio = a.width / a.height;
    if (ratio < REF_W / 1920) refH = Math.round(REF_W / Math.max(ratio, NARROWEST));
  }
  // As the window's letterbox: the largest rect of the screen's shape that fits the safe
  // area, centred; within a pixel of the area's side it takes that side, so no one-pixel bar
  // shows. The page's background, the game's, fills what is left.
  function layout() {
    const a = safeArea(), W = a.width, H = a.height;
    const scale = Math.min(W / REF_W, H / refH);
    let w = Math.min(W, Math.round(REF_W * scale)), h = Math.min(H, Math.round(refH * scale));
    if (W - w <= 1) w = W;
    if (H - h <= 1) h = H;
    w = Math.max(1, w);
    h = Math.max(1, h);
    box = { x: Math.floor(a.left + (W - w) / 2), y: Math.floor(a.top + (H - h) / 2), w: w, h: h };
    Object.assign(canvas.style, { left: box.x + "px", top: box.y + "px", width: w + "px", height: h + "px" });
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.max(1, Math.round(w * ratio));
    canvas.height = Math.max(1, Math.round(h * ratio));
    if (M) M._km_resize(canvas.width, canvas.height);
    dirty = true;
  }
  page.layout = layout; // a test that changed the viewport need not wait for the resize event

  function draw() {
    const heap = M.HEAPU8;
    if (M._km_atlas_changed()) renderer.uploadAtlas(atlasOf(heap));
    renderer.draw(listOf(heap), canvas.width, canvas.height);
  }

  // A play script (tests/web/play.mjs, the page opened with ?script) steps the game itself,
  // one fixed frame at a time: the animation loop stays off and the page draws after each line.
  const scripted = new URLSearchParams(location.search).has("script");
  function startScript() {
    if (!M._km_script_begin) { fail("start", "this page was built without play scripts (scripts/build-web.sh --play)"); return; }
    page.script = {
      begin(seed) { return M._km_script_begin(seed === null ? 0 : 1, seed === null ? 0 : seed) === 0; },
      // The line's bytes as Base64: a script need not be UTF-8.
      line(number, data) {
        const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
        const p = M._malloc(bytes.length + 1);
        M.HEAPU8.set(bytes, p);
        const r = M._km_script_line(number, p, bytes.length);
        M._free(p);
        const answer = JSON.parse(M.UTF8ToString(r));
        M._free(r);
        if (answer.changed || answer.snap || dirty) {
          draw();
          dirty = false;
          if (page.firstFrameMs === null) page.firstFrameMs = performance.now();
        }
        return answer;
      },
      netIdle() { return M._km_script_net_idle() === 1; },
    };
    status.hidden = true;
    page.ready = true;
  }

  let last = null;
  page.longestStep = 0; // seconds, the longest frame step the game was given
  function tick(now) {
    if (gone || !fresh()) return;
    requestAnimationFrame(tick);
    const seconds = last === null ? 1 / 60 : Math.min(Math.max((now - last) / 1000, 0), MAX_STEP);
    last = now;
    page.longestStep = Math.max(page.longestStep, seconds);
    const began = performance.now();
    const changed = M._km_frame(seconds);
    if (changed < 0) { fail("stopped", "the game stopped; the console says why"); return; }
    if (gone) return; // the frame found the save gone
    if (changed > 0 || dirty) {
      draw();
      dirty = false;
      if (page.firstFrameMs === null) {
        page.firstFrameMs = performance.now();
        keepOffline();
      }
    }
    const spent = performance.now() - began;
    page.busyMs += spent;
    page.longestMs = Math.max(page.longestMs, spent);
    page.frames++;
  }
  // The game stops here for good: no frame, no input, no sound.
  function halt() {
    gone = true;
    if (M && M.kmAudio && M.kmAudio.silence) M.kmAudio.silence();
  }

  // Pointer events carry mouse, pen and touch alike.
  function toScreen(e) {
    const r = canvas.getBoundingClientRect();
    return [(e.clientX - r.left) * REF_W / r.width, refH - (e.clientY - r.top) * refH / r.height];
  }
  function pointer(kind) {
    return function (e) {
      if (!M || gone || page.failed || !fresh()) return;
      if (kind === 0) canvas.setPointerCapture(e.pointerId);
      if (kind === 1 && e.buttons === 0 && e.pointerType === "mouse") return;
      const p = toScreen(e);
      M._km_pointer(kind, p[0], p[1]);
      e.preventDefault();
    };
  }
  canvas.addEventListener("pointerdown", pointer(0));
  canvas.addEventListener("pointermove", pointer(1));
  canvas.addEventListener("pointerup", pointer(2));
  canvas.addEventListener("pointercancel", pointer(2));
  window.addEventListener("resize", layout);
  // A phone's page neither scrolls, nor zooms, nor pulls to refresh: no touch gesture is left
  // to the browser (touch-action and overscroll-behavior say the same where they are known).
  const still = (e) => { if (e.cancelable && !(e.target && e.target.closest && e.target.closest("button"))) e.preventDefault(); };
  document.addEventListener("touchmove", still, { passive: false });
  document.addEventListener("gesturestart", still, { passive: false });
  document.addEventListener("dblclick", still, { passive: false });

  // The desktop keys, from the game's own table (km_keys): e.code -> [action, column].
  let KEYS = null;
  window.addEventListener("keydown", function (e) {
    if (!M || page.failed) return;
    if (!KEYS) KEYS = JSON.parse(M.UTF8ToString(M._km_keys()));
    const key = KEYS[e.code];
    if (!key || gone || e.repeat || e.ctrlKey || e.metaKey || e.altKey || !fresh()) return;
    if (M._km_key(key[0], key[1])) e.preventDefault();
  });

  // Tab life, as the window's: hidden or blurred is the game's focus lost (it stores the
  // board), shown or focused is focus back; the page going (closed, navigated away,
  // discarded) is quitting. A page the browser brings back after that starts afresh from
  // what was stored. A script drives its game itself, as in the window. Coming back, the
  // page first looks whether the save is still its own.
  function focus(on) {
    if (!M || !page.ready || scripted || gone) return;
    if (on && !stillOwned()) return;
    M._km_focus(on ? 1 : 0);
  }
  document.addEventListener("visibilitychange", function () {
    last = null; // no leap for the time spent hidden
    focus(!document.hidden);
  });
  window.addEventListener("blur", function () { focus(false); });
  window.addEventListener("focus", function () { focus(true); });
  window.addEventListener("pagehide", function () {
    if (!M || !page.ready || scripted || gone) return;
    M._km_quit();
    gone = true;
  });
  window.addEventListener("pageshow", function (e) { if (e.persisted && gone) location.reload(); });

  // ---- One owner of the save ----
  // One tab at a time plays from this site's storage. The owner holds an exclusive Web Lock
  // from before its first read and names itself under OWNER_KEY. Another tab says so and,
  // when the player asks, takes the game over by a handshake on a BroadcastChannel: the owner
  // stores as quitting does, names the new tab under OWNER_KEY as its last write, releases the
  // lock and says so; the new tab reads once that name shows in its own view of the storage
  // (two tabs' views agree only in the end), or takes the lock from an owner that does not
  // answer within HANDOVER_MS. Before every write the store asks whether OWNER_KEY still names
  // this tab: a tab whose save was taken over or cleared writes nothing more.
  const LOCK = "korrimo-save", OWNER_KEY = "korrimo-owner", TAKE_KEY = "korrimo-take";
  const HANDOVER_MS = 2000, SETTLE_MS = 1000;
  const TAKEN_TEXT = "游戏已在另一个标签页中继续，这里已停止。";
  const save = (page.save = { id: randomId(), owned: false, lost: null, unkept: false });
  const channel = typeof BroadcastChannel === "function" ? new BroadcastChannel(LOCK) : null;
  let unlock = null; // releases the held lock
  let onReleased = null; // the owner this tab asked has let go

  function randomId() {
    return self.crypto && crypto.randomUUID ? crypto.randomUUID() : String(Math.random()).slice(2) + String(Date.now());
  }
  // undefined where storage is refused
  function stored(key) { try { return localStorage.getItem(key); } catch (e) { return undefined; } }
  function store(key, value) { try { localStorage.setItem(key, value); return true; } catch (e) { return false; } }
  function reload() { location.reload(); }

  // Resolves to whether this tab got the lock; `how` as navigator.locks.request takes it.
  function lock(how) {
    return new Promise(function (resolve, reject) {
      let granted = false;
      navigator.locks.request(LOCK, how, function (held) {
        if (!held) { resolve(false); return; }
        granted = true;
        resolve(true);
        return new Promise(function (r) { unlock = r; });
      }).catch(function (e) {
        if (!granted) reject(e);
        else if (save.owned) lost("taken"); // another tab took it by force
      });
    });
  }
  function release() {
    if (unlock) unlock();
    unlock = null;
  }
  function claimed() {
    save.owned = true;
    if (navigator.locks) {
      navigator.locks.query().then(function (q) {
        const held = q.held.find(function (l) { return l.name === LOCK; });
        if (held) save.clientId = held.clientId;
      });
    }
    // Where storage takes no writes the store plays on in memory, and no name can be checked.
    save.unkept = !store(OWNER_KEY, save.id) || stored(OWNER_KEY) !== save.id;
  }
  // Whether the save is still this tab's; asked by the store before each write.
  function stillOwned() {
    if (!save.owned) return false;
    if (save.unkept) return true;
    const owner = stored(OWNER_KEY);
    if (owner === save.id || owner === undefined) return true;
    lost(owner === null ? "cleared" : "taken");
    return false;
  }
  function lost(reason) {
    if (save.lost) return;
    save.lost = reason;
    save.owned = false;
    halt();
    release();
    if (reason === "cleared") {
      // Nothing of the old game goes back: this page writes nothing more and starts afresh.
      korrimoSay("本网站的数据已被清除，游戏将以新玩家的身份重新开始。", "重新开始", reload);
      setTimeout(reload, 3000);
    } else {
      korrimoSay(TAKEN_TEXT, "在这里继续", takeHere);
    }
  }
  function takeHere() {
    try { sessionStorage.setItem(TAKE_KEY, "1"); } catch (e) {}
    reload();
  }
  function handOver(to) {
    if (M && page.ready && !gone) M._km_quit(); // stores as quitting does, the save still ours
    halt();
    store(OWNER_KEY, to);
    save.owned = false;
    save.lost = "taken";
    release();
    channel.postMessage({ type: "released", to: to });
    korrimoSay(TAKEN_TEXT, "在这里继续", takeHere);
  }
  if (channel) {
    channel.onmessage = function (e) {
      const m = e.data || {};
      // An answer later than half the wait could cross the asker's forced start: this tab
      // then only stops.
      if (m.type === "take" && save.owned && !scripted) {
        if (Date.now() - m.at < HANDOVER_MS / 2) handOver(m.from); else lost("taken");
      }
      else if (m.type === "released" && m.to === save.id && onReleased) onReleased();
    };
  }
  // After a stall longer than a takeover waits (the page busy or frozen) the game goes on only
  // once the browser says this tab still holds the lock: another tab may have taken the save
  // meanwhile, before this tab's view of the storage shows it. Input meanwhile is dropped.
  let awake = performance.now(), checking = false;
  function fresh() {
    const now = performance.now(), stalled = now - awake > HANDOVER_MS;
    awake = now;
    if (checking || !stalled || !save.clientId || !save.owned) return !checking;
    checking = true;
    navigator.locks.query().then(function (q) {
      checking = false;
      awake = performance.now();
      const held = q.held.find(function (l) { return l.name === LOCK; });
      if (!held || held.clientId !== save.clientId) lost("taken");
      else if (!gone) { last = null; requestAnimationFrame(tick); }
    });
    return false;
  }
  window.addEventListener("storage", function (e) {
    if (save.owned && (e.key === null || e.key === OWNER_KEY)) stillOwned();
  });

  function takeOver() {
    korrimoSay("正在接管…");
    return new Promise(function (resolve) {
      const finish = function () { onReleased = null; claimed(); resolve(); };
      const force = function () { onReleased = null; lock({ steal: true }).then(finish); };
      const timer = setTimeout(force, HANDOVER_MS);
      onReleased = function () {
        clearTimeout(timer);
        onReleased = null;
        const until = performance.now() + HANDOVER_MS;
        (function seen() {
          if (stored(OWNER_KEY) !== save.id && performance.now() < until) { setTimeout(seen, 10); return; }
          const stop = new AbortController();
          const late = setTimeout(function () { stop.abort(); }, HANDOVER_MS);
          lock({ signal: stop.signal }).then(function () { clearTimeout(late); finish(); }, force);
        })();
      };
      if (channel) channel.postMessage({ type: "take", from: save.id, at: Date.now() }); else force();
    });
  }
  // Resolves once this tab owns the save.
  function own() {
    if (scripted) return Promise.resolve();
    if (!navigator.locks) { // the name alone: the newest tab plays, an older one stops at its next write
      claimed();
      return Promise.resolve();
    }
    let asked = false;
    try {
      asked = sessionStorage.getItem(TAKE_KEY) === "1";
      sessionStorage.removeItem(TAKE_KEY);
    } catch (e) {}
    if (asked) return takeOver();
    // A tab reloading, or the one just closed, lets go a moment after this page began.
    const stop = new AbortController();
    const late = setTimeout(function () { stop.abort(); }, SETTLE_MS);
    return lock({ signal: stop.signal }).then(function () { clearTimeout(late); return true; }, function () { return false; })
    .then(function (held) {
      if (held) { claimed(); return; }
      page.elsewhere = true;
      return new Promise(function (resolve) {
        korrimoSay("游戏已在另一个标签页中打开", "在这里玩", function () { page.elsewhere = false; takeOver().then(resolve); });
      });
    });
  }

  // Once the game has drawn: the site is kept for playing offline (sw.js), and a newer
  // version found meanwhile is taken at the next start.
  function keepOffline() {
    if (scripted || !("serviceWorker" in navigator)) return;
    navigator.serviceWorker.register("sw.js", { updateViaCache: "none" }).catch(function (e) {
      console.warn("the site is not kept for offline play: " + e.message);
    });
  }

  // A local backend while developing (scripts/serve-web.sh): ?server=http://127.0.0.1:PORT.
  // Only a loopback http address is taken, so no link can send the game's calls off the
  // player's machine; without one the settings' addresses hold.
  function localServer() {
    const value = new URLSearchParams(location.search).get("server");
    if (!value) return null;
    try {
      const u = new URL(value);
      if (u.protocol === "http:" && ["127.0.0.1", "localhost", "[::1]"].includes(u.hostname) &&
          u.pathname === "/" && !u.search && !u.hash && !u.username && !u.password) return u.origin;
    } catch (e) {}
    console.warn("server " + value + " ignored: only a loopback http address is taken");
    return null;
  }

  // Vibration only once the player has touched the page: before that the browser refuses it
  // (and says so on the console).
  page.vibrations = { sent: 0, dropped: 0 };
  function vibrate() {
    const active = navigator.userActivation ? navigator.userActivation.hasBeenActive : touched;
    if (!navigator.vibrate || !active) { page.vibrations.dropped++; return; }
    navigator.vibrate(10);
    page.vibrations.sent++;
  }
  let touched = false;
  ["pointerdown", "keydown"].forEach(function (type) {
    window.addEventListener(type, function () { touched = true; }, { capture: true, once: true });
  });

  if (page.failed) return; // index.html has said what went wrong
  if (typeof KorrimoModule !== "function") { fail("load", "korrimo.js did not load"); return; }
  chooseScreen();
  layout();
  const options = { print: info, printErr: (t) => console.warn(t) };
  // The module index.html began compiling as the page arrived.
  options.instantiateWasm = function (imports, done) {
    page.wasm.then(function (compiled) {
      page.marks.compiled = performance.now();
      return WebAssembly.instantiate(compiled, imports).then(function (instance) { done(instance, compiled); });
    }).catch(function (e) { fail(e instanceof WebAssembly.CompileError ? "damaged" : "load", e); });
    return {};
  };
  // The assets come as one pack the module reads in memory (index.html asked for it early).
  const loading = Promise.all([KorrimoModule(options), page.data.then(function (r) { return r.arrayBuffer(); })]);
  loading.catch(function (e) { fail("load", e); });
  Promise.all([loading, own()]).then(function (ready) {
    if (gone) return;
    const loaded = ready[0];
    M = loaded[0];
    M.kmInfo = info;
    M.kmVibrate = vibrate;
    if (!scripted) M.kmOwned = stillOwned;
    const bytes = new Uint8Array(loaded[1]), at = M._malloc(bytes.length);
    M.HEAPU8.set(bytes, at);
    if (M._km_pack(at, bytes.length) !== 0) { fail("damaged", "korrimo.data is not a whole pack"); return; }
    page.marks.loaded = performance.now();
    M.kmServerUrl = localServer();
    if (scripted) {
      if (!makeRenderer()) return;
      M._km_resize(canvas.width, canvas.height);
      startScript();
      return;
    }
    M._km_screen(REF_W, refH);
    if (M._km_init() !== 0) { fail("start", "the game cannot start; the console says why"); return; }
    page.marks.started = performance.now();
    if (!makeRenderer()) return;
    page.marks.context = performance.now();
    M._km_resize(canvas.width, canvas.height);
    status.hidden = true;
    page.ready = true;
    tick(performance.now()); // the first frame now, not at the next animation frame
  }, function () {}); // told where it failed
})();
