// The frame of a tour step: the page dimmed with holes cut around the step's element, its side-menu
// entry and its settings tab, a highlight around each, and the card placed beside them where it
// fits, or centred over the dimmed page where it does not. A step's record holds the elements
// (`buildTourFrame`) and what the step points at (target, navItem, tab).
import { element } from './dom-element.mjs';
import { isVisible } from './page-checks.mjs';
import { tutorialFocusCompact } from './tutorial-state.mjs';

const CARD_GAP = 16;
const HIGHLIGHT_GROWTH = 4;
export const WINDOW_INSET = 8;
const HOLE_RADIUS = 8;
const SVG = 'http://www.w3.org/2000/svg';

// Through the attribute, so that it works for the SVG mask as well.
export const setHidden = (node, hidden) => {
  if (node.hasAttribute('hidden') !== hidden) node.toggleAttribute('hidden', hidden);
};

const rectOf = (box) => ({ left: box.left, top: box.top, right: box.right, bottom: box.bottom });
const hasArea = (box) => box.right > box.left && box.bottom > box.top;

function intersect(a, b) {
  const cut = {
    left: Math.max(a.left, b.left),
    top: Math.max(a.top, b.top),
    right: Math.min(a.right, b.right),
    bottom: Math.min(a.bottom, b.bottom),
  };
  return hasArea(cut) ? cut : null;
}

const viewportSize = () => ({
  width: document.documentElement.clientWidth,
  height: document.documentElement.clientHeight,
});

// The highlight frame of an element: its box grown by 4 px, cut to the sidebar or category list
// it lies in and to the window less 8 px; null when nothing of it remains.
function highlightRect(node) {
  if (!isVisible(node)) return null;
  const box = node.getBoundingClientRect();
  let frame = {
    left: box.left - HIGHLIGHT_GROWTH,
    top: box.top - HIGHLIGHT_GROWTH,
    right: box.right + HIGHLIGHT_GROWTH,
    bottom: box.bottom + HIGHLIGHT_GROWTH,
  };
  const container = node.closest('.sidebar, .category-nav');
  if (container) frame = intersect(frame, rectOf(container.getBoundingClientRect()));
  const { width, height } = viewportSize();
  const window = { left: WINDOW_INSET, top: WINDOW_INSET, right: width - WINDOW_INSET, bottom: height - WINDOW_INSET };
  return frame ? intersect(frame, window) : null;
}

// The shade, the SVG mask whose cut-outs hold the holes, and the three highlight frames.
export function buildTourFrame() {
  const shade = element('div', 'nv-tour-shade');

  const mask = document.createElementNS(SVG, 'svg');
  mask.setAttribute('class', 'nv-tour-mask');
  mask.setAttribute('aria-hidden', 'true');
  mask.setAttribute('focusable', 'false');
  const defs = document.createElementNS(SVG, 'defs');
  const cutouts = document.createElementNS(SVG, 'mask');
  cutouts.setAttribute('id', 'nv-tour-cutouts');
  cutouts.setAttribute('class', 'nv-tour-cutouts');
  cutouts.setAttribute('maskUnits', 'userSpaceOnUse');
  const white = document.createElementNS(SVG, 'rect');
  for (const [name, value] of [['x', '0'], ['y', '0'], ['width', '100%'], ['height', '100%'], ['fill', 'white']]) {
    white.setAttribute(name, value);
  }
  cutouts.append(white);
  defs.append(cutouts);
  const cover = document.createElementNS(SVG, 'rect');
  for (const [name, value] of [['x', '0'], ['y', '0'], ['width', '100%'], ['height', '100%'],
    ['fill', '#0b2d5b'], ['opacity', '.6'], ['mask', 'url(#nv-tour-cutouts)']]) {
    cover.setAttribute(name, value);
  }
  mask.append(defs, cover);
  mask.setAttribute('hidden', '');

  const highlights = {};
  for (const role of ['content', 'navigation', 'category']) {
    const frame = element('div', 'nv-tour-highlight');
    frame.dataset.tourRole = role;
    frame.hidden = true;
    highlights[role] = frame;
  }
  return { shade, mask, cutouts, highlights };
}

