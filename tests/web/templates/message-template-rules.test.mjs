// The message template editor's rules: the status line in its order of precedence, the badge, and
// which controls may act, from the facts of the moment.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  appointmentPlaceholderLock, templateBadge, templateControls, templateSaveHint,
} from '../../../web/message-template-rules.mjs';

const PHONE_LOCK = 'Für {Telefon} fehlt die Telefonnummer der Praxis.';
// A saved template open unchanged, in a practice the user may edit, connected.
const CALM = Object.freeze({
  canEdit: true, busy: false, saving: false, hasOrigin: true, originElsewhere: false, originStale: false, isNew: false,
  dirty: false, connected: true, appointmentLocked: false, phoneLock: '', phoneLocked: false, hasGroup: true, hasAccess: true,
  draftLocked: false,
});
const facts = (changes = {}) => ({ ...CALM, ...changes });

describe('the status line', () => {
  // Each row's fact set together with every row below it: the row's own text wins.
  const ROWS = [
    [{ canEdit: false }, 'Nur lesbar'],
    [{ busy: true }, 'Bitte laufenden Vorgang abwarten.'],
    [{ originElsewhere: true }, 'Der Entwurf bleibt beim ursprünglichen Praxiskontext.'],
    [{ connected: false }, 'Verbindung prüfen. Der Entwurf bleibt erhalten.'],
    [{ originStale: true }, 'Stand geändert. Entwurf sichern und neu laden.'],
    [{ appointmentLocked: true }, `${appointmentPlaceholderLock()} Ihr Entwurf bleibt erhalten.`],
    [{ phoneLock: PHONE_LOCK, phoneLocked: true }, `${PHONE_LOCK} Ihr Entwurf bleibt erhalten.`],
    [{ dirty: true }, 'Ungespeicherte Änderungen'],
    [{ isNew: true }, 'Name und Text eingeben'],
  ];
  test('the first fact in the order of precedence speaks', () => {
    ROWS.forEach(([own, text], at) => {
      const below = Object.assign({}, ...ROWS.slice(at).map(([fact]) => fact));
      assert.equal(templateSaveHint(facts(below)), text, JSON.stringify(own));
    });
  });
  test('a calm editor says nothing; a phone lock alone, without {Telefon} in the draft, neither', () => {
    assert.equal(templateSaveHint(CALM), '');
    assert.equal(templateSaveHint(facts({ phoneLock: PHONE_LOCK })), '');
  });
});

test('the badge: saving before new before changed', () => {
  const cases = [
    [{}, ['Gespeichert', 'saved', 'ready']],
    [{ dirty: true }, ['Geändert', 'dirty', 'warning']],
    [{ isNew: true, dirty: true }, ['Neu', 'new', 'warning']],
    [{ saving: true, isNew: true, dirty: true }, ['Wird gespeichert …', 'saving', 'info']],
  ];
  for (const [changes, badge] of cases) assert.deepEqual(templateBadge(facts(changes)), badge, JSON.stringify(changes));
});

describe('the controls', () => {
  const CALM_CONTROLS = {
    save: true, discard: false, discardHidden: true, use: false, remove: false, reload: false, create: false,
  };
  // The facts that change, and the controls that then differ from a calm editor's.
  const CASES = [
    ['a changed draft may be saved, not used or deleted', { dirty: true },
      { save: false, discardHidden: false, use: true, remove: true }],
    ['a changed draft of a new template likewise', { dirty: true, isNew: true },
      { save: false, discardHidden: false, use: true, remove: true }],
    ['a saved template unchanged: no save', {}, {}],
    ['while busy nothing acts', { busy: true, dirty: true },
      { discard: true, discardHidden: false, use: true, remove: true, reload: true, create: true }],
    ['read only: no save, delete or new template; "Verwenden" stays', { canEdit: false, dirty: true },
      { discardHidden: false, use: true, remove: true, create: true }],
    ['read only and unchanged: the template may still be used', { canEdit: false }, { remove: true, create: true }],
    ['disconnected: no save, use, delete or new template', { connected: false, dirty: true },
      { discardHidden: false, use: true, remove: true, create: true }],
    ['a draft of another binding: no save, use or delete, and "Verwerfen" shows', { originElsewhere: true, dirty: true },
      { discardHidden: false, use: true, remove: true }],
    ['the same, unchanged: "Verwerfen" still shows', { originElsewhere: true },
      { discardHidden: false, use: true, remove: true }],
    ['a stale draft: no save, use or delete', { originStale: true, dirty: true },
      { discardHidden: false, use: true, remove: true }],
    ['an unconfirmed appointment placeholder blocks the save only', { appointmentLocked: true, dirty: true },
      { discardHidden: false, use: true, remove: true }],
    ['{Telefon} without a practice phone blocks the save only', { phoneLock: PHONE_LOCK, phoneLocked: true, dirty: true },
      { discardHidden: false, use: true, remove: true }],
    ['a send that holds the message blocks "Verwenden" only', { draftLocked: true }, { use: true }],
    ['a new template not yet saved cannot be used or deleted', { isNew: true }, { use: true, remove: true }],
    ['no practice or no access: no reload', { hasGroup: false }, { reload: true }],
    ['no access: no reload', { hasAccess: false }, { reload: true }],
    ['nothing open: "Verwerfen" is not hidden, nothing to save, use or delete', { hasOrigin: false },
      { discardHidden: false, use: true, remove: true }],
  ];
  for (const [name, changes, differing] of CASES) {
    test(name, () => {
      assert.deepEqual(templateControls(facts(changes)), { ...CALM_CONTROLS, ...differing });
    });
  }
});
