// NORVIDialog on the gallery page: one dialog at a time, Escape, focus return, cancelAll, the
// progress mode with its result marks, choose with hidden groups, and the summary rows.
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { useGallery } from '../support/gallery.mjs';

let page;
useGallery({
  ready: (opened) => {
    ({ page } = opened);
  },
});
beforeEach(async () => {
  // Every test starts with no dialog and the focus on a known opener.
  await page.evaluate(() => window.NORVIDialog.cancelAll());
  await page.focus('#dialog-launchers button');
});

// Starts a call in the page; its answer is read later with `answer(name)`.
const start = (name, call, options) =>
  page.evaluate(([name, call, options]) => {
    window.__answers ??= {};
    window.__answers[name] = window.NORVIDialog[call](options);
    return document.querySelectorAll('dialog.nv-dialog[open]').length;
  }, [name, call, options]);
const answer = (name) => page.evaluate((name) => Promise.resolve(window.__answers[name]).then((value) =>
  (value && typeof value === 'object' && typeof value.done === 'function' ? 'handle' : value)), name);
const openDialogs = () => page.$$eval('dialog.nv-dialog', (all) => all.map((dialog) => ({
  open: dialog.open,
  title: dialog.querySelector('#nv-dialog-title')?.textContent,
  buttons: Array.from(dialog.querySelectorAll('.nv-dialog-actions button')).map((button) => button.textContent),
})));
const focused = () => page.evaluate(() => document.activeElement?.textContent ?? null);

test('a plain string: default heading, message and buttons, focus on Abbrechen; open at once', async () => {
  assert.equal(await start('plain', 'confirm', 'Vorlage verwerfen?'), 1);
  assert.deepEqual(await openDialogs(), [{ open: true, title: 'Bitte bestätigen', buttons: ['Abbrechen', 'Bestätigen'] }]);
  assert.equal(await page.textContent('.nv-dialog-message'), 'Vorlage verwerfen?');
  assert.equal(await page.textContent('.nv-dialog-brand'), 'Ordalo');
  assert.equal(await page.getAttribute('.nv-dialog-close', 'aria-label'), 'Dialog schließen');
  assert.equal(await focused(), 'Abbrechen');
  await page.click('.nv-dialog-primary');
  assert.equal(await answer('plain'), true);
  assert.deepEqual(await openDialogs(), []);
});

test('while a dialog is open, every further call is refused at once and the first stays', async () => {
  await start('first', 'alert', { title: 'Erster Dialog', message: 'Bleibt offen.' });
  const refused = await page.evaluate(() => Promise.all([
    window.NORVIDialog.confirm('Zweiter?'),
    window.NORVIDialog.alert('Zweiter'),
    window.NORVIDialog.saved({}),
    window.NORVIDialog.choose({ groups: [], canConfirm: () => true }),
  ]));
  assert.deepEqual(refused, [false, false, false, null]);
  assert.deepEqual(await openDialogs(), [{ open: true, title: 'Erster Dialog', buttons: ['Verstanden'] }]);
  await page.click('.nv-dialog-primary');
  assert.equal(await answer('first'), true);
});

test('dismissal by case resolves with the dismissed value and returns the focus', async () => {
  const cases = [
    ['alert', { message: 'Hinweis' }, (p) => p.keyboard.press('Escape'), false],
    ['confirm', { message: 'Frage' }, (p) => p.keyboard.press('Escape'), false],
    ['confirm', { message: 'Frage' }, (p) => p.click('.nv-dialog-close'), false],
    ['confirm', { message: 'Frage' }, (p) => p.click('.nv-dialog-secondary'), false],
    ['confirm', { message: 'Frage' }, (p) => p.evaluate(() => window.NORVIDialog.cancelAll()), false],
    ['choose', { groups: [] }, (p) => p.keyboard.press('Escape'), null],
    ['saved', { message: 'Gespeichert' }, (p) => p.keyboard.press('Escape'), false],
  ];
  for (const [index, [call, options, dismiss, dismissed]] of cases.entries()) {
    await page.focus('#dialog-launchers button:nth-child(2)');
    const name = `dismiss-${index}`;
    // A function option cannot cross into the page; choose gets its canConfirm there.
    await page.evaluate(([name, call, options]) => {
      window.__answers ??= {};
      window.__answers[name] = window.NORVIDialog[call](call === 'choose' ? { ...options, canConfirm: () => true } : options);
    }, [name, call, options]);
    await dismiss(page);
    assert.equal(await answer(name), dismissed, `${call} case ${index}`);
    assert.deepEqual(await openDialogs(), [], `${call} case ${index} left a dialog`);
    assert.equal(await focused(), 'Hinweis', `${call} case ${index}: focus back on the opener`);
  }
});

