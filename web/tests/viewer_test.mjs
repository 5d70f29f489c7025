// viewer_test.mjs -- the viewer in a real headless Chromium against qadump
//
// Serves build/web/site on 127.0.0.1, opens each sample and each of qadump's
// test fixtures (made by make_fixture) through the file input and compares every cell of the table (scrolling through it) with
// what qadump writes for the same file, in display and typed values; checks
// export, search, "go to record" on a 1,000,000-record database, the
// keyboard, and the messages for files that are no database, cut or empty,
// too large, and a browser without WebAssembly; the kept fuzz inputs; and a
// step of the worker that never answers.  The page made into one file
// (qaviewer.html), copied alone into an empty folder, is opened from file://
// as a person would by a double-click: the samples in it, a step that never
// answers, and the layout at 1280 and 1400 pixels.  A screenshot of each
// state goes to <out>/screenshots.
//
//   node viewer_test.mjs --site DIR --single FILE --out DIR --qadump PATH
//                        --qagen PATH --make-fixture PATH --fixtures DIR --work DIR
//
// Exits 77 (skipped) when Chromium, the site, the single file or the npm
// packages are missing, unless QAFILTER_REQUIRE_WEB=1, under which that is a failure.

import { execFileSync, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { serve } from './static_server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const sourceDir = path.resolve(here, '../..');

function options() {
  const args = process.argv.slice(2);
  const result = {
    site: path.join(sourceDir, 'build/web/site'),
    single: path.join(sourceDir, 'build/web/qaviewer.html'),
    out: path.join(sourceDir, 'build/web'),
    qadump: path.join(sourceDir, 'build/default/bin/qadump'),
    qagen: path.join(sourceDir, 'build/default/bin/qagen'),
    'make-fixture': path.join(sourceDir, 'build/default/bin/make_fixture'),
    fixtures: path.join(sourceDir, 'tests/qadump/golden/fixtures'),
    work: path.join(os.tmpdir(), 'qaviewer-test'),
  };
  for (let i = 0; i < args.length; i += 2) {
    const key = args[i].replace(/^--/, '');
    if (!(key in result) || args[i + 1] === undefined) {
      console.error('usage: node viewer_test.mjs [--site DIR] [--single FILE] [--out DIR] [--qadump PATH]' +
        ' [--qagen PATH] [--make-fixture PATH] [--fixtures DIR] [--work DIR]');
      process.exit(2);
    }
    result[key] = path.resolve(args[i + 1]);
  }
  return result;
}

function skip(why) {
  if (process.env.QAFILTER_REQUIRE_WEB === '1') {
    console.error(`FAILED: ${why} (QAFILTER_REQUIRE_WEB=1)`);
    process.exit(1);
  }
  console.log(`skipped: ${why}`);
  process.exit(77);
}

function findChromium() {
  if (process.env.CHROMIUM) return fs.existsSync(process.env.CHROMIUM) ? process.env.CHROMIUM : null;
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch { /* not here */ }
    }
  }
  return null;
}

// ---- What qadump writes -------------------------------------------------

// One line of JSON lines as [key, value] pairs, a value being null or
// { text } -- strings unescaped, numbers as their exact text.
function parseJsonLine(line) {
  const pairs = [];
  let at = 0;
  const expect = (c) => {
    if (line[at] !== c) throw new Error(`bad JSON at ${at} of ${line}`);
    ++at;
  };
  const string = () => {
    const start = at;
    expect('"');
    while (line[at] !== '"') at += line[at] === '\\' ? 2 : 1;
    ++at;
    return JSON.parse(line.slice(start, at));
  };
  expect('{');
  while (line[at] !== '}') {
    if (pairs.length > 0) expect(',');
    const key = string();
    expect(':');
    if (line.startsWith('null', at)) {
      pairs.push([key, null]);
      at += 4;
    } else if (line[at] === '"') {
      pairs.push([key, { text: string(), number: false }]);
    } else {
      const match = /^-?[0-9][0-9.eE+-]*/.exec(line.slice(at));
      if (!match) throw new Error(`bad JSON value at ${at} of ${line}`);
      pairs.push([key, { text: match[0], number: true }]);
      at += match[0].length;
    }
  }
  return pairs;
}

function qadump(opts, args) {
  const result = spawnSync(opts.qadump, ['-q', ...args], { maxBuffer: 1 << 30 });
  if (result.error) throw result.error;
  return { stdout: result.stdout, stderr: result.stderr.toString(), status: result.status };
}

// The records qadump writes for `file`: { columns, rows: [[value|null]] }.
function expectedRecords(opts, file, typed, extra = []) {
  const args = [...(typed ? ['--values', 'typed'] : []), '-f', 'jsonl', ...extra, file];
  const { stdout, stderr, status } = qadump(opts, args);
  if (status !== 0 && stdout.length === 0) throw new Error(`qadump ${args.join(' ')}: ${stderr}`);
  const lines = stdout.toString('utf8').split('\n').filter((l) => l !== '');
  const parsed = lines.map(parseJsonLine);
  return {
    columns: parsed[0]?.map(([key]) => key) ?? [],
    rows: parsed.map((pairs) => pairs.map(([, value]) => value)),
  };
}

// ---- The page ------------------------------------------------------------

const failures = [];

function check(ok, what) {
  if (!ok) {
    failures.push(what);
    console.log(`  FAIL ${what}`);
  }
  return ok;
}

async function screenshot(page, opts, name) {
  const dir = path.join(opts.out, 'screenshots');
  fs.mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, `${name}.png`) });
}

// A page of `server`: the served site, or the single file ({ url, prefix }).
async function freshPage(browser, server, { noWebAssembly = false, dark = false, query = '', width = 1280 } = {}) {
  const page = await browser.newPage();
  await page.setViewport({ width, height: 760 });
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: dark ? 'dark' : 'light' }]);
  page.on('pageerror', (error) => check(false, `page error: ${error.message}`));
  // A script or a request the page's Content-Security-Policy refuses, for one.
  page.on('console', (message) => {
    if (message.type() === 'error') check(false, `console error: ${message.text()}`);
  });
  page.on('request', (request) => {
    const url = request.url();
    check(url.startsWith(server.url) || url.startsWith('data:') || url.startsWith('blob:'),
      `request only to the page's own server: ${url}`);
  });
  if (noWebAssembly) {
    await page.evaluateOnNewDocument(() => { delete globalThis.WebAssembly; });
  }
  await page.goto(server.url + query, { waitUntil: 'load' });
  return page;
}

async function openFile(page, file) {
  const input = await page.$('#file-input');
  await input.uploadFile(file);
}

// Waits until the first pass has counted every record (or the open failed).
async function waitCounted(page, timeout = 120_000) {
  await page.waitForFunction(() => {
    const status = document.querySelector('#status').textContent;
    const alert = document.querySelector('#messages [data-key="open"]');
    return alert || (status !== '' && !/counting|Opening/i.test(status));
  }, { timeout, polling: 50 });
}

// Waits until the rows in view are those of the current scroll position and
// all of them have their values.
async function waitRowsReady(page) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.waitForFunction(() => {
    const rows = [...document.querySelectorAll('.grid-body .grid-row:not([hidden])')];
    return rows.length > 0 && rows.every((row) => !row.hasAttribute('aria-busy'));
  }, { timeout: 30_000, polling: 'raf' });
}

