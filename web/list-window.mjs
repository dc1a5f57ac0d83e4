// A long table body (or list) of which only the rows near the view are in the document. Every
// item stays with its owner for selection, counts and filters; here an item is drawn as its rows
// (a row of its own, and what the owner puts after it, such as details) when it comes within
// reach of the view, and taken out when it leaves. Two spacer rows stand for the items above and
// below, so the scroll bar keeps the length of the whole list. Drawing and measuring cost the same
// at 500 items and at 50,000.
//
//   const rows = listWindow({ body, columns: 7, count: () => items.length, keyAt: (index) => …,
//     draw: (index) => [row, …], dropped: (key) => …, drawn: () => … });
//   (`body` a <tbody> of `columns` columns, or a <ul>/<ol> whose items are drawn as <li>)
//   rows.reset();        // the items were replaced: every row is drawn anew
//   rows.update();       // items were added or removed at the end: the drawn rows are kept
//   rows.reveal(index);  // scrolls the item into view and draws it; returns its first row
//
// An item's height is measured while it is drawn; an item never drawn counts as the first rows
// measured. The rows keep `aria-rowindex` (the header row is row 1) and the table `aria-rowcount`,
// a list's items `aria-posinset` and `aria-setsize`, so a screen reader names the position in the
// whole list.

import { listOffsets } from './list-offsets.mjs';

// How far beyond the view rows are drawn, and how far the view may move before they are drawn
// anew: about half a view on either side, room enough for the wheel and the keys between two
// frames and no more rows than that for every frame to lay out.
const REACH_PX = 400;
const SLACK_PX = 150;
const FIRST_GUESS_PX = 48;

