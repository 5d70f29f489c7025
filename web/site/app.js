// app.js -- the viewer page: files, the side panel, the table, search, export
//
// Each opened file gets a ViewerDocument (client.js), whose worker reads the
// database in place.  The page shows one of them at a time.

import { ViewerDocument } from './client.js';
import { Grid, cellValue } from './grid.js';

const STATUS = {
  NOT_A_DATABASE: -4, TOO_LARGE: -5, EMPTY: -6, ENCODING: -7, IO: -3, NO_MEMORY: -2,
};
const KIND_NUMBER = 3;
const KIND_MONEY = 4;
const REASONS = ['', 'not a number', 'bad year', 'bad month', 'bad day', 'not a date',
  'bad hour', 'bad minutes', 'not a time', 'too long', 'no type'];

const kCountEveryMs = 250;   // how often the count shows while the first pass runs

const $ = (id) => document.getElementById(id);
const numberFormat = new Intl.NumberFormat('en-US');
const count = (n) => numberFormat.format(n);

const ui = {
  fileInput: $('file-input'),
  encoding: $('encoding'),
  gotoForm: $('goto-form'),
  gotoInput: $('goto-input'),
  searchForm: $('search-form'),
  searchInput: $('search-input'),
  searchPrevious: $('search-previous'),
  exportCsv: $('export-csv'),
  exportJsonl: $('export-jsonl'),
  exportCancel: $('export-cancel'),
  messages: $('messages'),
  settings: $('settings'),
  fields: $('fields').tBodies[0],
  filesSection: $('files-section'),
  fileList: $('file-list'),
  dropZone: $('drop-zone'),
  gridElement: $('grid'),
  status: $('status'),
  dialog: $('value-dialog'),
  dialogTitle: $('value-title'),
  dialogDetails: $('value-details'),
  dialogText: $('value-text'),
};

// Test hooks in the page's address: ?budget=MS sets the time budget of a
// worker's step, ?stall=STEP:RECORD makes that step of the first file opened
// never answer from that record on (STEP: open, scan, rows, search, export),
// and ?trap=STEP:RECORD makes it fail as the reader does when it traps.
const params = new URLSearchParams(location.search);
const docOptions = {};
if (Number(params.get('budget')) > 0) docOptions.budget = Number(params.get('budget'));
let stallHook = null;
for (const how of ['stall', 'trap']) {
  const match = /^(\w+):(\d+)$/.exec(params.get(how) ?? '');
  if (match) stallHook = { how, step: match[1], record: Number(match[2]) };
}

const entries = [];   // { file, doc, error, damage }
let current = null;
let mode = 'display';
let pendingGoto = null;
let exportJob = null;
let searchBusy = false;

const source = {
  row(index) {
    return current?.doc.row(index);
  },
  reasonText(reason) {
    return REASONS[reason] ?? '';
  },
};
const grid = new Grid(ui.gridElement, source);

// ---- Messages -----------------------------------------------------------

// Shows a message in an element of the role "alert"; `kind` is "error" or
// "warning".  `key` replaces an earlier message of the same key.
function showMessage(text, kind = 'error', key = '') {
  if (key) clearMessage(key);
  const box = document.createElement('div');
  box.className = `message ${kind}`;
  box.setAttribute('role', 'alert');
  if (key) box.dataset.key = key;
  const body = document.createElement('span');
  body.className = 'message-text';
  body.textContent = text;
  const dismiss = document.createElement('button');
  dismiss.type = 'button';
  dismiss.textContent = 'Dismiss';
  dismiss.setAttribute('aria-label', 'Dismiss this message');
  dismiss.addEventListener('click', () => box.remove());
  box.append(body, dismiss);
  ui.messages.append(box);
  return box;
}

function clearMessage(key) {
  for (const box of ui.messages.querySelectorAll('[data-key]')) {
    if (box.dataset.key === key) box.remove();
  }
}

function clearMessages() {
  ui.messages.replaceChildren();
}

function setStatus(text) {
  ui.status.textContent = text;
}

const STEP_TEXT = {
  scan: 'while counting the records',
  rows: 'while reading rows',
  search: 'while searching',
  export: 'while exporting',
};