test('the focus does not return to an opener that was disabled or removed meanwhile', async () => {
  for (const spoil of ['disabled', 'removed']) {
    await page.evaluate(() => {
      const opener = document.createElement('button');
      opener.id = 'spoilt-opener';
      opener.textContent = 'Öffner';
      document.body.append(opener);
      opener.focus();
      window.__answers ??= {};
      window.__answers.spoilt = window.NORVIDialog.alert('Hinweis');
    });
    await page.evaluate((spoil) => {
      const opener = document.getElementById('spoilt-opener');
      if (spoil === 'disabled') {
        opener.disabled = true;
      } else {
        opener.remove();
      }
    }, spoil);
    await page.keyboard.press('Escape');
    assert.equal(await answer('spoilt'), false);
    assert.notEqual(await page.evaluate(() => document.activeElement?.id), 'spoilt-opener', spoil);
    await page.evaluate(() => document.getElementById('spoilt-opener')?.remove());
  }
});

test('saved: its defaults, each overridden by the options', async () => {
  await start('saved', 'saved', { message: 'Die Signatur wurde gespeichert.' });
  assert.deepEqual(await openDialogs(), [{ open: true, title: 'Änderungen gespeichert', buttons: ['Fertig'] }]);
  assert.equal(await page.textContent('.nv-dialog-content .ui-status[data-tone="ready"]'), 'Gespeichert');
  assert.equal(await focused(), 'Fertig');
  await page.keyboard.press('Enter');
  assert.equal(await answer('saved'), true);
  await start('saved2', 'saved', { title: 'Vorlage gespeichert', confirmLabel: 'Schließen', badge: 'Neu' });
  assert.deepEqual(await openDialogs(), [{ open: true, title: 'Vorlage gespeichert', buttons: ['Schließen'] }]);
  assert.equal(await page.textContent('.nv-dialog-content .ui-status'), 'Neu');
  await page.click('.nv-dialog-primary');
  assert.equal(await answer('saved2'), true);
});

