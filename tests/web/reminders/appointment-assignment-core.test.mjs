// The page's belief about an appointment-type assignment answer: the strict check, the site
// scope, stale owners and drafts, filtering and paging, the save body and the error texts.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  checkSiteScope, draftDirty, draftInvalid, draftOf, errorText, filteredTypes, normalize, pageOf, saveBody,
} from '../../../web/appointment-assignment-core.mjs';

const answer = (extra = {}) => ({
  version: 4, groupId: 'g1', licenseId: 'L1', singleGroupFallback: false,
  types: [{ id: 't1', name: 'Kontrolle' }, { id: 7, name: 'Impfung' }, { id: 't3' }],
  groups: [{ id: 'g1', name: 'Praxis', sites: [{ id: 's1', name: 'Mitte', bsnr: '721234500' }, { id: 's2', name: 'Nord' }] },
    { id: 'g2', name: 'Andere', sites: [{ id: 'x1', name: 'Fremd' }] }],
  assignments: [{ typeId: 't1', groupId: 'g1', siteId: 's1' }, { typeId: 7, groupId: 'g1', siteId: 's2' }],
  freeTextDefault: null,
  ...extra,
});
const fails = (given, code = 'invalid_assignment_response') => assert.throws(() => normalize(given), { message: code });

describe('normalize', () => {
  test('refuses every broken member; freeTextDefault must be present', () => {
    const { freeTextDefault, ...withoutFree } = answer();
    for (const broken of [
      withoutFree, answer({ version: -1 }), answer({ version: '' }), answer({ groupId: 'g9' }), answer({ types: [{ id: 't1' }, { id: 't1' }] }),
      answer({ types: [{ id: 1.5 }] }), answer({ assignments: [{ typeId: 't1', groupId: 'g1', siteId: 's1' }, { typeId: 't1', groupId: 'g1', siteId: 's2' }] }),
      answer({ singleGroupFallback: 'no' }), answer({ freeTextDefault: { groupId: 'g1' } }), answer({ types: Array.from({ length: 10001 }, (_, at) => ({ id: at })) }),
    ]) fails(broken);
    assert.equal(freeTextDefault, null);
    assert.equal(normalize(answer()).freeTextOwner, null);
  });

  test('a type named only in assignments is a deleted type; names default to the id', () => {
    const model = normalize(answer({ assignments: [{ typeId: 'gone', groupId: 'g1', siteId: 's1' }] }));
    assert.deepEqual(model.types.map((type) => [type.name, type.deleted]), [['Kontrolle', false], ['Impfung', false], ['t3', false], ['Gelöschter Termintyp (gone)', true]]);
    assert.equal(draftInvalid(model, draftOf(model), false), true, 'a deleted type blocks saving until removed');
  });

  test('numeric ids compare as text and go back as numbers in answer order', () => {
    const model = normalize(answer());
    const draft = draftOf(model);
    assert.equal(draftDirty(draft, draftOf(model)), false);
    draft.entries.set('t3', 's1');
    assert.equal(draftDirty(draft, draftOf(model)), true);
    assert.deepEqual(saveBody(model, draft), { version: 4, assignments: [{ typeId: 't1', siteId: 's1' }, { typeId: 7, siteId: 's2' }, { typeId: 't3', siteId: 's1' }], freeTextDefault: null });
  });

  test('a foreign owner on a site its group lacks is stale and blocks the draft in practice mode only', () => {
    const model = normalize(answer({ assignments: [{ typeId: 't3', groupId: 'g2', siteId: 'gone' }] }));
    assert.equal(draftInvalid(model, draftOf(model), false), true);
    assert.equal(draftInvalid(model, draftOf(model), true), false);
  });
});