// The rows in view, top first: { record, rowIndex, cells: [{ text, isNull, cut }] }.
async function visibleRows(page) {
  return (await rowsInPage(page)).sort((a, b) => a.record - b.record);
}

// Each cell at its column (aria-colindex): a table of many columns holds
// cells only for those in view and a few more.
function rowsInPage(page) {
  return page.evaluate(() => [...document.querySelectorAll('.grid-body .grid-row:not([hidden])')]
    .map((row) => {
      const cells = [];
      for (const cell of row.querySelectorAll('[role="gridcell"]')) {
        cells[Number(cell.getAttribute('aria-colindex')) - 2] = {
          text: cell.textContent,
          isNull: cell.hasAttribute('data-null'),
          cut: cell.hasAttribute('data-cut'),
        };
      }
      return { record: Number(row.dataset.record), rowIndex: Number(row.getAttribute('aria-rowindex')), cells };
    }));
}

// The cells `selector` finds as [record, column, text, null, cut], the
// column from aria-colindex: when the table holds cells for only some of its
// columns, from each view of a sideways scroll across it in the page.
function cellsAcross(page, selector) {
  return page.evaluate(async (selector) => {
    const grid = document.querySelector('#grid');
    const found = [];
    const seen = new Set();
    const take = () => {
      for (const cell of document.querySelectorAll(selector)) {
        const col = Number(cell.getAttribute('aria-colindex')) - 2;
        seen.add(col);
        found.push([Number(cell.closest('.grid-row').dataset.record), col, cell.textContent,
          cell.hasAttribute('data-null'), cell.hasAttribute('data-cut')]);
      }
    };
    take();
    const columns = Number(grid.getAttribute('aria-colcount')) - 1;
    if (found.length === 0 || [...seen].filter((col) => col >= 0).length >= columns) return found;
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const rownum = grid.querySelector('.grid-head .grid-rownum').offsetWidth;
    while (grid.scrollLeft + grid.clientWidth < grid.scrollWidth - 1) {
      grid.scrollLeft += Math.max(1, grid.clientWidth - rownum);
      await frame();
      take();
    }
    grid.scrollLeft = 0;
    await frame();
    return found;
  }, selector);
}

// The rows in view with the cells of every column.
async function rowsAcross(page) {
  await waitRowsReady(page);
  const rows = await visibleRows(page);
  const byRecord = new Map(rows.map((row) => [row.record, row]));
  for (const [record, col, text, isNull, cut] of
    await cellsAcross(page, '.grid-body .grid-row:not([hidden]) [role="gridcell"]')) {
    const row = byRecord.get(record);
    if (row) row.cells[col] = { text, isNull, cut };
  }
  return rows;
}

// Scrolls from the top to the end, gathering every record's cells.
async function allRows(page) {
  const seen = new Map();
  await page.evaluate(() => { document.querySelector('#grid').scrollTop = 0; });
  for (;;) {
    for (const row of await rowsAcross(page)) seen.set(row.record, row);
    const done = await page.evaluate(() => {
      const grid = document.querySelector('#grid');
      if (grid.scrollTop + grid.clientHeight >= grid.scrollHeight - 1) return true;
      grid.scrollTop += grid.clientHeight / 2;
      return false;
    });
    if (done) break;
  }
  return [...seen.values()].sort((a, b) => a.record - b.record);
}

function cellEquals(cell, value) {
  if (value === null) return cell.isNull && cell.text === '';
  if (cell.isNull) return false;
  if (cell.cut) return value.text.startsWith(cell.text.slice(0, -1));
  return cell.text === value.text;
}

// Every cell of the table against qadump's records.
function compareTable(label, rows, expected) {
  check(rows.length === expected.rows.length,
    `${label}: ${rows.length} rows in the table, qadump wrote ${expected.rows.length}`);
  let bad = 0;
  rows.forEach((row, r) => {
    check(row.record === r && row.rowIndex === r + 2, `${label}: row ${r} numbered ${row.record}`);
    const want = expected.rows[r];
    if (!want) return;
    for (let i = 0; i < want.length; ++i) {
      const cell = row.cells[i];
      if (!cell || !cellEquals(cell, want[i])) {
        if (++bad <= 5) {
          check(false, `${label}: record ${r + 1}, ${expected.columns[i]}: table shows ` +
            `${JSON.stringify(cell)}, qadump ${JSON.stringify(want[i])}`);
        }
      }
    }
  });
  check(bad === 0, `${label}: ${bad} cells differ from qadump`);
}

// The column headers, each at its column, across the table's width.
async function headerNames(page) {
  await waitRowsReady(page);
  const names = [];
  for (const [, col, text] of await cellsAcross(page, '.grid-head [role="columnheader"]')) {
    if (col >= 0) names[col] = text;
  }
  return names;
}

async function setMode(page, mode) {
  await page.click(`label[for="mode-${mode}"]`);
  await waitRowsReady(page);
}

// The active cell: null unless exactly one cell is, in a row in view, and it
// alone holds the id the grid names as its active descendant.
async function activeCell(page) {
  return page.evaluate(() => {
    const cells = document.querySelectorAll('.grid-cell.active');
    const named = document.querySelectorAll('#grid-active-cell');
    const [cell] = cells;
    if (cells.length !== 1 || cell.closest('.grid-row').hidden || named.length > 1 ||
        (named.length === 1 && named[0] !== cell)) {
      return null;
    }
    return { row: Number(cell.parentElement.dataset.record), col: Number(cell.getAttribute('aria-colindex')) - 2 };
  });
}

async function alerts(page) {
  return page.evaluate(() => [...document.querySelectorAll('[role="alert"]')]
    .map((element) => element.textContent));
}