// What the page says when a worker's step did not answer within its budget
// or failed inside the reader, and what is still shown.
function lostText(name, lost, budget) {
  const where = lost.step === 'open' ? 'while opening it'
    : `at record ${count(lost.record + 1)}${STEP_TEXT[lost.step] ? ` (${STEP_TEXT[lost.step]})` : ''}`;
  const head = lost.reason === 'slow'
    ? `“${name}” took too long to read ${where}: no answer within ${budget / 1000} s, so reading it was stopped.`
    : `The reader failed on “${name}” ${where} (${lost.message}), so reading it was stopped.`;
  if (lost.step === 'open') return `${head} Nothing can be shown.`;
  if (lost.record === 0) return `${head} No records could be read before it.`;
  return `${head} The ${count(lost.record)} record${lost.record === 1 ? '' : 's'} before it ` +
    `${lost.record === 1 ? 'is' : 'are'} shown.`;
}

function showLost(entry) {
  showMessage(lostText(entry.file.name, entry.doc.lost, entry.doc.budget), 'error', 'lost');
}

function openFailureText(name, error) {
  if (error.lost) return lostText(name, error.lost, current?.doc?.budget ?? 0);
  switch (error.status) {
    case STATUS.NOT_A_DATABASE: {
      const why = error.message.replace(/^not a Q&A Database:?\s*/i, '');
      return `“${name}” is not a Q&A Database file${why ? `: ${why}` : ''}. Nothing can be shown.`;
    }
    case STATUS.EMPTY:
      return `“${name}” is empty: the file holds no bytes, so there is nothing to show.`;
    case STATUS.TOO_LARGE:
      return `“${name}” is too large (${sizeText(current?.file.size ?? 0)}): ` +
        'a Q&A Database file is always smaller than 4 GiB.';
    case STATUS.ENCODING:
      return `The code page ${ui.encoding.value} cannot be used: ${error.message}.`;
    case STATUS.IO:
      return `“${name}” could not be read (${error.message}). Was it moved or changed?`;
    case STATUS.NO_MEMORY:
      return `There is not enough memory to open “${name}”.`;
    default:
      return `“${name}” could not be opened: ${error.message}.`;
  }
}

