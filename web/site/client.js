// client.js -- the page's side of one database's worker
//
// A ViewerDocument owns a worker that holds the database.  Requests return
// promises; the worker's reports (the count going up, the end of the first
// pass, a failure) arrive as events.  Rows are kept in blocks, the most
// recently used few, so that scrolling asks the worker only for what is new;
// no more of them than kCachedBytes of values, besides the blocks of the rows
// in view.  The worker answers for a block of long records with its first
// rows: the rows after them are asked for as they are wanted, and a block
// keeps rows from kRowsBehind before the last one asked for, so that its
// rows at hand stay within a few answers' bytes however long the records
// are.
//
// Each step of the worker (it says when one starts) has a time budget: a step
// that does not answer within it, or that fails inside the reader, ends the
// worker ('lost' event).  A new worker then serves the records before the
// point where reading stopped, and reads none from there on.

const kCachedBlocks = 48;
const kCachedBytes = 64 << 20;  // packed bytes of the values, as the worker counts them
const kInView = 4;              // the blocks used last, which hold the rows in view
const kBlockBytes = 16 << 20;   // a block's rows at hand, above those near the view
const kRowsBehind = 64;         // rows before the last one asked for that stay
const kBlocksInFlight = 2;
// Far above any step of a sound file (the longest, a slice of a long task or
// a block of rows, takes milliseconds) even on a slow, loaded machine.
export const kStepBudgetMs = 10_000;

// The worker: worker.js beside this module, or in the page made into one file
// (opened from disk, where browsers start no module workers) the classic
// script the page holds in #viewer-worker, from a Blob.
let inlineWorker = null;
function newWorker() {
  const inline = document.getElementById('viewer-worker');
  if (!inline) return new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
  inlineWorker ??= URL.createObjectURL(new Blob([inline.textContent], { type: 'text/javascript' }));
  return new Worker(inlineWorker);
}

export class ViewerDocument extends EventTarget {
  // `budget` is the time budget of a step in milliseconds; `stall`
  // ({ how: 'stall' or 'trap', step, record }) makes that step of the first
  // worker never answer, or fail.
  constructor(file, encoding, { budget = kStepBudgetMs, stall = null } = {}) {
    super();
    this.file = file;
    this.encoding = encoding;
    this.budget = budget;
    this.lost = null;          // { reason: 'slow'|'crash', step, record, message }
    this.info = null;
    this.counted = 0;
    this.done = false;
    this.summary = null;
    this.blocks = new Map();   // block number -> rows at hand, in order of use
    this.held = new Map();     // block number -> { from, sizes, bytes, more } of its rows at hand
    this.cachedBytes = 0;
    this.lastAsked = 0;        // the record last asked for
    this.loading = new Map();  // block number -> promise of rows
    this.nextId = 1;
    this.waiting = new Map();  // request id -> { resolve, reject, progress }
    this.startWorker();
    this.opened = this.request({ type: 'open', file, encoding, stall });
  }

  startWorker() {
    const worker = newWorker();
    this.worker = worker;
    // Nothing of a worker that was ended counts any more.
    worker.onmessage = (event) => worker === this.worker && this.receive(event.data);
    worker.onerror = (event) => {
      event.preventDefault();
      if (worker === this.worker) this.fail(event.message || 'the viewer\'s worker could not start');
    };
    this.step = null;          // the step the worker said it runs, until it answers
    this.heard = performance.now();
    this.checked = this.heard;
    this.checkEvery = Math.min(500, this.budget / 4);
    this.watch = setInterval(() => this.checkBudget(), this.checkEvery);
  }