async function download(page, browser, dir, button) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: dir });
  await page.click(button);
  const deadline = Date.now() + 120_000;
  for (;;) {
    const names = fs.readdirSync(dir).filter((n) => !n.endsWith('.crdownload'));
    if (names.length > 0 && fs.readdirSync(dir).every((n) => !n.endsWith('.crdownload'))) {
      await session.detach();
      return path.join(dir, names[0]);
    }
    if (Date.now() > deadline) throw new Error(`no download from ${button}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function sha256(file) {
  return new Promise((resolve, reject) => {
    const hash = crypto.createHash('sha256');
    fs.createReadStream(file).on('data', (d) => hash.update(d)).on('end', () => resolve(hash.digest('hex')))
      .on('error', reject);
  });
}

async function workerStats(page) {
  const [worker] = page.workers();
  return worker ? worker.evaluate(() => ({ ...self.viewerStats })) : null;
}

// The header cell of a column cut by the record numbers' right edge, or
// null: the view across comes to rest at a column's left edge.
function sliver(page) {
  return page.evaluate(() => {
    const grid = document.querySelector('#grid');
    const edge = grid.querySelector('.grid-head .grid-rownum').getBoundingClientRect().right;
    const cut = [...grid.querySelectorAll('.grid-head [data-col]')].find((cell) => {
      const box = cell.getBoundingClientRect();
      return box.left < edge - 0.5 && box.right > edge + 0.5;
    });
    return cut ? `${cut.textContent} (scrolled to ${grid.scrollLeft})` : null;
  });
}

// Waits until the table stands still across (a snap included) for a few frames.
function scrollRest(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const grid = document.querySelector('#grid');
    let last = grid.scrollLeft;
    let still = 0;
    const look = () => {
      if (grid.scrollLeft !== last) {
        last = grid.scrollLeft;
        still = 0;
      } else if (++still >= 10) {
        resolve();
        return;
      }
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  }));
}

// ---- The checks -----------------------------------------------------------

// The opened file's messages, fields panel and table in display values
// against qadump's warnings and records.
async function checkShownAsQadump(page, opts, file, name) {
  // Damage named as qadump names it, and no message where qadump has none;
  // the values kept as text counted per field as qadump counts them.
  const warnings = qadump(opts, ['--values', 'typed', '-f', 'csv', file]).stderr.split('\n');
  const damage = warnings.map((line) => /warning: (.*\)); [\d,]+ records? written/.exec(line)?.[1]).filter(Boolean);
  const texts = await alerts(page);
  if (damage.length === 0) check(texts.length === 0, `${name}: no message for a sound database: ${texts}`);
  for (const d of damage) check(texts.some((t) => t.includes(d)), `${name}: the alert says "${d}": ${texts}`);
  const kept = Object.fromEntries(warnings.map((line) => /field "(.*)": (\d+) values? kept as text/.exec(line))
    .filter(Boolean).map((m) => [m[1], Number(m[2])]));
  const panel = await page.$$eval('#fields tbody tr', (rows) => rows.map((row) => [
    row.cells[1].firstChild.textContent,
    Number((row.querySelector('.kept')?.textContent ?? '0').replace(/[^0-9]/g, '')),
  ]));
  for (const [column, count] of panel) {
    check(count === (kept[column] ?? 0), `${name}: ${column} has ${count} values kept as text, qadump says ${kept[column] ?? 0}`);
  }

  const display = expectedRecords(opts, file, false);
  if (display.rows.length === 0) {
    // No record (every block passed over, say): no row, as qadump writes none.
    check(await page.$$eval('.grid-body .grid-row:not([hidden])', (rows) => rows.length) === 0,
      `${name}: no row shown, as qadump writes no record`);
    return;
  }
  check(JSON.stringify(await headerNames(page)) === JSON.stringify(display.columns),
    `${name}: the column headers are qadump's column names`);
  compareTable(`${name} display`, await allRows(page), display);
}

async function checkSample(browser, server, opts, file) {
  const name = path.basename(file, '.dtf');
  console.log(`database ${name}`);
  const page = await freshPage(browser, server);
  await openFile(page, file);
  await waitCounted(page);
  await checkShownAsQadump(page, opts, file, name);
  if (name === 'orders') await screenshot(page, opts, `${server.prefix ?? ''}orders-display`);

  await setMode(page, 'typed');
  compareTable(`${name} typed`, await allRows(page), expectedRecords(opts, file, true));
  if (name === 'orders') await screenshot(page, opts, `${server.prefix ?? ''}orders-typed`);

  // Exports of what is shown, byte for byte as qadump writes them.
  for (const mode of ['display', 'typed']) {
    await setMode(page, mode);
    for (const [format, button] of [['csv', '#export-csv'], ['jsonl', '#export-jsonl']]) {
      const saved = await download(page, browser, path.join(opts.work, 'downloads'), button);
      const args = [...(mode === 'typed' ? ['--values', 'typed'] : []), '-f', format, file];
      const want = qadump(opts, args).stdout;
      const got = fs.readFileSync(saved);
      check(Buffer.compare(got, want) === 0,
        `${name}: ${mode} ${format} export equals qadump ${args.slice(0, -1).join(' ')}` +
        ` (${got.length} bytes against ${want.length})`);
      check(path.basename(saved) === `${name}${mode === 'typed' ? '-typed' : ''}.${format}`,
        `${name}: the download's name ${path.basename(saved)}`);
    }
  }
  await page.close();
}

async function checkOrdersInteraction(browser, server, opts) {
  console.log('orders: roles, keyboard, search, value dialog, column resizing, dark theme');
  const file = path.join(sourceDir, 'samples/orders.dtf');
  const expected = expectedRecords(opts, file, false);
  const width = expected.columns.length;
  const page = await freshPage(browser, server);
  await openFile(page, file);
  await waitCounted(page);
  await waitRowsReady(page);

  const roles = await page.evaluate(() => {
    const grid = document.querySelector('#grid');
    return {
      grid: grid.getAttribute('role'),
      rowcount: grid.getAttribute('aria-rowcount'),
      headers: document.querySelectorAll('[role="grid"] [role="row"] [role="columnheader"]').length,
      cells: document.querySelectorAll('[role="grid"] [role="row"] [role="gridcell"]').length,
      rows: document.querySelectorAll('[role="grid"] [role="row"]').length,
    };
  });
  check(roles.grid === 'grid' && roles.rowcount === String(expected.rows.length + 1),
    `the table is a grid of ${expected.rows.length + 1} rows: ${JSON.stringify(roles)}`);
  check(roles.headers === width + 1 && roles.cells === (roles.rows - 1) * width,
    `column headers and grid cells in rows: ${JSON.stringify(roles)}`);

  // The keyboard moves the active cell; focus shows.
  await page.focus('#grid');
  const keys = [
    [['ArrowDown'], 1, 0], [['ArrowDown'], 2, 0], [['ArrowRight'], 2, 1], [['ArrowUp'], 1, 1],
    [['End'], 1, width - 1], [['Home'], 1, 0], [['PageDown'], null, 0],
    [['Control', 'End'], expected.rows.length - 1, width - 1], [['Control', 'Home'], 0, 0],
  ];
  for (const [combo, row, col] of keys) {
    for (const key of combo.slice(0, -1)) await page.keyboard.down(key);
    await page.keyboard.press(combo.at(-1));
    for (const key of combo.slice(0, -1)) await page.keyboard.up(key);
    const active = await activeCell(page);
    check(active && (row === null ? active.row > 1 : active.row === row) && active.col === col,
      `${combo.join('+')} makes the active cell ${row},${col}: ${JSON.stringify(active)}`);
  }
  const focus = await page.evaluate(() => {
    const grid = document.querySelector('#grid');
    const active = document.getElementById(grid.getAttribute('aria-activedescendant'));
    return {
      focused: document.activeElement === grid,
      activeIsCell: active?.getAttribute('role') === 'gridcell',
      outline: active ? getComputedStyle(active).outlineStyle : '',
    };
  });
  check(focus.focused && focus.activeIsCell && focus.outline !== 'none',
    `the focused grid names a visibly outlined active cell: ${JSON.stringify(focus)}`);

  // The whole value of a long text on demand (Enter).
  const notes = expected.columns.indexOf('Notes');
  const longest = expected.rows.reduce((best, row, r) =>
    (row[notes]?.text.length ?? 0) > (expected.rows[best][notes]?.text.length ?? 0) ? r : best, 0);
  await page.evaluate(() => document.querySelector('#goto-input').value = '');
  await page.type('#goto-input', String(longest + 1));
  await page.click('#goto-form button');
  await waitRowsReady(page);
  for (let i = 0; i < notes; ++i) await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#value-dialog[open]');
  const whole = await page.$eval('#value-text', (e) => e.textContent);
  check(whole === expected.rows[longest][notes].text,
    `Enter shows the whole value of record ${longest + 1}'s notes`);
  await screenshot(page, opts, 'value-dialog');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Home');  // back to the first column, scrolled fully left

  // Column resizing by dragging the header's edge.
  const before = await page.$eval('.grid-head [aria-colindex="2"]', (e) => e.getBoundingClientRect().width);
  const handle = await page.$('.grid-head [aria-colindex="2"] .grid-resizer');
  const box = await handle.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + 90, box.y + box.height / 2, { steps: 5 });
  await page.mouse.up();
  const after = await page.evaluate(() => ({
    head: document.querySelector('.grid-head [aria-colindex="2"]').getBoundingClientRect().width,
    body: document.querySelector('.grid-body .grid-row [aria-colindex="2"]').getBoundingClientRect().width,
  }));
  check(Math.abs(after.head - before - 90) <= 2 && Math.abs(after.body - after.head) <= 1,
    `dragging the header edge widens the column by 90px: ${before} -> ${JSON.stringify(after)}`);

  // Search: Ctrl+F, then next and previous, cell by cell, wrapping round.
  await page.focus('#grid');
  await page.keyboard.down('Control');
  await page.keyboard.press('KeyF');
  await page.keyboard.up('Control');
  check(await page.evaluate(() => document.activeElement?.id === 'search-input'),
    'Ctrl+F puts the focus in the search box');
  const query = 'é';
  const matches = [];
  expected.rows.forEach((row, r) => row.forEach((value, c) => {
    if (value && value.text.toLocaleLowerCase().includes(query)) matches.push({ row: r, col: c });
  }));
  const start = await activeCell(page);
  const order = matches.filter((m) => m.row > start.row || (m.row === start.row && m.col > start.col))
    .concat(matches.filter((m) => m.row < start.row || (m.row === start.row && m.col <= start.col)));
  check(order.length >= 3, `the orders sample holds three values with "${query}"`);
  await page.type('#search-input', query);
  const searchTo = async (key, shift) => {
    await page.evaluate(() => { document.querySelector('#status').textContent = ''; });
    if (shift) await page.keyboard.down('Shift');
    await page.keyboard.press(key);
    if (shift) await page.keyboard.up('Shift');
    await page.waitForFunction(() => /found in|No value/.test(document.querySelector('#status').textContent) &&
      !/Searching/.test(document.querySelector('#status').textContent), { polling: 20 });
    return activeCell(page);
  };
  const seen = [];
  for (let i = 0; i < 3; ++i) seen.push(await searchTo('Enter', false));
  check(JSON.stringify(seen) === JSON.stringify(order.slice(0, 3)),
    `Enter steps through the matches: ${JSON.stringify(seen)} against ${JSON.stringify(order.slice(0, 3))}`);
  const back = await searchTo('Enter', true);
  check(JSON.stringify(back) === JSON.stringify(order[1]), `Shift+Enter goes back to the previous match`);
  await screenshot(page, opts, 'search');
  await page.evaluate(() => { document.querySelector('#search-input').value = 'no such value anywhere'; });
  const stays = await searchTo('Enter', false);
  check(JSON.stringify(stays) === JSON.stringify(order[1]) &&
    /No value holds “no such value anywhere”/.test(await page.$eval('#status', (e) => e.textContent)),
  'a search without a match says so and leaves the active cell');
  await page.close();

  // The dark theme follows the system.
  const dark = await freshPage(browser, server, { dark: true });
  await openFile(dark, file);
  await waitCounted(dark);
  await waitRowsReady(dark);
  const background = await dark.evaluate(() => getComputedStyle(document.body).backgroundColor);
  check(background !== 'rgb(255, 255, 255)', `a dark background under a dark system theme: ${background}`);
  await screenshot(dark, opts, 'orders-dark');
  await dark.close();
}

