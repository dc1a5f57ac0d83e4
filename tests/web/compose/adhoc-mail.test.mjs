// The compose view's e-mail rules in node: the one-patient selection the patient context must
// hand out, the session object whose prepare and send first re-ask the GDT status, and the mail
// note for each failure.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mailNoteText, mailSelectionOf, mailSession } from '../../../web/adhoc-mail.mjs';

const UPDATE = 'adhoc_mail_connector_update_required';

describe('the mail selection', () => {
  const item = { id: 'p_1', revision: 3 };
  const CASES = [
    ['one item of the patient', { resultId: 'adhoc-mail:1', items: [item] }, null],
    ['exactly the prefix', { resultId: 'adhoc-mail:', items: [item] }, null],
    ['two items', { resultId: 'adhoc-mail:1', items: [item, { id: 'p_2', revision: 1 }] }, UPDATE],
    ['another patient', { resultId: 'adhoc-mail:1', items: [{ id: 'p_2', revision: 3 }] }, UPDATE],
    ['a revision of -1', { resultId: 'adhoc-mail:1', items: [{ id: 'p_1', revision: -1 }] }, UPDATE],
    ['a revision of 1.5', { resultId: 'adhoc-mail:1', items: [{ id: 'p_1', revision: 1.5 }] }, UPDATE],
    ['a search result id', { resultId: 'search:1', items: [item] }, UPDATE],
    ['a capital prefix', { resultId: 'Adhoc-mail:1', items: [item] }, UPDATE],
    ['no items', { resultId: 'adhoc-mail:1' }, UPDATE],
    ['no selection', undefined, UPDATE],
  ];
  for (const [name, mailSelection, code] of CASES) {
    test(name, () => {
      const read = () => mailSelectionOf({ mailSelection }, 'p_1');
      if (code) assert.throws(read, { message: code });
      else assert.deepEqual(read(), { resultId: mailSelection.resultId, items: [item] });
    });
  }
});

test('the mail note names each failure', () => {
  const CASES = [
    ['selection_recipient_not_eligible', 'Für diesen Patienten ist keine eindeutige E-Mail-Adresse verfügbar.'],
    ['combined_results_changed', 'Der Patientenkontext hat sich geändert. Bitte erneut aus T2med übernehmen.'],
    [UPDATE, 'Ad-hoc-E-Mail erfordert einen aktualisierten Ordalo Server.'],
    ['kv_scope_unverified', 'Die aktive Betriebsstätte ist für den Versand nicht bestätigt.'],
    ['t2med_session_required', 'Bitte erneut mit Ihrem T2med-Benutzer anmelden.'],
    ['gdt_event_changed', 'Ein neuer GDT-Aufruf liegt vor. Der Patient wird erneut geprüft.'],
    ['Anfrage fehlgeschlagen.', 'E-Mail-Vorschau nicht verfügbar. Bitte Patienten und Praxisverbindung prüfen.'],
  ];
  for (const [code, text] of CASES) assert.equal(mailNoteText(new Error(code)), text, code);
  assert.equal(mailNoteText({ code: 'kv_scope_unverified', message: 'x' }), 'Die aktive Betriebsstätte ist für den Versand nicht bestätigt.');
});

describe('the mail session', () => {
  const PREPARE = '/v1/t2med/patient-selection/prepare';
  function session(status, { current = () => true } = {}) {
    const asked = [];
    const refusals = [];
    const api = {
      actor: { userId: 'u_1' },
      gdtStatus: async () => status,
      request: async (path, data) => {
        asked.push([path, data]);
        return { ok: true };
      },
    };
    const derived = mailSession(api, { gdt: { active: false, revision: 4 }, current, refused: (error) => refusals.push(error.message) });
    return { derived, asked, refusals, api };
  }
  const CASES = [
    ['the same state passes', { active: false, revision: 4, reason: null }, true],
    ['a new revision', { active: false, revision: 5, reason: null }, false],
    ['a hand-over now active', { active: true, revision: 4, reason: null }, false],
    ['a reason', { active: false, revision: 4, reason: 'gdt_file_invalid' }, false],
  ];
  for (const [name, status, passes] of CASES) {
    test(name, async () => {
      const { derived, asked, refusals } = session(status);
      const sending = derived.request(PREPARE, { a: 1 });
      if (passes) assert.deepEqual(await sending, { ok: true });
      else await assert.rejects(sending, { message: 'combined_results_changed' });
      assert.equal(asked.length, passes ? 1 : 0, 'a refused request never leaves');
      assert.deepEqual(refusals, passes ? [] : ['combined_results_changed']);
    });
  }
  test('a run no longer current refuses; other paths and members pass untouched', async () => {
    const { derived, asked, api } = session({ active: false, revision: 4, reason: null }, { current: () => false });
    await assert.rejects(derived.request('/v1/t2med/patient-selection/send', {}), { message: 'combined_results_changed' });
    assert.deepEqual(await derived.request('/v1/t2med/practice'), { ok: true });
    assert.equal(asked.length, 1);
    assert.equal(derived.actor, api.actor);
  });
});
