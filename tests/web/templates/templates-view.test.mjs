// The view "Vorlagen" in the signed-in dashboard (browser host, real session hub, proxy and
// dispatcher) against the simulator: the message templates of the compose view (saved to the end
// of the list, German search, the appointment placeholder and practice phone locks, the leave
// warning and draft guard of an unsaved edit, "Verwenden"), the recall library
// (a new default, a colleague's save first, a practice change under an open editor dialog) and the
// tab row's keys.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { PHONE_LOCK } from '../../../web/compose-rules.mjs';
import { DASHBOARD_DESK } from '../support/gallery.mjs';
import { allAvailable, startWorkspace, USER } from '../support/workspace.mjs';

const GROUP = 'praxis_linde';
const SITE = 'bs_linde';
const MESSAGE_TEMPLATES = [
  { id: 'tpl_rezept', name: 'Rezept abholbereit', text: 'Guten Tag {Anrede}, Ihr Rezept liegt bereit. {Signatur}' },
  { id: 'tpl_ueberweisung', name: 'Überweisung liegt vor', text: 'Guten Tag {Anrede}, Ihre Überweisung liegt bereit.' },
  { id: 'tpl_termine', name: 'Ihre Termine', text: 'Ihre Termine:\n{Terminliste}' },
];
const recall = (changes) => ({
  id: 'recall_default', name: 'Recall allgemein', channel: 'sms', recallTypeId: null, isDefault: true, subject: '',
  text: 'Guten Tag {{anrede}}, Ihre {{recall}} ist fällig.', ...changes,
});

function scenario({ appointmentPlaceholders = true } = {}) {
  return {
    practices: [{
      id: GROUP,
      name: 'Praxis an der Linde',
      sites: [{ id: SITE, name: 'Praxis an der Linde', bsnr: '381234500', phone: '0621 112233' }],
      capabilities: allAvailable(),
    }],
    users: [{ ...USER, practices: [GROUP] }],
    stations: [{ id: 'ST_EMPFANG', name: 'Empfang', server: 't2med.praxis.test' }],
    patients: [{
      id: 'p_1', chartNumber: '1001', firstName: 'Erika', lastName: 'Mustermann', salutation: 'Frau', birthDate: '1964-08-12',
      mobile: '+491701234567', email: null, consent: 'allowed', appointments: [],
    }],
    openCharts: { ST_EMPFANG: 'p_1' },
    smsSettings: { [GROUP]: { signature: 'Ihr Praxisteam', sender: 'PraxisLinde', dispatch: true } },
    templates: { appointmentPlaceholders, groups: { [GROUP]: MESSAGE_TEMPLATES }, sites: { [SITE]: MESSAGE_TEMPLATES } },
    recallTemplates: {
      [GROUP]: {
        types: [{ id: 'rt_vorsorge', name: 'Vorsorge' }, { id: 'rt_impfung', name: 'Impfung' }],
        recall: [recall(), recall({ id: 'recall_impfung', name: 'Impfung', isDefault: false, recallTypeId: 'rt_impfung' })],
      },
    },
  };
}

let workspace;
let page;
let firstRequest = 0;

before(async () => {
  workspace = await startWorkspace({
    scenario: scenario(),
    context: DASHBOARD_DESK,
    prepare: (opening) => opening.clock.install(),
  });
  ({ page } = workspace);
});
afterEach(() => workspace?.tripwire.assertClean());
after(() => workspace?.close());

const view = () => page.locator('#templates-view');
const rowIds = () => page.$$eval('#template-list [data-template-id]', (rows) => rows.map((row) => row.dataset.templateId));

async function openTemplates(seed = scenario()) {
  await page.goto(`${workspace.url}/login.css`);
  await page.clock.resume();
  await workspace.practice.loadScenario(seed);
  firstRequest = (await workspace.practice.requests()).length;
  await workspace.open('?mode=dashboard');
  await page.click('.nav-item[data-view="templates"]');
  await page.waitForFunction(() => document.getElementById('templates-view').dataset.ready === 'true' &&
    document.querySelectorAll('#template-list [data-template-id]').length > 0);
}

