// The server's backups: the files in its backup folder, the last attempt and success, the
// schedule of the automatic backup, and who may manage them. A backup holds the practices'
// settings as they stood; a restore puts them back (after a safety backup of the current state)
// and signs every user out. Seeded by the scenario's `backups`; every member is optional. A seed
// that follows the clock (the demo's) runs its schedule on the simulator's clock: its files are
// the automatic backups of the nights before the start, the last one last night, the next one
// due tonight, and each night that passes while it runs makes one.
import { createHash } from 'node:crypto';
import { TestInputError } from '../../fault-boundary.mjs';
import { lastDailyTime, nextDailyTime, wallStamp } from './daily-time.mjs';

const DEFAULT_DIRECTORY = 'C:\\ProgramData\\Ordalo\\backups';
// The server runs in German time unless its schedule names another zone.
const DEFAULT_ZONE = 'Europe/Berlin';

function fault(message) {
  throw new TestInputError(`scenario: backups: ${message}`);
}

const fingerprintOf = (file) => createHash('sha256').update(`${file.id}\n${file.createdAt}\n${file.sizeBytes}`).digest('hex');

// The instants of the last `count` runs of the schedule up to `now`, oldest first.
function lastRuns(time, timeZone, count, now) {
  const runs = [];
  for (let before = now; runs.length < count; before = runs[0] - 1) runs.unshift(lastDailyTime(time, timeZone, before));
  return runs;
}

// seed: {storage?, directory?, managers?, automatic?, fullSnapshotEnabled?, recoveryVault?,
// lastAttempt?, lastSuccess?, files?, followsClock?}; `records` counts what a backup of the
// current state would hold.
export function createBackups(seed = {}, { settings, records, now = () => new Date() }) {
  const config = {
    storage: seed.storage ?? 'sqlite',
    directory: seed.directory ?? DEFAULT_DIRECTORY,
    // Without a list every user may manage the backups.
    managers: Array.isArray(seed.managers) ? new Set(seed.managers) : null,
    automatic: seed.automatic,
    fullSnapshotEnabled: seed.fullSnapshotEnabled,
    recoveryVault: seed.recoveryVault,
    zone: seed.automatic?.timeZone ?? DEFAULT_ZONE,
  };
  if (wallStamp(config.zone, 0) === null) fault(`unknown time zone ${config.zone}`);
  const followsClock = seed.followsClock === true;
  if (followsClock && (config.automatic?.enabled !== true || nextDailyTime(config.automatic.time, config.zone, 0) === null)) {
    fault('a seed that follows the clock needs an enabled automatic backup with its time ("HH:MM")');
  }
  const files = [];
  let lastAttempt = seed.lastAttempt ?? null;
  let lastSuccess = seed.lastSuccess ?? null;
  let made = 0;

  // Every file, seeded or new, is named by the moment it was made on the server's clock:
  // "ordalo-20261214-023000.sqlite".
  const fileName = (time, kind) => `ordalo-${kind === 'safety' ? 'safety-' : ''}${wallStamp(config.zone, time.getTime())}.sqlite`;

  // A backup of the current settings made at `time`; `given` keeps a seeded file's id, size and count.
  function make(kind, time, given = {}) {
    made += 1;
    const snapshot = settings.snapshot();
    const file = {
      id: given.id ?? `b_${time.getTime()}_${made}`,
      name: fileName(time, kind),
      createdAt: time.toISOString(),
      sizeBytes: given.sizeBytes ?? 4096 + Buffer.byteLength(JSON.stringify(snapshot)),
      records: given.records ?? records(),
      snapshot,
    };
    files.unshift(file);
    lastAttempt = { status: 'succeeded', startedAt: file.createdAt, finishedAt: file.createdAt };
    lastSuccess = { finishedAt: file.createdAt, available: true, kind };
    if (config.fullSnapshotEnabled === true) {
      const name = file.name.replace(/\.sqlite$/, '.full.enc');
      lastSuccess.fullSnapshot = { name, available: true, createdAt: file.createdAt };
    }
    return file;
  }

  // The schedule's first run after an instant (ms), as its status gives it.
  const runAfter = (instant) => new Date(nextDailyTime(config.automatic.time, config.zone, instant)).toISOString();

  // The automatic backups whose time has come since the last look, each made at its time.
  function runSchedule() {
    if (!followsClock) return;
    while (Date.parse(config.automatic.nextAt) <= now().getTime()) {
      const due = new Date(config.automatic.nextAt);
      make('automatic', due);
      config.automatic = { ...config.automatic, nextAt: runAfter(due.getTime()) };
    }
  }

  if (followsClock) {
    // The seeded files, newest first, are the automatic backups of the last nights.
    const seeded = seed.files ?? [];
    lastRuns(config.automatic.time, config.zone, seeded.length, now().getTime())
      .forEach((night, at) => make('automatic', new Date(night), seeded[seeded.length - 1 - at]));
    config.automatic = { ...config.automatic, nextAt: runAfter(now().getTime()) };
  } else {
    // Newest first, as the server lists them.
    files.push(...(seed.files ?? []).map((file) => ({ records: 0, snapshot: { consent: {}, chart: {} }, ...structuredClone(file) })));
  }

  const find = (id) => files.find((file) => file.id === id) ?? null;

  // The password check of an older, encrypted backup: null when it passes, else the code.
  function passwordFault(file, password) {
    if (file.legacyPassword === undefined) return password === undefined ? null : 'backup_password_invalid';
    if (password === undefined) return 'backup_legacy_password_required';
    return password === file.legacyPassword ? null : 'backup_password_invalid';
  }

  const canManage = (userId) => config.managers === null || config.managers.has(userId);

  return {
    canManage,
    status(userId) {
      runSchedule();
      const status = {
        canManage: canManage(userId),
        storage: config.storage,
        directory: config.directory,
        backups: files.map(({ id, name, createdAt, sizeBytes }) => ({ id, name, createdAt, sizeBytes })),
      };
      if (lastAttempt) status.lastAttempt = lastAttempt;
      if (lastSuccess) status.lastSuccess = lastSuccess;
      for (const key of ['automatic', 'fullSnapshotEnabled', 'recoveryVault']) {
        if (config[key] !== undefined) status[key] = config[key];
      }
      return structuredClone(status);
    },
    managed: () => config.storage === 'sqlite',
    create() {
      runSchedule();
      const file = make('manual', now());
      return { name: file.name, ...(lastSuccess.fullSnapshot ? { fullSnapshot: { name: lastSuccess.fullSnapshot.name } } : {}) };
    },
    // {inspection} or {fault: [status, code]}.
    inspect(id, password) {
      const file = find(id);
      if (!file) return { fault: [404, 'backup_file_invalid'] };
      const wrong = passwordFault(file, password);
      if (wrong) return { fault: [wrong === 'backup_legacy_password_required' ? 409 : 403, wrong] };
      return { inspection: { id: file.id, fingerprint: fingerprintOf(file), createdAt: file.createdAt, records: file.records } };
    },
    // {restored} or {fault: [status, code]}; the caller ends the sessions.
    restore(id, password, fingerprint) {
      const file = find(id);
      if (!file) return { fault: [404, 'backup_file_invalid'] };
      const wrong = passwordFault(file, password);
      if (wrong) return { fault: [wrong === 'backup_legacy_password_required' ? 409 : 403, wrong] };
      if (fingerprint !== fingerprintOf(file)) return { fault: [409, 'backup_file_changed'] };
      const safety = make('safety', now());
      settings.restore(file.snapshot);
      return { restored: { restored: true, safetyBackup: safety.name } };
    },
  };
}
