// The view "Rechnungen" in the signed-in workspace (browser host, real session hub, proxy and
// dispatcher) against the simulator's invoices: options and settings with their save, the list
// with filters and paging, a preview and a single send, an answer lost after the server sent
// (cut "after"), a password SMS that settles late, and batches that stop. In every case the
// simulator holds exactly one job per confirmed send.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { emptyJournal, journalRecord, refuseJournalWrites } from '../support/attempt-journal.mjs';
import { DASHBOARD_DESK } from '../support/gallery.mjs';
import { screenshot } from '../support/page-tools.mjs';
import { practiceScenario, startWorkspace } from '../support/workspace.mjs';

const GROUP = 'praxis_linde';
const BASE = '/v1/t2med/invoices';
const SMS_PASSWORD = { mode: 'sms_password', unencryptedAcknowledged: false };
const key = (id, type) => JSON.stringify(type ? [id, 1, type] : [id, 1]);

const DOCUMENTS = [
  { invoiceId: 'inv_1', number: 'R-0001', recipientName: 'Erika Mustermann', recipientEmail: 'erika@example.org' },
  { invoiceId: 'inv_2', number: 'R-0002', outcome: { smsState: 'submitting' }, settle: { smsState: 'accepted' } },
  { invoiceId: 'inv_3', number: 'R-0003', documentType: 'dunning_1', amountEuro: '125.50',
    dunningAmounts: { invoiceAmountCents: 12550, dunningFeeCents: 500, totalCents: 13050 } },
  { invoiceId: 'inv_4', number: 'R-0004' },
  { invoiceId: 'inv_5', number: 'R-0005' },
  { invoiceId: 'inv_6', number: 'R-0006' },
  { invoiceId: 'inv_7', number: 'R-0007', outcome: { smsState: 'rejected' } },
  { invoiceId: 'inv_8', number: 'R-0008', eligible: false, reasons: ['invoice_pdf_missing'] },
];

// A practice whose mails and password SMS go: SMS on with a sender and credit, a registered address.
const scenarioWith = (invoices = {}) => ({
  ...practiceScenario(),
  smsSettings: { [GROUP]: { sender: 'PraxisLinde', dispatch: true } },
  wallet: { [GROUP]: { balanceMicroEuro: 10_000_000 } },
  email: { [GROUP]: { prefix: 'praxis-linde', address: 'reserved', replyTo: 'empfang@praxis-linde.example' } },
  invoices: {
    [GROUP]: {
      groups: [{ id: 'pg_1', name: 'Privatabrechnung', canEdit: true }],
      settings: { protection: SMS_PASSWORD },
      documents: DOCUMENTS,
      ...invoices,
    },
  },
});

let workspace;
let page;
let clockInstalled = false;

before(async () => {
  workspace = await startWorkspace({
    scenario: scenarioWith(),
    context: DASHBOARD_DESK,
  });
  ({ page } = workspace);
});
afterEach(() => workspace?.tripwire.assertClean());
after(() => workspace?.close());

const view = (selector) => page.locator(`#invoices-view ${selector}`);
const statusText = () => view('.invoice-status-text').textContent();
async function waitStatus(text) {
  try {
    await page.waitForFunction((wanted) => document.querySelector('#invoices-view .invoice-status-text')?.textContent === wanted, text);
  } catch (error) {
    throw new Error(`status "${await statusText()}", not "${text}"`, { cause: error });
  }
}
// The drawn rows of a long table: how many, the first and last place in the whole table (the
// header is row 1).
const drawnRows = (selector) => view(selector).evaluateAll((rows) => ({
  count: rows.length,
  first: Number(rows[0]?.getAttribute('aria-rowindex')),
  last: Number(rows.at(-1)?.getAttribute('aria-rowindex')),
}));
const waitIdle = () => page.waitForFunction(() => document.getElementById('invoices-view')?.getAttribute('aria-busy') === 'false');
const requests = async (step) => (await workspace.practice.control('GET', '/__sim/invoices/requests'))
  .filter((request) => request.path.split('?')[0] === `${BASE}/${step}`);
const jobs = () => workspace.practice.control('GET', '/__sim/invoices/jobs');
const row = (id, type) => view(`tr.invoice-row[data-key='${key(id, type)}']`);

async function confirmDialog(title) {
  const dialog = page.locator('dialog.nv-dialog[open]');
  await dialog.locator('#nv-dialog-title').filter({ hasText: title }).waitFor();
  const text = await dialog.textContent();
  assert.equal(await dialog.evaluate((node) => node.classList.contains('invoice-confirmation')), true);
  await dialog.locator('.nv-dialog-primary').click();
  return text;
}

async function closeAlert(title) {
  const dialog = page.locator('dialog.nv-dialog[open]');
  await dialog.locator('#nv-dialog-title').filter({ hasText: title }).waitFor();
  await dialog.locator('.nv-dialog-primary').click();
}

async function cancelDialog(title) {
  const dialog = page.locator('dialog.nv-dialog[open]');
  await dialog.locator('#nv-dialog-title').filter({ hasText: title }).waitFor();
  await dialog.getByRole('button', { name: 'Abbrechen' }).click();
}