// The page at the widths of common screens: the toolbar in one row, its
// placeholders whole, columns as wide as their names and values need, and no
// sliver of a column beside the record numbers after scrolling across.
async function checkLayout(browser, server, opts) {
  console.log(`layout at 1280 and 1400 pixels${server.prefix ? ' (the single file)' : ''}`);
  const file = path.join(sourceDir, 'samples/orders.dtf');
  const kMaxFittedWidth = 320;  // the widest a column is fitted to its values
  for (const width of [1280, 1400]) {
    const label = `${server.prefix ?? ''}${width} px`;
    const page = await freshPage(browser, server, { width });
    await openFile(page, file);
    await waitCounted(page);
    await waitRowsReady(page);
    await screenshot(page, opts, `${server.prefix ?? ''}orders-${width}`);

    const bar = await page.evaluate(() => {
      const toolbar = document.querySelector('.toolbar');
      const tools = [...toolbar.querySelectorAll(':scope > *, .toolbar-end > *')]
        .filter((e) => !e.classList.contains('toolbar-end')).map((e) => e.getBoundingClientRect());
      const middles = tools.map((box) => (box.top + box.bottom) / 2);
      return { spread: Math.max(...middles) - Math.min(...middles), right: Math.max(...tools.map((b) => b.right)),
        width: toolbar.clientWidth };
    });
    check(bar.spread <= 2 && bar.right <= bar.width, `${label}: the toolbar is one row: ${JSON.stringify(bar)}`);
    // A placeholder fits its input with room for what the browser draws at the
    // right (the arrows of a number, the clear button of a search).
    const cut = await page.evaluate(() => ['#search-input', '#goto-input'].filter((selector) => {
      const input = document.querySelector(selector);
      const style = getComputedStyle(input);
      const measure = document.createElement('canvas').getContext('2d');
      measure.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 16;
      return measure.measureText(input.placeholder).width > room;
    }));
    check(cut.length === 0, `${label}: the placeholders are whole: ${cut}`);
    const settings = await page.$$eval('#settings dd', (values) => values.map((dd) => dd.textContent));
    check(settings.length > 8 && settings.every((text) => !text.includes('--')),
      `${label}: the panel's settings are written as words: ${settings.filter((text) => text.includes('--'))}`);

    // The widest name and first line of a value each column holds, in both modes.
    const needs = {};
    for (const mode of ['display', 'typed']) {
      await setMode(page, mode);
      const seen = await page.evaluate(() => {
        const room = (element) => {
          const style = getComputedStyle(element);
          return parseFloat(style.paddingLeft) + parseFloat(style.paddingRight) + parseFloat(style.borderRightWidth);
        };
        const found = {};
        for (const cell of document.querySelectorAll('.grid-head [data-col], .grid-body .grid-row:not([hidden]) [role="gridcell"]')) {
          const text = (cell.querySelector('.grid-label') ?? cell).firstChild;
          if (!text) continue;
          const range = document.createRange();
          range.setStart(text, 0);
          range.setEnd(text, text.data.includes('\n') ? text.data.indexOf('\n') : text.data.length);
          const col = cell.getAttribute('aria-colindex');
          found[col] ??= { name: '', width: cell.getBoundingClientRect().width, need: 0 };
          if (cell.dataset.col !== undefined && cell.getAttribute('role') === 'columnheader') found[col].name = text.data;
          found[col].need = Math.max(found[col].need, range.getBoundingClientRect().width + room(cell));
        }
        return found;
      });
      for (const [col, seenCol] of Object.entries(seen)) {
        needs[col] = { ...seenCol, need: Math.max(seenCol.need, needs[col]?.need ?? 0) };
      }
    }
    const misfit = Object.values(needs).filter(({ width: w, need }) =>
      (w < kMaxFittedWidth - 0.5 && need > w + 0.5) || w > Math.max(need, 48) + 4);
    check(misfit.length === 0 && Object.keys(needs).length === 13,
      `${label}: each column as wide as its widest name or value: ${JSON.stringify(misfit)}`);

    // Across by the wheel and by the keyboard.
    await setMode(page, 'display');
    const box = await (await page.$('#grid')).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (const deltaX of [137, 61, 250]) {
      await page.mouse.wheel({ deltaX });
      await scrollRest(page);
      const left = await page.$eval('#grid', (e) => e.scrollLeft);
      const cutBy = await sliver(page);
      check(left > 0 && cutBy === null, `${label}: scrolled across by ${deltaX}, no column cut: ${cutBy} at ${left}`);
    }
    await page.focus('#grid');
    for (const key of ['Home', 'End', 'ArrowLeft', 'ArrowLeft', 'ArrowLeft', 'ArrowLeft', 'ArrowLeft']) {
      await page.keyboard.press(key);
      await scrollRest(page);
      const cutBy = await sliver(page);
      const whole = await page.evaluate(() => {
        const grid = document.querySelector('#grid').getBoundingClientRect();
        const edge = document.querySelector('.grid-head .grid-rownum').getBoundingClientRect().right;
        const cell = document.querySelector('.grid-cell.active').getBoundingClientRect();
        return cell.left >= edge - 0.5 && cell.right <= grid.right + 0.5;
      });
      check(cutBy === null && whole, `${label}: after ${key} the active cell is whole and no column cut: ${cutBy}`);
    }
    await page.close();
  }
}

