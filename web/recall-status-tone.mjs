// The tone of the chip that shows a T2med recall status (1 to 6); any other value is neutral.
const TONES = Object.freeze({ 1: 'neutral', 2: 'warning', 3: 'info', 4: 'ready', 5: 'neutral', 6: 'error' });

export function recallStatusTone(status) {
  return Number.isInteger(status) && Object.hasOwn(TONES, status) ? TONES[status] : 'neutral';
}