// A fresh world, signed in, the view opened from the navigation with its list loaded.
async function openView(scenario = scenarioWith(), { listed = true } = {}) {
  await page.goto(`${workspace.url}/login.css`);
  if (clockInstalled) await page.clock.resume();
  await workspace.practice.loadScenario(scenario);
  // An attempt a test left open would lock the view of the next.
  emptyJournal(workspace.practice);
  await workspace.open('?mode=dashboard');
  await page.click('.nav-item[data-view="invoices"]');
  if (listed) {
    await page.waitForFunction(() => / geladen\. /.test(document.querySelector('#invoices-view .invoice-status-text')?.textContent ?? ''));
    await waitIdle();
  }
}

async function previewOf(id, type) {
  await row(id, type).locator('.invoice-preview-open').click();
  await view('.invoice-preview').waitFor();
  await waitIdle();
}

describe('options and settings', () => {
  test('options without a groups array fail the load', async () => {
    await openView();
    const lists = (await requests('list')).length;
    await workspace.practice.script({ path: `${BASE}/options`, body: { available: true, settings: { version: 0, protection: null }, groups: null } });
    await page.getByRole('button', { name: 'Rechnungen neu laden' }).click();
    await waitStatus('Fehler · Einstellungen konnten nicht geladen werden. Bitte erneut laden.');
    await waitIdle();
    assert.equal((await requests('list')).length, lists, 'no list after refused options');
    assert.equal((await requests('history')).length > 0, true);
  });

  test('a protection never chosen opens the settings tab', async () => {
    await openView(scenarioWith({ settings: {} }), { listed: false });
    await page.waitForFunction(() => document.getElementById('invoice-settings-tab')?.getAttribute('aria-selected') === 'true');
    assert.equal(await view('.invoice-settings-help').textContent(), 'Wählen Sie eine Option aus, bevor Sie die Versandeinstellungen speichern.');
    assert.equal(await view('#invoice-list-panel').isHidden(), true);
  });

  test('each invalid setting blocks the save with the one text; a valid one is saved and read back', async () => {
    await openView();
    await view('#invoice-settings-tab').click();
    const settings = (selector) => view(`.invoice-settings ${selector}`);
    const blocked = 'Fehler · PDF-Schutz, bewusste Bestätigung, Privatgruppe und gültigen Zeitpunkt prüfen.';
    const cases = [
      ['none without acknowledgement', async () => settings('input[value="none"]').check()],
      ['no group', async () => settings('.invoice-settings-group-list input').uncheck()],
      ['a delay of 0', async () => {
        await settings('select').selectOption('delayed');
        await settings('input[type="number"]').fill('0');
      }],
      ['a delay of 10081', async () => {
        await settings('select').selectOption('delayed');
        await settings('input[type="number"]').fill('10081');
      }],
    ];
    for (const [name, change] of cases) {
      await change();
      await settings('.invoice-settings-save').click();
      await waitStatus(blocked);
      // Back to the stored state for the next case.
      await settings('.invoice-settings-discard').click();
      await confirmDialog('Änderungen verwerfen?');
      await page.waitForFunction(() => document.querySelector('#invoices-view .invoice-settings-footer').textContent === 'Keine Änderungen.');
      assert.equal((await requests('settings')).length, 0, name);
    }
    assert.equal(await view('#invoice-settings-tab').textContent(), 'Einstellungen');
    await settings('input[value="birthdate"]').check();
    assert.equal(await view('#invoice-settings-tab').textContent(), 'Einstellungen •');
    await settings('select').selectOption('daily');
    await settings('input[type="time"]').fill('23:59');
    await settings('.invoice-settings-save').click();
    const dialog = await confirmDialog('Versandeinstellungen speichern?');
    assert.match(dialog, /Gilt für die Praxis an der Linde/);
    assert.match(dialog, /Geburtsdatum des Rechnungsempfängers/);
    await waitStatus('Versandeinstellungen gespeichert.');
    await closeAlert('Versandeinstellungen gespeichert');
    const [saved] = await requests('settings');
    assert.deepEqual(JSON.parse(saved.body), {
      version: 0,
      protection: { mode: 'birthdate', unencryptedAcknowledged: false },
      schedule: { mode: 'daily', delayMinutes: null, dailyTime: '23:59', timeZone: 'Europe/Berlin' },
      privateGroupIds: ['pg_1'],
    });
    assert.equal(await settings('input[type="time"]').inputValue(), '23:59', 'read back');
    assert.equal(await view('.invoice-settings-footer').textContent(), 'Keine Änderungen.');
  });

  test('a save cut after the server stored it leaves the form inert and the outcome unclear until a reload', async () => {
    await openView();
    await view('#invoice-settings-tab').click();
    await view('.invoice-settings input[value="birthdate"]').check();
    const saves = (await requests('settings')).length;
    await workspace.practice.script({ path: `${BASE}/settings`, cut: 'after' });
    await view('.invoice-settings-save').click();
    await confirmDialog('Versandeinstellungen speichern?');
    await waitStatus('Fehler · Speicherergebnis unklar. Neu laden und gespeicherten Stand prüfen; nicht erneut speichern.');
    assert.equal(await view('.invoice-settings-footer').textContent(), 'Speicherergebnis unklar. Neu laden und gespeicherten Stand prüfen.');
    assert.equal(await view('.invoice-settings').evaluate((form) => form.inert), true);
    assert.equal(await view('.invoice-settings-save').isDisabled(), true);
    assert.equal(await page.evaluate(() => window.NORVIDrafts.blocked()), true);
    await screenshot(page, 'invoices-settings-unclear');
    await page.getByRole('button', { name: 'Rechnungen neu laden' }).click();
    await page.waitForFunction(() => document.querySelector('#invoices-view .invoice-settings-footer').textContent === 'Keine Änderungen.');
    assert.equal(await view('.invoice-settings input[value="birthdate"]').isChecked(), true, 'the stored state');
    assert.equal((await requests('settings')).length, saves + 1, 'never saved again');
  });
});