  request(message, progress) {
    if (!this.worker) return Promise.reject(new Error('the file is no longer read'));
    const id = this.nextId++;
    // The clock of a step starts when the worker was last heard from, or now
    // when it had nothing to do.
    if (!this.busy()) this.heard = performance.now();
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject, progress, type: message.type });
      this.worker.postMessage({ ...message, id });
    });
  }

  busy() {
    return this.step !== null || this.waiting.size > 0;
  }

  checkBudget() {
    const now = performance.now();
    // A late check means the page itself was busy (or hidden): the worker's
    // answers may be waiting behind it, so its clock starts again.
    const late = now - this.checked > 2 * this.checkEvery + 1000;
    this.checked = now;
    if (late) {
      this.heard = now;
      return;
    }
    if (this.busy() && now - this.heard > this.budget) {
      const oldest = this.waiting.values().next().value;
      this.lose('slow', this.step ?? { step: oldest?.type ?? 'scan', record: this.counted });
    }
  }

  // Ends the worker after a step that did not answer or failed; starts one
  // that reads only the records before that step's (once: a second loss
  // leaves the rows at hand).
  lose(reason, { step, record = 0, message = '' }) {
    clearInterval(this.watch);
    this.worker.terminate();
    const first = this.lost === null;
    const before = this.info ? Math.min(this.counted, step === 'open' ? 0 : record) : 0;
    this.lost = { reason, step, record: before, message };
    const error = new Error(reason === 'slow' ? `the file took too long to read at record ${before + 1}`
      : `the reader failed at record ${before + 1}: ${message}`);
    error.lost = this.lost;
    for (const [id] of this.waiting) this.settle(id, null, error);
    this.loading.clear();
    this.counted = before;
    this.dispatchEvent(new CustomEvent('lost', { detail: this.lost }));
    if (!this.info || !first) {
      this.done = true;
      this.step = null;
      this.worker = null;
      return;
    }
    // The new worker's first pass counts them again.
    this.counted = 0;
    this.done = false;
    this.summary = null;
    this.startWorker();
    this.request({ type: 'open', file: this.file, encoding: this.encoding, limit: before })
      .catch(() => {});
  }

  settle(id, value, failure) {
    const entry = this.waiting.get(id);
    if (!entry) return;
    this.waiting.delete(id);
    if (failure) entry.reject(failure);
    else entry.resolve(value);
  }

  fail(message) {
    const error = new Error(message);
    for (const [id] of this.waiting) this.settle(id, null, error);
    this.dispatchEvent(new CustomEvent('failed', { detail: { message } }));
  }

  receive(message) {
    this.heard = performance.now();
    if (message.type === 'step') {
      this.step = message;
      return;
    }
    this.step = null;
    switch (message.type) {
      case 'crashed':
        this.lose('crash', message);
        break;
      case 'opened':
        this.info = message.info;
        this.settle(message.id, message.info);
        break;
      case 'open-failed': {
        const error = new Error(message.message);
        error.status = message.status;
        this.settle(message.id, null, error);
        break;
      }
      case 'progress':
        this.counted = message.counted;
        this.dispatchEvent(new CustomEvent('progress', { detail: message }));
        break;
      case 'counted':
        this.counted = message.counted;
        this.done = true;
        this.summary = message;
        this.dispatchEvent(new CustomEvent('counted', { detail: message }));
        break;
      case 'rows':
        if (message.failure) {
          this.dispatchEvent(new CustomEvent('rows-failed', {
            detail: { record: message.block * this.blockSize + (message.from ?? 0) + (message.rows?.length ?? 0),
              status: message.status, message: message.failure },
          }));
        }
        // Damage the first pass did not meet: the file changed since.
        if (this.summary && JSON.stringify(message.damage) !== JSON.stringify(this.summary.damage)) {
          this.summary = { ...this.summary, damage: message.damage };
          this.dispatchEvent(new CustomEvent('damage'));
        }
        this.settle(message.id, message);
        break;
      case 'found':
      case 'exported':
        this.settle(message.id, message);
        break;
      case 'search-progress':
      case 'export-progress':
        this.waiting.get(message.id)?.progress?.(message);
        break;
      case 'failed':
        if (message.id !== undefined && this.waiting.has(message.id)) {
          this.settle(message.id, null, new Error(message.message));
        } else {
          this.fail(message.message);
        }
        break;
      default:
        break;
    }
  }

  get blockSize() {
    return this.info?.blockSize ?? 256;
  }

  // The values of record `index` (from 0) when its block is at hand, else
  // undefined (and the block is asked for when `fetch` is set).
  row(index, fetch = true) {
    // The table may still count the rows of the file shown before.
    if (!this.info || index >= this.counted) return undefined;
    const block = Math.floor(index / this.blockSize);
    const at = index - block * this.blockSize;
    this.lastAsked = index;
    const rows = this.blocks.get(block);
    if (rows) {
      this.blocks.delete(block);
      this.blocks.set(block, rows);
      const { from, more } = this.held.get(block);
      if (at >= from && at < from + rows.length) return rows[at - from];
      if (at >= from && !more) return null;  // past the last record
    }
    if (fetch) this.loadBlock(block, at);
    return undefined;
  }

  // Asks the worker for the rows of a block from its row `at` on, unless
  // enough are on their way (then null); resolves to the block's rows at
  // hand.  A block not at hand is read from its first row; rows right after
  // those at hand are added to them; any other row starts them anew.
  loadBlock(block, at = 0) {
    const rows = this.blocks.get(block);
    const held = this.held.get(block);
    if (rows && at >= held.from && (at < held.from + rows.length || !held.more)) {
      return Promise.resolve(rows);
    }
    let pending = this.loading.get(block);
    // A few requests at a time: while the scroll bar is dragged, the blocks
    // passed over are never asked for, as the table asks again for what it
    // still shows once a block arrives.
    if (!pending && this.loading.size >= kBlocksInFlight) return null;
    if (!pending) {
      const from = rows ? at : 0;
      pending = this.request({ type: 'rows', block, from }).then((answer) => {
        this.loading.delete(block);
        this.place(block, from, answer);
        this.dispatchEvent(new CustomEvent('rows', { detail: { block } }));
        return this.blocks.get(block) ?? [];
      }, () => {
        this.loading.delete(block);
        return [];
      });
      this.loading.set(block, pending);
    }
    return pending;
  }

  // Keeps the rows of an answer for `block` from its row `from` on.
  place(block, from, answer) {
    const rows = answer.rows ?? [];
    const sizes = answer.sizes ?? rows.map(() => 0);
    const added = sizes.reduce((sum, size) => sum + size, 0);
    const held = this.held.get(block);
    const before = this.blocks.get(block);
    let entry;
    if (held && before && from === held.from + before.length) {
      // The rows right after those at hand.
      entry = { from: held.from, sizes: held.sizes.concat(sizes), bytes: held.bytes + added,
        more: answer.more };
      this.blocks.delete(block);
      this.blocks.set(block, before.concat(rows));
    } else {
      this.forget(block);
      entry = { from, sizes, bytes: added, more: answer.more };
      this.blocks.set(block, rows);
    }
    this.cachedBytes += added;
    this.held.set(block, entry);
    // The rows far before the view go first.
    const kept = this.blocks.get(block);
    let drop = 0;
    while (entry.bytes > kBlockBytes && drop < kept.length - 1 &&
           block * this.blockSize + entry.from + drop < this.lastAsked - kRowsBehind) {
      entry.bytes -= entry.sizes[drop];
      this.cachedBytes -= entry.sizes[drop];
      ++drop;
    }
    if (drop > 0) {
      this.blocks.set(block, kept.slice(drop));
      entry.sizes = entry.sizes.slice(drop);
      entry.from += drop;
    }
    // Then the blocks used least lately, but not those of the rows in view.
    const inView = [...this.blocks.keys()].slice(-kInView);
    while (this.blocks.size > kCachedBlocks || this.cachedBytes > kCachedBytes) {
      const oldest = this.blocks.keys().next().value;
      if (inView.includes(oldest)) break;
      this.forget(oldest);
    }
  }

  forget(block) {
    this.cachedBytes -= this.held.get(block)?.bytes ?? 0;
    this.blocks.delete(block);
    this.held.delete(block);
  }

  // Records the first pass has counted may be shown; a block is complete once
  // the pass has gone past it.

  search(query, mode, record, field, backward, progress) {
    return this.request({ type: 'search', query, mode, record, field, backward }, progress);
  }

  export(format, mode, progress) {
    const promise = this.request({ type: 'export', format, mode }, progress);
    promise.job = this.nextId - 1;
    return promise;
  }

  cancel(job) {
    this.worker?.postMessage({ type: 'cancel', job });
  }

  close() {
    clearInterval(this.watch);
    const { worker } = this;
    if (!worker) return;
    worker.postMessage({ type: 'close' });
    setTimeout(() => worker.terminate(), 1000);
  }
}