async function checkMillion(browser, server, opts) {
  console.log('1,000,000 records: count, go to record, the end');
  const file = path.join(opts.work, 'mix-1m.dtf');
  if (!fs.existsSync(file)) {
    execFileSync(opts.qagen, [path.join(sourceDir, 'bench/mix.qagen'), '-o', file, '--records', '1000000']);
  }
  const page = await freshPage(browser, server);
  await openFile(page, file);
  await waitRowsReady(page);
  await waitCounted(page, 300_000);
  check(await page.$eval('#grid', (e) => e.getAttribute('aria-rowcount')) === '1000001',
    'the grid counts 1,000,000 records');

  const goTo = async (n) => {
    await page.evaluate(() => { document.querySelector('#goto-input').value = ''; });
    await page.type('#goto-input', String(n));
    await page.click('#goto-form button');
    await waitRowsReady(page);
  };
  for (const n of [900_000, 1_000_000, 123_457]) {
    const before = await workerStats(page);
    await goTo(n);
    const after = await workerStats(page);
    const rows = await visibleRows(page);
    const row = rows.find((r) => r.record === n - 1);
    const active = await activeCell(page);
    check(row !== undefined && active?.row === n - 1, `go to record ${n} shows it and makes it active`);
    const placement = await page.evaluate((index) => {
      const body = document.querySelector('.grid-body').getBoundingClientRect();
      const target = document.querySelector(`.grid-body .grid-row[data-record="${index}"]`).getBoundingClientRect();
      return { top: target.top - body.top, bottom: body.bottom - target.bottom };
    }, n - 1);
    check(placement.bottom >= 0 && (n === 1_000_000 || Math.abs(placement.top) < 0.5),
      `go to record ${n} puts it whole at the top: ${JSON.stringify(placement)}`);
    const read = after.bytesRead - before.bytesRead;
    check(read <= 4 << 20, `go to record ${n} reads from a kept position (${read} bytes read)`);
    for (const typed of [false, true]) {
      const want = expectedRecords(opts, file, typed, ['--offset', String(n - 1), '--limit', '1']);
      if (typed) await setMode(page, 'typed');
      const shown = (await visibleRows(page)).find((r) => r.record === n - 1);
      compareTable(`record ${n} ${typed ? 'typed' : 'display'}`, [{ ...shown, record: 0, rowIndex: 2 }], want);
      if (typed) await setMode(page, 'display');
    }
    if (n === 900_000) await screenshot(page, opts, 'goto-900000');
  }
  // Scrolling by the scroll bar lands where the position says.
  await page.evaluate(() => {
    const grid = document.querySelector('#grid');
    grid.scrollTop = (grid.scrollHeight - grid.clientHeight) / 2;
  });
  await waitRowsReady(page);
  const middle = (await visibleRows(page))[0].record;
  check(Math.abs(middle - 500_000) < 100, `half way down the scroll bar is record ${middle + 1}`);

  // A drag along the scroll bar, a frame a step: the rows where it stops
  // arrive, and are the right ones.
  for (let step = 1; step <= 40; ++step) {
    await page.evaluate((f) => {
      const grid = document.querySelector('#grid');
      grid.scrollTop = (grid.scrollHeight - grid.clientHeight) * f;
      return new Promise((r) => requestAnimationFrame(r));
    }, 0.5 + step * 0.008);
  }
  await waitRowsReady(page);
  const stop = (await visibleRows(page))[3];
  compareTable(`record ${stop.record + 1} after a drag`, [{ ...stop, record: 0, rowIndex: 2 }],
    expectedRecords(opts, file, false, ['--offset', String(stop.record), '--limit', '1']));
  await goTo(1_000_001);
  check((await alerts(page)).some((t) => /no record 1,000,001/.test(t)), 'a record past the end is refused with a message');

  // An export far larger than the parts it is streamed in.
  await setMode(page, 'typed');
  const saved = await download(page, browser, path.join(opts.work, 'downloads'), '#export-jsonl');
  const want = path.join(opts.work, 'mix-1m-typed.jsonl');
  const fd = fs.openSync(want, 'w');
  spawnSync(opts.qadump, ['-q', '--values', 'typed', '-f', 'jsonl', file], { stdio: ['ignore', fd, 'inherit'] });
  fs.closeSync(fd);
  const [got, expected] = await Promise.all([sha256(saved), sha256(want)]);
  check(got === expected && fs.statSync(saved).size > 64 << 20,
    `the typed JSON lines export of 1,000,000 records equals qadump's (${fs.statSync(saved).size} bytes)`);
  fs.rmSync(saved);
  fs.rmSync(want);
  await page.close();

  // A search begun while the first pass counts reaches the records not yet
  // counted: a value only the last record holds.
  const last = expectedRecords(opts, file, false, ['--offset', '999999', '--limit', '1']).rows[0];
  const holders = (text) => execFileSync('sh', ['-c', '"$1" -q -f csv "$2" | grep -c -i -F -e "$3" || true',
    'sh', opts.qadump, file, text]).toString().trim();
  const query = last.map((value) => value?.text ?? '').find((text) => text.length >= 6 && holders(text) === '1');
  check(query !== undefined, 'the last record holds a value no other holds');
  const searching = await freshPage(browser, server);
  await openFile(searching, file);
  await waitRowsReady(searching);
  await searching.type('#search-input', query);
  const counting = await searching.$eval('#settings [data-records]', (e) => /counting/.test(e.textContent));
  await searching.keyboard.press('Enter');
  await searching.waitForFunction(() => /found in|No value/.test(document.querySelector('#status').textContent),
    { timeout: 120_000, polling: 50 });
  check(counting, 'the search began while the first pass was counting');
  const found = await activeCell(searching);
  check(found?.row === 999_999, `a search during the first pass finds "${query}" in the last record: ${JSON.stringify(found)}`);
  await searching.close();
}

