// grid.js -- a virtualized, keyboard-driven table of records
//
// Only the rows in view exist in the page: record i is shown by row element
// i mod n of a pool of n, so that a scroll by a few rows fills only the rows
// that come into view and moves the others.  The scroll range is capped (browsers lay out at
// most some millions of pixels), so a scroll position maps to a record
// proportionally when the records would be taller than the cap.  Focus stays
// on the grid element; the active cell is named by aria-activedescendant.

const kMaxScrollPixels = 8_000_000;
const kCellTextLimit = 2000;       // characters a cell shows; the rest on demand
const kMinColumnWidth = 48;
// Columns take the width of their name and of the values first in view, up
// to this (a wider one by hand); of a long value only its start is measured.
const kMaxFittedWidth = 320;
const kMeasuredLength = 80;
// Above this many columns a row holds cells only for the columns in view and
// a few either side, so that a record of hundreds of fields costs a screen's
// width of cells, not thousands.
const kVirtualColumnsAbove = 64;
const kColumnOverscan = 3;
const RIGHT_ALIGNED_KINDS = new Set([3, 4]);  // number, money

export const TYPE_NULL = 0;
export const TYPE_KEPT_AS_TEXT = 5;

// What a cell of `row` shows in `mode`: { text, isNull, kept }.
export function cellValue(row, i, mode) {
  const type = row.types[i];
  if (type === TYPE_NULL) return { text: '', isNull: true, kept: false };
  if (mode === 'typed') {
    if (type === TYPE_KEPT_AS_TEXT) return { text: row.display[i], isNull: false, kept: true };
    return { text: row.typed[i], isNull: false, kept: false };
  }
  return { text: row.display[i], isNull: false, kept: false };
}

export class Grid extends EventTarget {
  // `element` is the grid (it scrolls); `source.row(index)` gives a record's
  // values, or undefined while they load.
  constructor(element, source) {
    super();
    this.element = element;
    this.source = source;
    this.mode = 'display';
    this.columns = [];
    this.widths = [];
    this.rowCount = 0;
    this.active = { row: 0, col: 0 };
    this.rowHeight = 28;
    this.pool = [];
    this.frame = 0;
    this.pinned = null;
    this.virtual = false;  // columns shown a window at a time
    this.lefts = [0];      // lefts[i]: the widths of the columns before column i
    this.window = { first: 0, count: 0 };  // the columns the rows hold cells for
    this.fitted = false;                    // the widths follow values, not only the names
    this.resized = new Set();               // columns the user gave a width
    this.rownumDigits = 0;
    this.widthFor = '';                     // what the table's width was worked out for
    this.measure = document.createElement('canvas').getContext('2d');

    element.replaceChildren();
    element.setAttribute('role', 'grid');
    element.setAttribute('aria-readonly', 'true');
    element.tabIndex = 0;
    this.head = document.createElement('div');
    this.head.className = 'grid-head';
    this.head.setAttribute('role', 'rowgroup');
    this.headRow = document.createElement('div');
    this.headRow.className = 'grid-row';
    this.headRow.setAttribute('role', 'row');
    this.headRow.setAttribute('aria-rowindex', '1');
    this.head.append(this.headRow);
    this.body = document.createElement('div');
    this.body.className = 'grid-body';
    this.body.setAttribute('role', 'rowgroup');
    this.spacer = document.createElement('div');
    this.spacer.className = 'grid-spacer';
    this.spacer.setAttribute('aria-hidden', 'true');
    // An empty mark over each column, whether it has cells or not, for the
    // view across to snap to: it comes to rest at a column's left edge.
    this.snaps = document.createElement('div');
    this.snaps.className = 'grid-snaps';
    this.snaps.setAttribute('aria-hidden', 'true');
    element.append(this.head, this.body, this.spacer, this.snaps);

    element.addEventListener('scroll', () => this.schedule(), { passive: true });
    element.addEventListener('keydown', (event) => this.onKey(event));
    element.addEventListener('click', (event) => this.onClick(event, false));
    element.addEventListener('dblclick', (event) => this.onClick(event, true));
    element.addEventListener('focus', () => this.render());
    new ResizeObserver(() => this.schedule()).observe(element);
  }

