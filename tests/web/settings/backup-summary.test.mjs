// The backup panel's summary rules and formatting in node: the real module, without a page.
// Times are shown in the workstation's zone; the tests run with TZ=Europe/Berlin set below.
process.env.TZ = 'Europe/Berlin';
const { test } = await import('node:test');
const { default: assert } = await import('node:assert/strict');
const { execFileSync } = await import('node:child_process');
const { backupEntryLabel, backupSizeKb, backupSummary, backupTime, createMessage, inspectionLine } =
  await import('../../../web/backup-ui.mjs');

const T1 = '2026-12-14T08:15:30Z'; // 14.12.26, 09:15:30 in Berlin
const T2 = '2026-12-13T01:00:00Z';

test('times in German short date with medium time, a missing or broken one as a dash', () => {
  assert.equal(backupTime(T1), '14.12.26, 09:15:30');
  for (const value of [undefined, null, '', 'gestern', 17]) assert.equal(backupTime(value), '—', String(value));
});

test('sizes in whole kilobytes, rounded up, at least one', () => {
  const cases = [[0, '1'], [10, '1'], [1024, '1'], [1025, '2'], [2048, '2'], [10 * 1024 * 1024 + 1, '10241'], [-1, '—'], ['10', '—'], [undefined, '—']];
  for (const [bytes, kb] of cases) assert.equal(backupSizeKb(bytes), kb, String(bytes));
  assert.equal(backupEntryLabel({ createdAt: T1, sizeBytes: 1025 }), '14.12.26, 09:15:30 · 2 KB');
});

test('badge, time and detail line: the first rule that matches wins', () => {
  const failed = { status: 'failed', startedAt: T2, finishedAt: T1 };
  const success = { finishedAt: T2, available: true, kind: 'automatic' };
  const listed = [{ id: 'b1', createdAt: T1, sizeBytes: 10 }];
  const cases = [
    ['the automatic backup runs, even over a failed attempt', { automatic: { running: true }, lastAttempt: failed, lastSuccess: success },
      ['Läuft', 'running', 'info', ''], 'Letzte erfolgreiche Sicherung: 13.12.26, 02:00:00. Bitte Serververbindung und freien Speicher prüfen.'],
    ['the attempt runs: its start', { lastAttempt: { status: 'running', startedAt: T1 }, lastSuccess: success },
      ['Läuft', 'running', 'info', '14.12.26, 09:15:30'], 'Geprüft · automatisch'],
    ['a failed attempt over a success: its finish', { lastAttempt: failed, lastSuccess: success, backups: listed },
      ['Fehlgeschlagen', 'failed', 'error', '14.12.26, 09:15:30'], 'Letzte erfolgreiche Sicherung: 13.12.26, 02:00:00. Bitte Serververbindung und freien Speicher prüfen.'],
    ['a failed attempt without finish and without any success', { lastAttempt: { status: 'failed', startedAt: T2 } },
      ['Fehlgeschlagen', 'failed', 'error', '13.12.26, 02:00:00'], 'Letzte erfolgreiche Sicherung: —. Bitte Serververbindung und freien Speicher prüfen.'],
    ['the last file is gone', { lastAttempt: { status: 'succeeded' }, lastSuccess: { ...success, available: false }, backups: listed },
      ['Datei fehlt', 'failed', 'error', '13.12.26, 02:00:00'], 'Die zuletzt erstellte Datei ist im Serverordner nicht mehr vorhanden. Bitte eine neue Sicherung erstellen.'],
    ['a safety backup', { lastSuccess: { ...success, kind: 'safety' }, backups: listed },
      ['Erfolgreich', 'success', 'ready', '13.12.26, 02:00:00'], 'Geprüft · Rückfallsicherung'],
    ['any other kind is manual', { lastSuccess: { finishedAt: T1, kind: 'export' } },
      ['Erfolgreich', 'success', 'ready', '14.12.26, 09:15:30'], 'Geprüft · manuell'],
    ['only a listed file: the first one\'s creation', { backups: [...listed, { id: 'b0', createdAt: T2 }] },
      ['Vorhanden', 'neutral', 'neutral', '14.12.26, 09:15:30'], 'Vorhandene Datei · vor Wiederherstellung prüfen.'],
    ['nothing yet', {}, ['Noch keine Sicherung', 'neutral', 'neutral', ''],
      'Die erste Sicherung wird nach dem Dienststart automatisch erstellt.'],
  ];
  for (const [name, status, [badge, state, tone, time], detail] of cases) {
    const summary = backupSummary(status);
    assert.deepEqual([summary.badge, summary.state, summary.tone, summary.time], [badge, state, tone, time], name);
    assert.equal(summary.detail, detail, name);
  }
});