// Several files at once, a file dropped on the page, another code page.
async function checkFilesAndCodePages(browser, server, opts, samples) {
  console.log('several files, drag and drop, code pages');
  const page = await freshPage(browser, server);
  const input = await page.$('#file-input');
  await input.uploadFile(...samples);
  await waitCounted(page);
  const listed = await page.$$eval('#file-list button', (buttons) => buttons.map((b) => b.textContent));
  check(JSON.stringify(listed) === JSON.stringify(samples.map((f) => path.basename(f))),
    `every file opened is listed: ${listed}`);
  const events = samples.find((f) => f.endsWith('events.dtf'));
  await page.click(`#file-list li:nth-child(${samples.indexOf(events) + 1}) button`);
  await waitCounted(page);
  compareTable('events picked from the list', await allRows(page), expectedRecords(opts, events, false));
  await screenshot(page, opts, 'several-files');

  // The same database read in other code pages, where its peseta sign is
  // another letter.
  for (const codePage of ['CP850', 'CP866']) {
    const want = expectedRecords(opts, events, false, ['--encoding', codePage]);
    check(JSON.stringify(want) !== JSON.stringify(expectedRecords(opts, events, false)),
      `events reads differently in ${codePage}`);
    await page.select('#encoding', codePage);
    await waitCounted(page);
    compareTable(`events in ${codePage}`, await allRows(page), want);
  }
  await page.close();

  const dropped = await freshPage(browser, server);
  const orders = path.join(sourceDir, 'samples/orders.dtf');
  await dropped.evaluate((name, base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], name));
    const target = document.querySelector('#drop-zone');
    for (const type of ['dragenter', 'dragover', 'drop']) {
      target.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }
  }, 'orders.dtf', fs.readFileSync(orders).toString('base64'));
  await waitCounted(dropped);
  compareTable('orders dropped on the page', await allRows(dropped), expectedRecords(opts, orders, false));
  await dropped.close();
}

// Values kept as text and damage are counted once a record, though the page
// reads the first records again while the first pass runs.
async function checkCountsWhileReading(browser, server, opts) {
  console.log('kept as text and damage counted once while the page reads too');
  const description = path.join(opts.work, 'kept_first.txt');
  fs.writeFileSync(description, [
    'field date When', 'field time At', 'field text Name',
    'record 1998/13/01|25:70|bad', 'repeat 300000 1998/02/05|10:30|r#', '',
  ].join('\n'));
  const whole = path.join(opts.work, 'kept_first.dtf');
  execFileSync(opts['make-fixture'], [description, whole]);
  const bytes = fs.readFileSync(whole);
  const cut = path.join(opts.work, 'kept_first-cut.dtf');
  fs.writeFileSync(cut, bytes.subarray(0, bytes.length - 1000));
  for (const file of [whole, cut]) {
    const name = path.basename(file);
    const page = await freshPage(browser, server);
    await openFile(page, file);
    await waitCounted(page);
    const warnings = qadump(opts, ['--values', 'typed', '-f', 'csv', file]).stderr;
    const panel = await page.$$eval('#fields tbody .kept', (notes) => notes.map((n) => n.textContent));
    const counts = ['When', 'At'].map((field) =>
      `${new RegExp(`field "${field}": (\\d+) values? kept as text`).exec(warnings)?.[1]} kept as text`);
    check(JSON.stringify(panel) === JSON.stringify(counts),
      `${name}: values of When and At kept as text as qadump counts them: ${panel} / ${counts}`);
    const damage = [...warnings.matchAll(/warning: (.*\)); [\d,]+ records? written/g)].map((m) => m[1]);
    const texts = await alerts(page);
    check(damage.every((d) => texts.some((t) => t.includes(d))) && (damage.length > 0) === (file === cut),
      `${name}: the damage as qadump names it: ${damage} / ${texts}`);
    await page.close();
  }
}

async function checkWideRecords(browser, server, opts) {
  console.log('records of more than 200 fields: the file read about once');
  // The reader looks up the field descriptors of a record of more than 200
  // fields in its groups of 200 for every record, between reads of its values.
  const fieldCount = 260;
  const description = path.join(opts.work, 'wide.txt');
  const kinds = ['text', 'number', 'date', 'money'];
  const sample = { text: 'v#', number: '#', date: '1998/02/05', money: '12.50' };
  fs.writeFileSync(description, [
    ...Array.from({ length: fieldCount }, (_, i) => `field ${kinds[i % 4]} F${i}`),
    `repeat 1500 ${Array.from({ length: fieldCount }, (_, i) => sample[kinds[i % 4]]).join('|')}`, '',
  ].join('\n'));
  const file = path.join(opts.work, 'wide.dtf');
  execFileSync(opts['make-fixture'], [description, file]);
  const page = await freshPage(browser, server);
  await openFile(page, file);
  await waitCounted(page);
  await waitRowsReady(page);
  const stats = await workerStats(page);
  const size = fs.statSync(file).size;
  check(stats.bytesRead <= 2 * size + (4 << 20),
    `a first pass over ${fieldCount} fields reads ${stats.bytesRead} bytes of a file of ${size}`);
  // A row holds cells for the columns in view and a few more, each named by
  // its aria-colindex; the record number is not among them.
  const windowCells = (record) => page.evaluate((r) => {
    const row = document.querySelector(`.grid-body .grid-row[data-record="${r}"]:not([hidden])`);
    return row ? [...row.querySelectorAll('[role="gridcell"]')].map((cell) => ({
      col: Number(cell.getAttribute('aria-colindex')) - 2,
      cell: { text: cell.textContent, isNull: cell.hasAttribute('data-null'), cut: cell.hasAttribute('data-cut') },
    })) : null;
  }, record);
  const compareWindow = async (label, record) => {
    const cells = await windowCells(record);
    const want = expectedRecords(opts, file, false, ['--offset', String(record), '--limit', '1']).rows[0];
    check(cells !== null && cells.length > 0 && cells.length < fieldCount / 4,
      `${label}: record ${record + 1} shows a window of the columns (${cells?.length} cells of ${fieldCount})`);
    const bad = (cells ?? []).filter(({ col, cell }) => !cellEquals(cell, want[col]));
    check(bad.length === 0, `${label}: record ${record + 1}: ${bad.length} cells differ from qadump, ` +
      `the first ${JSON.stringify(bad[0])}`);
    return cells ?? [];
  };
  const first = await compareWindow('wide: at the left', 0);
  check(first[0]?.col === 0, 'wide: the window begins at the first column');
  const headers = await page.evaluate(() => [...document.querySelectorAll('.grid-head [role="columnheader"]')]
    .slice(1).map((cell) => cell.textContent));
  check(headers.length === first.length && headers[0] === 'F0',
    `wide: the head holds the window's columns: ${headers.slice(0, 3)} (${headers.length})`);

  // Scrolled sideways to the middle, and to the last column by the keyboard.
  await page.evaluate(() => {
    const grid = document.querySelector('#grid');
    grid.scrollLeft = (grid.scrollWidth - grid.clientWidth) / 2;
  });
  await waitRowsReady(page);
  await scrollRest(page);
  check(await sliver(page) === null, `wide: half way across no column is cut: ${await sliver(page)}`);
  const middle = await compareWindow('wide: in the middle', 0);
  check(middle[0]?.col > 50 && middle[middle.length - 1]?.col < fieldCount - 50,
    `wide: half way across shows the middle columns (${middle[0]?.col} to ${middle[middle.length - 1]?.col})`);
  await page.focus('#grid');
  await page.keyboard.press('End');
  await waitRowsReady(page);
  const active = await activeCell(page);
  check(active?.row === 0 && active?.col === fieldCount - 1, `wide: End makes the last column's cell active: ${JSON.stringify(active)}`);
  check(await page.evaluate(() => document.querySelector('#grid').getAttribute('aria-activedescendant') === 'grid-active-cell'),
    'wide: the active cell is the grid\'s active descendant');
  await compareWindow('wide: at the right', 0);
  await scrollRest(page);
  check(await sliver(page) === null, `wide: at the last column no column is cut: ${await sliver(page)}`);

  // Such records come in blocks of fewer rows than the kept positions' 256:
  // a block that begins between two of them.
  await page.evaluate(() => { document.querySelector('#goto-input').value = ''; });
  await page.type('#goto-input', '1000');
  await page.click('#goto-form button');
  await waitRowsReady(page);
  await compareWindow('wide: go to record 1,000', 999);
  await page.close();
}

