// Where the role and site popover opens beside its chip: above when there is room, else below,
// at least 10 px inside the viewport, with its tail pointing at the chip's middle.
const EDGE = 10;
const GAP = 12;
const TAIL_INSET = 18;

export function chartPopoverPosition(anchor, popover, viewport) {
  const width = Math.min(popover.width, viewport.width - 2 * EDGE);
  const left = Math.max(EDGE, Math.min(anchor.right - width, viewport.width - width - EDGE));
  const aboveTop = anchor.top - GAP - popover.height;
  const above = aboveTop >= EDGE;
  const top = Math.max(EDGE, Math.min(above ? aboveTop : anchor.bottom + GAP, viewport.height - popover.height - EDGE));
  const tail = Math.max(TAIL_INSET, Math.min((anchor.left + anchor.right) / 2 - left, width - TAIL_INSET));
  return { left, top, tail, side: above ? 'above' : 'below' };
}