  // A new table: the fields' column names and kinds, no records yet.
  setColumns(fields) {
    this.columns = fields;
    this.fitted = false;
    this.resized = new Set();
    this.rowCount = 0;
    this.active = { row: 0, col: 0 };
    this.element.scrollTop = 0;
    this.element.scrollLeft = 0;
    this.element.setAttribute('aria-colcount', String(fields.length + 1));
    this.virtual = fields.length > kVirtualColumnsAbove;
    this.window = { first: 0, count: this.virtual ? 0 : fields.length };
    this.pool.forEach((row) => row.remove());
    this.pool = [];
    this.headRow.replaceChildren(this.headerCell('#', 'Record number', -1));
    this.snaps.replaceChildren(...fields.map(() => document.createElement('div')));
    this.widths = this.fittedWidths([]);
    if (this.virtual) {
      this.headRow.append(this.spacerCell());  // the window's header cells come with its widths
    } else {
      fields.forEach((field, i) => this.headRow.append(this.headerCell(field.column,
        this.headerTitle(field), i)));
    }
    this.applyWidths();
    this.setRowCount(0);
  }

  headerTitle(field) {
    return `${field.name || '(no name)'} (${field.kindName})`;
  }

  // The empty cell that stands for the columns left of the window.
  spacerCell() {
    const spacer = document.createElement('div');
    spacer.className = 'grid-lead';
    spacer.setAttribute('aria-hidden', 'true');
    return spacer;
  }

  // The columns in view, and kColumnOverscan either side: { first, count }.
  columnWindow() {
    const n = this.columns.length;
    const rownum = this.head.querySelector('.grid-rownum')?.offsetWidth ?? 0;
    const left = this.element.scrollLeft;
    const right = left + Math.max(0, this.element.clientWidth - rownum);
    let first = 0;
    while (first < n - 1 && this.lefts[first + 1] <= left) ++first;
    let end = first;
    while (end < n && this.lefts[end] < right) ++end;
    first = Math.max(0, first - kColumnOverscan);
    end = Math.min(n, Math.max(end, first + 1) + kColumnOverscan);
    return { first, count: end - first };
  }

  // Makes the rows and the head hold cells for the columns of `window`.
  showColumns(window) {
    this.window = window;
    const tracks = this.widths.slice(window.first, window.first + window.count).map((w) => `${w}px`);
    const template = ['var(--rownum-width)', `${this.lefts[window.first]}px`, ...tracks].join(' ');
    this.element.style.setProperty('--grid-columns', template);
    // The head: the record number, the lead, then a header cell a column.
    const cells = this.headRow.children;
    while (cells.length > window.count + 2) this.headRow.lastChild.remove();
    while (cells.length < window.count + 2) this.headRow.append(this.headerCell('', '', 0));
    for (let k = 0; k < window.count; ++k) {
      const i = window.first + k;
      const cell = cells[k + 2];
      cell.setAttribute('aria-colindex', String(i + 2));
      cell.dataset.col = String(i);
      cell.title = this.headerTitle(this.columns[i]);
      cell.firstChild.textContent = this.columns[i].column;
    }
    for (const row of this.pool) this.fitCells(row);
  }

  // Cells of a row before the first column's: the record number, and the
  // lead of a window of columns.
  get leadCells() {
    return this.virtual ? 2 : 1;
  }

  // Gives a pooled row one cell for each column of the window.
  fitCells(row) {
    const wanted = this.window.count + this.leadCells;
    while (row.children.length > wanted) row.lastChild.remove();
    while (row.children.length < wanted) {
      const cell = document.createElement('div');
      cell.setAttribute('role', 'gridcell');
      row.append(cell);
    }
    row.filled = '';
  }

