// What the send history says about a message, in node on the real modules: delivery state, label,
// badge and notice per kind of evidence, the pending stages, costs, statistics, filters, the
// final reports kept across reads, and the view's label helpers and day bounds.
process.env.TZ = 'Europe/Berlin';
const { describe, test } = await import('node:test');
const { default: assert } = await import('node:assert/strict');
const history = await import('../../../web/history-delivery.mjs');
const { costLabel, dayBounds, documentationLabel, inDateRange, kindLabel } = await import('../../../web/history-ui.mjs');

const {
  deliveryLabel, deliveryNotice, deliveryPresentation, deliveryState, deliveryStatistics, historyCostMicroEuro,
  mailFailureHelp, matchesChannel, matchesDeliveryFilter, normalizeHistory, retainFinalReports, validDelivery,
} = history;

const ID = '4711000001';
const CHECKED = '2026-12-14T08:05:42Z';
const report = (fields = {}) => ({ providerMessageId: ID, status: 'delivered', checkState: 'ok', checkedAt: CHECKED, providerStatusAt: CHECKED, ...fields });
const sms = (fields = {}) => ({ id: 'h1', transport: 'production_sms', state: 'accepted', providerMessageId: ID, ...fields });
const mail = (state, fields = {}) => ({ id: 'm1', transport: 'production_email', state, ...fields });