async function savesTo(fragment) {
  const all = await workspace.practice.requests();
  return all.slice(firstRequest).filter((request) => request.method === 'POST' && request.path.includes(fragment))
    .map((request) => JSON.parse(request.body));
}

const dialog = () => page.locator('dialog.nv-dialog[open]').last();

describe('message templates', () => {
  test('a saved template moves to the end of the list and of the list sent', async () => {
    await openTemplates();
    await view().getByRole('button', { name: 'Bearbeiten: Rezept abholbereit' }).click();
    await page.fill('#template-name', 'Rezept liegt bereit');
    await view().getByRole('button', { name: 'Vorlage speichern' }).click();
    await dialog().getByRole('button', { name: 'Fertig' }).click();
    assert.deepEqual(await rowIds(), ['tpl_ueberweisung', 'tpl_termine', 'tpl_rezept']);
    const [sent] = await savesTo('templates');
    assert.deepEqual(sent.templates.map((template) => template.id), ['tpl_ueberweisung', 'tpl_termine', 'tpl_rezept']);
    assert.equal(sent.version, 1);
    assert.equal(await page.locator('#template-editor [data-state]').getAttribute('data-state'), 'saved');
  });

  test('the search finds a capital umlaut with the small one, in name and text', async () => {
    await openTemplates();
    await page.fill('#template-search', 'überw');
    assert.deepEqual(await rowIds(), ['tpl_ueberweisung']);
    assert.equal(await page.locator('#templates-view .ad-template-count').textContent(), '1 von 3 Vorlagen');
    await page.fill('#template-search', 'TERMINLISTE');
    assert.deepEqual(await rowIds(), ['tpl_termine']);
  });

  test('without the appointment placeholders a {Terminliste} text opens but cannot be saved; the hint names the lock', async () => {
    await openTemplates(scenario({ appointmentPlaceholders: false }));
    await view().getByRole('button', { name: 'Bearbeiten: Ihre Termine' }).click();
    assert.equal(await page.inputValue('#template-text'), 'Ihre Termine:\n{Terminliste}');
    await page.fill('#template-name', 'Termine');
    assert.equal(await view().getByRole('button', { name: 'Vorlage speichern' }).isDisabled(), true);
    assert.equal(await page.locator('#templates-view .ad-template-hint').textContent(),
      'Der Ordalo Server hat Terminplatzhalter für Vorlagen nicht bestätigt. Bitte Serververbindung und Version prüfen. ' +
      'Ihr Entwurf bleibt erhalten.');
    assert.equal(await page.locator('#template-editor [data-placeholder="Terminliste"]').getAttribute('aria-disabled'), 'true');
    assert.deepEqual(await savesTo('templates'), []);
  });

  test('{Telefon} where the workspace knows no practice phone: the chip says why, a text with it cannot be saved, the preview leaves it open', async () => {
    // The workspace works on the practice's one site, whose record carries no phone.
    await openTemplates();
    await page.getByRole('button', { name: 'Neue Vorlage', exact: true }).click();
    const chip = page.locator('#template-editor [data-placeholder="Telefon"]');
    assert.equal(await chip.getAttribute('aria-disabled'), 'true');
    assert.equal(await chip.getAttribute('title'), `{Telefon} · Beispiel: 030 123456 · Nicht verfügbar: ${PHONE_LOCK}`);
    await page.fill('#template-name', 'Rückruf');
    await page.fill('#template-text', 'Bitte rufen Sie uns unter {Telefon} an.');
    const save = view().getByRole('button', { name: 'Vorlage speichern' });
    assert.equal(await save.isDisabled(), true);
    assert.equal(await page.locator('#templates-view .ad-template-hint').textContent(), `${PHONE_LOCK} Ihr Entwurf bleibt erhalten.`);
    assert.equal(await page.locator('#template-preview').textContent(), 'Bitte rufen Sie uns unter {Telefon} an.');
    assert.match(await page.locator('#template-preview-meta').textContent(), /vorläufig/);
    await page.fill('#template-text', 'Bitte rufen Sie uns zurück.');
    assert.equal(await save.isDisabled(), false, 'the same template without {Telefon} saves');
    assert.deepEqual(await savesTo('templates'), []);
  });

  test('leaving asks while a template edit is unsaved; the draft guard also holds while a template dialog is open', async () => {
    await openTemplates();
    const leaving = () => page.evaluate(() => {
      const event = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    });
    const held = async () => [await leaving(), await page.evaluate(() => window.NORVIDrafts.blocked())];
    await view().getByRole('button', { name: 'Bearbeiten: Rezept abholbereit' }).click();
    assert.deepEqual(await held(), [false, false]);
    await view().getByRole('button', { name: 'Löschen' }).click();
    await dialog().waitFor();
    assert.deepEqual(await held(), [false, true], 'the deletion is being asked');
    await dialog().getByRole('button', { name: 'Abbrechen' }).click();
    await page.fill('#template-name', 'Rezept liegt bereit');
    assert.deepEqual(await held(), [true, true], 'an unsaved edit');
    await view().getByRole('button', { name: 'Verwerfen' }).click();
    await dialog().getByRole('button', { name: 'Änderungen verwerfen' }).click();
    await page.waitForFunction(() => document.getElementById('template-editor').hidden);
    assert.deepEqual(await held(), [false, false]);
  });

  test('"Verwenden" locks the recipient; over a typed text it asks first', async () => {
    await openTemplates();
    await page.waitForFunction(() => document.querySelector('#send-view .ad-context').dataset.patient === 'true');
    await view().getByRole('button', { name: 'Bearbeiten: Rezept abholbereit' }).click();
    await view().getByRole('button', { name: 'Verwenden' }).click();
    await page.waitForFunction(() => document.getElementById('send-view').classList.contains('active-view'));
    assert.equal(await page.inputValue('#send-view .ad-message'), MESSAGE_TEMPLATES[0].text);
    assert.equal(await page.locator('#send-view .ad-context-note').textContent(), 'Entwurf beim Empfänger fixiert.');

    await page.fill('#send-view .ad-message', 'Eigener Text');
    await page.click('.dashboard-toggle');
    await page.click('.nav-item[data-view="templates"]');
    await view().getByRole('button', { name: 'Bearbeiten: Überweisung liegt vor' }).click();
    await view().getByRole('button', { name: 'Verwenden' }).click();
    await dialog().getByRole('button', { name: 'Abbrechen' }).click();
    assert.equal(await page.inputValue('#send-view .ad-message'), 'Eigener Text');
    await view().getByRole('button', { name: 'Verwenden' }).click();
    assert.equal(await dialog().locator('h2').first().textContent(), 'Vorlage verwenden?');
    await dialog().getByRole('button', { name: 'Text ersetzen' }).click();
    await page.waitForFunction(() => document.getElementById('send-view').classList.contains('active-view'));
    assert.equal(await page.inputValue('#send-view .ad-message'), MESSAGE_TEMPLATES[1].text);
    assert.equal(await page.inputValue('#send-view select[aria-label="SMS-Vorlage"]'), 'tpl_ueberweisung');
  });
});