  // The width of each column for its name and the values of `rows` in both
  // modes (so that switching keeps the widths), within kMinColumnWidth and
  // kMaxFittedWidth; a column the user resized keeps its width.
  fittedWidths(rows) {
    const head = this.headRow.firstChild;
    const cell = rows.length > 0 ? this.pool[0]?.children[this.leadCells] : null;
    const room = (element) => {
      const style = getComputedStyle(element);
      return parseFloat(style.paddingLeft) + parseFloat(style.paddingRight) + parseFloat(style.borderRightWidth);
    };
    const headRoom = room(head) + 2;
    const cellRoom = cell ? room(cell) + 2 : headRoom;
    // From the parts: the shorthand is "" when a part it cannot say is set.
    const font = (element) => {
      const style = getComputedStyle(element);
      return `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    };
    const headFont = font(head);
    const cellFont = font(cell ?? this.element);
    return this.columns.map((field, i) => {
      if (this.resized.has(i)) return this.widths[i];
      this.measure.font = headFont;
      let width = this.measure.measureText(field.column).width + headRoom;
      this.measure.font = cellFont;
      for (const row of rows) {
        for (const mode of ['display', 'typed']) {
          const { text } = cellValue(row, i, mode);
          if (text === '') continue;
          const line = text.slice(0, kMeasuredLength).split('\n', 1)[0];
          width = Math.max(width, this.measure.measureText(line).width + cellRoom);
          if (width >= kMaxFittedWidth) break;
        }
      }
      return Math.round(Math.min(kMaxFittedWidth, Math.max(kMinColumnWidth, Math.ceil(width))));
    });
  }

  // Fits the columns to the records in view, once all of them have come.
  fitColumns(first, count) {
    const rows = [];
    for (let k = 0; k < count; ++k) {
      const values = this.source.row(first + k);
      if (values === undefined) return;
      if (values !== null) rows.push(values);
    }
    if (rows.length === 0) return;
    this.fitted = true;
    this.widths = this.fittedWidths(rows);
    this.applyWidths();
  }

  headerCell(text, title, index) {
    const cell = document.createElement('div');
    cell.setAttribute('role', 'columnheader');
    cell.setAttribute('aria-colindex', String(index + 2));
    cell.className = index < 0 ? 'grid-cell grid-rownum' : 'grid-cell';
    cell.title = title;
    const label = document.createElement('span');
    label.className = 'grid-label';
    label.textContent = text;
    cell.append(label);
    if (index >= 0) {
      cell.dataset.col = String(index);
      const handle = document.createElement('span');
      handle.className = 'grid-resizer';
      handle.setAttribute('aria-hidden', 'true');
      handle.addEventListener('pointerdown', (event) => this.startResize(event, Number(cell.dataset.col)));
      cell.append(handle);
    }
    return cell;
  }

  startResize(event, index) {
    event.preventDefault();
    event.stopPropagation();
    const handle = event.currentTarget;
    handle.setPointerCapture(event.pointerId);
    const startX = event.clientX;
    const startWidth = this.widths[index];
    const move = (e) => this.resizeColumn(index, startWidth + e.clientX - startX);
    const up = () => {
      handle.removeEventListener('pointermove', move);
      handle.removeEventListener('pointerup', up);
      handle.removeEventListener('pointercancel', up);
    };
    handle.addEventListener('pointermove', move);
    handle.addEventListener('pointerup', up);
    handle.addEventListener('pointercancel', up);
  }

  resizeColumn(index, width) {
    this.resized.add(index);
    this.widths[index] = Math.max(kMinColumnWidth, Math.round(width));
    this.applyWidths();
  }

  applyWidths() {
    this.lefts = [0];
    for (const w of this.widths) this.lefts.push(this.lefts[this.lefts.length - 1] + w);
    this.widths.forEach((w, i) => {
      const mark = this.snaps.children[i].style;
      mark.left = `${this.lefts[i]}px`;
      mark.width = `${w}px`;
    });
    this.widthFor = '';
    this.fitEnd();
    if (this.virtual) {
      this.showColumns(this.columnWindow());
      this.schedule();
      return;
    }
    const template = ['var(--rownum-width)', ...this.widths.map((w) => `${w}px`)].join(' ');
    this.element.style.setProperty('--grid-columns', template);
  }

  // Room after the last column, so that scrolled to the end too the view
  // begins at a column's left edge (it snaps to them).
  fitEnd() {
    const rownum = this.head.querySelector('.grid-rownum')?.offsetWidth ?? 0;
    const view = this.element.clientWidth - rownum;
    const total = this.lefts[this.lefts.length - 1];
    const key = `${view}:${total}`;
    if (key === this.widthFor) return;
    this.widthFor = key;
    let from = this.columns.length - 1;
    while (from > 0 && total - this.lefts[from - 1] <= view) --from;
    const room = total > view && from >= 0 ? Math.max(0, this.lefts[from] + view - total) : 0;
    this.element.style.setProperty('--grid-width', `calc(var(--rownum-width) + ${total + room}px)`);
  }

  setMode(mode) {
    this.mode = mode;
    this.render();
  }

  setRowCount(count) {
    this.rowCount = count;
    this.element.setAttribute('aria-rowcount', String(count + 1));
    // The record numbers' column as wide as the last one needs.
    const digits = Math.max(3, String(count).length);
    if (digits !== this.rownumDigits) {
      this.rownumDigits = digits;
      this.element.style.setProperty('--rownum-width', `calc(${digits}ch + 24px)`);
    }
    this.layout();
    this.schedule();
  }

  // Heights: the head and the body window stay in place (sticky) while the
  // spacer gives the scroll range.
  layout() {
    const style = getComputedStyle(this.element);
    this.rowHeight = parseFloat(style.getPropertyValue('--row-height')) || 28;
    const headHeight = this.head.offsetHeight;
    const view = Math.max(this.rowHeight, this.element.clientHeight - headHeight);
    this.viewHeight = view;
    this.contentHeight = this.rowCount * this.rowHeight;
    this.virtualHeight = Math.min(this.contentHeight, kMaxScrollPixels);
    this.body.style.height = `${view}px`;
    this.spacer.style.height = `${Math.max(0, this.virtualHeight - view)}px`;
  }

  // Pixels into the records at the top of the body window.  After a jump the
  // exact offset asked for holds while the scroll position stays where the
  // jump put it (scroll positions are whole pixels, which the proportional
  // mapping would otherwise stretch into a few pixels off).
  contentOffset() {
    const range = this.virtualHeight - this.viewHeight;
    if (range <= 0) return 0;
    if (this.pinned && this.pinned.scrollTop === this.element.scrollTop) return this.pinned.offset;
    this.pinned = null;
    const top = Math.min(this.element.scrollTop, range);
    return top * (this.contentHeight - this.viewHeight) / range;
  }

  scrollToOffset(offset) {
    const range = this.virtualHeight - this.viewHeight;
    const content = this.contentHeight - this.viewHeight;
    if (range <= 0 || content <= 0) {
      this.element.scrollTop = 0;
      return;
    }
    const clamped = Math.max(0, Math.min(offset, content));
    this.element.scrollTop = clamped * range / content;
    this.pinned = { scrollTop: this.element.scrollTop, offset: clamped };
  }

  get visibleRows() {
    return Math.max(1, Math.floor(this.viewHeight / this.rowHeight));
  }

  schedule() {
    if (this.frame === 0) {
      this.frame = requestAnimationFrame(() => {
        this.frame = 0;
        this.render();
      });
    }
  }

  render() {
    if (this.element.clientHeight === 0) return;
    const headHeight = this.head.offsetHeight;
    if (this.viewHeight !== Math.max(this.rowHeight, this.element.clientHeight - headHeight)) {
      this.layout();
    }
    this.fitEnd();
    if (this.virtual) {
      const window = this.columnWindow();
      if (window.first !== this.window.first || window.count !== this.window.count) {
        this.showColumns(window);
      }
    }
    const offset = this.contentOffset();
    const first = Math.floor(offset / this.rowHeight);
    const shift = offset - first * this.rowHeight;
    const capacity = Math.ceil(this.viewHeight / this.rowHeight) + 1;
    const count = Math.max(0, Math.min(this.rowCount - first, capacity));
    if (this.pool.length < capacity) {
      // A new size of pool maps records to other elements: fill all again.
      while (this.pool.length < capacity) this.pool.push(this.makeRow());
      for (const row of this.pool) row.filled = '';
    }
    const focused = document.activeElement === this.element;
    let activeId = '';
    const shown = new Set();
    for (let k = 0; k < count; ++k) {
      const index = first + k;
      const rowElement = this.pool[index % this.pool.length];
      shown.add(rowElement);
      rowElement.hidden = false;
      rowElement.style.transform = `translateY(${k * this.rowHeight - shift}px)`;
      if (this.fillRow(rowElement, index) && focused) activeId = 'grid-active-cell';
    }
    for (const rowElement of this.pool) {
      if (shown.has(rowElement) || rowElement.hidden) continue;
      rowElement.hidden = true;
      // A hidden row must not keep the active cell: its id would name a cell
      // out of view, and two cells would hold it.
      const active = rowElement.querySelector('#grid-active-cell');
      if (active) {
        active.removeAttribute('id');
        active.classList.remove('active');
        rowElement.filled = '';
      }
    }
    if (!this.fitted) this.fitColumns(first, count);
    if (activeId) this.element.setAttribute('aria-activedescendant', activeId);
    else this.element.removeAttribute('aria-activedescendant');
    this.dispatchEvent(new CustomEvent('rendered', { detail: { first, count } }));
  }

  makeRow() {
    const row = document.createElement('div');
    row.className = 'grid-row';
    row.setAttribute('role', 'row');
    row.filled = '';
    const number = document.createElement('div');
    number.className = 'grid-cell grid-rownum';
    number.setAttribute('role', 'rowheader');
    number.setAttribute('aria-colindex', '1');
    row.append(number);
    if (this.virtual) row.append(this.spacerCell());
    this.fitCells(row);  // the cells take their columns as they are filled
    this.body.append(row);
    return row;
  }

  cellClass(i) {
    return RIGHT_ALIGNED_KINDS.has(this.columns[i].kind) ? 'grid-cell grid-number' : 'grid-cell';
  }

  // Fills a pooled row with record `index` unless it shows it already as it
  // is now; true when it holds the active cell.
  fillRow(rowElement, index) {
    const values = this.source.row(index);
    const busy = values === undefined;
    const activeCol = index === this.active.row ? this.active.col : -1;
    const filled = `${index}:${this.mode}:${busy ? 'busy' : values === null ? 'none' : 'values'}:${activeCol}` +
      `:${this.window.first}`;
    if (rowElement.filled === filled) return activeCol >= 0;
    rowElement.filled = filled;
    rowElement.setAttribute('aria-rowindex', String(index + 2));
    rowElement.dataset.record = String(index);
    rowElement.classList.toggle('odd', index % 2 === 1);
    const cells = rowElement.children;
    cells[0].textContent = String(index + 1);
    if (busy) rowElement.setAttribute('aria-busy', 'true');
    else rowElement.removeAttribute('aria-busy');
    let holdsActive = false;
    const lead = this.leadCells;
    for (let k = 0; k < this.window.count; ++k) {
      const i = this.window.first + k;
      const cell = cells[k + lead];
      if (cell.dataset.col !== String(i)) {
        cell.dataset.col = String(i);
        cell.setAttribute('aria-colindex', String(i + 2));
        cell.className = this.cellClass(i);
      }
      const isActive = index === this.active.row && i === this.active.col;
      if (isActive) {
        cell.id = 'grid-active-cell';
        holdsActive = true;
      } else if (cell.id) {
        cell.removeAttribute('id');
      }
      cell.classList.toggle('active', isActive);
      if (busy || values === null) {
        cell.textContent = busy ? '…' : '';
        delete cell.dataset.null;
        delete cell.dataset.cut;
        cell.classList.remove('kept');
        cell.removeAttribute('title');
        continue;
      }
      const value = cellValue(values, i, this.mode);
      const text = value.text.length > kCellTextLimit
        ? value.text.slice(0, kCellTextLimit) + '…' : value.text;
      if (cell.textContent !== text) cell.textContent = text;
      if (value.isNull) cell.dataset.null = '';
      else delete cell.dataset.null;
      if (text !== value.text) cell.dataset.cut = '';
      else delete cell.dataset.cut;
      cell.classList.toggle('kept', value.kept);
      if (value.kept) {
        cell.title = `Kept as text: ${this.source.reasonText(values.reasons[i])}`;
      } else if (value.text.length > 24) {
        cell.title = value.text.length > 500 ? value.text.slice(0, 500) + '…' : value.text;
      } else {
        cell.removeAttribute('title');
      }
    }
    return holdsActive;
  }

  // ---- The active cell and the keyboard --------------------------------

  setActive(row, col, { align = 'nearest' } = {}) {
    if (this.rowCount === 0) return;
    row = Math.max(0, Math.min(this.rowCount - 1, row));
    col = Math.max(0, Math.min(this.columns.length - 1, col));
    this.active = { row, col };
    this.scrollIntoView(row, col, align);
    this.render();
    this.dispatchEvent(new CustomEvent('activechange', { detail: { row, col } }));
  }

  scrollIntoView(row, col, align) {
    const top = row * this.rowHeight;
    const offset = this.contentOffset();
    if (align === 'top') {
      this.scrollToOffset(top);
    } else if (top < offset) {
      this.scrollToOffset(top);
    } else if (top + this.rowHeight > offset + this.viewHeight) {
      this.scrollToOffset(top + this.rowHeight - this.viewHeight);
    }
    // Across: the cell's column must be clear of the sticky record number,
    // and the view begins at a column's left edge, as it snaps to them.
    const rownum = this.head.querySelector('.grid-rownum')?.offsetWidth ?? 0;
    const view = this.element.clientWidth - rownum;
    const scroll = this.element.scrollLeft;
    if (this.lefts[col] < scroll) {
      this.element.scrollLeft = this.lefts[col];
    } else if (this.lefts[col + 1] > scroll + view) {
      let from = col;
      while (from > 0 && this.lefts[col + 1] - this.lefts[from - 1] <= view) --from;
      this.element.scrollLeft = this.lefts[from];
    }
  }

  onKey(event) {
    const { row, col } = this.active;
    const page = Math.max(1, this.visibleRows - 1);
    const last = this.columns.length - 1;
    const ctrl = event.ctrlKey || event.metaKey;
    let target = null;
    switch (event.key) {
      case 'ArrowDown': target = [row + 1, col]; break;
      case 'ArrowUp': target = [row - 1, col]; break;
      case 'ArrowRight':
        if (event.altKey) { this.resizeColumn(col, this.widths[col] + 16); event.preventDefault(); return; }
        target = [row, col + 1];
        break;
      case 'ArrowLeft':
        if (event.altKey) { this.resizeColumn(col, this.widths[col] - 16); event.preventDefault(); return; }
        target = [row, col - 1];
        break;
      case 'PageDown': target = [row + page, col]; break;
      case 'PageUp': target = [row - page, col]; break;
      case 'Home': target = ctrl ? [0, 0] : [row, 0]; break;
      case 'End': target = ctrl ? [this.rowCount - 1, last] : [row, last]; break;
      case 'Enter':
      case ' ':
        this.dispatchEvent(new CustomEvent('showvalue', { detail: { row, col } }));
        event.preventDefault();
        return;
      default:
        return;
    }
    event.preventDefault();
    this.setActive(target[0], target[1]);
  }

  onClick(event, twice) {
    const cell = event.target.closest('[role="gridcell"]');
    const rowElement = cell?.parentElement;
    if (!cell || !rowElement?.dataset.record) return;
    const row = Number(rowElement.dataset.record);
    const col = Number(cell.getAttribute('aria-colindex')) - 2;
    this.element.focus({ preventScroll: true });
    this.setActive(row, col);
    if (twice) this.dispatchEvent(new CustomEvent('showvalue', { detail: { row, col } }));
  }
}
