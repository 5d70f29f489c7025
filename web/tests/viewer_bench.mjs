// viewer_bench.mjs -- the viewer's speed and memory in headless Chromium
//
// On databases of 100,000 and 1,000,000 records made by qagen from
// bench/mix.qagen: the time from choosing the file to the first screen of
// rows, the first pass (counting the records and keeping positions) beside
// the native reader alone (bench's reader_read), "go to record" near the end,
// and the growth of the page's renderer process (page and worker) over its
// size before the file was opened (once the loaded page has settled), at its
// peak.
//
//   node viewer_bench.mjs --qagen PATH --reader-read PATH [--site DIR] [--work DIR]
//                         [--chromium PATH] [--records N,N...]

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import puppeteer from 'puppeteer-core';

import { serve } from './static_server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const sourceDir = path.resolve(here, '../..');

// The first executable `name` on PATH (puppeteer takes only a path).
function findOnPath(name) {
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    try {
      fs.accessSync(path.join(dir, name), fs.constants.X_OK);
      return path.join(dir, name);
    } catch { /* not here */ }
  }
  return null;
}

const opts = {
  site: path.join(sourceDir, 'build/web/site'),
  qagen: path.join(sourceDir, 'build/default/bin/qagen'),
  'reader-read': path.join(sourceDir, 'build/default/bin/reader_read'),
  work: path.join(os.tmpdir(), 'qaviewer-bench'),
  chromium: process.env.CHROMIUM ?? findOnPath('chromium') ?? 'chromium',
  records: '100000,1000000',
};
for (let i = 2; i < process.argv.length; i += 2) {
  opts[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
}

// Resident memory of the renderer processes under the browser, in bytes.
function rendererBytes(browserPid) {
  let total = 0;
  for (const pid of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!cmdline.includes('--type=renderer')) continue;
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      const ppid = Number(/PPid:\s+(\d+)/.exec(status)[1]);
      if (!isDescendant(ppid, browserPid)) continue;
      total += Number(/VmRSS:\s+(\d+)/.exec(status)[1]) * 1024;
    } catch { /* the process ended */ }
  }
  return total;
}

function isDescendant(pid, ancestor) {
  for (let p = pid; p > 1;) {
    if (p === ancestor) return true;
    try {
      p = Number(/PPid:\s+(\d+)/.exec(fs.readFileSync(`/proc/${p}/status`, 'utf8'))[1]);
    } catch {
      return false;
    }
  }
  return false;
}

function seconds(start) {
  const [s, ns] = process.hrtime(start);
  return s + ns / 1e9;
}

async function measure(browser, server, file, records) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 760 });
  await page.goto(server.url, { waitUntil: 'load' });
  // The baseline once the loaded page has settled: the first page of a
  // browser goes on growing for a second or so after its load event.
  const pid = browser.process().pid;
  let baseline = rendererBytes(pid);
  for (let i = 0; i < 25; ++i) {
    await new Promise((r) => setTimeout(r, 200));
    const now = rendererBytes(pid);
    const steady = Math.abs(now - baseline) < 2 ** 19;
    baseline = now;
    if (steady && i >= 2) break;
  }
  let peak = baseline;
  const sampler = setInterval(() => { peak = Math.max(peak, rendererBytes(pid)); }, 20);

  // Times taken in the page, from the file input's change event.
  const timings = page.evaluate(() => new Promise((resolve) => {
    const input = document.querySelector('#file-input');
    input.addEventListener('change', () => {
      const start = performance.now();
      const result = {};
      const poll = () => {
        if (result.firstRows === undefined &&
            document.querySelector('.grid-body .grid-row:not([hidden]):not([aria-busy])')) {
          result.firstRows = performance.now() - start;
        }
        const status = document.querySelector('#status').textContent;
        if (result.firstRows !== undefined && /^Record/.test(status) && !/counting/.test(status)) {
          result.firstPass = performance.now() - start;
          resolve(result);
          return;
        }
        requestAnimationFrame(poll);
      };
      poll();
    }, { once: true, capture: true });
  }));
  await (await page.$('#file-input')).uploadFile(file);
  const { firstRows, firstPass } = await timings;

  const target = Math.round(records * 0.9);
  const goTo = await page.evaluate((n) => new Promise((resolve) => {
    document.querySelector('#goto-input').value = String(n);
    const start = performance.now();
    document.querySelector('#goto-form').requestSubmit();
    const poll = () => {
      if (document.querySelector(`.grid-body .grid-row[aria-rowindex="${n + 1}"]:not([aria-busy])`)) {
        resolve(performance.now() - start);
      } else {
        requestAnimationFrame(poll);
      }
    };
    poll();
  }), target);
  await new Promise((r) => setTimeout(r, 200));
  clearInterval(sampler);
  peak = Math.max(peak, rendererBytes(pid));
  await page.close();
  return { firstRows, firstPass, goTo, target, growth: peak - baseline };
}

async function main() {
  fs.mkdirSync(opts.work, { recursive: true });
  const server = await serve(opts.site);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qaviewer-bench-'));
  const args = ['--headless', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-gpu', `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: opts.chromium, args, headless: true });
  try {
    console.log('records    first rows  first pass  native reader  go to 90%   renderer growth');
    for (const records of opts.records.split(',').map(Number)) {
      const file = path.join(opts.work, `mix-${records}.dtf`);
      if (!fs.existsSync(file)) {
        execFileSync(opts.qagen, [path.join(sourceDir, 'bench/mix.qagen'), '-o', file,
          '--records', String(records)]);
      }
      const start = process.hrtime();
      execFileSync(opts['reader-read'], [file], { stdio: 'ignore' });
      const native = seconds(start);
      const m = await measure(browser, server, file, records);
      console.log(`${String(records).padStart(9)}  ${(m.firstRows / 1000).toFixed(3).padStart(8)} s` +
        `  ${(m.firstPass / 1000).toFixed(2).padStart(8)} s  ${native.toFixed(2).padStart(11)} s` +
        `  ${m.goTo.toFixed(0).padStart(6)} ms  ${(m.growth / 2 ** 20).toFixed(1).padStart(10)} MiB`);
    }
  } finally {
    await browser.close();
    await server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
