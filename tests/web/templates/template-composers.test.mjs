// The template composers in Chromium (tests/web-pages/template-composers.html on the product's
// session hub, dispatcher and request proxy) against the simulator's template documents: mixed
// recall templates hand over the built-in text with "auto", a saved-templates event and a grown
// server version make the hand-over refuse, an own text leaves in wire form, the one-patient
// form keeps typed text when the user declines the template, and a save through the composer's
// own editor is taken up.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { RECALL_TEMPLATE_DEFAULTS } from '../../../web/recall-template-core.mjs';
import { practiceScenario, startWorkspace } from '../support/workspace.mjs';

const GROUP = 'praxis_linde';
const GROWN = 'Vorlagenstand geändert. Vorlagen neu laden und Vorschau erneut prüfen.';
const recall = (changes) => ({
  id: 'recall_default', name: 'Recall allgemein', channel: 'sms', recallTypeId: null, isDefault: true, subject: '',
  text: 'Guten Tag {{anrede}}, Ihre {{recall}} ist fällig.', ...changes,
});
const selection = {
  id: 'sel_default', name: 'Rückmeldung', channel: 'email', recallTypeId: null, isDefault: true,
  subject: 'Nachricht von {{praxis}}', text: 'Guten Tag {{anrede}}, bitte rufen Sie uns an.',
};
const scenario = {
  ...practiceScenario(),
  recallTemplates: {
    [GROUP]: {
      types: [{ id: 'rt_vorsorge', name: 'Vorsorge' }, { id: 'rt_impfung', name: 'Impfung' }],
      recall: [recall(), recall({ id: 'recall_impfung', name: 'Impfung', isDefault: false, recallTypeId: 'rt_impfung',
        text: 'Guten Tag {{anrede}}, Ihre Impfung steht an.' })],
      selection: [selection],
    },
  },
};
// Two recall types bound to different templates: the recipients resolve to two texts.
const MIXED = [{ typeId: 'rt_vorsorge' }, { typeId: 'rt_impfung' }, { typeId: 'rt_vorsorge' }];

let workspace;
let page;

before(async () => {
  workspace = await startWorkspace({ scenario, host: { assets: 'web+web-pages' } });
  ({ page } = workspace);
});
afterEach(() => workspace.tripwire.assertClean());
after(() => workspace?.close());

const composer = (selector) => page.locator(`.recall-template-composer ${selector}`);
const input = () => page.evaluate(() => window.composerFixture.input());
const help = () => composer('.rt-composer-help').textContent();

async function openFixture() {
  await workspace.practice.loadScenario(scenario);
  await workspace.signIn();
  await page.goto(`${workspace.url}/template-composers.html`);
  await page.waitForFunction(() => document.body.dataset.ready === 'true' && !document.body.classList.contains('auth-checking'));
}

// Mounts a composer and waits until its templates are loaded (the select offers them).
async function mount(kind, options) {
  await page.evaluate(([name, given]) => window.composerFixture[name](given), [kind, options]);
  await page.waitForFunction(() => document.querySelectorAll('.recall-template-composer select option').length > 2);
}

describe('recall composer', () => {
  before(openFixture);

  test('mixed recipients: empty text with the hint, the built-in text handed over with "auto"', async () => {
    await mount('recall', { channel: 'sms', items: MIXED });
    const area = page.getByLabel('Nachricht');
    assert.equal(await area.inputValue(), '');
    assert.equal(await area.getAttribute('placeholder'),
      'Unterschiedliche Vorlagen je Recalltyp. Die persönliche Vorschau zeigt den Text je Patient.');
    assert.equal(await area.evaluate((node) => node.readOnly), true);
    assert.equal(await composer('.rt-composer-detail').textContent(),
      'Verschiedene Texte · pro Patient vorbereitet. 2 × Vorsorge → Recall allgemein · 1 × Impfung → Impfung');
    assert.equal(await help(), 'Gilt für die Praxis an der Linde · BSNR\u00a0381234500');
    assert.deepEqual(await input(), {
      result: { text: RECALL_TEMPLATE_DEFAULTS.sms.text, templateId: 'auto', templateVersion: 0 },
    });
  });

  test('one resolved template shows in display form and leaves in wire form', async () => {
    await mount('recall', { channel: 'sms', items: [{ typeId: 'rt_impfung' }] });
    assert.equal(await page.getByLabel('Nachricht').inputValue(), 'Guten Tag {Anrede}, Ihre Impfung steht an.');
    assert.deepEqual(await input(), {
      result: { text: 'Guten Tag {{anrede}}, Ihre Impfung steht an.', templateId: 'auto', templateVersion: 0 },
    });
  });

  test('a saved-templates event with a new version refuses the hand-over until "Neu laden"', async () => {
    await mount('recall', { channel: 'sms', items: MIXED });
    const changes = await page.evaluate(() => window.composerChanges);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('norvi-recall-templates-changed',
      { detail: { api: window.NORVI, version: 7 } })));
    assert.equal(await help(), 'Gespeicherte Vorlagen geändert. Ihr Text bleibt erhalten. Vorlagen neu laden und Vorschau erneut prüfen.');
    assert.equal(await page.evaluate(() => window.composerChanges), changes + 1);
    assert.deepEqual(await input(), { error: 'recall_template_changed' });
    // Another session hub's save is not this composer's concern; a reload clears the flag.
    const refused = await help();
    await composer('[data-composer-action="reload"]').click();
    await page.waitForFunction((text) => document.querySelector('.rt-composer-help').textContent !== text, refused);
    assert.equal((await input()).result?.templateId, 'auto');
  });

  test('an own text {Vorname} is handed over as {{vorname}} without a template', async () => {
    await mount('recall', { channel: 'sms', items: MIXED });
    await composer('[data-composer-action="custom"]').click();
    const area = page.getByLabel('Nachricht');
    // The mixed choice left the field empty: the own text starts from the built-in text.
    assert.equal(await area.inputValue(), 'Guten Tag {Anrede},\nbitte vereinbaren Sie einen Termin mit unserer Praxis. ' +
      'Bei Fragen melden Sie sich gerne bei uns.');
    assert.equal(await composer('select').inputValue(), 'custom');
    await area.fill('Hallo {Vorname}, bitte melden.');
    assert.deepEqual(await input(), { result: { text: 'Hallo {{vorname}}, bitte melden.' } });
  });

  // Last: the save leaves the server on version 1.
  test('a version grown on the server between loading and hand-over refuses with its notice', async () => {
    await mount('recall', { channel: 'sms', items: MIXED });
    await page.evaluate(async (templates) => {
      await window.NORVI.request('/v1/t2med/recall-templates', { version: 0, templates });
    }, [recall({ text: 'Text der Kollegin' })]);
    assert.deepEqual(await input(), { error: 'recall_template_changed' });
    assert.equal(await help(), GROWN);
  });
});

