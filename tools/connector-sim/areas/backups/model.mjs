// The server's backups: the files in its backup folder, the last attempt and success, the
// schedule of the automatic backup, and who may manage them. A backup holds the practices'
// settings as they stood; a restore puts them back (after a safety backup of the current state)
// and signs every user out. Seeded by the scenario's `backups`; every member is optional.
import { createHash } from 'node:crypto';

const DEFAULT_DIRECTORY = 'C:\\ProgramData\\Ordalo\\backups';

// "ordalo-20261214-143005.sqlite" for a time.
function fileName(time, kind) {
  const stamp = time.toISOString().slice(0, 19).replace(/[-:]/g, '').replace('T', '-');
  return `ordalo-${kind === 'safety' ? 'safety-' : ''}${stamp}.sqlite`;
}

const fingerprintOf = (file) => createHash('sha256').update(`${file.id}\n${file.createdAt}\n${file.sizeBytes}`).digest('hex');

// `records` counts what a backup of the current state would hold.
export function createBackups(seed = {}, { settings, records, now = () => new Date() }) {
  const config = {
    storage: seed.storage ?? 'sqlite',
    directory: seed.directory ?? DEFAULT_DIRECTORY,
    // Without a list every user may manage the backups.
    managers: Array.isArray(seed.managers) ? new Set(seed.managers) : null,
    automatic: seed.automatic,
    fullSnapshotEnabled: seed.fullSnapshotEnabled,
    recoveryVault: seed.recoveryVault,
  };
  // Newest first, as the server lists them.
  const files = (seed.files ?? []).map((file) => ({
    records: 0, snapshot: { consent: {}, chart: {} }, ...structuredClone(file),
  }));
  let lastAttempt = seed.lastAttempt ?? null;
  let lastSuccess = seed.lastSuccess ?? null;
  let made = 0;

  function make(kind) {
    const time = now();
    made += 1;
    const snapshot = settings.snapshot();
    const file = {
      id: `b_${time.getTime()}_${made}`,
      name: fileName(time, kind),
      createdAt: time.toISOString(),
      sizeBytes: 4096 + Buffer.byteLength(JSON.stringify(snapshot)),
      records: records(),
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
      const file = make('manual');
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
      const safety = make('safety');
      settings.restore(file.snapshot);
      return { restored: { restored: true, safetyBackup: safety.name } };
    },
  };
}
