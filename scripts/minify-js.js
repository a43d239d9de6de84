// Minifies a script for the page: no comments or layout, and the names local to its
// functions shortened (the top level's names, properties and strings stay as they are, so
// what index.html, host.js and the module call each other by is untouched). Parses with
// Debian's acorn and prints with the Terser that ships with emscripten, as emcc does; a
// script they cannot read stops the build rather than ship unminified.
// Usage: node minify-js.js IN.js OUT.js   (NODE_PATH=/usr/share/nodejs)
"use strict";
const fs = require("fs");
const path = require("path");
const acorn = require("acorn");

const [input, output] = process.argv.slice(2);
if (!input || !output) {
  console.error("usage: node minify-js.js IN.js OUT.js");
  process.exit(2);
}
const terser = require(path.join(process.env.EMSCRIPTEN_ROOT || "/usr/share/emscripten", "third_party/terser/terser.js"));

try {
  const ast = acorn.parse(fs.readFileSync(input, "utf8"), { ecmaVersion: 2021, sourceType: "script" });
  const top = terser.AST_Node.from_mozilla_ast(ast);
  top.figure_out_scope({});
  top.compute_char_frequency({});
  top.mangle_names({ toplevel: false });
  fs.writeFileSync(output + ".new", top.print_to_string({ beautify: false }) + "\n");
  fs.renameSync(output + ".new", output);
} catch (e) {
  console.error(`minify-js: ${input}: ${e.message}`);
  process.exit(1);
}