test('progress mode: busy, then the result mark by tone; cancelAll and Escape only after done', async () => {
  const cases = [
    [{ tone: 'success', title: 'SMS gesendet', message: 'Übergeben.' }, 'success', 'M15 27l7 7 15-16', 'SMS gesendet'],
    [{ tone: 'warning' }, 'warning', 'M26 14v15M26 37v1', 'SMS senden?'],
    [{ tone: 'error', message: 'Abgelehnt.' }, 'error', 'M18 18l16 16M34 18L18 34', 'SMS senden?'],
    [{ tone: 'fatal' }, 'warning', 'M26 14v15M26 37v1', 'SMS senden?'],
    [{}, 'success', 'M15 27l7 7 15-16', 'SMS senden?'],
  ];
  for (const [index, [result, state, mark, title]] of cases.entries()) {
    const name = `progress-${index}`;
    await start(name, 'confirm', { title: 'SMS senden?', message: 'Wirklich?', progress: true });
    await page.click('.nv-dialog-primary');
    assert.equal(await answer(name), 'handle');
    const busy = await page.$eval('dialog.nv-dialog', (dialog) => ({
      state: dialog.querySelector('.nv-dialog-progress').dataset.state,
      line: dialog.querySelector('.nv-dialog-progress-title').textContent,
      resultHidden: dialog.querySelector('.nv-dialog-progress-text').hidden,
      approve: [dialog.querySelector('.nv-dialog-primary').textContent, dialog.querySelector('.nv-dialog-primary').disabled],
      cancel: dialog.querySelector('.nv-dialog-secondary') !== null,
      closeHidden: dialog.querySelector('.nv-dialog-close').hidden,
      ariaBusy: dialog.getAttribute('aria-busy'),
      focused: document.activeElement === dialog,
    }));
    assert.deepEqual(busy, {
      state: 'busy', line: 'Wird ausgeführt …', resultHidden: true, approve: ['Bitte warten …', true],
      cancel: false, closeHidden: true, ariaBusy: 'true', focused: true,
    });
    // Neither Escape (twice, as impatient users do) nor cancelAll ends a busy dialog.
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await page.evaluate(() => window.NORVIDialog.cancelAll());
    assert.equal((await openDialogs()).length, 1, 'still open while busy');
    await page.evaluate(([name, result]) => window.__answers[name].then((handle) => {
      handle.done(result);
      handle.done({ tone: 'error', title: 'Zu spät' });
    }), [name, result]);
    const done = await page.$eval('dialog.nv-dialog', (dialog) => ({
      state: dialog.querySelector('.nv-dialog-progress').dataset.state,
      mark: dialog.querySelector('.nv-dialog-result-mark').getAttribute('d'),
      circle: ['cx', 'cy', 'r'].map((name) => dialog.querySelector('.nv-dialog-result-circle').getAttribute(name)),
      title: dialog.querySelector('#nv-dialog-title').textContent,
      busyLineHidden: dialog.querySelector('.nv-dialog-progress-title').hidden,
      approve: [dialog.querySelector('.nv-dialog-primary').textContent, dialog.querySelector('.nv-dialog-primary').disabled],
      ariaBusy: dialog.hasAttribute('aria-busy'),
      closeHidden: dialog.querySelector('.nv-dialog-close').hidden,
    }));
    assert.deepEqual(done, {
      state, mark, circle: ['26', '26', '24'], title, busyLineHidden: true, approve: ['Fertig', false],
      ariaBusy: false, closeHidden: false,
    }, `result ${JSON.stringify(result)}`);
    assert.equal(await focused(), 'Fertig');
    const resultText = await page.$eval('.nv-dialog-progress-text', (line) => [line.hidden, line.textContent]);
    assert.deepEqual(resultText, result.message ? [false, result.message] : [true, '']);
    // After done: cancelAll, Escape and Fertig each end it.
    const ends = [
      () => page.evaluate(() => window.NORVIDialog.cancelAll()),
      () => page.keyboard.press('Escape'),
      () => page.click('.nv-dialog-primary'),
    ];
    await ends[index % ends.length]();
    assert.deepEqual(await openDialogs(), []);
    assert.equal(await answer(name), 'handle', 'the value stays the handle');
  }
});

test('progress close ends a busy dialog at once; done afterwards is ignored', async () => {
  await start('closing', 'confirm', { message: 'Senden?', progress: true, progressLabel: 'Wird gesendet …', progressTitle: 'Versand' });
  await page.click('.nv-dialog-primary');
  assert.equal(await page.textContent('#nv-dialog-title'), 'Versand');
  assert.equal(await page.textContent('.nv-dialog-progress-title'), 'Wird gesendet …');
  const after = await page.evaluate(() => window.__answers.closing.then((handle) => {
    handle.close();
    handle.done({ tone: 'error' });
    return document.querySelectorAll('dialog').length;
  }));
  assert.equal(after, 0);
  // The module is idle again: the next call opens its dialog.
  assert.equal(await start('free', 'alert', 'Danach frei'), 1);
  await page.keyboard.press('Escape');
  assert.equal(await answer('free'), false);
});