describe('delivery state, label, badge and notice', () => {
  const UNCLEAR = '. Nicht erneut senden. Bestehenden Versandauftrag prüfen.';
  // [case, entry, state, label, [badge, tone], notice]
  const cases = [
    ['accepted, provider id, no report', sms(), 'pending',
      'Vom SMS-Anbieter angenommen · Zustellbericht steht noch aus', ['Offen', 'info'],
      'Die Zustellung ist noch nicht bestätigt. Nicht allein deshalb erneut senden.'],
    ['accepted without provider id or report', sms({ providerMessageId: undefined }), 'unknown',
      'Versandannahme nicht ausreichend belegt · Beleg-ID fehlt', ['Unklar', 'warning'],
      `Versandannahme nicht ausreichend belegt · Beleg-ID fehlt${UNCLEAR}`],
    ['a delivered report', sms({ delivery: report() }), 'delivered', 'Zugestellt · Zustellbericht bestätigt',
      ['Zugestellt', 'success'], 'Die Zustellung wurde durch einen Zustellbericht bestätigt.'],
    ['a failed report even when its check failed since', sms({ delivery: report({ status: 'failed', checkState: 'unavailable' }) }), 'failed',
      'Nicht zugestellt · finaler Zustellbericht', ['Nicht zugestellt', 'error'],
      'Der finale Zustellbericht bestätigt: nicht zugestellt. Keine automatische Wiederholung.'],
    ['a pending stage with a working check', sms({ delivery: report({ status: 'pending', pendingStage: 'transmitted' }) }), 'pending',
      'An Zustellung übergeben', ['Offen', 'info'], 'Die Zustellung ist noch nicht bestätigt. Nicht allein deshalb erneut senden.'],
    ['pending, report not found', sms({ delivery: report({ status: 'pending', checkState: 'not_found' }) }), 'unknown',
      'Zustellbericht nicht gefunden', ['Unklar', 'warning'], `Zustellbericht nicht gefunden${UNCLEAR}`],
    ['pending, check failed', sms({ delivery: report({ status: 'pending', checkState: 'unavailable' }) }), 'unknown',
      'Zustellabgleich fehlgeschlagen', ['Unklar', 'warning'], `Zustellabgleich fehlgeschlagen${UNCLEAR}`],
    ['status unknown, checked', sms({ delivery: report({ status: 'unknown' }) }), 'unknown',
      'Unbekannter Zustellstatus · keine Zustellbestätigung', ['Unklar', 'warning'],
      `Unbekannter Zustellstatus · keine Zustellbestätigung${UNCLEAR}`],
    ['delivered with a pending stage is no valid report', sms({ delivery: report({ pendingStage: 'queued' }) }), 'unknown',
      'Unklar · kein gültiger Zustellbericht', ['Unklar', 'warning'], `Unklar · kein gültiger Zustellbericht${UNCLEAR}`],
    ['a report for another provider id', sms({ delivery: report({ providerMessageId: '999' }) }), 'unknown',
      'Unklar · kein gültiger Zustellbericht', ['Unklar', 'warning'], `Unklar · kein gültiger Zustellbericht${UNCLEAR}`],
    ['a report is enough without the entry\'s own id', sms({ providerMessageId: undefined, delivery: report() }), 'delivered',
      'Zugestellt · Zustellbericht bestätigt', ['Zugestellt', 'success'], 'Die Zustellung wurde durch einen Zustellbericht bestätigt.'],
    ['rejected', sms({ state: 'rejected' }), 'not_sent', 'Versand abgelehnt · nicht angenommen', ['Nicht versendet', 'error'],
      'Diese SMS wurde nicht angenommen oder nicht versendet. Voraussetzungen und Versandannahme prüfen.'],
    ['not submitted', sms({ state: 'not_submitted' }), 'not_sent', 'Nicht versendet · Voraussetzungen prüfen',
      ['Nicht versendet', 'error'], 'Diese SMS wurde nicht angenommen oder nicht versendet. Voraussetzungen und Versandannahme prüfen.'],
    ['outcome unknown, even with a delivered report', sms({ state: 'outcome_unknown', delivery: report() }), 'unknown',
      'Versandergebnis unklar · nicht erneut senden', ['Unklar', 'warning'], `Versandergebnis unklar · nicht erneut senden${UNCLEAR}`],
    ['the pilot transport is a real SMS', sms({ transport: 'real_sms_pilot', delivery: report() }), 'delivered',
      'Zugestellt · Zustellbericht bestätigt', ['Zugestellt', 'success'], 'Die Zustellung wurde durch einen Zustellbericht bestätigt.'],
    ['sandbox', sms({ transport: 'sandbox_sms', delivery: report() }), 'not_sent', 'Anderer Versandweg · keine Patienten-SMS',
      ['Anderer Versandweg', 'neutral'], 'Anderer Versandweg · keine Patienten-SMS.'],
    ['a mail-like other route', sms({ transport: 'Sandbox_EMAIL' }), 'not_sent', 'E-Mail · kein SMS-Zustellbericht',
      ['Anderer Versandweg', 'neutral'], 'Anderer Versandweg · keine Patienten-SMS.'],
    ['mail accepted', mail('accepted'), 'mail_accepted', 'Vom Mailserver angenommen', ['Angenommen', 'info'], ''],
    ['mail rejected', mail('rejected'), 'mail_rejected', 'Vom Mailserver abgelehnt', ['Abgelehnt', 'error'], ''],
    ['mail not submitted', mail('not_submitted'), 'mail_not_submitted', 'Nicht an den Mailserver übermittelt',
      ['Nicht übermittelt', 'error'], ''],
    ['mail sending', mail('sending', { transport: 'mail' }), 'mail_unknown', 'Ergebnis unklar · nicht erneut senden',
      ['Unklar', 'warning'], ''],
  ];
  for (const [name, entry, state, label, [badge, tone], notice] of cases) {
    test(name, () => {
      assert.equal(deliveryState(entry), state);
      assert.equal(deliveryLabel(entry), label);
      assert.deepEqual(deliveryPresentation(entry), { label: badge, tone });
      assert.equal(deliveryNotice(entry), notice);
    });
  }

  test('the seven pending stages, and awaiting_report without one', () => {
    const stages = [
      [undefined, 'Vom SMS-Anbieter angenommen · Zustellbericht steht noch aus'],
      ['awaiting_report', 'Vom SMS-Anbieter angenommen · Zustellbericht steht noch aus'],
      ['created', 'Beim SMS-Anbieter angelegt'],
      ['queued', 'In Warteschlange'],
      ['processed', 'Vom SMS-Anbieter verarbeitet'],
      ['accepted', 'Vom Mobilfunknetz angenommen'],
      ['transmitted', 'An Zustellung übergeben'],
      ['buffered', 'Zwischengespeichert · Empfänger momentan nicht erreichbar'],
    ];
    for (const [pendingStage, label] of stages) {
      const entry = sms({ delivery: report({ status: 'pending', ...(pendingStage ? { pendingStage } : {}) }) });
      assert.equal(deliveryState(entry), 'pending', pendingStage);
      assert.equal(deliveryLabel(entry), label, pendingStage);
    }
    assert.equal(validDelivery(report({ status: 'pending', pendingStage: 'delivered' })), false, 'an unknown stage');
  });
});

test('delivery records: provider id, status, check and times as the server must send them', () => {
  const cases = [
    [report(), true],
    [report({ providerStatusAt: null }), true],
    [report({ providerMessageId: '1'.repeat(30) }), true],
    [report({ providerMessageId: '1'.repeat(31) }), false],
    [report({ providerMessageId: 4711 }), false],
    [report({ providerMessageId: '' }), false],
    [report({ status: 'sent' }), false],
    [report({ checkState: 'failed' }), false],
    [report({ checkedAt: '14.12.2026' }), false],
    [report({ checkedAt: '2026-12-14 08:05:42Z' }), false],
    [report({ checkedAt: '2026-13-45T99:00:00Z' }), false],
    [report({ providerStatusAt: 'gestern' }), false],
    [report({ status: 'failed', pendingStage: 'queued' }), false],
    [[report()], false],
    [null, false],
  ];
  for (const [record, valid] of cases) assert.equal(validDelivery(record), valid, JSON.stringify(record));
});