describe('recall templates', () => {
  async function openRecalls(seed) {
    await openTemplates(seed);
    await page.click('#recall-templates-tab');
    await page.waitForFunction(() => document.querySelectorAll('#recall-templates-panel .rt-row').length === 2);
  }
  const recallPanel = () => page.locator('#recall-templates-panel');

  test('a new default takes the flag from the old one in the list sent', async () => {
    await openRecalls();
    await page.locator('.page-actions').getByRole('button', { name: 'Neue Recall-Vorlage' }).click();
    const form = recallPanel().locator('form.rt-editor');
    await form.getByLabel('Vorlagenname').fill('Neuer Standard');
    await form.getByLabel('Verwendung').selectOption('default');
    await form.getByRole('button', { name: 'Recall-Vorlage speichern' }).click();
    await page.waitForFunction(() => document.querySelector('#recall-templates-panel .rt-editor-note')?.textContent ===
      'Vorlage gespeichert. Zum Bearbeiten erneut auswählen.');
    const [sent] = await savesTo('recall-templates');
    assert.deepEqual(sent.templates.map((template) => [template.name, template.isDefault]),
      [['Recall allgemein', false], ['Impfung', false], ['Neuer Standard', true]]);
    assert.equal(sent.version, 0);
  });

  test('a colleague saved first: the conflict text, the edits kept, saving stays disabled', async () => {
    await openRecalls();
    await recallPanel().getByRole('button', { name: 'Bearbeiten: Recall allgemein' }).click();
    const form = recallPanel().locator('form.rt-editor');
    await form.getByLabel('Nachricht').fill('Mein geänderter Text');
    // Another workstation saves the list it read.
    await page.evaluate(async (templates) => {
      await window.NORVI.request('/v1/t2med/recall-templates', { version: 0, templates });
    }, [recall({ text: 'Text der Kollegin' })]);
    await form.getByRole('button', { name: 'Recall-Vorlage speichern' }).click();
    await page.waitForFunction(() => document.querySelector('#recall-templates-panel .rt-status').textContent !== 'Vorlage wird gespeichert …');
    // The workspace works on the practice's one site, so the shell's text for its settings answers.
    assert.equal(await form.locator('.rt-status').textContent(), 'Die Einstellung wurde inzwischen geändert. Neu laden und erneut prüfen.');
    assert.deepEqual((await savesTo('site-settings/recall-templates')).map((sent) => sent.version), [0, 0]);
    assert.equal(await form.getByLabel('Nachricht').inputValue(), 'Mein geänderter Text');
    assert.equal(await form.getByRole('button', { name: 'Recall-Vorlage speichern' }).isDisabled(), true);
    await form.getByLabel('Vorlagenname').fill('Noch eine Änderung');
    assert.equal(await form.getByRole('button', { name: 'Recall-Vorlage speichern' }).isDisabled(), true);
  });

  test('a practice change closes an open editor dialog within 250 ms, without saving', async () => {
    await openRecalls();
    await page.evaluate(async () => {
      const { openRecallTemplateEditor } = await import('./recall-templates-ui.mjs');
      openRecallTemplateEditor(window.NORVI, { id: 'recall_default' });
    });
    await page.waitForSelector('dialog.recall-template-dialog[open] form.rt-editor');
    await page.locator('dialog.recall-template-dialog').getByLabel('Nachricht').fill('Ungespeichert');
    await page.clock.pauseAt(Date.now() + 1_000);
    await page.evaluate(() => {
      window.NORVI.actor = Object.freeze({ ...window.NORVI.actor, groupId: 'praxis_andere' });
    });
    await page.clock.runFor(250);
    assert.equal(await page.locator('dialog.recall-template-dialog').count(), 0);
    assert.deepEqual(await savesTo('recall-templates'), []);
  });
});

