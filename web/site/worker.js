// worker.js -- one database, read in place by the reader compiled to WebAssembly
//
// The page posts requests (open, rows, search, export, cancel); the worker
// answers each with a message of the same id.  The file is never copied
// whole: the reader's read routine (viewer.c) takes the bytes from the
// read-ahead of the task that runs (the first pass, an export: a buffer in
// the reader's memory, filled between slices), or else calls readAt, which
// reads through Blob.slice and FileReaderSync a window of the file at a
// time: a small one after a jump, growing while reading goes straight on.
// Every buffer of file bytes is released as soon as it is done with (see
// release).  Long tasks -- the first pass that counts the
// records, a search, an export -- run in slices, each with its own reading
// position, so that rows asked for in between are served at once.
//
// Every step (a request, a slice of a long task) is announced to the page
// before it runs and ends with a message, so that the page can tell a step
// that does not answer and end the worker.  A worker opened with a limit
// reads no record from that one on: it serves what could be read before a
// step that did not answer.

import createViewerCore from './qaviewer.js';

// The reader's value types (qareader.h).
const TYPE = { NULL: 0, TEXT: 1, DECIMAL: 2, DATE: 3, TIME: 4, KEPT_AS_TEXT: 5 };

const kWindowMin = 1 << 16;     // bytes read after a jump; windows start on this boundary
const kWindowMax = 1 << 20;     // bytes read at a time while reading goes straight on
const kWindows = 4;             // windows kept
const kValuesPerBlock = 16384;  // values a block of rows holds at most, above kFewestBlockRows rows
const kFewestBlockRows = 16;
const kRowsBytes = 4 << 20;     // packed bytes an answer of rows holds, after its first row
const kAheadSize = 2 << 20;     // bytes a task's read-ahead holds
const kAheadBehind = 1 << 16;   // bytes it keeps before the reading position
const kSliceMs = 20;            // work between two looks at the page's requests
const kExportPart = 1 << 20;    // bytes of text taken from the reader's memory at a time
const kExportFold = 8 << 20;    // bytes gathered before they go into the Blob
const kMaxSize = 2 ** 32;       // the format's offsets are 32-bit

const STATUS = { OK: 0, END: 1, TOO_LARGE: -5, EMPTY: -6 };
const SLOT_EXPORT = 0;  // the export's saved reading position (viewer_tell)
const AHEAD_SCAN = 0;   // the first pass's read-ahead (viewer_ahead_*)
const AHEAD_EXPORT = 1; // the export's

let core = null;
let file = null;
let db = 0;
let fields = [];
let blockSize = 256;
// The windows of the file that reads outside a read-ahead are served from,
// the most recent first: one that grows while reading goes straight on, and a
// few of kWindowMin after jumps, so that a reader going back and forth between
// a few places (the field descriptors of a record of more than 200 fields and
// its values) reads the file once for each.
let windows = [];
let windowSize = kWindowMin;
let limit = Infinity;   // records that may be read, from the first
let stall = null;       // { how, step, record }: a step made never to answer or to fail, for tests
const fileReader = new FileReaderSync();
// What the file cost so far; the tests read it to see that a jump to a record
// starts from a kept position.
self.viewerStats = { bytesRead: 0, windows: 0, largestRows: 0, largestExportPart: 0 };
const decoder = new TextDecoder();

// Frees a buffer of file bytes at once.  The collector frees such buffers
// only after tens of megabytes of them have piled up (over a pass through a
// large file, a hundred and more); one handed to a port whose other end is
// closed is dropped then and there.
const sink = new MessageChannel();
sink.port2.close();
function release(buffer) {
  sink.port1.postMessage(null, [buffer]);
}

// Bytes `start` to `end` of the file, in a buffer to give to release.
function readFile(start, end) {
  const buffer = fileReader.readAsArrayBuffer(file.slice(start, end));
  self.viewerStats.bytesRead += buffer.byteLength;
  self.viewerStats.windows += 1;
  return buffer;
}