test('mail failure help: the readiness reason for a mail not handed over, a fixed text for an unclear one', () => {
  assert.deepEqual(mailFailureHelp(mail('not_submitted', { reason: 'mail_not_enabled' })), {
    reason: 'E-Mail-Adresse nicht freigegeben. Bitte Registrierung in den E-Mail-Einstellungen prüfen.',
    nextStep: 'Voraussetzungen und aktuellen Status prüfen lassen. Keine automatische Wiederholung dieses Auftrags.',
  });
  assert.equal(mailFailureHelp(mail('not_submitted')).reason, 'Voraussetzungen nicht bestätigt. Bitte Status prüfen lassen.');
  assert.deepEqual(mailFailureHelp(mail('outcome_unknown')), {
    reason: 'Die Übergabe an den Mailserver ist nicht eindeutig belegt.',
    nextStep: 'Nicht erneut senden. Bestehenden Versandauftrag prüfen lassen.',
  });
  for (const entry of [mail('accepted'), mail('rejected'), sms({ state: 'not_submitted' })]) assert.equal(mailFailureHelp(entry), null);
});

test('costs in micro-euro: safe integers and digit texts without leading zero', () => {
  const cases = [
    [79000, 79000], ['79000', 79000], ['0', 0], [0, 0], ['9'.repeat(15), 999999999999999],
    ['9'.repeat(16), null], ['1'.repeat(17), null], ['079000', null], ['-1', null], ['7.9', null], [' 79', null],
    [-1, null], [1.5, null], [2 ** 53, null], [null, null], [undefined, null], ['', null],
  ];
  for (const [value, micro] of cases) assert.equal(historyCostMicroEuro(value), micro, String(value));
  assert.equal(costLabel({ costMicroEuro: '79000' }), '0,079 € netto');
  assert.equal(costLabel({ costMicroEuro: 1234567 }), '1,234567 € netto');
  assert.equal(costLabel({ costMicroEuro: '079' }), 'Nicht ausgewiesen');
  assert.equal(costLabel({ historySnapshotMissing: true }), 'Damals nicht gespeichert');
});

test('statistics count real SMS only: 2 delivered and 1 failed give a rate of 2/3', () => {
  const entries = [
    sms({ delivery: report() }), sms({ delivery: report() }), sms({ delivery: report({ status: 'failed' }) }),
    sms(), sms({ providerMessageId: undefined }), sms({ state: 'rejected' }),
    sms({ transport: 'sandbox_sms', delivery: report() }), mail('accepted'),
  ];
  assert.deepEqual(deliveryStatistics(entries),
    { real: 6, delivered: 2, failed: 1, pending: 1, unknown: 1, not_sent: 1, final: 3, rate: 2 / 3 });
  assert.equal(deliveryStatistics([sms(), mail('accepted')]).rate, null, 'no final report, no rate');
});

test('filters: the channel and the delivery state of real SMS', () => {
  const real = sms();
  const sandbox = sms({ transport: 'sandbox' });
  const other = sms({ transport: 'fax' });
  const email = mail('accepted', { transport: 'email' });
  const channels = [['all', [real, sandbox, other, email]], ['sms', [real, sandbox]], ['email', [email]]];
  for (const [filter, matching] of channels) {
    assert.deepEqual([real, sandbox, other, email].filter((entry) => matchesChannel(entry, filter)), matching, filter);
  }
  assert.equal(matchesDeliveryFilter(real, 'pending'), true);
  assert.equal(matchesDeliveryFilter(real, 'delivered'), false);
  assert.equal(matchesDeliveryFilter(sandbox, 'not_sent'), false, 'another route is no real SMS');
  assert.equal(matchesDeliveryFilter(email, 'all'), true);
});

test('a read: only objects with an items array of objects, the first 100 kept', () => {
  assert.throws(() => normalizeHistory(null), { message: 'invalid_history' });
  assert.throws(() => normalizeHistory({ items: {} }), { message: 'invalid_history' });
  assert.throws(() => normalizeHistory([]), { message: 'invalid_history' });
  assert.throws(() => normalizeHistory({ items: [sms(), 'x'] }), { message: 'invalid_history_row' });
  assert.throws(() => normalizeHistory({ items: [sms(), null] }), { message: 'invalid_history_row' });
  const items = Array.from({ length: 101 }, (_, index) => sms({ id: `h${index}` }));
  const kept = normalizeHistory({ items });
  assert.deepEqual(kept.map((entry) => entry.id), items.slice(0, 100).map((entry) => entry.id));
  kept[0].deliveryStale = true;
  assert.equal(items[0].deliveryStale, undefined, 'the answer itself is not marked');
});