describe('the list', () => {
  test('the page size from the options: 50 and 501 give 100, 300 gives 300', async () => {
    for (const [max, limit] of [[50, 100], [501, 100], [300, 300]]) {
      await openView(scenarioWith({ options: { invoiceListPageMax: max } }));
      const [first] = (await requests('list')).slice(-1);
      assert.equal(JSON.parse(first.body).limit, limit, String(max));
    }
  });

  test('rows, states and the document filter; a second page repeating items adds nothing twice', async () => {
    await openView();
    const states = await view('tr.invoice-row').evaluateAll((rows) => rows.map((node) =>
      [node.querySelector('.invoice-number strong').textContent, node.querySelector('.invoice-state').textContent]));
    assert.deepEqual(states.map(([, state]) => state), ['Bereit', 'Bereit', 'Bereit', 'Bereit', 'Bereit', 'Bereit', 'Bereit', 'Gesperrt']);
    assert.equal(await row('inv_3', 'dunning_1').locator('.invoice-select').getAttribute('aria-label'), '1. Mahnung zu Rechnung R-0003 auswählen');
    assert.equal(await statusText(), '8 Dokumente geladen. Vorschau auswählen.');
    await screenshot(page, 'invoices-list');

    // Two pages; the second repeats an item of the first.
    const item = (id) => ({ invoiceId: id, revision: 1, number: id, eligible: true, sendAllowed: true, reasons: [], consentDecision: { reason: 'consent_present' } });
    await workspace.practice.script({ path: `${BASE}/list`, body: { items: [item('a'), item('b')], offset: 0, nextOffset: 2, hasMore: true, total: 3 } });
    await workspace.practice.script({ path: `${BASE}/list`, body: { items: [item('b'), item('c')], offset: 2, nextOffset: 4, hasMore: true } });
    // The same nextOffset as the start ends the paging.
    await workspace.practice.script({ path: `${BASE}/list`, body: { items: [], offset: 4, nextOffset: 4, hasMore: true } });
    await page.getByRole('button', { name: 'Rechnungen neu laden' }).click();
    await waitStatus('3 Rechnungen geladen. Vorschau auswählen.');
    assert.deepEqual(await view('tr.invoice-row').evaluateAll((rows) => rows.map((node) => JSON.parse(node.dataset.key)[0])), ['a', 'b', 'c']);
    assert.equal(await view('.invoice-load-more').isHidden(), true);
  });

  test('a dunning letter in a list asked without document types rejects the page', async () => {
    await openView(scenarioWith({ options: { invoiceDocumentTypes: false } }), { listed: false });
    await page.waitForFunction(() => /geladen\. |Fehler/.test(document.querySelector('#invoices-view .invoice-status-text')?.textContent ?? ''));
    await workspace.practice.script({ path: `${BASE}/list`, body: { items: [{ invoiceId: 'x', revision: 1, documentType: 'dunning_1' }] } });
    await page.getByRole('button', { name: 'Rechnungen neu laden' }).click();
    await waitStatus('Fehler · Rechnungen konnten nicht geladen werden. Bitte erneut laden.');
    const body = JSON.parse((await requests('list')).at(-1).body);
    assert.equal(body.includeDocuments, undefined);
  });

  test('a long list draws the rows near the view, at their places in the whole list; "Alle angezeigten auswählen" takes at most 100', async () => {
    await page.goto(`${workspace.url}/login.css`);
    await workspace.practice.loadScenario(scenarioWith({ documents: [] }));
    await workspace.practice.control('POST', '/__sim/invoices/documents', { groupId: GROUP, count: 450 });
    await workspace.open('?mode=dashboard');
    await page.click('.nav-item[data-view="invoices"]');
    await waitStatus('450 Rechnungen geladen. Vorschau auswählen.');
    const drawn = () => drawnRows('tr.invoice-row');
    assert.equal(await view('.invoice-table').getAttribute('aria-rowcount'), '451');
    const top = await drawn();
    assert.equal(top.first, 2);
    assert.ok(top.count < 100, `${top.count} rows drawn at the top`);
    // At the end of the page: the last rows, and the list as long as before.
    const height = await page.evaluate(() => document.scrollingElement.scrollHeight);
    await page.evaluate(() => window.scrollTo(0, document.scrollingElement.scrollHeight));
    await page.waitForFunction(() => [...document.querySelectorAll('#invoices-view tr.invoice-row')].at(-1)?.getAttribute('aria-rowindex') === '451');
    const bottom = await drawn();
    assert.ok(bottom.count < 100 && bottom.first > 300, JSON.stringify(bottom));
    assert.equal(await view('tr.invoice-row').last().locator('.invoice-number strong').textContent(), 'R-2026-0450');
    assert.ok(Math.abs(await page.evaluate(() => document.scrollingElement.scrollHeight) - height) < 200, 'the page keeps its length');
    await view('.invoice-select-all').check();
    assert.match(await view('.invoice-bulk-text').textContent(), / · 100 ausgewählt$/);
    // The 101st document stays out of the selection: drawn again, its box is disabled.
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.waitForFunction(() => document.querySelector('#invoices-view tr.invoice-row')?.getAttribute('aria-rowindex') === '2');
    await page.evaluate(() => {
      const first = document.querySelector('#invoices-view tr.invoice-row');
      window.scrollTo(0, window.scrollY + first.getBoundingClientRect().top + 100 * first.offsetHeight - 200);
    });
    await page.waitForFunction(() => document.querySelector('#invoices-view tr.invoice-row[aria-rowindex="102"]') !== null);
    assert.equal(await view('tr.invoice-row[aria-rowindex="102"] .invoice-select').isDisabled(), true, 'the 101st stays out');
    assert.equal(await view('tr.invoice-row[aria-rowindex="101"] .invoice-select').isChecked(), true, 'the 100th is in');
  });

  test('unticking the only payment state ticks it again; "Von" after "Bis" moves "Bis"', async () => {
    await openView();
    await view('.invoice-further-filters summary').click();
    for (const value of ['open', 'partial']) await view(`.invoice-filter-payment input[value="${value}"]`).uncheck();
    await waitIdle();
    const paid = view('.invoice-filter-payment input[value="paid"]');
    await paid.click();
    assert.equal(await paid.isChecked(), true);
    await waitIdle();
    await view('.invoice-filter-range input').nth(1).fill('2026-01-10');
    await waitIdle();
    await view('.invoice-filter-range input').nth(0).fill('2026-01-20');
    await waitIdle();
    assert.equal(await view('.invoice-filter-range input').nth(1).inputValue(), '2026-01-20');
    assert.equal(await view('.invoice-further-filters summary').textContent(), 'Weitere Filter · 3 geändert');
    const body = JSON.parse((await requests('list')).at(-1).body);
    assert.deepEqual(body.filters, { kinds: ['private', 'bg'], payment: ['paid'], exported: ['yes', 'no'], cancelled: ['no'], from: '2026-01-20', to: '2026-01-20' });
  });
});