// The file from some offset on, read ahead of a task that reads straight
// through it, into a buffer in the reader's memory (viewer.c's read-ahead
// `slot`), from the Blob's byte stream (far quicker than a FileReaderSync
// call for each part).
class ReadAhead {
  constructor(slot, from) {
    this.slot = slot;
    this.start = from;
    this.length = 0;
    this.pointer = core._viewer_ahead_reserve(slot, kAheadSize);
    if (this.pointer === 0) throw new Error('not enough memory to read the file');
    core._viewer_ahead_set(slot, from, 0);
    this.reader = file.slice(from).stream().getReader();
    this.chunk = null;     // the stream's chunk being copied, from chunkAt on
    this.chunkAt = 0;
    this.ended = false;
  }

  // Fills the buffer with what follows; keeps kAheadBehind bytes before
  // reading `position` for the reader's short steps back.
  async fill(position) {
    if (position > this.start + this.length) {
      // The reader went on past the buffer (through readAt): read ahead
      // from where it is rather than catch up.
      this.reader.cancel().catch(() => {});
      this.reader = file.slice(position).stream().getReader();
      this.chunk = null;
      this.start = position;
      this.length = 0;
      this.ended = false;
    }
    if (this.ended) return;
    const keepFrom = Math.min(Math.max(this.start, position - kAheadBehind), this.start + this.length);
    if (keepFrom > this.start) {
      const heap = core.HEAPU8;
      heap.copyWithin(this.pointer, this.pointer + keepFrom - this.start, this.pointer + this.length);
      this.length -= keepFrom - this.start;
      this.start = keepFrom;
    }
    while (this.length < kAheadSize) {
      if (this.chunk === null) {
        const { done, value } = await this.reader.read();
        if (done) {
          this.ended = true;
          break;
        }
        self.viewerStats.bytesRead += value.byteLength;
        this.chunk = value;
        this.chunkAt = 0;
      }
      const count = Math.min(this.chunk.byteLength - this.chunkAt, kAheadSize - this.length);
      core.HEAPU8.set(this.chunk.subarray(this.chunkAt, this.chunkAt + count), this.pointer + this.length);
      this.length += count;
      this.chunkAt += count;
      if (this.chunkAt === this.chunk.byteLength) {
        // A chunk that is a whole buffer of its own is the reader's alone.
        const { buffer, byteOffset, byteLength } = this.chunk;
        if (byteOffset === 0 && byteLength === buffer.byteLength) release(buffer);
        this.chunk = null;
      }
    }
    core._viewer_ahead_set(this.slot, this.start, this.length);
  }

  // Whether a slice reading at `position` may go on: the reads it has
  // ahead are in the buffer (a slice that runs out ends, to be filled again,
  // rather than read on through FileReaderSync).
  holdsAhead(position) {
    return this.ended || this.start + this.length - position > kAheadSize / 4;
  }

  // The reader's reads take from this read-ahead until stopUsing.
  use() {
    core._viewer_ahead_select(this.slot);
  }

  static stopUsing() {
    core?._viewer_ahead_select(-1);
  }

  close() {
    this.reader.cancel().catch(() => {});
    core._viewer_ahead_release(this.slot);
  }
}

// Copies up to `size` bytes of the file at `offset` to `address` in the
// reader's memory; returns the count, or -1 when the browser could not
// read the file (it was changed or removed).
function readAt(address, size, offset) {
  try {
    let done = 0;
    while (done < size) {
      const at = offset + done;
      if (at >= file.size) break;
      const window = windowAt(at);
      if (window === null) break;
      const from = at - window.start;
      const count = Math.min(size - done, window.bytes.length - from);
      core.HEAPU8.set(window.bytes.subarray(from, from + count), address + done);
      done += count;
    }
    return done;
  } catch {
    return -1;
  }
}

