// The scenario: the practice data the simulator is seeded with, from the file it starts with
// (--scenario FILE) or from POST /__sim/scenario. Its members are the areas' (README.md); each
// area's seed checks its own member closely and refuses what it cannot seed ("scenario: …").
import { readFileSync } from 'node:fs';
import { compile, faultOf, faultText, shape } from './validate.mjs';

const list = shape.array(shape.any);
// A member read by one area: an object, mostly of entries per practice id.
const areaData = shape.map(shape.any);

export const SCENARIO = shape.object({}, {
  optional: {
    practices: list,
    users: list,
    stations: list,
    patients: list,
    openCharts: shape.map(shape.either(shape.string(), shape.array(shape.string()))),
    today: shape.string({ pattern: /^\d{4}-\d{2}-\d{2}$/ }),
    t2medConfigured: shape.boolean,
    reportsPracticeChoices: shape.boolean,
    gdtDevice: shape.boolean,
    tutorials: shape.object({}, { optional: { offer: shape.boolean } }),
    ...Object.fromEntries(['avv', 'backups', 'cockpit', 'combinedSearches', 'email', 'history', 'invoiceTemplates', 'invoices',
      'onboarding', 'recallTemplates', 'recalls', 'reminders', 'settings', 'smsSettings', 'templates', 'wallet']
      .map((member) => [member, areaData])),
  },
});

// The scenario in `file`; an error of one line that names the file and what is wrong with it when
// it cannot be read, is no JSON or does not fit.
export function readScenarioFile(file) {
  let text;
  try {
    text = readFileSync(file, 'utf8');
  } catch (error) {
    throw new Error(`the scenario ${file} is unreadable (${error.message})`);
  }
  let scenario;
  try {
    scenario = JSON.parse(text);
  } catch (error) {
    throw new Error(`the scenario ${file} is not JSON (${error.message})`);
  }
  const fits = compile(SCENARIO);
  if (!fits(scenario)) throw new Error(`the scenario ${file} does not fit: ${faultText(faultOf(fits.errors), 'the scenario')}`);
  return scenario;
}