describe('patient-selection composer, one-patient form', () => {
  before(openFixture);

  test('declining "Eigenen Text ersetzen?" keeps the own choice and the typed text', async () => {
    await mount('selection', { channel: 'email', single: true, initialText: 'Guten Tag {{vorname}}', initialSubject: 'Rückfrage' });
    const area = page.getByLabel('Nachricht');
    assert.equal(await area.inputValue(), 'Guten Tag {Vorname}');
    await area.fill('Bitte bringen Sie Ihre Unterlagen mit.');
    await composer('select').selectOption('auto');
    const dialog = page.locator('dialog.nv-dialog[open]');
    assert.equal(await dialog.locator('h2').textContent(), 'Eigenen Text ersetzen?');
    assert.match(await dialog.textContent(), /Die gewählte Vorlage ersetzt Betreff und Nachricht in dieser E-Mail\./);
    await dialog.getByRole('button', { name: 'Abbrechen' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await composer('select').inputValue(), 'custom');
    assert.equal(await area.inputValue(), 'Bitte bringen Sie Ihre Unterlagen mit.');
    assert.deepEqual(await input(), { result: { text: 'Bitte bringen Sie Ihre Unterlagen mit.', subject: 'Rückfrage' } });
  });

  test('confirming takes the practice default into both fields and hands over its version', async () => {
    await mount('selection', { channel: 'email', single: true, initialText: 'Eigener Text' });
    await composer('select').selectOption('auto');
    await page.locator('dialog.nv-dialog[open]').getByRole('button', { name: 'Vorlage übernehmen' }).click();
    await page.waitForFunction(() => document.querySelector('.recall-template-composer select').value === 'auto');
    assert.equal(await page.getByLabel('Betreff').inputValue(), 'Nachricht von {Praxis}');
    assert.equal(await help(), 'Rückmeldung · Praxisstandard');
    assert.deepEqual(await input(), {
      result: { text: selection.text, subject: selection.subject, templateId: 'auto', templateVersion: 0 },
    });
  });

  // Last: the save leaves the server on version 1.
  test('a template saved through its own "Vorlage bearbeiten" is taken up, not reported as changed elsewhere', async () => {
    await mount('selection', { channel: 'email' });
    assert.equal(await help(), 'Rückmeldung · Praxisstandard');
    await composer('[data-composer-action="edit"]').click();
    const editor = page.locator('dialog.recall-template-dialog');
    await editor.getByLabel('Nachricht').fill('Guten Tag {Anrede}, bitte melden Sie sich.');
    const changes = await page.evaluate(() => window.composerChanges);
    await editor.getByRole('button', { name: 'Vorlage speichern' }).click();
    await editor.waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.querySelector('form.composer-fixture textarea').value ===
      'Guten Tag {Anrede}, bitte melden Sie sich.');
    assert.equal(await help(), 'Rückmeldung · Praxisstandard');
    assert.equal(await composer('[data-composer-action="edit"]').isDisabled(), false);
    assert.ok(await page.evaluate(() => window.composerChanges) > changes, 'the dialog hears that its text changed');
    assert.deepEqual(await input(), {
      result: { text: 'Guten Tag {{anrede}}, bitte melden Sie sich.', subject: selection.subject, templateId: 'auto', templateVersion: 1 },
    });
  });
});