// Lays the frame out again whenever the step's elements change size, the window is resized or
// anything scrolls: `onMove` is called then.
export function watchTourStep(record, onMove) {
  const observed = [record.target, record.card, record.navItem, record.tab, document.querySelector('.sidebar')];
  record.resize = new ResizeObserver(onMove);
  for (const node of observed) {
    if (node) record.resize.observe(node);
  }
  if (!record.listening) {
    record.listening = true;
    record.onMove = onMove;
    window.addEventListener('resize', record.onMove);
    document.addEventListener('scroll', record.onMove, { capture: true, passive: true });
    window.visualViewport?.addEventListener('resize', record.onMove);
    window.visualViewport?.addEventListener('scroll', record.onMove);
  }
}

export function stopWatching(record) {
  record.resize?.disconnect();
  record.resize = null;
  if (record.frame) {
    cancelAnimationFrame(record.frame);
    record.frame = 0;
  }
}

export function stopListening(record) {
  if (!record.listening) return;
  record.listening = false;
  window.removeEventListener('resize', record.onMove);
  document.removeEventListener('scroll', record.onMove, { capture: true });
  window.visualViewport?.removeEventListener('resize', record.onMove);
  window.visualViewport?.removeEventListener('scroll', record.onMove);
}

// The card in the middle of the window over the plain shade, without holes or highlights.
export function centreCard(record) {
  const { card, mask, shade, highlights } = record;
  card.classList.add('nv-tour-card-centred');
  card.classList.remove('nv-tour-card-compact');
  card.style.removeProperty('left');
  card.style.removeProperty('top');
  card.style.removeProperty('max-height');
  for (const frame of Object.values(highlights)) setHidden(frame, true);
  setHidden(mask, true);
  setHidden(shade, false);
}

function placeFrame(frame, box) {
  Object.assign(frame.style, {
    left: `${box.left}px`,
    top: `${box.top}px`,
    width: `${box.right - box.left}px`,
    height: `${box.bottom - box.top}px`,
  });
  setHidden(frame, false);
}

function cutHoles(record, boxes) {
  const { cutouts } = record;
  while (cutouts.childNodes.length > 1) cutouts.lastChild.remove();
  for (const box of boxes) {
    const hole = document.createElementNS(SVG, 'rect');
    for (const [name, value] of [['x', box.left], ['y', box.top], ['width', box.right - box.left],
      ['height', box.bottom - box.top], ['rx', HOLE_RADIUS], ['fill', 'black']]) {
      hole.setAttribute(name, String(value));
    }
    cutouts.append(hole);
  }
}

// The card's width and its height with all of its content, whatever it is limited to now.
function measureCard(card) {
  card.style.removeProperty('max-height');
  card.classList.remove('nv-tour-card-compact');
  return { width: card.offsetWidth, height: card.scrollHeight + (card.offsetHeight - card.clientHeight) };
}

// Places the card and the holes for the step as the page stands now: "placed" beside what it
// points at, or the card centred because the target is not visible ("hidden") or the window has
// no room for card and target side by side ("no-room").
export function placeTourStep(record) {
  const { card, highlights, mask, shade } = record;
  if (!isVisible(record.target)) {
    centreCard(record);
    return 'hidden';
  }
  const content = highlightRect(record.target);
  const navigation = record.navItem ? highlightRect(record.navItem) : null;
  const category = record.tab ? highlightRect(record.tab) : null;
  const sidebar = document.querySelector('.sidebar');
  const sidebarBox = isVisible(sidebar) ? rectOf(sidebar.getBoundingClientRect()) : null;
  const avoid = [sidebarBox, navigation, category].filter((box) => box && hasArea(box));
  const focus = content
    ? tutorialFocusCompact(content, measureCard(card), viewportSize(), CARD_GAP, avoid)
    : null;
  if (!focus) {
    centreCard(record);
    return 'no-room';
  }
  card.classList.remove('nv-tour-card-centred');
  card.classList.toggle('nv-tour-card-compact', focus.maxHeight !== undefined);
  if (focus.maxHeight !== undefined) card.style.maxHeight = `${focus.maxHeight}px`;
  card.style.left = `${focus.position.left}px`;
  card.style.top = `${focus.position.top}px`;
  const shown = [focus.target, navigation, category];
  const frames = [highlights.content, highlights.navigation, highlights.category];
  shown.forEach((box, at) => (box ? placeFrame(frames[at], box) : setHidden(frames[at], true)));
  cutHoles(record, shown.filter(Boolean));
  setHidden(mask, false);
  setHidden(shade, true);
  return 'placed';
}
