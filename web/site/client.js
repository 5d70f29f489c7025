// client.js -- the page's side of one database's worker
//
// A ViewerDocument owns a worker that holds the database.  Requests return
// promises; the worker's reports (the count going up, the end of the first
// pass, a failure) arrive as events.  Rows are kept in blocks, the most
// recently used few, so that scrolling asks the worker only for what is new.

const kCachedBlocks = 48;
const kBlocksInFlight = 2;

export class ViewerDocument extends EventTarget {
  constructor(file, encoding) {
    super();
    this.file = file;
    this.encoding = encoding;
    this.info = null;
    this.counted = 0;
    this.done = false;
    this.summary = null;
    this.blocks = new Map();   // block number -> rows, in order of use
    this.loading = new Map();  // block number -> promise of rows
    this.nextId = 1;
    this.waiting = new Map();  // request id -> { resolve, reject, progress }
    this.worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
    this.worker.onmessage = (event) => this.receive(event.data);
    this.worker.onerror = (event) => {
      event.preventDefault();
      this.fail(event.message || 'the viewer\'s worker could not start');
    };
    this.opened = this.request({ type: 'open', file, encoding });
  }

  request(message, progress) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject, progress });
      this.worker.postMessage({ ...message, id });
    });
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
    switch (message.type) {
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
        this.settle(message.id, message.rows);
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
    const block = Math.floor(index / this.blockSize);
    const rows = this.blocks.get(block);
    if (rows) return rows[index - block * this.blockSize] ?? null;
    if (fetch) this.loadBlock(block);
    return undefined;
  }

  // Asks the worker for a block of rows, unless enough are on their way
  // (then null); resolves to its rows.
  loadBlock(block) {
    if (this.blocks.has(block)) {
      const rows = this.blocks.get(block);
      this.blocks.delete(block);
      this.blocks.set(block, rows);
      return Promise.resolve(rows);
    }
    let pending = this.loading.get(block);
    // A few requests at a time: while the scroll bar is dragged, the blocks
    // passed over are never asked for, as the table asks again for what it
    // still shows once a block arrives.
    if (!pending && this.loading.size >= kBlocksInFlight) return null;
    if (!pending) {
      pending = this.request({ type: 'rows', block }).then((rows) => {
        this.loading.delete(block);
        this.blocks.set(block, rows ?? []);
        while (this.blocks.size > kCachedBlocks) {
          this.blocks.delete(this.blocks.keys().next().value);
        }
        this.dispatchEvent(new CustomEvent('rows', { detail: { block } }));
        return rows ?? [];
      }, () => {
        this.loading.delete(block);
        return [];
      });
      this.loading.set(block, pending);
    }
    return pending;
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
    this.worker.postMessage({ type: 'cancel', job });
  }

  close() {
    this.worker.postMessage({ type: 'close' });
    setTimeout(() => this.worker.terminate(), 1000);
  }
}