describe('single send', () => {
  test('preview with recipient, protection, checksum, SMS cost, payment data and the mail; the send is confirmed once', async () => {
    await openView();
    await previewOf('inv_1');
    const facts = await view('.invoice-preview-facts').evaluate((list) =>
      Object.fromEntries([...list.querySelectorAll('dt')].map((term) => [term.textContent, term.nextElementSibling.textContent])));
    assert.equal(facts.Rechnung, 'R-0001');
    assert.equal(facts['E-Mail'], 'erika@example.org');
    assert.equal(facts['PDF-Schutz'], 'Zufallspasswort per SMS');
    assert.match(facts['PDF-Größe'], /^\d{2}\.\d{3} Bytes$/, 'an invoice PDF of tens of kilobytes, grouped the German way');
    assert.equal(await view('.invoice-preview-sms').textContent(), 'Passwort-SMS: 1 Teil · 0,089\u00a0€ netto.');
    assert.match(await view('.invoice-preview-checksum code').textContent(), /^[0-9a-f]{64}$/);
    assert.equal(await view('.invoice-payment dd').nth(1).textContent(), 'DE89370400440532013000');
    const frame = await view('.invoice-preview-frame').evaluate((node) => ({
      sandbox: node.getAttribute('sandbox'), referrer: node.referrerPolicy, title: node.title, srcdoc: node.srcdoc,
    }));
    assert.deepEqual([frame.sandbox, frame.referrer, frame.title], ['', 'no-referrer', 'Vollständige E-Mail-Vorschau']);
    assert.match(frame.srcdoc, /alt="Girocode/);
    // What the recipient reads, as the frame shows it.
    const mail = await (await view('.invoice-preview-frame').elementHandle()).contentFrame();
    await mail.locator('body').filter({ hasText: 'R-0001' }).waitFor();
    assert.match(await mail.locator('body').textContent(), /Zahlungsdaten/);
    // The preview stands right below its row, and below its details row once that is open.
    assert.equal(await row('inv_1').evaluate((node) => node.nextElementSibling.classList.contains('invoice-preview-row')), true);
    await row('inv_1').locator('.invoice-details-toggle').click();
    assert.equal(await row('inv_1').evaluate((node) => node.nextElementSibling.classList.contains('invoice-details-row') &&
      node.nextElementSibling.nextElementSibling.classList.contains('invoice-preview-row')), true);
    await screenshot(page, 'invoices-preview');

    await view('[data-invoice-send]').click();
    const dialog = await confirmDialog('Rechnung senden?');
    assert.match(dialog, /Passwort-SMS netto/);
    await waitStatus('Versand abgeschlossen · Übernahme bestätigt, Zustellung nicht bestätigt. Eine andere Rechnung kann einzeln geprüft werden.');
    assert.deepEqual(await jobs(), { [key('inv_1')]: 1 });
    assert.equal(await row('inv_1').locator('.invoice-state').textContent().then((text) => text.startsWith('Angenommen')), true);
    assert.equal(await row('inv_1').locator('.invoice-preview-open').count(), 0, 'no second preview');
  });

  test('a dunning letter whose amount differs from the dunning total shows no dunning amounts', async () => {
    await openView();
    await previewOf('inv_3', 'dunning_1');
    assert.equal(await view('.invoice-preview h3').textContent(), '1. Mahnung · Versandvorschau');
    assert.equal(await view('.invoice-payment').count(), 1);
    assert.equal(await view('.invoice-dunning-amounts').count(), 0);
  });

  test('an answer lost after the server sent locks the view; the status check never sends again', async () => {
    await openView();
    await previewOf('inv_4');
    const [sends, prepares] = [(await requests('send')).length, (await requests('prepare')).length];
    await workspace.practice.script({ path: `${BASE}/send`, cut: 'after' });
    await view('[data-invoice-send]').click();
    await confirmDialog('Rechnung senden?');
    await waitStatus('Fehler · Versandausgang unklar. Nicht erneut senden oder vorbereiten. „Status prüfen“ verwenden und bei fehlendem Nachweis Ihren Administrator kontaktieren.');
    assert.deepEqual(await jobs(), { [key('inv_4')]: 1 }, 'the server sent');
    assert.equal(await view('[data-invoice-send]').isDisabled(), true);
    assert.equal(await row('inv_5').locator('.invoice-preview-open').isDisabled(), true, 'no other preview');
    assert.equal(await view('.invoice-filters').evaluate((node) => node.inert), true, 'no filter change');
    assert.equal(await page.evaluate(() => window.NORVIDrafts.blocked()), true);
    await screenshot(page, 'invoices-send-unclear');

    // "Neu laden" acts as the status check; without a job id no entry can settle the attempt.
    await page.getByRole('button', { name: 'Rechnungen neu laden' }).click();
    await waitStatus('Zum letzten Versandversuch fehlt ein eindeutiger Eintrag. Bitte lassen Sie den Auftrag durch Ihren Administrator abgleichen.');
    await view('#invoice-history-tab').click();
    assert.equal(await view('.invoice-history-warning').textContent(), 'Letzte Versandantwort fehlt. Status abgleichen; keine neue Vorschau oder Aussendung starten.');
    assert.equal(await view('.invoice-history-row').count(), 1, 'the job the server made');
    await view('.invoice-check-status').click();
    await waitStatus('Zum letzten Versandversuch fehlt ein eindeutiger Eintrag. Bitte lassen Sie den Auftrag durch Ihren Administrator abgleichen.');
    assert.equal((await requests('send')).length, sends + 1);
    assert.equal((await requests('prepare')).length, prepares);
    assert.deepEqual(await jobs(), { [key('inv_4')]: 1 });
  });

  test('a password SMS still submitting keeps the view locked until a later history read settles it', async () => {
    await openView();
    await previewOf('inv_2');
    await view('[data-invoice-send]').click();
    await confirmDialog('Rechnung senden?');
    await waitStatus('Versandauftrag erfasst. SMS: Wird übermittelt · E-Mail: Angenommen · Zustellung nicht bestätigt. Status prüfen.');
    assert.equal(await row('inv_5').locator('.invoice-preview-open').isDisabled(), true);
    await page.getByRole('button', { name: 'Status prüfen' }).click();
    await waitStatus('E-Mail vom Mailserver angenommen. Die Zustellung ist noch nicht bestätigt.');
    assert.equal(await row('inv_5').locator('.invoice-preview-open').isDisabled(), false, 'unlocked');
    assert.deepEqual(await jobs(), { [key('inv_2')]: 1 });
  });

  test('a password SMS that ends rejected stays unclear; two history items with the job id do not settle it', async () => {
    await openView();
    await previewOf('inv_7');
    await view('[data-invoice-send]').click();
    await confirmDialog('Rechnung senden?');
    await waitIdle();
    await page.getByRole('button', { name: 'Status prüfen' }).click();
    await waitStatus('Der Versandauftrag ist weiterhin unklar. Bitte lassen Sie ihn durch Ihren Administrator abgleichen.');
    const [history] = (await requests('history')).slice(-1);
    assert.equal(history.method, 'POST');
    const { items } = await page.evaluate(() => window.NORVI.request('/v1/t2med/invoices/history', { includeDocuments: true }));
    const twice = { ...items[0], smsState: 'accepted' };
    await workspace.practice.script({ path: `${BASE}/history`, body: { items: [twice, { ...twice }] } });
    await waitIdle();
    const reads = (await requests('history')).length;
    await page.getByRole('button', { name: 'Status prüfen' }).click();
    // Two entries with its job id name no single outcome: the attempt stays open.
    await waitStatus('Zum letzten Versandversuch fehlt ein eindeutiger Eintrag. Bitte lassen Sie den Auftrag durch Ihren Administrator abgleichen.');
    assert.equal((await requests('history')).length, reads + 1);
    assert.equal(await view('[data-invoice-send]').isDisabled(), true);
    assert.deepEqual(await jobs(), { [key('inv_7')]: 1 });
  });
});

describe('an attempt across a restart', () => {
  const UNCLEAR = 'Versandergebnis unklar. Bitte „Status prüfen“ wählen; nicht erneut senden. Es wurde keine automatische Wiederholung gestartet.';
  const NO_ENTRY = 'Zum letzten Versandversuch fehlt ein eindeutiger Eintrag. Bitte lassen Sie den Auftrag durch Ihren Administrator abgleichen.';

  // The client started again on the same data and the same server: the world is not loaded anew.
  async function restart() {
    await page.goto(`${workspace.url}/login.css`);
    await workspace.open('?mode=dashboard');
    await page.click('.nav-item[data-view="invoices"]');
  }

  test('an answer lost after the server sent: after a restart the view is locked again; without a job id only the confirmed removal ends it', async () => {
    await openView();
    await previewOf('inv_4');
    await workspace.practice.script({ path: `${BASE}/send`, cut: 'after' });
    await view('[data-invoice-send]').click();
    await confirmDialog('Rechnung senden?');
    await waitStatus('Fehler · Versandausgang unklar. Nicht erneut senden oder vorbereiten. „Status prüfen“ verwenden und bei fehlendem Nachweis Ihren Administrator kontaktieren.');
    const record = await journalRecord(page, 'invoice');
    assert.deepEqual({ ...record, id: 'x' },
      { id: 'x', invoiceId: 'inv_4', revision: 1, documentType: 'invoice', parent: null, smsRequired: true, jobId: null });

    await restart();
    await waitStatus(UNCLEAR);
    await waitIdle();
    assert.equal(await row('inv_5').count(), 0, 'no list is loaded while the attempt is open');
    // The consent setting read at a session's start can come after: the open attempt still speaks.
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('norvi:consent-settings-changed')));
    await waitStatus(UNCLEAR);
    await page.getByRole('button', { name: 'Status prüfen' }).click();
    await waitStatus(NO_ENTRY);
    assert.deepEqual(await jobs(), { [key('inv_4')]: 1 }, 'nothing sent again');
    await screenshot(page, 'invoices-attempt-after-restart');

    await page.getByRole('button', { name: 'Versandversuch verwerfen' }).click();
    const dialog = await confirmDialog('Offenen Versandversuch verwerfen?');
    assert.match(dialog, /Ein bereits versendetes Dokument nicht erneut senden\./);
    // The list held back while the attempt was open comes once it is gone.
    await page.waitForFunction(() => / geladen\. /.test(document.querySelector('#invoices-view .invoice-status-text')?.textContent ?? ''));
    assert.equal(await journalRecord(page, 'invoice'), null);
    assert.equal(await row('inv_5').locator('.invoice-preview-open').isDisabled(), false, 'unlocked');
    assert.equal(await view('.invoice-forget-attempt').isHidden(), true);
  });

  test('an attempt with its job id is settled by the history when the view loads after a restart', async () => {
    await openView();
    await previewOf('inv_2');
    await view('[data-invoice-send]').click();
    await confirmDialog('Rechnung senden?');
    await waitStatus('Versandauftrag erfasst. SMS: Wird übermittelt · E-Mail: Angenommen · Zustellung nicht bestätigt. Status prüfen.');
    assert.match((await journalRecord(page, 'invoice')).jobId, /^job_/);

    await restart();
    await page.waitForFunction(() => / geladen\. /.test(document.querySelector('#invoices-view .invoice-status-text')?.textContent ?? ''));
    assert.equal(await journalRecord(page, 'invoice'), null);
    assert.equal(await row('inv_5').locator('.invoice-preview-open').isDisabled(), false);
    assert.deepEqual(await jobs(), { [key('inv_2')]: 1 });
  });

  test('a journal that cannot be written refuses the send before anything leaves', async () => {
    await openView();
    await previewOf('inv_5');
    const sends = (await requests('send')).length;
    refuseJournalWrites(workspace.practice);
    await view('[data-invoice-send]').click();
    await confirmDialog('Rechnung senden?');
    await waitStatus('Fehler · Gespeicherter Versandversuch kann nicht sicher gelesen werden. Versandverlauf und Verbindung prüfen; ' +
      'Versand bleibt gesperrt.');
    assert.equal((await requests('send')).length, sends);
    assert.deepEqual(await jobs(), {});
    assert.equal(await row('inv_6').locator('.invoice-preview-open').isDisabled(), true, 'sending stays locked');
    emptyJournal(workspace.practice);
  });
});