// The window that holds file offset `at`, read when none does; null at the
// end of the file.
function windowAt(at) {
  const held = windows.findIndex((w) => at >= w.start && at < w.start + w.bytes.length);
  if (held >= 0) {
    const [window] = windows.splice(held, 1);
    windows.unshift(window);
    return window;
  }
  const latest = windows[0];
  const straightOn = latest !== undefined && at === latest.start + latest.bytes.length;
  windowSize = straightOn ? Math.min(kWindowMax, windowSize * 2) : kWindowMin;
  // Reading straight on replaces the window it goes on from; a jump makes
  // room for a window of its own.
  const replaced = straightOn ? windows.shift() : windows.length >= kWindows ? windows.pop() : null;
  if (replaced) release(replaced.bytes.buffer);
  const start = at - (at % kWindowMin);
  const bytes = new Uint8Array(readFile(start, Math.min(file.size, start + windowSize)));
  if (bytes.length === 0) return null;
  const window = { start, bytes };
  windows.unshift(window);
  return window;
}

async function loadCore() {
  if (core === null) core = await createViewerCore({ readAt });
  return core;
}

function text(pointer) {
  return pointer ? core.UTF8ToString(pointer) : '';
}

function withString(value, use) {
  const size = core.lengthBytesUTF8(value) + 1;
  const pointer = core._malloc(size);
  try {
    core.stringToUTF8(value, pointer, size);
    return use(pointer);
  } finally {
    core._free(pointer);
  }
}

function describe() {
  const setting = (n) => core._qareader_setting_value(db, n);
  const count = core._qareader_field_count(db);
  fields = [];
  for (let i = 0; i < count; ++i) {
    const kind = core._qareader_field_kind(db, i);
    fields.push({
      name: text(core._qareader_field_name(db, i)),
      column: text(core._qareader_field_column_name(db, i)),
      kind,
      kindName: text(core._qareader_kind_name(kind)),
      style: core._qareader_field_style(db, i),
      decimals: core._qareader_field_decimals(db, i),
      grouping: core._qareader_field_grouping(db, i) === 1,
    });
  }
  return {
    readerVersion: text(core._qareader_version()),
    format: text(core._qareader_format_name(db)),
    encoding: text(core._qareader_encoding(db)),
    size: file.size,
    blockSize,
    settings: {
      layout: setting(1),
      version: setting(2),
      dateFormat: setting(3),
      timeFormat: setting(4),
      currencyChar: setting(5),
      currencyPlacement: setting(6),
      currencyBlank: setting(7),
      decimalConvention: setting(8),
      moneyDecimals: setting(9),
      currencySymbol: text(core._qareader_currency_symbol(db)),
    },
    fields,
  };
}

// The values of the record viewer_next_packed just read: types, reasons and
// the display and typed texts (null for no value; typed null also for a
// value kept as text).
function unpack() {
  const heap = core.HEAPU8;
  const view = new DataView(heap.buffer);
  let at = core._viewer_packed();
  const count = fields.length;
  const types = new Array(count);
  const reasons = new Array(count);
  const display = new Array(count);
  const typed = new Array(count);
  for (let i = 0; i < count; ++i) {
    const type = heap[at];
    types[i] = type;
    reasons[i] = heap[at + 1];
    at += 2;
    let length = view.getUint32(at, true);
    at += 4;
    display[i] = type === TYPE.NULL ? null : decoder.decode(heap.subarray(at, at + length));
    at += length;
    length = view.getUint32(at, true);
    at += 4;
    typed[i] = type === TYPE.NULL || type === TYPE.KEPT_AS_TEXT ? null
      : decoder.decode(heap.subarray(at, at + length));
    at += length;
  }
  return { types, reasons, display, typed };
}

// What a mode shows of a value: in typed mode a value kept as text shows its
// display text.
function shown(record, i, mode) {
  if (mode === 'typed') {
    return record.types[i] === TYPE.KEPT_AS_TEXT ? record.display[i] : record.typed[i];
  }
  return record.display[i];
}