// Records as long as a record can hold (each of ten texts claims 30,000
// bytes of the records after it, and is cut): the rows come to the page in
// answers of bounded bytes and an export leaves the reader's memory in parts
// of bounded bytes, while every cell and the export are still qadump's.
async function checkLongRecords(browser, server, opts) {
  console.log('records as long as a record can hold: rows and exports in parts of bounded bytes');
  const description = path.join(opts.work, 'long.txt');
  fs.writeFileSync(description, 'fields 10 text F\nclaim 30000|-30000\nrepeat 600 |||||||||\n' +
    `claim\nrecord ${'x'.repeat(30000)}\n`);
  const file = path.join(opts.work, 'long.dtf');
  execFileSync(opts['make-fixture'], [description, file]);
  const page = await freshPage(browser, server);
  await openFile(page, file);
  await waitCounted(page);
  await checkShownAsQadump(page, opts, file, 'long');
  const saved = await download(page, browser, path.join(opts.work, 'downloads'), '#export-csv');
  const want = qadump(opts, ['-f', 'csv', file]).stdout;
  check(Buffer.compare(fs.readFileSync(saved), want) === 0, 'long: the CSV export equals qadump\'s');
  // A record here packs about 260 KB.
  const stats = await workerStats(page);
  check(stats.largestRows <= 5 << 20, `long: the largest answer of rows packs ${stats.largestRows} bytes`);
  check(stats.largestExportPart <= 2 << 20,
    `long: the largest part of the export taken at once is ${stats.largestExportPart} bytes`);
  await page.close();
}

async function checkMessages(browser, server, opts) {
  console.log('messages: not a database, cut, empty, too large, no WebAssembly');
  fs.mkdirSync(opts.work, { recursive: true });
  const notDatabase = path.join(opts.work, 'notes.dtf');
  fs.writeFileSync(notDatabase, 'Dear customer,\nthis is a letter, not a database.\n'.repeat(200));
  const empty = path.join(opts.work, 'empty.dtf');
  fs.writeFileSync(empty, '');
  const orders = fs.readFileSync(path.join(sourceDir, 'samples/orders.dtf'));
  const cut = path.join(opts.work, 'orders-cut.dtf');
  fs.writeFileSync(cut, orders.subarray(0, Math.floor(orders.length * 0.7)));
  const large = path.join(opts.work, 'too-large.dtf');
  fs.rmSync(large, { force: true });
  fs.writeFileSync(large, '');
  fs.truncateSync(large, 2 ** 32);  // sparse: no disk is used

  const cases = [
    ['not-a-database', notDatabase, /“notes\.dtf” is not a Q&A Database file/],
    ['empty-file', empty, /“empty\.dtf” is empty/],
    ['too-large', large, /“too-large\.dtf” is too large \(4\.0 GiB\)/],
  ];
  for (const [name, file, pattern] of cases) {
    const page = await freshPage(browser, server);
    await openFile(page, file);
    await page.waitForSelector('[role="alert"]');
    const texts = await alerts(page);
    check(texts.some((t) => pattern.test(t)), `${name}: the alert says so: ${texts}`);
    check(await page.$eval('#grid', (e) => e.hidden), `${name}: no table is shown`);
    await screenshot(page, opts, name);
    await page.close();
  }
  fs.rmSync(large, { force: true });

  // A cut database: the damage named, the records that could be read shown.
  const page = await freshPage(browser, server);
  await openFile(page, cut);
  await waitCounted(page);
  await page.waitForSelector('[role="alert"]');
  const texts = await alerts(page);
  check(texts.some((t) => /“orders-cut\.dtf” is damaged: the file ends inside a record/.test(t) &&
    /could be read are shown/.test(t)), `cut database: the alert names the damage: ${texts}`);
  // Each damage as qadump's warning names it.
  for (const line of qadump(opts, ['-f', 'csv', cut]).stderr.split('\n')) {
    const damage = /warning: (.*\)); [\d,]+ records? written/.exec(line)?.[1];
    if (damage) check(texts.some((t) => t.includes(damage)), `cut database: the alert says "${damage}"`);
  }
  check(/warning/.test(qadump(opts, ['-f', 'csv', cut]).stderr), 'qadump warns of the cut database');
  compareTable('cut database', await allRows(page), expectedRecords(opts, cut, false));
  await screenshot(page, opts, 'cut-database');
  await page.close();

  const bare = await freshPage(browser, server, { noWebAssembly: true });
  const bareTexts = await alerts(bare);
  check(bareTexts.some((t) => /cannot run WebAssembly/.test(t)), `no WebAssembly: the alert says so: ${bareTexts}`);
  await screenshot(bare, opts, 'no-webassembly');
  await bare.close();
}

// Opens `file` in a page that has shown others: the message and status of
// the one before are cleared first, so that waiting sees this file's.
// A file cut on disk after the first pass: the browser no longer reads it,
// and the page says so where a read meets it, never showing fewer rows
// without a word.
async function checkChangedWhileOpen(browser, server, opts) {
  console.log('a file cut while it is open');
  const file = path.join(opts.work, 'changing.dtf');
  execFileSync(opts.qagen, [path.join(sourceDir, 'samples/orders.qagen'), '-o', file,
    '--records', '5000', '--seed', '3']);
  const page = await freshPage(browser, server);
  await openFile(page, file);
  await waitCounted(page);
  check((await alerts(page)).length === 0, `changing file: no message before the cut: ${await alerts(page)}`);
  fs.truncateSync(file, Math.floor(fs.statSync(file).size / 2));
  await page.evaluate(() => { document.querySelector('#goto-input').value = ''; });
  await page.type('#goto-input', '4900');
  await page.click('#goto-form button');
  await page.waitForSelector('[data-key="read"]', { timeout: 30_000 });
  const texts = await alerts(page);
  check(texts.some((t) => /Reading “changing\.dtf” stopped at record [\d,]+: the file could not be opened or read\. Was it moved or changed while it was open\?/.test(t)),
    `changing file: the alert says reading stopped: ${texts}`);
  await screenshot(page, opts, 'changed-while-open');
  await page.close();
  fs.rmSync(file, { force: true });
}

async function openAnother(page, file) {
  await page.evaluate(() => {
    document.querySelector('#messages').replaceChildren();
    document.querySelector('#status').textContent = '';
  });
  await openFile(page, file);
  await waitCounted(page);
}