describe('repeat sends', () => {
  test('from the send status, for a document that is not in the loaded list', async () => {
    await openView(scenarioWith({
      jobs: [{ invoiceId: 'inv_1', mailState: 'rejected', smsState: 'skipped', canResend: true }],
    }));
    await view('.invoice-filter-search').fill('R-0004');
    await waitStatus('1 Rechnung geladen. Vorschau auswählen.');
    await view('#invoice-history-tab').click();
    await view('.invoice-history-resend').click();
    await view('.invoice-preview').waitFor();
    assert.equal(await view('.invoice-preview h3').textContent(), 'Erneuter Versand · Vorschau');
    assert.equal(await view('tr.invoice-history-row + tr.invoice-preview-row').count(), 1, 'below the job\'s row');
    await waitIdle();
    await view('[data-invoice-send]').click();
    const dialog = await confirmDialog('Rechnung erneut senden?');
    assert.match(dialog, /Für dieses Dokument besteht ein vorheriger Versandauftrag\./);
    await waitStatus('Versand abgeschlossen · Übernahme bestätigt, Zustellung nicht bestätigt. Eine andere Rechnung kann einzeln geprüft werden.');
    const [sent] = (await requests('send')).slice(-1);
    assert.deepEqual(JSON.parse(sent.body), { quoteId: JSON.parse(sent.body).quoteId, confirmed: true, resendConfirmed: true });
    assert.equal(JSON.parse((await requests('prepare')).at(-1).body).resendOfJobId, 'job_seed_1');
    assert.deepEqual(await jobs(), { [key('inv_1')]: 1 });
    await waitIdle();
    assert.equal(await view('.invoice-history-resend').count(), 0, 'the new job is the latest; no repeat offered');
  });
});