// The damage of `kind` as qadump's warnings word it (the writers' library
// says it, so every host words it alike).
function damageWords(kind) {
  const size = Number(core._qawriter_damage_text(db, kind, 0, 0)) + 1;
  const pointer = core._malloc(size);
  try {
    core._qawriter_damage_text(db, kind, pointer, size);
    return text(pointer);
  } finally {
    core._free(pointer);
  }
}

// The damage met so far; the reader counts each record of the file once,
// however often it is read.  Its kinds run on while they have a text.
function damageReport() {
  const damage = [];
  for (let kind = 1; text(core._qareader_damage_text(kind)) !== ''; ++kind) {
    const count = Number(core._qareader_damage_count(db, kind));
    if (count > 0) {
      damage.push({
        kind,
        text: text(core._qareader_damage_message(db, kind)),
        count,
        first: Number(core._qareader_damage_first_record(db, kind)),
        words: damageWords(kind),
      });
    }
  }
  return damage;
}

// ---- Steps ----------------------------------------------------------------

// Tells the page that a step starts, and where in the file: the record it
// reads first (or about).  The test hook makes the named step spin here, or
// fail as a trap of the reader would.
function announce(step, record) {
  postMessage({ type: 'step', step, record });
  if (stall && stall.step === step && record >= stall.record) {
    if (stall.how === 'trap') throw new WebAssembly.RuntimeError('unreachable');
    for (;;) { /* never answers */ }
  }
}

// A step that threw (the reader trapped): the page ends this worker, whose
// memory can no longer be trusted.
function crashed(step, record, error) {
  stopTasks();
  postMessage({ type: 'crashed', step, record, message: String(error?.message ?? error) });
}

// ---- Tasks in slices ----------------------------------------------------

let scanning = false;
let scanAhead = null;
let scanPosition = 0;
let searchTask = null;
let exportTask = null;
let tickQueued = false;
const channel = new MessageChannel();
channel.port1.onmessage = tick;

function queueTick() {
  if (!tickQueued) {
    tickQueued = true;
    channel.port2.postMessage(0);
  }
}

let ticking = false;

// Runs one slice of the most urgent task.  The read-ahead is filled before
// the slice (the only wait), never while the reader runs.
async function tick() {
  tickQueued = false;
  if (db === 0 || ticking) return;
  ticking = true;
  let step = 'scan';
  let record = 0;
  // A search that has reached the records not yet counted lets the first
  // pass go on before anything else.
  const searchWaits = searchTask !== null && scanning && searchWaitsForScan(searchTask);
  try {
    if (searchTask && !searchWaits) {
      step = 'search';
      record = searchTask.record;
      announce(step, record);
      stepSearch(performance.now() + kSliceMs);
    } else if (exportTask && !searchWaits) {
      step = 'export';
      record = core._viewer_exported();
      announce(step, record);
      await exportTask.ahead.fill(exportTask.position);
      if (exportTask) stepExport(performance.now() + kSliceMs);
    } else if (scanning) {
      record = core._viewer_scanned();
      announce(step, record);
      await scanAhead.fill(scanPosition);
      if (scanning) stepScan(performance.now() + kSliceMs);
    }
  } catch (error) {
    crashed(step, record, error);
  } finally {
    ReadAhead.stopUsing();
    ticking = false;
  }
  if (scanning || searchTask || exportTask) queueTick();
}

function stopTasks() {
  scanning = false;
  scanAhead?.close();
  scanAhead = null;
  exportTask?.ahead.close();
  searchTask = exportTask = null;
}

