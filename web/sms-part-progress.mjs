// The fill of each SMS part for the meter's bars, split exactly as the analysis splits the text.
import { analyzeSms, gsm7Units, UNICODE } from './sms-core.mjs';

// `analysis` must be the analysis of the same text; by default the text is analysed afresh.
export function smsPartProgress(text, analysis = analyzeSms(text)) {
  const { capacity } = analysis;
  if (analysis.parts === 0) {
    return { used: 0, capacity, totalCapacity: capacity, parts: [] };
  }
  // Texts are mostly a few dozen distinct characters, so each is looked up once.
  const gsmCache = new Map();
  const unitsOf = (character) => {
    if (analysis.encoding === UNICODE) return character.length;
    let units = gsmCache.get(character);
    if (units === undefined) {
      units = gsm7Units(character);
      gsmCache.set(character, units);
    }
    return units;
  };

  const parts = [0];
  for (const character of text) {
    const units = unitsOf(character);
    if (parts[parts.length - 1] + units > capacity) parts.push(0);
    parts[parts.length - 1] += units;
  }
  return { used: analysis.units, capacity, totalCapacity: parts.length * capacity, parts };
}