export function listWindow({ body, columns = 1, count, keyAt, draw, dropped = () => {}, drawn = () => {} }) {
  const table = body.tagName === 'TBODY';
  const above = spacer(table, columns);
  const below = spacer(table, columns);
  body.replaceChildren(above, below);
  // The rows are exchanged while the view scrolls; a browser that anchored the scroll position to
  // one of them would move the view with every exchange, and the rows with it.
  body.style.overflowAnchor = 'none';
  // key → the item's first row, for the items in the document.
  let rows = new Map();
  let first = 0;
  let last = 0;
  // Measured heights by index; the items of an update keep their places.
  const offsets = listOffsets();
  offsets.guess = FIRST_GUESS_PX;
  let typical = null;
  let scroller;
  let scheduled = 0;
  // The drawn rows reach only the slack beyond the view, after a jump.
  let short = false;

  const isItemRow = (node) => node !== below && rows.get(node.dataset.windowKey) === node;

  // The rows of one drawn item: its first row and what follows it up to the next item.
  function nodesOf(row) {
    const nodes = [row];
    for (let next = row.nextElementSibling; next && next !== below && !isItemRow(next); next = next.nextElementSibling) nodes.push(next);
    return nodes;
  }

  // Reads the heights of the drawn items as they stand now, before any of them leaves.
  function measure() {
    const drawnRows = [...rows.values()];
    if (drawnRows.length === 0 || body.offsetParent === null) return;
    const tops = drawnRows.map((row) => row.offsetTop);
    const end = below.offsetTop;
    let sum = 0;
    drawnRows.forEach((row, index) => {
      const height = (index + 1 < drawnRows.length ? tops[index + 1] : end) - tops[index];
      if (height > 0) offsets.measured(first + index, height);
      sum += Math.max(0, height);
    });
    // The first rows measured stand for every item not drawn yet.
    if (typical === null && sum > 0) {
      typical = sum / drawnRows.length;
      offsets.guess = typical;
    }
  }

  // The element that scrolls the list: the nearest ancestor that scrolls, else the document (to
  // which the page body's own overflow passes).
  function findScroller() {
    for (let at = body.parentElement; at && at !== document.body; at = at.parentElement) {
      const { overflowY } = getComputedStyle(at);
      if (overflowY === 'auto' || overflowY === 'scroll') return at;
    }
    return window;
  }

  function listen() {
    if (scroller !== undefined || !body.isConnected) return;
    scroller = findScroller();
    scroller.addEventListener('scroll', schedule, { passive: true });
    window.addEventListener('resize', schedule);
    // A list that becomes shown (its view or tab opened) or changes width is drawn for its size.
    new ResizeObserver(schedule).observe(body.closest('table') ?? body);
  }

  function schedule() {
    if (scheduled) return;
    scheduled = requestAnimationFrame(() => {
      scheduled = 0;
      follow();
    });
  }

  // The part of the list, in pixels from its start, that the view shows now.
  function viewed() {
    if (body.offsetParent === null) return null;
    const start = body.getBoundingClientRect().top;
    const viewTop = scroller === window ? 0 : scroller.getBoundingClientRect().top;
    const viewHeight = scroller === window ? window.innerHeight : scroller.clientHeight;
    return { from: viewTop - start, to: viewTop - start + viewHeight };
  }

  // The items from..to (pixels) cover: [first, last).
  function itemsWithin(from, to) {
    const start = offsets.countUpTo(from);
    return [start, Math.max(start, offsets.countBelow(to))];
  }

  const offsetOf = (index) => offsets.offsetOf(index);

  // Draws the items near the view, unless the drawn ones still cover it with room to spare.
  function follow(force = false) {
    listen();
    offsets.resize(count());
    measure();
    const view = viewed();
    const total = count();
    if (view !== null && !force && !short && first < last && last <= total &&
      offsetOf(first) <= Math.max(0, view.from - SLACK_PX) && offsetOf(last) >= Math.min(offsetOf(total), view.to + SLACK_PX)) {
      return;
    }
    // A list not shown is drawn from its start, so that it opens drawn. After a jump (a dragged
    // scroll bar), none of the drawn rows stays near the view: this frame draws only the view and
    // its slack, and the next one the rest of the reach, unless the view has jumped on by then.
    const near = view === null ? null : itemsWithin(view.from - SLACK_PX, view.to + SLACK_PX);
    const jumped = near !== null && !force && first < last && (near[0] >= last || near[1] <= first);
    const [from, to] = view === null
      ? itemsWithin(0, window.innerHeight + REACH_PX)
      : (jumped ? near : itemsWithin(view.from - REACH_PX, view.to + REACH_PX));
    short = jumped;
    if (short) schedule();
    if (!force && from === first && to === last) return;
    place(from, to);
  }

  function place(from, to) {
    const kept = new Map();
    const nodes = [];
    for (let index = from; index < to; index += 1) {
      const key = keyAt(index);
      const old = rows.get(key);
      const itemNodes = old ? nodesOf(old) : draw(index);
      const row = itemNodes[0];
      row.dataset.windowKey = key;
      if (table) {
        row.setAttribute('aria-rowindex', String(index + 2));
      } else {
        row.setAttribute('aria-posinset', String(index + 1));
        row.setAttribute('aria-setsize', String(count()));
      }
      kept.set(key, row);
      nodes.push(...itemNodes);
    }
    for (const [key, row] of rows) {
      if (kept.has(key)) continue;
      for (const node of nodesOf(row)) node.remove();
      dropped(key);
    }
    rows = kept;
    first = from;
    last = to;
    // Rows that stay keep their place (and focus); the new ones go in around them.
    let cursor = above;
    for (const node of nodes) {
      if (cursor.nextSibling !== node) cursor.after(node);
      cursor = node;
    }
    body.closest('table')?.setAttribute('aria-rowcount', String(count() + 1));
    // Until rows were measured, the spacers would stand on a guess.
    if (typical === null) measure();
    setHeight(above, offsetOf(from));
    setHeight(below, Math.max(0, offsetOf(count()) - offsetOf(to)));
    drawn();
  }

  return {
    reset() {
      for (const row of rows.values()) for (const node of nodesOf(row)) node.remove();
      for (const key of rows.keys()) dropped(key);
      rows = new Map();
      offsets.clear(count());
      first = 0;
      last = 0;
      follow(true);
    },
    update() {
      follow(true);
    },
    // Scrolls the list so that the item stands at the top of the view, and draws it.
    reveal(index) {
      listen();
      const view = viewed();
      if (view !== null && index >= 0 && index < count()) {
        const delta = offsetOf(index) - view.from;
        if (scroller === window) window.scrollBy(0, delta);
        else scroller.scrollTop += delta;
      }
      follow(true);
      return rows.get(keyAt(index)) ?? null;
    },
  };
}

function spacer(table, columns) {
  const row = document.createElement(table ? 'tr' : 'li');
  row.className = 'list-window-spacer';
  row.setAttribute('aria-hidden', 'true');
  if (table) {
    const cell = document.createElement('td');
    cell.colSpan = columns;
    row.append(cell);
  }
  return row;
}

function setHeight(row, height) {
  const value = `${height}px`;
  const box = row.firstChild ?? row;
  if (box.style.height !== value) box.style.height = value;
  row.hidden = height === 0;
}