test('schedule line: server busy wins over a pending retry, which wins over the plain next time', () => {
  const automatic = { enabled: true, time: '02:30', nextAt: '2026-12-15T01:30:00Z' };
  const cases = [
    [{ ...automatic, timeZone: 'Europe/Berlin', lastError: 'server_busy', pending: true },
      'Automatisch jede Nacht um 02:30 Uhr (Serverzeit · Europe/Berlin). Server beschäftigt · erneuter Versuch: 15.12.26, 02:30:00.'],
    [{ ...automatic, lastError: 'disk_full', pending: true },
      'Automatisch jede Nacht um 02:30 Uhr (Serverzeit). Nächster Versuch: 15.12.26, 02:30:00.'],
    [{ ...automatic, pending: 'true' }, 'Automatisch jede Nacht um 02:30 Uhr (Serverzeit). Nächste Sicherung: 15.12.26, 02:30:00.'],
    [{ ...automatic, nextAt: undefined }, 'Automatisch jede Nacht um 02:30 Uhr (Serverzeit). Nächste Sicherung: —.'],
    [{ ...automatic, enabled: 'true' }, 'Automatische Sicherung: Status nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.'],
    [undefined, 'Automatische Sicherung: Status nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.'],
  ];
  for (const [given, line] of cases) assert.equal(backupSummary({ automatic: given }).schedule, line);
});

test('schedule line on a PC in another zone: the server\'s next time, in the PC\'s own time', () => {
  const module = new URL('../../../web/backup-ui.mjs', import.meta.url).href;
  const automatic = { enabled: true, time: '02:30', timeZone: 'Europe/Berlin', nextAt: '2026-12-16T01:30:00Z' };
  const script = `const { backupSummary } = await import(${JSON.stringify(module)});
    process.stdout.write(backupSummary({ automatic: ${JSON.stringify(automatic)} }).schedule);`;
  const cases = [['Europe/Berlin', '16.12.26, 02:30:00'], ['UTC', '16.12.26, 01:30:00'], ['America/New_York', '15.12.26, 20:30:00']];
  for (const [zone, next] of cases) {
    const line = execFileSync(process.execPath, ['--input-type=module', '-e', script], { env: { ...process.env, TZ: zone }, encoding: 'utf8' });
    assert.equal(line, `Automatisch jede Nacht um 02:30 Uhr (Serverzeit · Europe/Berlin). Nächste Sicherung: ${next}.`, zone);
  }
});

test('full backup line: only when enabled; the snapshot or the plan, then the key vault\'s state', () => {
  const tail = ' Für eine vollständige Wiederherstellung die Serververwaltung verwenden. Die Sicherungsdatei zusätzlich in Ihrer geschützten Praxissicherung aufbewahren.';
  assert.equal(backupSummary({ recoveryVault: { state: 'protected' } }).full, null);
  const cases = [
    [{ lastSuccess: { fullSnapshot: { name: 'voll.enc', createdAt: T1 } }, recoveryVault: { state: 'protected', confirmedAt: T2 } },
      'Vollständige verschlüsselte Betriebssicherung: voll.enc · 14.12.26, 09:15:30. Schlüssel zentral gesichert (13.12.26, 02:00:00). Bei einer Wiederherstellung wird der Schlüssel automatisch über die T2med-Praxiszuordnung abgerufen.'],
    [{ lastSuccess: { fullSnapshot: { name: 'voll.enc', available: false, createdAt: T1 } }, recoveryVault: { state: 'pending' } },
      'Vollständige verschlüsselte Betriebssicherung: voll.enc · Datei fehlt. Die zentrale Schlüsselsicherung wird vorbereitet.'],
    [{ recoveryVault: { state: 'scope_changed' } },
      'Zusätzlich wird eine vollständige verschlüsselte Betriebssicherung erstellt. Die Praxiszuordnung hat sich geändert. Vor weiteren Vollsicherungen muss die Servereinrichtung dafür geprüft werden.'],
    [{ recoveryVault: { state: 'access_required' } },
      'Zusätzlich wird eine vollständige verschlüsselte Betriebssicherung erstellt. Für die zentrale Schlüsselsicherung bitte die Praxiszuordnung prüfen.'],
    [{ recoveryVault: { state: 'not_enabled' } },
      'Zusätzlich wird eine vollständige verschlüsselte Betriebssicherung erstellt. Die zentrale Schlüsselsicherung ist auf dem Lizenzserver noch nicht eingerichtet.'],
    [{ recoveryVault: { state: 'toString' } },
      'Zusätzlich wird eine vollständige verschlüsselte Betriebssicherung erstellt. Die zentrale Schlüsselsicherung ist derzeit nicht bestätigt.'],
    [{}, 'Zusätzlich wird eine vollständige verschlüsselte Betriebssicherung erstellt. Die zentrale Schlüsselsicherung ist derzeit nicht bestätigt.'],
  ];
  for (const [status, line] of cases) assert.equal(backupSummary({ fullSnapshotEnabled: true, ...status }).full, line + tail);
});

test('messages after creating and inspecting', () => {
  const kept = '. Für Schutz vor Serverausfall zusätzlich in Ihrer geschützten Praxissicherung aufbewahren.';
  assert.equal(createMessage({ name: 'a.sqlite' }), `Sicherung erstellt und geprüft: a.sqlite${kept}`);
  assert.equal(createMessage({ name: 'a.sqlite', fullSnapshot: { name: 'a.enc' } }),
    `Vollständige verschlüsselte Betriebssicherung erstellt und geprüft: a.enc. Portabler Export: a.sqlite${kept}`);
  assert.match(inspectionLine({ createdAt: T1, records: 12 }), /^Geprüft: 14\.12\.26, 09:15:30 · 12 Einträge\. Bestehende Einstellungen /);
});