describe('site scope', () => {
  const scope = { licenseId: 'L1', groupId: 'g1', siteId: 's1', bsnr: '721234500', canEdit: true };
  const siteAnswer = (extra = {}) => answer({
    groups: [{ id: 'g1', name: 'Praxis', sites: [{ id: 's1', name: 'Mitte', bsnr: '721234500' }] },
      { id: '__other', name: 'Andere', sites: [{ id: '__other_site', name: 'Andere', bsnr: '' }] }],
    assignments: [{ typeId: 't1', groupId: 'g1', siteId: 's1' }, { typeId: 7, groupId: '__other', siteId: '__other_site' }],
    ...extra,
  });
  test('its own site and the pseudo-owner pass; a third group, another BSNR or another owner fail', () => {
    checkSiteScope(normalize(siteAnswer()), scope);
    const mismatch = { message: 'appointment_assignment_scope_mismatch' };
    const third = siteAnswer();
    third.groups.push({ id: 'g3', name: 'Dritte', sites: [] });
    for (const [given, scoped] of [
      [third, scope], [siteAnswer(), { ...scope, bsnr: '721234600' }], [siteAnswer({ defaultSiteId: 's2' }), scope],
      [siteAnswer({ assignments: [{ typeId: 't1', groupId: 'g1', siteId: 's2' }] }), scope], [siteAnswer({ licenseId: 'L2' }), scope],
      [siteAnswer({ assignments: [] }), scope],
    ]) assert.throws(() => checkSiteScope(normalize(given), scoped), mismatch);
  });
});

describe('list', () => {
  const model = normalize(answer({
    types: Array.from({ length: 120 }, (_, at) => ({ id: `t${at}`, name: `${at < 50 ? 'Alpha' : 'Beta'} ${at}` })),
    assignments: [{ typeId: 't0', groupId: 'g1', siteId: 's1' }, { typeId: 't1', groupId: 'g2', siteId: 'x1' }],
  }));
  test('pages of 50, a page beyond the last pulled back, an empty list at position 0', () => {
    const all = filteredTypes(model, draftOf(model));
    assert.deepEqual([1, 2, 3, 9].map((page) => { const { from, to, page: at } = pageOf(all, page); return [at, from, to]; }),
      [[1, 1, 50], [2, 51, 100], [3, 101, 120], [3, 101, 120]]);
    assert.deepEqual(pageOf([], 1), { page: 1, pages: 1, from: 0, to: 0, slice: [] });
  });
  test('search in German lower case, at most 200 characters; only unassigned leaves out own and foreign owners', () => {
    assert.equal(filteredTypes(model, draftOf(model), { search: '  ALPHA ' }).length, 50);
    assert.equal(filteredTypes(model, draftOf(model), { search: `Alpha${'x'.repeat(300)}` }).length, 0);
    assert.equal(filteredTypes(model, draftOf(model), { search: 'Alpha', onlyUnassigned: true }).length, 48);
  });
});

test('error texts: known codes, the reading and saving fallbacks and their endings', () => {
  assert.equal(errorText({ message: 'appointment_assignment_conflict' }, true),
    'Die Praxiszuordnung wurde zwischenzeitlich geändert. Änderungen prüfen und bewusst neu laden, bevor Sie erneut speichern. Der vorhandene Entwurf bleibt erhalten. Kein Versand wurde freigeschaltet.');
  assert.equal(errorText({ rawCode: 'appointment_type_unknown', message: 'x' }, false),
    'Ein Termintyp ist nicht mehr vorhanden. Bitte neu laden und seine Zuordnung entfernen. Der vorhandene Entwurf bleibt erhalten.');
  assert.equal(errorText('boom', false), 'Praxiszuordnung konnte nicht geladen werden. Verbindung prüfen und erneut laden. Der vorhandene Entwurf bleibt erhalten.');
  assert.equal(errorText(new Error('boom'), true), 'Speichern nicht bestätigt. Verbindung prüfen und vor einem erneuten Speichern den Stand abgleichen. Der vorhandene Entwurf bleibt erhalten. Kein Versand wurde freigeschaltet.');
});