describe('a long send history', () => {
  test('only the rows near the view are drawn, at their places; a repeat from the last row stands under it wherever the view goes', async () => {
    // job_seed_1, the oldest, is the history's last row and the only one that may be repeated; its
    // document is not in the loaded list, so the repeat's preview belongs to the history.
    const jobs = [{ invoiceId: 'inv_1', mailState: 'rejected', smsState: 'skipped', canResend: true },
      ...Array.from({ length: 600 }, () => ({ invoiceId: 'inv_5', mailState: 'accepted', smsState: 'skipped' }))];
    await openView(scenarioWith({ jobs }));
    await view('.invoice-filter-search').fill('R-0004');
    await waitStatus('1 Rechnung geladen. Vorschau auswählen.');
    await view('#invoice-history-tab').click();
    await view('tr.invoice-history-row').first().waitFor();
    const drawn = () => drawnRows('tr.invoice-history-row');
    assert.equal(await view('.invoice-history-table').getAttribute('aria-rowcount'), '602');
    const top = await drawn();
    assert.equal(top.first, 2);
    assert.ok(top.count < 100, `${top.count} rows drawn at the top`);

    const toEnd = async () => {
      await page.evaluate(() => window.scrollTo(0, document.scrollingElement.scrollHeight));
      await page.waitForFunction(() => [...document.querySelectorAll('#invoices-view tr.invoice-history-row')].at(-1)
        ?.getAttribute('aria-rowindex') === '602');
    };
    await toEnd();
    const bottom = await drawn();
    assert.ok(bottom.count < 100 && bottom.first > 400, JSON.stringify(bottom));
    const last = view('tr.invoice-history-row[aria-rowindex="602"]');
    assert.equal(await last.getAttribute('data-job-id'), 'job_seed_1');
    assert.equal(await view('.invoice-history-resend').count(), 1, 'only the oldest job may be repeated');
    await last.locator('.invoice-history-resend').click();
    await view('.invoice-preview').waitFor();
    const underItsRow = () => page.evaluate(() => document.querySelector('#invoices-view tr.invoice-preview-row')
      ?.previousElementSibling?.dataset.jobId ?? null);
    assert.equal(await underItsRow(), 'job_seed_1');

    // Away from its row the preview waits below the history, and returns under the row with it.
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.waitForFunction(() => document.querySelector('#invoices-view tr.invoice-history-row')?.getAttribute('aria-rowindex') === '2');
    assert.equal(await view('.invoice-preview').count(), 1, 'the preview stays open');
    await toEnd();
    await page.waitForFunction(() => document.querySelector('#invoices-view tr.invoice-preview-row') !== null);
    assert.equal(await underItsRow(), 'job_seed_1');
    assert.equal(await view('.invoice-preview').count(), 1);
    await page.evaluate(() => document.querySelector('#invoices-view tr.invoice-history-row[aria-rowindex="602"]')
      .scrollIntoView({ block: 'center' }));
    await screenshot(page, 'invoices-history-long-end', { fullPage: false });
  });
});