function stepScan(until) {
  let status = STATUS.OK;
  scanAhead.use();
  // A stalled scan stops exactly before its record, for the tests.
  const stop = Math.min(limit, stall?.step === 'scan' ? stall.record : Infinity);
  while (status === STATUS.OK && performance.now() < until &&
         scanAhead.holdsAhead(core._viewer_file_offset())) {
    const left = stop - core._viewer_scanned();
    if (left <= 0) break;
    status = core._viewer_scan(Math.min(500, left));
  }
  ReadAhead.stopUsing();
  if (status === STATUS.OK && core._viewer_scanned() >= limit) status = STATUS.END;
  scanPosition = core._viewer_file_offset();
  const counted = core._viewer_scanned();
  if (status === STATUS.OK) {
    postMessage({ type: 'progress', counted });
    return;
  }
  scanning = false;
  scanAhead.close();
  scanAhead = null;
  const keptAsText = fields.map((_, i) => Number(core._qareader_kept_as_text_count(db, i)));
  postMessage({
    type: 'counted',
    counted,
    damage: damageReport(),
    keptAsText,
    replaced: Number(core._qareader_replaced_bytes(db)),
    status,
    message: status === STATUS.END ? '' : text(core._qareader_status_text(status)),
  });
}

// Rows a block of the page holds: about kValuesPerBlock values, so that a
// block of a record of hundreds of fields is not read and drawn for rows far
// out of view; a power of two that divides the spacing of kept positions.
function rowsPerBlock(fieldCount, spacing) {
  let rows = spacing;
  while (rows > kFewestBlockRows && rows * fieldCount > kValuesPerBlock) rows /= 2;
  return rows;
}

// The failure that ended the last readBlock before its rows (the file could
// no longer be read), or STATUS.OK.
let blockFailure = STATUS.OK;

// Reads rows of one block for the page, from its row `from` on, both texts
// of each value: the block's records up to its end, from the kept position
// before them, but after the first no more than kRowsBytes of packed values,
// so that an answer takes what a few records take however long they are.
// `sizes` holds each row's packed bytes; `more` says that the block goes on
// past the rows read.  Null when the records cannot be reached.
function readBlock(block, from = 0) {
  const first = block * blockSize + from;
  blockFailure = core._viewer_seek_record(first);
  if (blockFailure !== STATUS.OK) return null;
  const rows = [];
  const sizes = [];  // the packed bytes of each row
  const count = Math.min(blockSize - from, limit - first);
  let bytes = 0;
  let more = false;
  for (let i = 0; i < count; ++i) {
    if (i > 0 && bytes >= kRowsBytes) {
      more = true;
      break;
    }
    const status = core._viewer_next_packed();
    if (status !== STATUS.OK) {
      if (status !== STATUS.END) blockFailure = status;
      break;
    }
    sizes.push(core._viewer_packed_size());
    bytes += sizes[i];
    rows.push(unpack());
  }
  self.viewerStats.largestRows = Math.max(self.viewerStats.largestRows, bytes);
  return { rows, sizes, more };
}

// The values of `record` for a search, from the rows it read last, or read
// now: forward from the record, backward from its block's first row (and on,
// past answers cut for their bytes, to the record).
function searchRow(task, record) {
  const part = task.part;
  if (part === null || record < part.first || record >= part.first + part.rows.length) {
    const block = Math.floor(record / blockSize);
    let from = task.backward ? 0 : record - block * blockSize;
    for (;;) {
      const read = readBlock(block, from);
      task.part = { first: block * blockSize + from, rows: read?.rows ?? [] };
      if (!read?.more || task.part.first + read.rows.length > record) break;
      from += read.rows.length;
    }
  }
  return task.part.rows[record - task.part.first];
}

// A search steps cell by cell, forward or back, from the cell after (or
// before) its start, wrapping once round the records.  While the first pass
// goes on, a search forward that reaches the last record counted waits for
// the next, and one that would wrap waits for the pass to end: the records
// not yet counted are searched too.
function startSearch(message) {
  searchTask = {
    id: message.id,
    needle: message.query.toLocaleLowerCase(),
    mode: message.mode,
    backward: message.backward,
    record: message.record,
    field: message.field,
    visited: 0,
    started: false,
    part: null,  // { first, rows }: the rows read last
    waitFor: null,  // a record the first pass must count, or Infinity for its end
  };
  queueTick();
}

function searchWaitsForScan(task) {
  return task.waitFor !== null && (task.waitFor === Infinity || core._viewer_scanned() <= task.waitFor);
}

