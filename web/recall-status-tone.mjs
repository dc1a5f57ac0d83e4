// The tone of a T2med recall status chip: due recalls warn, overdue ones are errors, reminded
// ones inform, done ones are ready; anything else stays neutral. Pure.
const TONES = new Map([[1, 'neutral'], [2, 'warning'], [3, 'info'], [4, 'ready'], [5, 'neutral'], [6, 'error']]);

export function recallStatusTone(status) {
  return TONES.get(status) ?? 'neutral';
}