describe('the tab row', () => {
  test('arrow keys move cyclically, Home and End jump; one panel shows; "Rechnungen" opens through NORVIInvoiceTemplates', async () => {
    await openTemplates();
    const selected = () => page.$$eval('#templates-view [role="tab"]', (tabs) => tabs.map((tab) =>
      [tab.textContent, tab.getAttribute('aria-selected'), tab.tabIndex, document.getElementById(tab.getAttribute('aria-controls')).hidden]));
    const focused = () => page.evaluate(() => document.activeElement.id);
    assert.equal(await page.getAttribute('#templates-view [role="tablist"]', 'aria-label'), 'Vorlagenbereich');
    await page.focus('#message-templates-tab');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await focused(), 'invoice-templates-tab');
    await page.keyboard.press('ArrowRight');
    assert.equal(await focused(), 'message-templates-tab');
    await page.keyboard.press('End');
    assert.equal(await focused(), 'invoice-templates-tab');
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowRight');
    assert.equal(await focused(), 'recall-templates-tab');
    assert.deepEqual(await selected(), [
      ['Nachrichten', 'false', -1, true], ['Recalls', 'true', 0, false],
      ['Patientenlisten', 'false', -1, true], ['Rechnungen', 'false', -1, true],
    ]);
    await page.click('.nav-item[data-view="overview"]');
    await page.evaluate(() => window.NORVIInvoiceTemplates.open());
    assert.equal(await page.evaluate(() => document.getElementById('templates-view').classList.contains('active-view')), true);
    assert.equal(await page.getAttribute('#invoice-templates-tab', 'aria-selected'), 'true');
    await page.waitForFunction(() => document.querySelector('#invoice-templates-panel .invoice-templates-status')?.textContent
      !== 'Mailvorlagen werden geladen …');
  });
});