function cellMatches(task, record, i) {
  const value = shown(record, i, task.mode);
  return value !== null && value.toLocaleLowerCase().includes(task.needle);
}

function stepSearch(until) {
  const task = searchTask;
  task.waitFor = null;
  const total = core._viewer_scanned();
  if (total === 0 && !scanning) {
    finishSearch({ found: false });
    return;
  }
  const width = fields.length;
  let record = task.record;
  let field = task.field;
  while (performance.now() < until) {
    // The next cell to look at.
    let nextRecord = record;
    let nextField = field;
    if (task.backward) {
      if (--nextField < 0) { nextField = width - 1; --nextRecord; }
      if (nextRecord < 0) {
        if (scanning) { task.waitFor = Infinity; break; }
        nextRecord = total - 1;
      }
    } else {
      if (++nextField >= width) { nextField = 0; ++nextRecord; }
      if (nextRecord >= total) {
        if (scanning) { task.waitFor = nextRecord; break; }
        nextRecord = 0;
      }
    }
    record = nextRecord;
    field = nextField;
    if (++task.visited > total * width) {
      finishSearch({ found: false });
      return;
    }
    const values = searchRow(task, record);
    if (blockFailure !== STATUS.OK) {
      postMessage({ type: 'failed', id: task.id, message: text(core._qareader_status_text(blockFailure)) });
      searchTask = null;
      return;
    }
    if (values && cellMatches(task, values, field)) {
      finishSearch({ found: true, record, field });
      return;
    }
  }
  task.record = record;
  task.field = field;
  postMessage({ type: 'search-progress', id: task.id, record });
}

function finishSearch(result) {
  postMessage({ type: 'found', id: searchTask.id, ...result });
  searchTask = null;
}

// An export reads every record from the first, in slices, with the CSV or
// JSON lines text written by the library's writers (viewer.c); the text goes
// to the Blob in parts.
function startExport(message) {
  const format = message.format === 'csv' ? 0 : 1;
  const typed = message.mode === 'typed' ? 1 : 0;
  core._qareader_rewind(db);
  core._viewer_tell(SLOT_EXPORT);
  const begun = core._viewer_export_begin(format, typed);
  if (begun !== STATUS.OK) {
    exportTask?.ahead.close();
    exportTask = null;
    postMessage({ type: 'failed', id: message.id, message: exportFailure(begun) });
    return;
  }
  exportTask?.ahead.close();
  exportTask = {
    id: message.id,
    ahead: new ReadAhead(AHEAD_EXPORT, 0),
    position: 0,
    parts: [],
    partBytes: 0,
    blob: new Blob([]),
  };
  queueTick();
}

// Moves the written text out of the reader's memory; folds the parts into
// the Blob once they are many bytes, or at the end.  The browser keeps a
// Blob's bytes in its own storage (on disk when large), so the worker holds
// only what is not folded in yet.
function exportTake(task, final) {
  const size = core._viewer_out_size();
  if (size > 0 && (final || size >= kExportPart)) {
    self.viewerStats.largestExportPart = Math.max(self.viewerStats.largestExportPart, size);
    const start = core._viewer_out();
    task.parts.push(core.HEAPU8.slice(start, start + size));
    task.partBytes += size;
    core._viewer_out_clear();
  }
  if (task.partBytes >= kExportFold || (final && task.parts.length > 0)) {
    task.blob = new Blob([task.blob, ...task.parts]);
    // The Blob holds its own copy.
    for (const part of task.parts) release(part.buffer);
    task.parts = [];
    task.partBytes = 0;
  }
}

// The writer's words for its failure, else the reader's for `status`.
function exportFailure(status) {
  return text(core._viewer_export_message()) || text(core._qareader_status_text(status));
}

