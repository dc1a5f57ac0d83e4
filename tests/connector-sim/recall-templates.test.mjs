// The simulator's recall and patient-selection templates, run directly without a network: the
// documents per practice and per site, versioned saves that refuse a moved version, lists the
// client's rules refuse, and the site forms that need the right to edit the site.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { practiceModel } from '../web/support/practice-model.mjs';

const TOKEN = 'e'.repeat(64);
const STATION = { id: 'AP_EMPFANG', name: 'Empfang', server: 't2med.praxis.local' };
const TYPES = [{ id: 'vorsorge', name: 'Vorsorge' }, { id: 'impfung', name: 'Impfung' }];
const template = (changes = {}) => ({
  id: 'sms_std', name: 'Recall SMS', channel: 'sms', recallTypeId: null, isDefault: true, subject: '',
  text: 'Guten Tag {{anrede}}, Ihre {{recall}} ist fällig.', ...changes,
});
const scenario = {
  practices: [{
    id: 'praxis_nord',
    name: 'Praxis Nord',
    sites: [{ id: 'bs_markt', name: 'Markt', bsnr: '011111100' }, { id: 'bs_hafen', name: 'Hafen', bsnr: '011111200', canEdit: false }],
  }],
  users: [{ userId: 'u_weber', username: 'dr.weber', password: 'x', practices: ['praxis_nord'] }],
  recallTemplates: { praxis_nord: { types: TYPES, recall: [template()] } },
};

function server() {
  const model = practiceModel(scenario, { tokens: [TOKEN] });
  const id = model.world.sessions.issue({ token: TOKEN, userId: 'u_weber', groupId: 'praxis_nord', siteId: null, station: STATION }).id;
  return (method, target, body) => model.call(method, target, body, { session: id });
}

const KINDS = [
  ['recall', '/v1/t2med/recall-templates', '/v1/t2med/site-settings/recall-templates', 'recall_template'],
  ['selection', '/v1/t2med/patient-selection/templates', '/v1/t2med/site-settings/selection-templates', 'selection_template'],
];

describe('recall and selection template documents', () => {
  test('the recall document names the types; the selection document the practice', () => {
    const call = server();
    assert.deepEqual(call('GET', '/v1/t2med/recall-templates').body, { version: 0, templates: [template()], types: TYPES });
    assert.deepEqual(call('GET', '/v1/t2med/patient-selection/templates').body,
      { version: 0, templates: [], practiceName: 'Praxis Nord' });
  });

  for (const [kind, path, sitePath, prefix] of KINDS) {
    test(`${kind}: a save raises the version; a stale version and a refused list store nothing`, () => {
      const call = server();
      const mine = template({ id: 'mine', isDefault: false, text: 'Guten Tag {{anrede}}.' });
      const saved = call('POST', path, { version: 0, templates: [mine] });
      assert.equal(saved.status, 200);
      assert.equal(saved.body.version, 1);
      assert.deepEqual(call('POST', path, { version: 0, templates: [] }), { status: 409, body: { error: `${prefix}_version_conflict` } });
      const refused = [[{ ...mine, id: 'auto' }], [mine, mine], [{ ...mine, text: 'Hallo {{Vorname}}' }]];
      for (const templates of refused) {
        assert.deepEqual(call('POST', path, { version: 1, templates }), { status: 400, body: { error: `${prefix}_invalid` } });
      }
      assert.equal(call('POST', path, { version: 1, templates: [], extra: true }).status, 400);
      assert.deepEqual(call('GET', path).body.templates, [mine]);
    });

    test(`${kind}: each site keeps its own list; a site the user may not edit is read only`, () => {
      const call = server();
      const site = `${sitePath}?site=bs_markt`;
      assert.equal(call('POST', site, { version: 0, templates: [] }).body.version, 1);
      assert.equal(call('GET', path).body.version, 0);
      assert.deepEqual(call('POST', site, { version: 0, templates: [] }), { status: 409, body: { error: 'site_settings_conflict' } });
      assert.equal(call('GET', `${sitePath}?site=bs_hafen`).status, 200);
      assert.deepEqual(call('POST', `${sitePath}?site=bs_hafen`, { version: 0, templates: [] }),
        { status: 403, body: { error: 'site_settings_forbidden' } });
      assert.equal(call('GET', `${sitePath}?site=bs_fremd`).status, 403);
    });
  }
});