describe('batches', () => {
  async function selectRows(ids) {
    for (const id of ids) await row(id).locator('.invoice-select').check();
    await view('.invoice-send-selection').click();
  }

  test('declining keeps the selection and clears the marks; a confirmed batch sends each item once', async () => {
    await openView();
    await selectRows(['inv_1', 'inv_4', 'inv_5']);
    const dialog = page.locator('dialog.nv-dialog[open]');
    await dialog.locator('#nv-dialog-title').filter({ hasText: 'Auswahl senden?' }).waitFor();
    assert.match(await dialog.textContent(), /3 Rechnungen einzeln per E-Mail senden\. 0 gesperrt\./);
    assert.match(await dialog.textContent(), /Passwort-SMS gesamt netto/);
    assert.equal(await row('inv_1').locator('.invoice-state').textContent(), 'Bereit');
    await cancelDialog('Auswahl senden?');
    await waitIdle();
    assert.equal(await view('.invoice-bulk-text').textContent().then((text) => text.endsWith('3 ausgewählt')), true);
    assert.equal(await view('.invoice-detail-mark').count(), 0);

    const steps = (await requests('batch-step')).length;
    await view('.invoice-send-selection').click();
    await confirmDialog('Auswahl senden?');
    await waitStatus('3 von 3 Rechnungen angenommen · Zustellung nicht bestätigt.');
    assert.deepEqual(await jobs(), { [key('inv_1')]: 1, [key('inv_4')]: 1, [key('inv_5')]: 1 });
    assert.deepEqual((await requests('batch-step')).slice(steps).map((request) => JSON.parse(request.body).index), [0, 1, 2]);
    // The success stands among the notices in the success colour, and the list's time takes the
    // place of the header's empty "Stand: —".
    const shown = await page.evaluate(() => {
      const status = document.querySelector('#invoices-view .invoice-status');
      const probe = document.createElement('span');
      probe.style.color = 'var(--ds-color-success)';
      document.body.append(probe);
      const success = getComputedStyle(probe).color;
      probe.remove();
      const header = document.querySelector('#invoices-view .page-action-status');
      const lines = [...header.querySelectorAll('p')].filter((line) => line.getClientRects().length > 0).map((line) => line.textContent);
      return { notice: status.closest('.page-notice-entry') !== null, successColour: getComputedStyle(status).color === success, lines };
    });
    assert.equal(shown.notice, true);
    assert.equal(shown.successColour, true);
    assert.equal(shown.lines.length, 1);
    assert.match(shown.lines[0], /^Stand: \d{2}\.\d{2}\.\d{4}, \d{2}:\d{2}$/);
    await screenshot(page, 'invoices-batch-done');
  });

  test('"done" at index 0 of 3 stops after the first item', async () => {
    await openView();
    await workspace.practice.control('POST', '/__sim/invoices/end-next-step', { done: true });
    await selectRows(['inv_1', 'inv_4', 'inv_5']);
    await confirmDialog('Auswahl senden?');
    await waitStatus('Auswahl gestoppt · 1 von 3 angenommen. Zustellung nicht bestätigt.');
    assert.deepEqual(await jobs(), { [key('inv_1')]: 1 });
    for (const id of ['inv_4', 'inv_5']) {
      await row(id).locator('.invoice-details-toggle').click();
      assert.equal(await view(`tr.invoice-row[data-key='${key(id)}'] + tr .invoice-detail-mark`).textContent(), 'Nicht begonnen · Auswahl gestoppt');
    }
  });

  test('a step cut at index 1 of 5: that item unclear, the rest not begun, the view locked', async () => {
    await openView();
    const steps = (await requests('batch-step')).length;
    // The first step passes; the answer of the second is lost after the server sent.
    await workspace.practice.control('POST', '/__sim/hold', { path: `${BASE}/batch-step`, times: 2 });
    await selectRows(['inv_1', 'inv_4', 'inv_5', 'inv_6', 'inv_2']);
    await confirmDialog('Auswahl senden?');
    await workspace.practice.untilHeld(`${BASE}/batch-step`);
    await workspace.practice.release(`${BASE}/batch-step`);
    await workspace.practice.untilHeld(`${BASE}/batch-step`);
    await workspace.practice.script({ path: `${BASE}/batch-step`, cut: 'after' });
    await workspace.practice.release(`${BASE}/batch-step`);
    await waitStatus('Fehler · Auswahl sofort gestoppt · 1 von 5 angenommen. Versandausgang unklar. Keine Wiederholung; „Status prüfen“ verwenden.');
    const marks = {};
    for (const id of ['inv_4', 'inv_5', 'inv_6', 'inv_2']) {
      await row(id).locator('.invoice-details-toggle').click();
      marks[id] = await view(`tr.invoice-row[data-key='${key(id)}'] + tr .invoice-detail-mark`).textContent();
    }
    assert.deepEqual(marks, {
      inv_4: 'Versandausgang unklar · Status prüfen',
      inv_5: 'Nicht begonnen · Auswahl gestoppt',
      inv_6: 'Nicht begonnen · Auswahl gestoppt',
      inv_2: 'Nicht begonnen · Auswahl gestoppt',
    });
    assert.equal(await row('inv_4').locator('.invoice-state').textContent(), 'Unklar');
    assert.equal(await view('.invoice-filters').evaluate((node) => node.inert), true);
    assert.deepEqual(await jobs(), { [key('inv_1')]: 1, [key('inv_4')]: 1 });
    assert.equal((await requests('batch-step')).length, steps + 2);
    await screenshot(page, 'invoices-batch-unclear');
  });
});

// Last: it installs the page clock.
describe('the search field', () => {
  test('a search typed while pages load drops them and loads the new result after 300 ms', async () => {
    // The page clock, from here on: its script also enters the sandboxed mail frames, which refuse it.
    await page.clock.install();
    clockInstalled = true;
    await openView();
    await workspace.practice.hold(`${BASE}/list`);
    await page.getByRole('button', { name: 'Rechnungen neu laden' }).click();
    await workspace.practice.untilHeld(`${BASE}/list`);
    const before = (await requests('list')).length;
    await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1000);
    await view('.invoice-filter-search').fill('R-0004');
    await workspace.practice.release(`${BASE}/list`);
    await page.clock.runFor(299);
    assert.equal((await requests('list')).length, before, 'not before 300 ms');
    await page.clock.runFor(2);
    await page.clock.resume();
    await waitStatus('1 Rechnung geladen. Vorschau auswählen.');
    const last = JSON.parse((await requests('list')).at(-1).body);
    assert.equal(last.search, 'R-0004');
    assert.deepEqual(await view('tr.invoice-row').evaluateAll((rows) => rows.length), 1);
  });
});
