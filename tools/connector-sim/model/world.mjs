// The practice server as one model: its devices, practices and users, chart sessions, and the
// patients of later areas. A scenario seeds it; the control API may load another one.
import { createBackups } from './backups.mjs';
import { createDevices } from './devices.mjs';
import { createGdtDevices } from './gdt.mjs';
import { createMessages } from './messages.mjs';
import { practiceToday } from './patient-lists.mjs';
import { createPractices } from './practices.mjs';
import { createSessions } from './sessions.mjs';
import { createPracticeSettings } from './settings.mjs';
import { createTutorials } from './tutorials.mjs';

export function createWorld(scenario = {}) {
  const world = { devices: createDevices() };
  // Loading a scenario keeps the devices: they belong to the server, not to the practice data.
  world.load = (next = {}) => {
    world.practices = createPractices(next);
    world.sessions = createSessions();
    world.t2medConfigured = next.t2medConfigured !== false;
    // A patient belongs to the practice it names, else to the scenario's first practice.
    const firstPractice = world.practices.all()[0]?.id ?? null;
    world.patients = structuredClone(next.patients ?? []).map((patient) => ({ practiceId: firstPractice, ...patient }));
    // The practice's calendar date; a scenario may fix it so that periods are predictable.
    world.today = () => next.today ?? practiceToday();
    // The patient open in T2med's chart on a station: station id → patient id.
    world.openCharts = new Map(Object.entries(next.openCharts ?? {}));
    world.messages = createMessages();
    // The GDT device of T2med and the program T2med starts for each station's hand-overs.
    world.gdt = createGdtDevices(next);
    world.settings = createPracticeSettings(next.settings);
    // Each practice keeps its consent rule and its chart documentation default.
    world.backups = createBackups(next.backups, {
      settings: world.settings, records: () => world.practices.all().length * 2,
    });
    world.tutorials = createTutorials();
  };
  world.load(scenario);
  return world;
}
