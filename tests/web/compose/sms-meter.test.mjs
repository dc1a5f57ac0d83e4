// The SMS meter in Chromium, on the component gallery: the live meter under its message field
// (attributes, summary, bars, notes, the danger look), a notes region that stays untouched while
// only the count changes, and the meter's state rules.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useGallery } from '../support/gallery.mjs';

const FIELD = '#sms-meter-text';
const METER = '#sms-meter-live .ui-sms-meter';
const a = (count) => 'a'.repeat(count);
const EXTENSION_NOTE = 'Sonderzeichen können in der SMS-Länge doppelt zählen.';
const UNICODE_NOTE = 'Unicode: Bis zu 70 Zeicheneinheiten in einer SMS, bei längeren Nachrichten bis zu 67 je Teil. Emojis können doppelt zählen.';

// Everything a reader of the meter gets: its attributes, summary, bars and notes.
const readMeter = (page) => page.$eval(METER, (meter) => ({
  hidden: meter.hidden,
  label: meter.getAttribute('aria-label'),
  data: { ...meter.dataset },
  summary: meter.querySelector('.ui-sms-meter-summary').textContent,
  segmentsLabel: meter.querySelector('.ui-sms-meter-segments').getAttribute('aria-label'),
  bars: [...meter.querySelectorAll('progress.ui-sms-meter-part')].map((bar) => ({
    max: bar.max,
    value: bar.value,
    label: bar.getAttribute('aria-label'),
    valueText: bar.getAttribute('aria-valuetext'),
    title: bar.title,
  })),
  live: meter.querySelector('.ui-sms-meter-notes').getAttribute('aria-live'),
  notes: [...meter.querySelectorAll('.ui-sms-meter-notes > p')].map((note) => note.className + ': ' + note.textContent),
}));

const bar = (n, units, capacity) => {
  const label = `SMS-Teil ${n}: ${units}/${capacity} Zeichen`;
  return { max: capacity, value: units, label, valueText: label, title: label };
};

describe('the live meter under a message field', () => {
  const gallery = useGallery({ ready: ({ page }) => page.waitForSelector('#sms-meter[data-ready="true"]') });

  // [case, field text, expected reading apart from the fixed labels]
  const rows = [
    ['the empty text: no bar, no note', '', {
      data: { empty: 'true', parts: '0', tone: '', provisional: 'false', example: 'false' },
      summary: '0 SMS-Teile · 0/160 Zeichen', bars: [], notes: [],
    }],
    ['a € on the 153rd unit moves to the second part', `${a(152)}€${a(7)}`, {
      data: { empty: 'false', parts: '2', tone: '', provisional: 'false', example: 'false' },
      summary: '2 SMS-Teile · 161/306 Zeichen', bars: [bar(1, 152, 153), bar(2, 9, 153)],
      notes: [`ui-sms-meter-note: ${EXTENSION_NOTE}`],
    }],
    ['460 characters: the danger tone and the warning', a(460), {
      data: { empty: 'false', parts: '4', tone: 'danger', provisional: 'false', example: 'false' },
      summary: '4 SMS-Teile · 460/612 Zeichen',
      bars: [bar(1, 153, 153), bar(2, 153, 153), bar(3, 153, 153), bar(4, 1, 153)],
      notes: ['ui-sms-meter-note ui-sms-meter-warning: Nachricht überschreitet 3 SMS-Teile. Bitte den Text kürzen.'],
    }],
    ['unfilled placeholders make it provisional; their braces count twice', 'Hallo {Vorname} {Uhrzeit} {Termintyp}', {
      data: { empty: 'false', parts: '1', tone: '', provisional: 'true', example: 'false' },
      summary: '1 SMS-Teil · 36/160 Zeichen · vorläufig', bars: [bar(1, 36, 160)],
      notes: [
        'ui-sms-meter-note: Vorläufig: fehlende Werte (Uhrzeit, Termintyp) sind noch nicht eingesetzt.',
        `ui-sms-meter-note: ${EXTENSION_NOTE}`,
      ],
    }],
    ['an emoji turns the text to Unicode', `Hallo 👋${a(70)}`, {
      data: { empty: 'false', parts: '2', tone: '', provisional: 'false', example: 'false' },
      summary: '2 SMS-Teile · 78/134 Zeichen', bars: [bar(1, 67, 67), bar(2, 11, 67)],
      notes: [`ui-sms-meter-note: ${UNICODE_NOTE}`],
    }],
  ];
  for (const [name, text, expected] of rows) {
    test(name, async () => {
      const { page } = gallery;
      await page.fill(FIELD, text);
      assert.deepEqual(await readMeter(page), {
        hidden: false, label: 'SMS-Zählung', segmentsLabel: 'SMS-Teile', live: 'polite', ...expected,
      });
    });
  }

  test('the danger tone colours the box and the bars', async () => {
    const { page } = gallery;
    await page.fill(FIELD, a(460));
    const colours = await page.$eval(METER, (meter) => {
      const probe = document.createElement('span');
      probe.style.color = 'var(--ds-color-danger)';
      meter.append(probe);
      const danger = getComputedStyle(probe).color;
      probe.remove();
      return { danger, border: getComputedStyle(meter).borderTopColor, text: getComputedStyle(meter).color };
    });
    assert.equal(colours.border, colours.danger);
    assert.equal(colours.text, colours.danger);
  });

  test('typing that changes only the count leaves the notes region untouched', async () => {
    const { page } = gallery;
    await page.fill(FIELD, 'Grüße €');
    await page.$eval(`${METER} .ui-sms-meter-notes`, (notes) => {
      window.notesRecords = [];
      window.notesObserver = new MutationObserver((records) => window.notesRecords.push(...records));
      window.notesObserver.observe(notes, { childList: true, subtree: true, characterData: true, attributes: true });
    });
    // Reads the observer's pending records too: the meter renders inside the input event, so
    // once the summary shows the count every change to the notes is already recorded.
    const notesChanges = () => page.evaluate(() => {
      window.notesRecords.push(...window.notesObserver.takeRecords());
      return window.notesRecords.length;
    });

    await page.focus(FIELD);
    await page.keyboard.press('End');
    await page.keyboard.type(' aus Berlin');
    assert.equal(await page.$eval(`${METER} .ui-sms-meter-summary`, (summary) => summary.textContent), '1 SMS-Teil · 19/160 Zeichen');
    assert.equal(await notesChanges(), 0);

    await page.keyboard.type('ā');
    assert.deepEqual((await readMeter(page)).notes, [`ui-sms-meter-note: ${UNICODE_NOTE}`]);
    assert.ok(await notesChanges() > 0, 'a changed note rewrites the region');
    await page.evaluate(() => window.notesObserver.disconnect());
  });
});