describe('final reports kept across reads', () => {
  const delivered = sms({ delivery: report() });
  const againPending = sms({ delivery: report({ status: 'pending', checkState: 'unavailable', checkedAt: '2026-12-14T08:06:00Z', providerStatusAt: null }) });

  test('a delivered report read as pending with a failed check stays delivered, takes the check and is stale', () => {
    const [merged] = retainFinalReports([againPending], [delivered]);
    assert.deepEqual(merged, { ...againPending, deliveryStale: true,
      delivery: { ...report(), checkState: 'unavailable', checkedAt: '2026-12-14T08:06:00Z' } });
    assert.equal(deliveryState(merged), 'delivered');
    // Still kept on the read after that, from the merged entry.
    assert.equal(deliveryState(retainFinalReports([againPending], [merged])[0]), 'delivered');
  });

  test('a new read without any report keeps the old record as it was, marked stale', () => {
    const [merged] = retainFinalReports([sms()], [delivered]);
    assert.deepEqual(merged.delivery, report());
    assert.equal(merged.deliveryStale, true);
  });

  test('nothing is merged for another provider id, another message, a final new state or a key without id', () => {
    const cases = [
      ['another id in the new record', [sms({ delivery: report({ status: 'pending', providerMessageId: '999' }) })], [delivered]],
      ['another id on the new entry', [sms({ providerMessageId: '999' })], [delivered]],
      ['another text', [{ ...againPending, text: 'anders' }], [{ ...delivered, text: 'Hallo' }]],
      ['the new read is final itself', [sms({ delivery: report({ status: 'failed' }) })], [delivered]],
      ['the old entry is not final', [againPending], [sms({ delivery: report({ status: 'pending' }) })]],
      ['no id', [{ ...againPending, id: '' }], [{ ...delivered, id: '' }]],
      ['an id that is no text', [{ ...againPending, id: 7 }], [{ ...delivered, id: 7 }]],
    ];
    for (const [name, next, previous] of cases) assert.deepEqual(retainFinalReports(next, previous), next, name);
  });
});

test('labels of the rows: kind, chart documentation', () => {
  const kinds = [
    [sms({ test: true, kind: 'recall' }), 'Testnachricht · SMS'],
    [sms({ kind: 'appointment_reminder' }), 'Terminerinnerung · SMS'],
    [sms({ context: { recall: 'r1' } }), 'Recall · SMS'],
    [mail('accepted', { kind: 'invoice' }), 'Rechnung · E-Mail'],
    [sms({ selectionFingerprint: 'f1' }), 'Patientenauswahl · SMS'],
    [sms({ quoteId: 'q1' }), 'Einzelnachricht · SMS'],
    [mail('accepted'), 'E-Mail'],
    [sms({ transport: 'sandbox_sms', kind: 'recall' }), 'Anderer Versandweg · keine Patienten-SMS'],
  ];
  for (const [entry, label] of kinds) assert.equal(kindLabel(entry), label);
  const documentation = [
    [{ documentation: { status: 'documented' } }, 'In T2med dokumentiert'],
    [{ documentation: { status: 'documented', skipped: true } }, 'Ohne Akteneintrag'],
    [{ documentation: { status: 'pending' } }, 'Akteneintrag ausstehend/unklar – Akte prüfen'],
    [{ documentation: { status: 'toString' } }, 'Aktenstatus unklar'],
    [{ historySnapshotMissing: true, documentation: { status: 'documented' } }, 'Damals nicht gespeichert'],
    [{}, 'Aktenstatus unklar'],
  ];
  for (const [entry, label] of documentation) assert.equal(documentationLabel(entry), label);
});

test('date filter: local days, the to-date including 23:59:59.999', () => {
  assert.deepEqual(dayBounds('2026-12-14'), {
    start: Date.parse('2026-12-14T00:00:00+01:00'), end: Date.parse('2026-12-14T23:59:59.999+01:00'),
  });
  const at = (createdAt) => ({ createdAt });
  const cases = [
    ['2026-12-14T22:59:59.999Z', '', '2026-12-14', true],
    ['2026-12-14T23:00:00.000Z', '', '2026-12-14', false],
    ['2026-12-13T23:00:00.000Z', '2026-12-14', '', true],
    ['2026-12-13T22:59:59.999Z', '2026-12-14', '', false],
    ['kaputt', '2026-12-14', '', false],
    ['kaputt', '', '', true],
  ];
  for (const [time, from, to, inside] of cases) assert.equal(inDateRange(at(time), from, to), inside, `${time} ${from}–${to}`);
});
