// Where each item of a long list starts, in pixels from the list's start, from the heights
// measured so far; an item not measured counts as `guess`. Two Fenwick trees (the measured heights
// and how many items they are) answer an item's offset and the items above a given pixel in
// O(log n), so that a scroll step costs the same at 500 items and at 50,000.
//
//   const offsets = listOffsets();
//   offsets.resize(count);           // the list has `count` items; measured ones keep theirs
//   offsets.clear(count);            // the items were replaced: nothing is measured
//   offsets.measured(index, height); // the item was drawn this high
//   offsets.guess = 36;              // what an item not measured counts as
//   offsets.offsetOf(index);         // where item `index` starts (offsetOf(count): the end)
//   offsets.countUpTo(px);           // how many items end at or above `px`
//   offsets.countBelow(px);          // how many items start above `px`
export function listOffsets() {
  let size = 0;
  // By index: the measured height, or NaN.
  let heights = new Float64Array(0);
  // Fenwick trees, 1-based: sums of measured heights, and counts of measured items.
  let sums = new Float64Array(1);
  let counts = new Int32Array(1);

  function add(index, height, measuredItems) {
    for (let at = index + 1; at <= size; at += at & -at) {
      sums[at] += height;
      counts[at] += measuredItems;
    }
  }

  function rebuild(count, keep) {
    const old = heights;
    size = count;
    heights = new Float64Array(count).fill(Number.NaN);
    sums = new Float64Array(count + 1);
    counts = new Int32Array(count + 1);
    if (!keep) return;
    for (let index = 0; index < Math.min(count, old.length); index += 1) {
      if (!Number.isNaN(old[index])) {
        heights[index] = old[index];
        add(index, old[index], 1);
      }
    }
  }

  // The largest index whose offset passes `fits` (which index 0's offset, 0, passes).
  function leadingItems(fits) {
    let position = 0;
    let height = 0;
    let measuredItems = 0;
    for (let step = 2 ** Math.floor(Math.log2(Math.max(1, size))); step > 0; step >>= 1) {
      const next = position + step;
      if (next > size) continue;
      const offset = height + sums[next] + (next - measuredItems - counts[next]) * offsets.guess;
      if (!fits(offset)) continue;
      position = next;
      height += sums[next];
      measuredItems += counts[next];
    }
    return position;
  }

  const offsets = {
    guess: 48,
    resize(count) {
      if (count !== size) rebuild(count, true);
    },
    clear(count) {
      rebuild(count, false);
    },
    measured(index, height) {
      if (index < 0 || index >= size) return;
      const was = heights[index];
      if (was === height) return;
      const known = !Number.isNaN(was);
      add(index, height - (known ? was : 0), known ? 0 : 1);
      heights[index] = height;
    },
    offsetOf(index) {
      let height = 0;
      let measuredItems = 0;
      const end = Math.max(0, Math.min(index, size));
      for (let at = end; at > 0; at -= at & -at) {
        height += sums[at];
        measuredItems += counts[at];
      }
      return height + (end - measuredItems) * offsets.guess;
    },
    countUpTo(px) {
      return leadingItems((end) => end <= px);
    },
    countBelow(px) {
      if (size === 0 || px <= 0) return 0;
      return Math.min(size, leadingItems((start) => start < px) + 1);
    },
  };
  return offsets;
}
