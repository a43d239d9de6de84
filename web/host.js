// The page's host for the game's WebAssembly: starts the module, keeps the canvas in the
// portrait letterbox of the window, runs the frame loop, draws the core's draw list with
// WebGL and feeds pointer, touch and key input to the game (screen pixels of the 1080 x 1920
// reference screen, origin bottom left).
"use strict";
(function () {
  const REF_W = 1080, REF_H = 1920;
  const MAX_STEP = 0.1; // seconds; a tab back from the background does not leap ahead
  const canvas = document.getElementById("game");
  const status = document.getElementById("status");
  // What a test or a benchmark may read: readiness, the first drawn frame's time, the frame
  // count, and the main thread's time in frames (total and the longest since reset).
  const page = (window.korrimo = { ready: false, failed: null, firstFrameMs: null, frames: 0, busyMs: 0,
    longestMs: 0 });

  function fail(message) {
    page.failed = message;
    status.textContent = message;
    status.style.display = "block";
    console.error(message);
  }

  const gl = canvas.getContext("webgl2", { antialias: false, preserveDrawingBuffer: true, alpha: false }) ||
    canvas.getContext("webgl", { antialias: false, preserveDrawingBuffer: true, alpha: false });
  if (!gl) { fail("This browser cannot draw the game (no WebGL)."); return; }
  const webgl2 = typeof WebGL2RenderingContext !== "undefined" && gl instanceof WebGL2RenderingContext;
  if (!webgl2 && !gl.getExtension("OES_element_index_uint")) {
    fail("This browser cannot draw the game (no 32-bit indices)."); return;
  }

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
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) { fail(gl.getProgramInfoLog(program)); return; }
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

  let M = null;     // the module
  let box = { x: 0, y: 0, w: 1, h: 1 }; // the canvas in CSS pixels
  let dirty = true; // the drawing buffer must be drawn again

  // As the window's letterbox: the largest 9:16 rect that fits, centred.
  function layout() {
    const W = window.innerWidth, H = window.innerHeight;
    const scale = Math.min(W / REF_W, H / REF_H);
    const w = Math.max(1, Math.round(REF_W * scale)), h = Math.max(1, Math.round(REF_H * scale));
    box = { x: Math.floor((W - w) / 2), y: Math.floor((H - h) / 2), w: w, h: h };
    Object.assign(canvas.style, { left: box.x + "px", top: box.y + "px", width: w + "px", height: h + "px" });
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.max(1, Math.round(w * ratio));
    canvas.height = Math.max(1, Math.round(h * ratio));
    if (M) M._km_resize(canvas.width, canvas.height);
    dirty = true;
  }

  function draw() {
    const heap = M.HEAPU8;
    if (M._km_atlas_changed()) {
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.ALPHA, M._km_atlas_width(), M._km_atlas_height(), 0, gl.ALPHA,
        gl.UNSIGNED_BYTE, heap.subarray(M._km_atlas_pixels(), M._km_atlas_pixels() +
          M._km_atlas_width() * M._km_atlas_height()));
    }
    const vp = M._km_vertices(), vn = M._km_vertex_count();
    const ip = M._km_indices(), n = M._km_index_count();
    const cp = M._km_commands(), cn = M._km_command_count();
    gl.viewport(0, 0, canvas.width, canvas.height);
    gl.disable(gl.SCISSOR_TEST);
    gl.clearColor(0, 0, 0, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    if (vn === 0 || n === 0) return;
    gl.bufferData(gl.ARRAY_BUFFER, heap.subarray(vp, vp + vn * 20), gl.STREAM_DRAW);
    gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, heap.subarray(ip, ip + n * 4), gl.STREAM_DRAW);
    gl.uniform2f(uSize, canvas.width, canvas.height);
    gl.enable(gl.SCISSOR_TEST);
    const words = new Uint32Array(heap.buffer, cp, cn * 7);
    const floats = new Float32Array(heap.buffer, cp, cn * 7);
    const atlasId = M._km_atlas_texture();
    for (let i = 0; i < cn; ++i) {
      const count = words[i * 7 + 6];
      if (count === 0) continue;
      const x0 = Math.floor(floats[i * 7 + 1]), y0 = Math.floor(floats[i * 7 + 2]);
      const x1 = Math.ceil(floats[i * 7 + 3]), y1 = Math.ceil(floats[i * 7 + 4]);
      if (x1 <= x0 || y1 <= y0) continue;
      gl.scissor(x0, canvas.height - y1, x1 - x0, y1 - y0);
      gl.uniform1f(uTextured, words[i * 7] === atlasId ? 1 : 0);
      gl.drawElements(gl.TRIANGLES, count, gl.UNSIGNED_INT, words[i * 7 + 5] * 4);
    }
  }

  // A play script (tests/web/play.mjs, the page opened with ?script) steps the game itself,
  // one fixed frame at a time: the animation loop stays off and the page draws after each line.
  const scripted = new URLSearchParams(location.search).has("script");
  function startScript() {
    if (!M._km_script_begin) { fail("This page was built without play scripts (scripts/build-web.sh --play)."); return; }
    page.script = {
      begin(seed) { return M._km_script_begin(seed === null ? 0 : 1, seed === null ? 0 : seed) === 0; },
      line(number, text) {
        const bytes = new TextEncoder().encode(text);
        const p = M._malloc(bytes.length + 1);
        M.HEAPU8.set(bytes, p);
        M.HEAPU8[p + bytes.length] = 0;
        const r = M._km_script_line(number, p);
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
    };
    status.style.display = "none";
    page.ready = true;
  }

  let last = null;
  function tick(now) {
    requestAnimationFrame(tick);
    const seconds = last === null ? 1 / 60 : Math.min(Math.max((now - last) / 1000, 0), MAX_STEP);
    last = now;
    const began = performance.now();
    const changed = M._km_frame(seconds);
    if (changed < 0) { fail("The game stopped; see the console."); return; }
    if (changed > 0 || dirty) {
      draw();
      dirty = false;
      if (page.firstFrameMs === null) page.firstFrameMs = performance.now();
    }
    const spent = performance.now() - began;
    page.busyMs += spent;
    page.longestMs = Math.max(page.longestMs, spent);
    page.frames++;
  }

  // Pointer events carry mouse, pen and touch alike.
  function toScreen(e) {
    const r = canvas.getBoundingClientRect();
    return [(e.clientX - r.left) * REF_W / r.width, REF_H - (e.clientY - r.top) * REF_H / r.height];
  }
  function pointer(kind) {
    return function (e) {
      if (!M || page.failed) return;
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

  // The desktop keys: 1-5 shoot, Esc back, H hammer, J hand, Enter and Space confirm.
  const KEYS = { Escape: [1, 0], KeyH: [2, 0], KeyJ: [3, 0], Enter: [4, 0], Space: [4, 0] };
  for (let c = 0; c < 5; ++c) KEYS["Digit" + (c + 1)] = KEYS["Numpad" + (c + 1)] = [0, c];
  window.addEventListener("keydown", function (e) {
    const key = KEYS[e.code];
    if (!M || page.failed || !key || e.repeat || e.ctrlKey || e.metaKey || e.altKey) return;
    if (M._km_key(key[0], key[1])) e.preventDefault();
  });

  layout();
  KorrimoModule({ print: (t) => console.log(t), printErr: (t) => console.warn(t) }).then(function (module) {
    M = module;
    if (scripted) { M._km_resize(canvas.width, canvas.height); startScript(); return; }
    if (M._km_init() !== 0) { fail("The game cannot start; see the console."); return; }
    M._km_resize(canvas.width, canvas.height);
    status.style.display = "none";
    page.ready = true;
    requestAnimationFrame(tick);
  }, function (e) { fail("The game did not load: " + e); });
})();