test('choose: hidden groups keep their value, approve follows canConfirm', async () => {
  await page.evaluate(() => {
    window.__answers ??= {};
    window.__answers.choose = window.NORVIDialog.choose({
      title: 'Praxis wählen',
      message: 'Bitte wählen.',
      errorMessage: 'Standort fehlt.',
      groups: [
        { name: 'practice', label: 'Praxis', value: 'p1', options: [{ value: 'p1', label: 'Nord' }, { value: 'p2', label: 'Süd', bsnr: ' 123456789 ' }] },
        { name: 'site', label: 'Standort', value: 's2', options: [{ value: 's1', label: 'Eins' }, { value: 's2', label: 'Zwei' }], visible: (values) => values.practice === 'p1' },
        { name: 'role', label: 'Rolle', options: [{ value: 'r1', label: 'Arzt', badge: { text: 'Neu', tone: 'grell' } }] },
      ],
      canConfirm: (values) => values.role !== '',
    });
  });
  const state = () => page.$eval('dialog.nv-dialog--choose', (dialog) => ({
    hidden: Array.from(dialog.querySelectorAll('.ui-choice-list')).map((list) => [list.hidden, list.disabled]),
    approveDisabled: dialog.querySelector('.nv-dialog-primary').disabled,
    describedBy: dialog.getAttribute('aria-describedby'),
    focusedValue: document.activeElement.value,
    autofocus: document.activeElement.autofocus,
    bsnr: dialog.querySelector('.ui-bsnr.ui-supporting')?.textContent,
    badge: [dialog.querySelector('.ui-choice-label .ui-status').textContent, dialog.querySelector('.ui-choice-label .ui-status').dataset.tone],
  }));
  assert.deepEqual(await state(), {
    hidden: [[false, false], [false, false], [false, false]], approveDisabled: true,
    describedBy: 'nv-dialog-message nv-dialog-error', focusedValue: 'p1', autofocus: true,
    bsnr: 'BSNR\u00a0123456789', badge: ['Neu', 'neutral'],
  });
  await page.click('dialog label.ui-choice-option:has(input[value="p2"])');
  await page.click('dialog label.ui-choice-option:has(input[value="r1"])');
  const after = await state();
  assert.deepEqual(after.hidden, [[false, false], [true, true], [false, false]]);
  assert.equal(after.approveDisabled, false);
  await page.click('.nv-dialog-primary');
  assert.deepEqual(await answer('choose'), { practice: 'p2', site: 's2', role: 'r1' });
});

test('choose without canConfirm rejects and opens nothing', async () => {
  const outcome = await page.evaluate(() => window.NORVIDialog.choose({ groups: [] }).then(() => 'resolved', () => 'rejected'));
  assert.equal(outcome, 'rejected');
  assert.deepEqual(await openDialogs(), []);
});

test('summary rows: BSNR pieces never break, texts stay text', async () => {
  await start('rows', 'confirm', {
    message: '<b>kein Markup</b>',
    rows: [
      { label: 'Standort', value: 'Süd BSNR 123456789 seit 2020' },
      { label: 'Klein', value: 'bsnr\u00a012 und BSNR\u202f34' },
      { label: 'Ohne', value: 'BSNRX 12 und ABSNR 5' },
      { label: 'Summe', value: 42, total: true },
    ],
  });
  const rows = await page.$$eval('.nv-dialog-summary > div', (all) => all.map((row) => ({
    total: row.classList.contains('nv-dialog-total'),
    pieces: Array.from(row.querySelectorAll('dd .ui-bsnr')).map((span) => span.textContent),
    text: row.querySelector('dd').textContent,
  })));
  assert.deepEqual(rows, [
    { total: false, pieces: ['BSNR 123456789'], text: 'Süd BSNR 123456789 seit 2020' },
    { total: false, pieces: ['bsnr\u00a012', 'BSNR\u202f34'], text: 'bsnr\u00a012 und BSNR\u202f34' },
    { total: false, pieces: [], text: 'BSNRX 12 und ABSNR 5' },
    { total: true, pieces: [], text: '42' },
  ]);
  assert.equal(await page.$eval('.nv-dialog-message', (p) => p.childElementCount), 0);
  await page.keyboard.press('Escape');
  assert.equal(await answer('rows'), false);
});