function sizeText(bytes) {
  if (bytes >= 2 ** 30) return `${(bytes / 2 ** 30).toFixed(1)} GiB`;
  if (bytes >= 2 ** 20) return `${(bytes / 2 ** 20).toFixed(1)} MiB`;
  if (bytes >= 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${bytes} bytes`;
}

// ---- Opening -------------------------------------------------------------

function openFiles(files) {
  if (files.length === 0) return;
  let first = null;
  for (const file of files) {
    const entry = { file, doc: null, error: null };
    entries.push(entry);
    startDocument(entry);
    first ??= entry;
  }
  renderFileList();
  activate(first);
}

function startDocument(entry) {
  const stall = stallHook;
  stallHook = null;
  const doc = new ViewerDocument(entry.file, ui.encoding.value, { ...docOptions, stall });
  entry.doc = doc;
  entry.error = null;
  doc.opened.then(() => {
    if (current === entry) show(entry);
  }, (error) => {
    entry.error = error;
    if (current === entry) show(entry);
  });
  // The count while the first pass runs, a few times a second: every repaint
  // of the table and the panel costs the compositor memory.
  let countShown = 0;
  doc.addEventListener('progress', () => {
    if (current !== entry) return;
    const now = performance.now();
    if (now - countShown < kCountEveryMs) return;
    countShown = now;
    countChanged(entry);
  });
  doc.addEventListener('counted', () => {
    if (current === entry) {
      countChanged(entry);
      reportSummary(entry);
      renderSettings(entry);
      renderFields(entry);
    }
  });
  doc.addEventListener('rows', (event) => {
    if (current !== entry) return;
    grid.schedule();
    if (event.detail.block === 0) renderSettings(entry);
  });
  doc.addEventListener('lost', () => {
    if (current !== entry || !doc.info) return;
    showLost(entry);
    countChanged(entry);
  });
  doc.addEventListener('damage', () => {
    if (current === entry) reportSummary(entry);
  });
  doc.addEventListener('rows-failed', (event) => {
    if (current !== entry) return;
    const { record, status, message } = event.detail;
    showMessage(`Reading “${entry.file.name}” stopped at record ${count(record + 1)}: ${message}.` +
      (status === STATUS.IO ? ' Was it moved or changed while it was open?' : ''), 'error', 'read');
  });
  doc.addEventListener('failed', (event) => {
    if (current === entry) showMessage(`“${entry.file.name}”: ${event.detail.message}`, 'error', 'doc');
  });
}

function activate(entry) {
  current = entry;
  pendingGoto = null;
  // The code page shown is the one this file is read in.
  ui.encoding.value = entry.doc.encoding;
  renderFileList();
  show(entry);
}

// Shows the current document in whatever state it is.
function show(entry) {
  clearMessages();
  const { doc } = entry;
  if (entry.error) {
    ui.gridElement.hidden = true;
    ui.dropZone.hidden = false;
    showMessage(openFailureText(entry.file.name, entry.error), 'error', 'open');
    renderSettings(entry);
    renderFields(entry);
    setStatus('');
    return;
  }
  if (!doc.info) {
    setStatus(`Opening “${entry.file.name}”…`);
    return;
  }
  if (doc.lost) showLost(entry);
  ui.dropZone.hidden = true;
  ui.gridElement.hidden = false;
  grid.setColumns(doc.info.fields);
  grid.setMode(mode);
  grid.setRowCount(doc.counted);
  renderSettings(entry);
  renderFields(entry);
  if (doc.done) reportSummary(entry);
  countChanged(entry);
}

function countChanged(entry) {
  const { doc } = entry;
  if (!doc.info) return;
  grid.setRowCount(doc.counted);
  const counting = doc.done ? '' : ` · counting records… ${count(doc.counted)} so far`;
  updateStatus(counting);
  renderCount(entry);
  if (pendingGoto !== null && (doc.counted >= pendingGoto || doc.done)) {
    const target = pendingGoto;
    pendingGoto = null;
    goToRecord(target);
  }
}

function updateStatus(suffix = '') {
  const doc = current?.doc;
  if (!doc?.info) return;
  if (doc.counted === 0) {
    setStatus(doc.done ? 'This database holds no records.' : `Counting records…${suffix}`);
    return;
  }
  const { row, col } = grid.active;
  const field = doc.info.fields[col];
  setStatus(`Record ${count(row + 1)} of ${count(doc.counted)}${doc.done ? '' : '+'}` +
    ` · ${field ? field.column : ''}${suffix}`);
}

function reportSummary(entry) {
  const { summary } = entry.doc;
  if (!summary) return;
  clearMessage('damage');
  if (summary.damage.length > 0) {
    const parts = summary.damage.map((d) => d.words);
    showMessage(`“${entry.file.name}” is damaged: ${parts.join('; ')}. ` +
      `The ${count(summary.counted)} record${summary.counted === 1 ? '' : 's'} ` +
      'that could be read are shown.', 'warning', 'damage');
  }
  if (summary.status !== 1 && summary.message) {
    showMessage(`Reading “${entry.file.name}” stopped: ${summary.message}.` +
      (summary.status === STATUS.IO ? ' Was it moved or changed while it was open?' : ''),
    'error', 'read');
  }
}

// ---- Side panel ---------------------------------------------------------

function renderFileList() {
  ui.filesSection.hidden = entries.length < 2;
  ui.fileList.replaceChildren(...entries.map((entry) => {
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = entry.file.name;
    button.setAttribute('aria-current', String(entry === current));
    button.addEventListener('click', () => activate(entry));
    item.append(button);
    return item;
  }));
}

function addSetting(list, term, value) {
  const dt = document.createElement('dt');
  dt.textContent = term;
  const dd = document.createElement('dd');
  dd.textContent = value;
  list.push(dt, dd);
}

function timeText(code) {
  if (code === 1) return '12-hour (4:20 pm)';
  if (code === 3) return '24-hour with a dot (16.20)';
  return '24-hour (16:20)';
}

function moneyExample(s) {
  const comma = s.decimalConvention === 2;
  const places = Math.max(0, s.moneyDecimals);
  let amount = comma ? '1.234' : '1,234';
  if (places > 0) amount += (comma ? ',' : '.') + '5'.padEnd(places, '0');
  const blank = s.currencyBlank === 1 ? ' ' : '';
  if (!s.currencySymbol) return amount;
  if (s.currencyPlacement === 1) return s.currencySymbol + blank + amount;
  if (s.currencyPlacement === 2) return amount + blank + s.currencySymbol;
  return amount;
}

// ", e.g. " and a field's display text from the first block of records, or
// "" while there is none.
function exampleOf(doc, kind) {
  const rows = doc.blocks.get(0);
  const field = doc.info.fields.findIndex((f) => f.kind === kind);
  if (!rows || field < 0) return '';
  const row = rows.find((r) => r.display[field]);
  return row ? `, e.g. ${row.display[field]}` : '';
}

function renderCount(entry) {
  const dd = ui.settings.querySelector('[data-records]');
  if (!dd) return;
  const { doc } = entry;
  dd.textContent = doc.done ? count(doc.counted) : `${count(doc.counted)} so far (counting)`;
}

function renderSettings(entry) {
  const items = [];
  addSetting(items, 'File', entry.file.name);
  const size = entry.file.size;
  addSetting(items, 'Size', size < 1024 ? sizeText(size) : `${sizeText(size)} (${count(size)} bytes)`);
  const info = entry.doc?.info;
  if (info) {
    const s = info.settings;
    addSetting(items, 'Format', `${info.format}, ${s.layout === 1 ? 'older' : 'newer'} layout (version ${s.version})`);
    addSetting(items, 'Records', '');
    items[items.length - 1].dataset.records = '';
    addSetting(items, 'Fields', count(info.fields.length));
    addSetting(items, 'Dates', `format ${s.dateFormat}${exampleOf(entry.doc, 5)}`);
    addSetting(items, 'Times', timeText(s.timeFormat) + exampleOf(entry.doc, 6));
    addSetting(items, 'Money', `${moneyExample(s)} (${s.moneyDecimals} decimals, ` +
      `symbol ${s.currencySymbol ? `“${s.currencySymbol}” ${s.currencyPlacement === 2 ? 'after' : 'before'}` +
      `${s.currencyBlank === 1 ? ' with a blank' : ''}` : 'none'})`);
    addSetting(items, 'Decimal mark', s.decimalConvention === 2 ? 'comma' : 'point');
    const { summary, lost } = entry.doc;
    if (summary) {
      if (summary.replaced > 0) addSetting(items, 'Not converted', `${count(summary.replaced)} bytes (shown as �)`);
    }
    // Reading stopped in the first pass: only the records before it were checked.
    const partial = lost && (!summary || summary.counted <= lost.record);
    const found = summary?.damage.map((d) => `${d.text}: ${count(d.count)}`).join('; ');
    if (summary || partial) {
      const checked = found || (!summary ? '' : partial ? 'none in the records read' : 'none found');
      const unread = partial ? `the file past record ${count(lost.record)} was not read` : '';
      addSetting(items, 'Damage', [checked, unread].filter(Boolean).join('; '));
    }
    addSetting(items, 'Reader', info.readerVersion);
  }
  ui.settings.replaceChildren(...items);
  if (entry.doc) renderCount(entry);
}

function decimalsText(field) {
  if (field.kind === KIND_NUMBER) return field.decimals < 0 ? 'as stored' : String(field.decimals);
  if (field.kind === KIND_MONEY) return String(field.decimals);
  return '–';
}

function renderFields(entry) {
  const info = entry.doc?.info;
  const kept = entry.doc?.summary?.keptAsText ?? [];
  ui.fields.replaceChildren(...(info?.fields ?? []).map((field, i) => {
    const tr = document.createElement('tr');
    const number = document.createElement('td');
    number.textContent = String(i + 1);
    const name = document.createElement('td');
    name.textContent = field.column;
    if (field.name !== field.column) {
      const stored = document.createElement('span');
      stored.className = 'stored';
      stored.textContent = field.name ? `stored as “${field.name}”` : 'no stored name';
      name.append(stored);
    }
    if (kept[i] > 0) {
      const note = document.createElement('span');
      note.className = 'kept';
      note.textContent = `${count(kept[i])} kept as text`;
      name.append(note);
    }
    const kind = document.createElement('td');
    kind.textContent = field.kindName + (field.grouping ? ', grouped' : '');
    const decimals = document.createElement('td');
    decimals.textContent = decimalsText(field);
    tr.append(number, name, kind, decimals);
    return tr;
  }));
}

// ---- Go to, search, the whole value ------------------------------------

function goToRecord(n) {
  const doc = current?.doc;
  if (!doc?.info) return;
  clearMessage('goto');
  if (!Number.isInteger(n) || n < 1) {
    showMessage('Give a record number from 1 on.', 'error', 'goto');
    return;
  }
  if (n > doc.counted) {
    if (!doc.done) {
      pendingGoto = n;
      setStatus(`Record ${count(n)} is not counted yet; going there once it is…`);
      return;
    }
    showMessage(`There is no record ${count(n)}: this database holds ${count(doc.counted)}.`, 'error', 'goto');
    return;
  }
  grid.setActive(n - 1, grid.active.col, { align: 'top' });
  ui.gridElement.focus({ preventScroll: true });
}

async function search(backward) {
  const doc = current?.doc;
  const query = ui.searchInput.value;
  if (!doc?.info || query === '' || searchBusy) return;
  searchBusy = true;
  clearMessage('search');
  setStatus(`Searching for “${query}”…`);
  try {
    const { row, col } = grid.active;
    const result = await doc.search(query, mode, row, col, backward, (progress) =>
      setStatus(`Searching for “${query}”… record ${count(progress.record + 1)}`));
    if (result.cancelled) return;
    if (!result.found) {
      setStatus(`No value holds “${query}”.`);
      return;
    }
    grid.setActive(result.record, result.field);
    setStatus(`“${query}” found in record ${count(result.record + 1)}, ` +
      `${doc.info.fields[result.field].column}.`);
  } catch (error) {
    if (error.lost) setStatus('');
    else showMessage(`The search stopped: ${error.message}`, 'error', 'search');
  } finally {
    searchBusy = false;
  }
}

function showWholeValue(row, col) {
  const doc = current?.doc;
  const values = doc?.row(row, false);
  if (!values) return;
  const field = doc.info.fields[col];
  const display = cellValue(values, col, 'display');
  const typed = cellValue(values, col, 'typed');
  ui.dialogTitle.textContent = `Record ${count(row + 1)}, ${field.column}`;
  const items = [];
  addSetting(items, 'Kind', field.kindName);
  addSetting(items, 'Display', display.isNull ? '(no value)' : `${count(display.text.length)} characters`);
  if (typed.kept) addSetting(items, 'Typed', `kept as text: ${REASONS[values.reasons[col]] ?? ''}`);
  else if (!typed.isNull && typed.text !== display.text) addSetting(items, 'Typed', typed.text);
  ui.dialogDetails.replaceChildren(...items);
  ui.dialogText.textContent = cellValue(values, col, mode).text;
  ui.dialog.showModal();
}

// ---- Export ---------------------------------------------------------------

async function exportAs(format) {
  const entry = current;
  const doc = entry?.doc;
  if (!doc?.info || exportJob) return;
  clearMessage('export');
  const job = doc.export(format, mode, (progress) =>
    setStatus(`Exporting… ${count(progress.records)} records`));
  exportJob = { doc, id: job.job };
  // Cancel takes the place of the format buttons (the toolbar has no room for all three).
  ui.exportCancel.hidden = false;
  ui.exportCsv.hidden = ui.exportJsonl.hidden = true;
  try {
    const result = await job;
    if (result.cancelled) {
      setStatus('Export cancelled.');
      return;
    }
    const base = entry.file.name.replace(/\.[^.]*$/, '') || 'database';
    const name = `${base}${mode === 'typed' ? '-typed' : ''}.${format}`;
    const url = URL.createObjectURL(result.blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
    setStatus(`Exported ${count(result.records)} records to ${name}` +
      `${result.partial ? ', those read before reading stopped' : ''}.`);
  } catch (error) {
    if (error.lost) setStatus('');
    else showMessage(`The export failed: ${error.message}`, 'error', 'export');
  } finally {
    exportJob = null;
    ui.exportCancel.hidden = true;
    ui.exportCsv.hidden = ui.exportJsonl.hidden = false;
  }
}

// ---- Wiring ---------------------------------------------------------------

function setMode(next) {
  mode = next;
  grid.setMode(mode);
}

function wire() {
  ui.fileInput.addEventListener('change', () => {
    openFiles([...ui.fileInput.files]);
    ui.fileInput.value = '';
  });
  for (const radio of document.querySelectorAll('input[name="mode"]')) {
    radio.addEventListener('change', () => radio.checked && setMode(radio.value));
  }
  ui.encoding.addEventListener('change', () => {
    if (!current) return;
    const active = grid.active;
    current.doc?.close();
    startDocument(current);
    show(current);
    current.doc.opened.then(() => {
      pendingGoto = null;
      if (current.doc.counted > active.row) grid.setActive(active.row, active.col);
    }, () => {});
  });
  ui.gotoForm.addEventListener('submit', (event) => {
    event.preventDefault();
    goToRecord(Number(ui.gotoInput.value));
  });
  ui.searchForm.addEventListener('submit', (event) => {
    event.preventDefault();
    search(false);
  });
  ui.searchPrevious.addEventListener('click', () => search(true));
  ui.searchInput.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && event.shiftKey) {
      event.preventDefault();
      search(true);
    } else if (event.key === 'Escape') {
      ui.gridElement.focus();
    }
  });
  ui.exportCsv.addEventListener('click', () => exportAs('csv'));
  ui.exportJsonl.addEventListener('click', () => exportAs('jsonl'));
  ui.exportCancel.addEventListener('click', () => exportJob?.doc.cancel(exportJob.id));
  grid.addEventListener('activechange', () => updateStatus(current?.doc.done ? '' : ' · counting…'));
  grid.addEventListener('showvalue', (event) => showWholeValue(event.detail.row, event.detail.col));
  $('value-close').addEventListener('click', () => ui.dialog.close());
  ui.dialog.addEventListener('close', () => ui.gridElement.focus());

  document.addEventListener('keydown', (event) => {
    const ctrl = event.ctrlKey || event.metaKey;
    if (ctrl && event.key.toLowerCase() === 'f') {
      event.preventDefault();
      ui.searchInput.focus();
      ui.searchInput.select();
    } else if (event.key === 'F3') {
      event.preventDefault();
      search(event.shiftKey);
    } else if (ctrl && event.key.toLowerCase() === 'o') {
      event.preventDefault();
      ui.fileInput.click();
    }
  });

  // Files dropped anywhere on the page.
  let depth = 0;
  document.addEventListener('dragenter', (event) => {
    if (!event.dataTransfer?.types.includes('Files')) return;
    event.preventDefault();
    ++depth;
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => {
    if (--depth <= 0) {
      depth = 0;
      document.body.classList.remove('dragging');
    }
  });
  document.addEventListener('dragover', (event) => {
    if (event.dataTransfer?.types.includes('Files')) event.preventDefault();
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    depth = 0;
    document.body.classList.remove('dragging');
    openFiles([...(event.dataTransfer?.files ?? [])]);
  });
}

function supported() {
  if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
    return 'This browser cannot run WebAssembly, which the viewer needs to read the database. ' +
      'Use a current version of Chrome, Edge, Firefox or Safari, or ask your administrator ' +
      'whether WebAssembly has been turned off.';
  }
  if (typeof Worker !== 'function' || typeof Blob !== 'function') {
    return 'This browser cannot run the viewer (it needs Web Workers). Use a current browser.';
  }
  return '';
}

const unsupported = supported();
if (unsupported) {
  showMessage(unsupported, 'error', 'support');
  for (const control of document.querySelectorAll('.toolbar input, .toolbar button, #encoding')) {
    control.disabled = true;
  }
  document.getElementById('open-button').setAttribute('aria-disabled', 'true');
} else {
  wire();
}