// Inputs that once crashed or hung the reader, one after the other in one
// page: each is shown as qadump shows it (or refused with a message where
// qadump refuses it), and the page still reads a sample after them.
async function checkKeptFuzzInputs(browser, server, opts) {
  console.log('kept fuzz inputs, then a sample in the same page');
  const root = path.join(sourceDir, 'fuzz/regressions');
  const inputs = fs.readdirSync(root, { withFileTypes: true }).filter((d) => d.isDirectory())
    .flatMap((d) => fs.readdirSync(path.join(root, d.name)).sort().map((n) => path.join(root, d.name, n)));
  check(inputs.length > 0, `kept fuzz inputs in ${root}`);
  const page = await freshPage(browser, server);
  for (const file of inputs) {
    const name = `${path.basename(path.dirname(file))}/${path.basename(file)}`;
    await openAnother(page, file);
    const dumped = qadump(opts, ['-f', 'jsonl', file]);
    if (dumped.status !== 0 && dumped.stdout.length === 0) {
      const texts = await alerts(page);
      check(texts.length > 0 && await page.$eval('#grid', (e) => e.hidden),
        `${name}: refused with a message, as qadump refuses it: ${texts}`);
    } else {
      await checkShownAsQadump(page, opts, file, name);
    }
  }
  const orders = path.join(sourceDir, 'samples/orders.dtf');
  await openAnother(page, orders);
  compareTable('orders after the fuzz inputs', await allRows(page), expectedRecords(opts, orders, false));
  await page.close();
}

// A worker's step that never answers or that traps (made so by the page's
// test hook, with a short budget): the page says where reading stopped,
// shows the records before it, and opens the next file as ever.
async function checkStepBudget(browser, server, opts) {
  console.log('a step that never answers or traps');
  const description = path.join(opts.work, 'thousand.txt');
  fs.writeFileSync(description, ['field text Name', 'field number Count', 'repeat 1000 r#|#', ''].join('\n'));
  const file = path.join(opts.work, 'thousand.dtf');
  execFileSync(opts['make-fixture'], [description, file]);
  const orders = path.join(sourceDir, 'samples/orders.dtf');
  const cases = [
    // test hook, a record to go to first, the records shown after, the alert
    ['stall=scan:300', null, 300, /took too long to read at record 301 \(while counting the records\).* 300 records before it are shown/],
    ['stall=rows:512', 600, 512, /took too long to read at record 513 \(while reading rows\).* 512 records before it are shown/],
    ['stall=open:0', null, null, /took too long to read while opening it.*Nothing can be shown/],
    ['trap=scan:700', null, 700, /reader failed on “thousand\.dtf” at record 701 \(while counting the records\) \(unreachable\).* 700 records before it are shown/],
  ];
  for (const [stall, goTo, shown, pattern] of cases) {
    const page = await freshPage(browser, server, { query: `?budget=3000&${stall}` });
    await openFile(page, file);
    if (goTo !== null) {
      await waitCounted(page);
      await page.evaluate(() => { document.querySelector('#goto-input').value = ''; });
      await page.type('#goto-input', String(goTo));
      await page.click('#goto-form button');
    }
    await page.waitForFunction(() => document.querySelectorAll('[role="alert"]').length > 0,
      { timeout: 60_000, polling: 50 });
    await waitCounted(page);
    const texts = await alerts(page);
    check(texts.some((t) => pattern.test(t)), `stall ${stall}: the alert says where reading stopped: ${texts}`);
    if (shown === null) {
      check(await page.$eval('#grid', (e) => e.hidden), `stall ${stall}: no table is shown`);
    } else {
      compareTable(`stall ${stall}: the records before it`, await allRows(page),
        expectedRecords(opts, file, false, ['--limit', String(shown)]));
    }
    if (shown !== null) {
      const damage = await page.$$eval('#settings dt', (terms) =>
        terms.find((dt) => dt.textContent === 'Damage')?.nextElementSibling?.textContent ?? '');
      // The new worker reads only the records before the loss, a stalled block of rows too.
      check(damage === `none in the records read; the file past record ${shown} was not read`,
        `stall ${stall}: the panel says what was checked for damage: ${damage}`);
    }
    if (stall === 'stall=scan:300') await screenshot(page, opts, `${server.prefix ?? ''}took-too-long`);
    await openAnother(page, orders);
    check((await alerts(page)).length === 0, `stall ${stall}: the next file opens without a message`);
    compareTable(`stall ${stall}: orders opened next`, await allRows(page), expectedRecords(opts, orders, false));
    await page.close();
  }
}

// ---- Main -------------------------------------------------------------------

async function main() {
  const opts = options();
  const chromium = findChromium();
  if (!chromium) skip('chromium not found on PATH (Debian package chromium; or set CHROMIUM)');
  for (const file of [...['index.html', 'qaviewer.js', 'qaviewer.wasm'].map((n) => path.join(opts.site, n)), opts.single]) {
    if (!fs.existsSync(file)) skip(`${file} missing: build the site with cmake --workflow --preset web`);
  }
  let puppeteer;
  try {
    puppeteer = (await import('puppeteer-core')).default;
  } catch {
    skip(`puppeteer-core missing: run npm ci in ${path.join(sourceDir, 'web')}`);
  }
  for (const tool of [opts.qadump, opts.qagen, opts['make-fixture']]) {
    if (!fs.existsSync(tool)) throw new Error(`${tool} not found`);
  }
  fs.mkdirSync(opts.work, { recursive: true });

  const server = await serve(opts.site);
  // The single file alone in a folder, as a person keeps it, opened from disk.
  const alone = path.join(opts.work, 'single');
  fs.rmSync(alone, { recursive: true, force: true });
  fs.mkdirSync(alone, { recursive: true });
  fs.copyFileSync(opts.single, path.join(alone, 'qaviewer.html'));
  const single = { url: pathToFileURL(path.join(alone, 'qaviewer.html')).href, prefix: 'file-' };
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qaviewer-chromium-'));
  const args = ['--headless', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-gpu', `--user-data-dir=${profile}`];
  // Chromium refuses to start as root with its sandbox on.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromium, args, headless: true });
  try {
    const samples = fs.readdirSync(path.join(sourceDir, 'samples'))
      .filter((n) => n.endsWith('.dtf')).sort().map((n) => path.join(sourceDir, 'samples', n));
    const fixtures = fs.readdirSync(opts.fixtures).filter((n) => n.endsWith('.txt')).sort()
      .map((n) => {
        const file = path.join(opts.work, n.replace(/\.txt$/, '.dtf'));
        execFileSync(opts['make-fixture'], [path.join(opts.fixtures, n), file]);
        return file;
      });
    check(fixtures.length > 0, `fixtures in ${opts.fixtures}`);
    for (const site of [single, server]) await checkLayout(browser, site, opts);
    console.log('the single file, from file://');
    for (const file of samples) await checkSample(browser, single, opts, file);
    await checkStepBudget(browser, single, opts);
    for (const file of [...samples, ...fixtures]) await checkSample(browser, server, opts, file);
    await checkOrdersInteraction(browser, server, opts);
    await checkFilesAndCodePages(browser, server, opts, samples);
    await checkCountsWhileReading(browser, server, opts);
    await checkWideRecords(browser, server, opts);
    await checkLongRecords(browser, server, opts);
    await checkMessages(browser, server, opts);
    await checkChangedWhileOpen(browser, server, opts);
    await checkKeptFuzzInputs(browser, server, opts);
    await checkStepBudget(browser, server, opts);
    await checkMillion(browser, server, opts);
    const outside = server.requests.filter((url) => !url.startsWith('/'));
    check(outside.length === 0, `the server saw only plain paths: ${outside}`);
  } finally {
    await browser.close();
    await server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  console.log(`${failures.length === 0 ? 'passed' : `${failures.length} checks failed`}; ` +
    `screenshots in ${path.join(opts.out, 'screenshots')}`);
  process.exit(failures.length === 0 ? 0 : 1);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