describe('the meter state', () => {
  const gallery = useGallery({ ready: ({ page }) => page.waitForSelector('#sms-meter[data-ready="true"]') });

  test('normalised on creation and merged on update; provisional follows missing; other channels hide it', async () => {
    const steps = await gallery.page.evaluate(async () => {
      const { createSmsMeter, mountSmsMeter } = await import('./sms-meter.mjs');
      const take = (meter) => ({ state: meter.getState(), hidden: meter.element.hidden, data: { ...meter.element.dataset } });
      const meter = createSmsMeter({ text: 42, example: 'yes', describeProvisional: 0, missing: [' Vorname ', '', 7, '  '] });
      const first = take(meter);
      const copy = meter.getState();
      copy.missing.push('Datum');
      const same = meter.update({ channel: 'email' }) === meter;
      const hidden = take(meter);
      const cleared = take(meter.update({ channel: 'sms', missing: 'Vorname' }));
      const kept = take(meter.update({ provisional: true, describeProvisional: false, text: 'Hallo' }));
      const notesOfKept = meter.element.querySelectorAll('.ui-sms-meter-note').length;
      const parent = document.createElement('div');
      const mounted = mountSmsMeter(parent, { text: 'Hallo' });
      const alone = mountSmsMeter(null);
      return {
        first, hidden, cleared, kept, same, notesOfKept,
        mountedInParent: parent.firstChild === mounted.element && mounted.node === mounted.element,
        aloneHasNoParent: alone.element.parentNode === null,
      };
    });
    assert.deepEqual(steps.first.state, {
      channel: 'sms', text: '', example: false, describeProvisional: true, missing: ['Vorname'], provisional: true,
    });
    assert.equal(steps.same, true);
    assert.equal(steps.hidden.hidden, true);
    assert.deepEqual(steps.hidden.state.missing, ['Vorname'], 'getState hands out a copy');
    assert.deepEqual(steps.cleared.state, {
      channel: 'sms', text: '', example: false, describeProvisional: true, missing: [], provisional: false,
    });
    assert.equal(steps.cleared.hidden, false);
    assert.deepEqual(steps.kept.state, {
      channel: 'sms', text: 'Hallo', example: false, describeProvisional: false, missing: [], provisional: true,
    });
    assert.equal(steps.kept.data.provisional, 'true');
    assert.equal(steps.notesOfKept, 0, 'describeProvisional false leaves out the provisional note');
    assert.equal(steps.mountedInParent, true);
    assert.equal(steps.aloneHasNoParent, true);
  });

  test('the example flag: its summary word and note after the provisional ones', async () => {
    const reading = await gallery.page.evaluate(async () => {
      const { createSmsMeter } = await import('./sms-meter.mjs');
      const meter = createSmsMeter({ text: 'Hallo', example: true, provisional: true });
      return {
        summary: meter.element.querySelector('.ui-sms-meter-summary').textContent,
        notes: [...meter.element.querySelectorAll('.ui-sms-meter-note')].map((note) => note.textContent),
        example: meter.element.dataset.example,
      };
    });
    assert.deepEqual(reading, {
      summary: '1 SMS-Teil · 5/160 Zeichen · Beispielrechnung · vorläufig',
      notes: ['Vorläufig: Werte fehlen noch.', 'Beispielrechnung: Die Anzeige basiert auf Beispielwerten.'],
      example: 'true',
    });
  });
});
