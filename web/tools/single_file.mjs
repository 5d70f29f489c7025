// single_file.mjs -- the viewer as one HTML file that runs when opened from disk
//
//   node single_file.mjs --site DIR --core FILE --out FILE
//
// Browsers load no module scripts, module workers nor other files into a page
// opened from file://, so everything goes inside the page: the stylesheet in
// a <style>, the page's modules as one inline module (each imported module in
// a scope of its own that hands back what it exports), and the worker as the
// text of a <script type="text/plain" id="viewer-worker">, which client.js
// starts as a classic worker from a Blob.  The worker's text is `--core` (the
// reader built as a classic script with the WebAssembly inside, as base64)
// followed by worker.js without its import of the module build.  The page's
// Content-Security-Policy names the inline script and style by their hashes.

import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

function fail(message) {
  console.error(`single_file.mjs: ${message}`);
  process.exit(1);
}

function options() {
  const args = process.argv.slice(2);
  const result = {};
  for (let i = 0; i < args.length; i += 2) {
    const key = args[i].replace(/^--/, '');
    if (!['site', 'core', 'out'].includes(key) || args[i + 1] === undefined) {
      fail('usage: node single_file.mjs --site DIR --core FILE --out FILE');
    }
    result[key] = args[i + 1];
  }
  if (!result.site || !result.core || !result.out) fail('--site, --core and --out are needed');
  return result;
}

function read(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch (error) {
    fail(`cannot read ${file}: ${error.message}`);
  }
}

// Replaces the one occurrence of `pattern` in `text` (a string or a regular
// expression without the g flag); anything else means the source changed
// under this script.
function replaceOnce(text, pattern, replacement, what) {
  const all = typeof pattern === 'string'
    ? new RegExp(pattern.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'g')
    : new RegExp(pattern.source, `${pattern.flags}g`);
  const count = [...text.matchAll(all)].length;
  if (count !== 1) fail(`${what}: expected one match of ${all}, found ${count}`);
  return text.replace(pattern, () => replacement);
}

// Script text made safe inside a <script> element: the HTML parser ends or
// changes the element at "</script" and "<!--" whatever the JavaScript means
// by them, and these appear only in strings, regular expressions and
// comments, where \x3C stands for "<" just as well.
function scriptText(source) {
  return source.replace(/<(?=\/script|!--|script)/gi, '\\x3C');
}

const IMPORT = /^import\s+(?:\{([^}]*)\}|(\w+))\s+from\s+'\.\/([\w.-]+\.js)';\s*$/gm;
const EXPORT = /^export\s+(?:const|let|class|function|async\s+function)\s+(\w+)/gm;

// A module of the site and those it imports, as script text without import
// or export.  `scopes` collects the imported modules, each once, before the
// modules that import them.
function bundleModule(site, name, scopes, seen = new Set()) {
  if (seen.has(name)) fail(`${name} imports itself through others`);
  seen.add(name);
  let source = read(path.join(site, name));
  if (/^export\s+default\b|^export\s*\{/m.test(source)) fail(`${name}: only named exports of declarations are handled`);
  for (const [, names, defaultName, from] of source.matchAll(IMPORT)) {
    if (defaultName) fail(`${name}: the default import of ${from} is not handled`);
    if (!scopes.has(from)) {
      const body = bundleModule(site, from, scopes, new Set(seen));
      const exported = [...read(path.join(site, from)).matchAll(EXPORT)].map((m) => m[1]);
      scopes.set(from, { body, exported });
    }
    const wanted = names.split(',').map((n) => n.trim()).filter(Boolean);
    const missing = wanted.filter((n) => !scopes.get(from).exported.includes(n));
    if (missing.length > 0 || wanted.some((n) => !/^\w+$/.test(n))) {
      fail(`${name}: cannot import ${names.trim()} from ${from}`);
    }
  }
  source = source.replace(IMPORT, '');
  if (/^\s*import\b/m.test(source)) fail(`${name}: an import this script does not handle`);
  return source.replace(EXPORT, (match) => match.replace(/^export\s+/, ''));
}

function pageScript(site) {
  const scopes = new Map();
  const entry = bundleModule(site, 'app.js', scopes);
  const parts = [...scopes].map(([from, { body, exported }]) =>
    `// ---- ${from}\nconst { ${exported.join(', ')} } = (() => {\n${body}\nreturn { ${exported.join(', ')} };\n})();\n`);
  return `${parts.join('\n')}\n// ---- app.js\n${entry}`;
}

function workerScript(site, core) {
  const worker = replaceOnce(read(path.join(site, 'worker.js')),
    /^import createViewerCore from '\.\/qaviewer\.js';$/m, '', 'worker.js');
  const reader = read(core);
  if (!/\bvar createViewerCore\b/.test(reader) || !/data:application\/octet-stream;base64,/.test(reader)) {
    fail(`${core} is not the reader built with -sMODULARIZE=1 -sSINGLE_FILE=1 -sEXPORT_NAME=createViewerCore`);
  }
  if (/\bimport\.meta\b|^export\b/m.test(reader)) fail(`${core} is a module; the worker must be a classic script`);
  return `'use strict';\n${reader}\n// ---- worker.js\n${worker}`;
}

const hash = (text) => `'sha256-${crypto.createHash('sha256').update(text, 'utf8').digest('base64')}'`;

function main() {
  const opts = options();
  const css = read(path.join(opts.site, 'viewer.css'));
  if (/<\/style/i.test(css)) fail('viewer.css holds "</style"');
  const page = scriptText(pageScript(opts.site));
  const worker = scriptText(workerScript(opts.site, opts.core));

  // The page reads only what the user gives it: no requests at all, but for
  // the reader's WebAssembly, which the worker takes from a data: address.
  const policy = ["default-src 'none'", `script-src ${hash(page)} 'wasm-unsafe-eval'`,
    `style-src ${hash(css)}`, 'img-src data: blob:', 'connect-src data:', 'worker-src blob:',
    "object-src 'none'", "base-uri 'none'", "form-action 'none'"].join('; ');
  let html = read(path.join(opts.site, 'index.html'));
  html = replaceOnce(html, /<meta http-equiv="Content-Security-Policy" content="[^"]*">/,
    `<meta http-equiv="Content-Security-Policy" content="${policy}">`, 'index.html');
  html = replaceOnce(html, '<link rel="stylesheet" href="viewer.css">', `<style>${css}</style>`, 'index.html');
  html = replaceOnce(html, '<script type="module" src="app.js"></script>',
    `<script type="text/plain" id="viewer-worker">${worker}</script>\n  <script type="module">${page}</script>`,
    'index.html');
  if (/\b(?:src|href)="(?!data:|#)/.test(html.replace(/<script[\s\S]*?<\/script>|<style>[\s\S]*?<\/style>/g, ''))) {
    fail('index.html refers to a file the single page does not hold');
  }
  fs.mkdirSync(path.dirname(opts.out), { recursive: true });
  fs.writeFileSync(opts.out, html);
}

main();