function stepExport(until) {
  const task = exportTask;
  core._viewer_seek(SLOT_EXPORT);
  let status = STATUS.OK;
  task.ahead.use();
  while (status === STATUS.OK && performance.now() < until &&
         task.ahead.holdsAhead(core._viewer_file_offset())) {
    const left = limit - core._viewer_exported();
    if (left <= 0) {
      status = STATUS.END;
      break;
    }
    status = core._viewer_export_next(Math.min(500, left));
    exportTake(task, false);
  }
  ReadAhead.stopUsing();
  task.position = core._viewer_file_offset();
  core._viewer_tell(SLOT_EXPORT);
  const records = core._viewer_exported();
  if (status === STATUS.OK) {
    postMessage({ type: 'export-progress', id: task.id, records });
    return;
  }
  exportTake(task, true);
  task.ahead.close();
  exportTask = null;
  if (status !== STATUS.END) {
    postMessage({ type: 'failed', id: task.id, message: exportFailure(status) });
    return;
  }
  postMessage({ type: 'exported', id: task.id, blob: task.blob, records, partial: limit !== Infinity });
}

// ---- Requests -----------------------------------------------------------

async function open(message) {
  limit = message.limit ?? Infinity;
  stall = message.stall ?? null;
  announce('open', 0);
  await loadCore();
  stopTasks();
  file = message.file;
  for (const window of windows) release(window.bytes.buffer);
  windows = [];
  if (file.size >= kMaxSize) {
    postMessage({ type: 'open-failed', id: message.id, status: STATUS.TOO_LARGE,
      message: text(core._qareader_status_text(STATUS.TOO_LARGE)) });
    return;
  }
  const status = withString(message.encoding, (encoding) => core._viewer_open(file.size, encoding));
  if (status !== STATUS.OK) {
    const detail = text(core._viewer_open_message());
    postMessage({ type: 'open-failed', id: message.id, status,
      message: detail || text(core._qareader_status_text(status)) });
    return;
  }
  db = core._viewer_database();
  blockSize = rowsPerBlock(core._qareader_field_count(db), core._viewer_block_size());
  postMessage({ type: 'opened', id: message.id, info: describe() });
  scanAhead = new ReadAhead(AHEAD_SCAN, 0);
  scanPosition = 0;
  scanning = true;
  queueTick();
}

let opening = Promise.resolve();  // the open that runs; later requests wait for it

self.onmessage = async (event) => {
  const message = event.data;
  if (message.type === 'open') {
    opening = opening.then(() => handle(message));
    return;
  }
  await opening;
  await handle(message);
};

async function handle(message) {
  let step = message.type;
  let record = 0;
  try {
    switch (message.type) {
      case 'open':
        await open(message);
        break;
      case 'rows': {
        const from = message.from ?? 0;
        record = message.block * blockSize + from;
        announce(step, record);
        const read = db === 0 ? null : readBlock(message.block, from);
        // A file that changed since the first pass fails here, or is damage
        // that pass could not see.
        const failed = db !== 0 && blockFailure !== STATUS.OK;
        postMessage({ type: 'rows', id: message.id, block: message.block, from, ...read,
          failure: failed ? text(core._qareader_status_text(blockFailure)) : '',
          status: blockFailure, damage: db === 0 ? [] : damageReport() });
        break;
      }
      case 'search':
        if (searchTask) postMessage({ type: 'found', id: searchTask.id, found: false, cancelled: true });
        startSearch(message);
        break;
      case 'export':
        startExport(message);
        break;
      case 'cancel':
        if (searchTask?.id === message.job) finishSearch({ found: false, cancelled: true });
        if (exportTask?.id === message.job) {
          postMessage({ type: 'exported', id: exportTask.id, cancelled: true });
          exportTask.ahead.close();
          exportTask = null;
        }
        break;
      case 'close':
        step = 'close';
        core?._viewer_close();
        db = 0;
        close();
        break;
      default:
        break;
    }
  } catch (error) {
    if (step === 'open' && core === null) {
      // The reader itself could not be loaded.
      postMessage({ type: 'failed', id: message.id, message: String(error?.message ?? error) });
    } else {
      crashed(step, record, error);
    }
  }
}
