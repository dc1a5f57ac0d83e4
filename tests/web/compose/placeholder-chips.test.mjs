// Placeholder chips in Chromium, on the gallery's chip group (area messages, a text area and a
// subject line of at most 160 characters, the chip Patientenhinweis unavailable): insertion at
// the selection of the field that last had focus within the maximum length, and the reason of an
// unavailable chip.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useGallery } from '../support/gallery.mjs';

const chip = (name) => `#placeholder-chips button[data-placeholder="${name}"]`;

// Counts afresh the input events that reach the document, per field id.
const countInputs = (page) => page.evaluate(() => {
  if (!window.inputEvents) {
    document.addEventListener('input', (event) => window.inputEvents.push(event.target.id));
  }
  window.inputEvents = [];
});

const fieldState = (page, id) => page.$eval(`#${id}`, (field) => ({
  value: field.value,
  selection: [field.selectionStart, field.selectionEnd],
  focused: document.activeElement === field,
  inputs: window.inputEvents.filter((target) => target === field.id).length,
}));

async function select(page, id, value, start, end) {
  await page.$eval(`#${id}`, (field, [value, start, end]) => {
    field.value = value;
    field.focus();
    field.setSelectionRange(start, end);
  }, [value, start, end]);
}

describe('placeholder chips', () => {
  const gallery = useGallery({
    ready: ({ page }) => page.waitForSelector('#placeholder-chips[data-ready="true"]'),
  });

  test('a chip replaces the selection of the field that last had focus, only when the result fits', async () => {
    const { page } = gallery;
    await countInputs(page);

    await select(page, 'placeholder-text', 'Hallo ', 6, 6);
    await page.click(chip('Vorname'));
    assert.deepEqual(await fieldState(page, 'placeholder-text'), {
      value: 'Hallo {Vorname}', selection: [15, 15], focused: true, inputs: 1,
    });

    // 155 of 160 characters: {Vorname} (9) fits only in place of at least 4 selected ones.
    const full = 'x'.repeat(155);
    await select(page, 'placeholder-subject', full, 10, 13);
    await page.click(chip('Vorname'));
    assert.deepEqual(await fieldState(page, 'placeholder-subject'), {
      value: full, selection: [10, 13], focused: false, inputs: 0,
    });

    await select(page, 'placeholder-subject', full, 10, 14);
    await page.click(chip('Vorname'));
    assert.deepEqual(await fieldState(page, 'placeholder-subject'), {
      value: `${'x'.repeat(10)}{Vorname}${'x'.repeat(141)}`, selection: [19, 19], focused: true, inputs: 1,
    });
    assert.equal(await page.$eval('#placeholder-text', (field) => field.value), 'Hallo {Vorname}');
  });

  test('an unavailable chip stays in the tab order, shows its reason on focus and inserts nothing', async () => {
    const { page } = gallery;
    await countInputs(page);
    const reason = 'Für diesen Termin ist kein Hinweis hinterlegt.';
    const unavailable = chip('Patientenhinweis');
    const described = await page.$eval(unavailable, (button) => ({
      disabled: button.disabled,
      ariaDisabled: button.getAttribute('aria-disabled'),
      title: button.title,
      description: document.getElementById(button.getAttribute('aria-describedby')).textContent,
    }));
    assert.deepEqual(described, {
      disabled: false,
      ariaDisabled: 'true',
      title: `{Patientenhinweis} · Beispiel: Bitte bringen Sie Ihre Versichertenkarte mit. · Nicht verfügbar: ${reason}`,
      description: reason,
    });
    const description = page.locator('#placeholder-chips .ui-placeholder-description', { hasText: reason });
    assert.equal(await description.isVisible(), false);

    // The pointer rests on another chip; the focus, reached later, has the say.
    await page.hover(chip('Vorname'));
    await page.focus(chip('Termintyp'));
    await page.keyboard.press('Tab');
    assert.equal(await page.$eval(unavailable, (button) => document.activeElement === button), true);
    assert.equal(await description.isVisible(), true);

    // Then the chip the pointer enters; once the pointer has left, the focused chip again.
    await page.hover(chip('Anrede'));
    assert.equal(await description.isVisible(), false);
    await page.hover('#placeholder-chips h2');
    assert.equal(await description.isVisible(), true);

    await select(page, 'placeholder-text', 'Hallo', 5, 5);
    // Playwright waits for an aria-disabled control to become enabled; the click is wanted as it is.
    await page.click(unavailable, { force: true });
    await page.keyboard.press('Enter');
    assert.deepEqual(await fieldState(page, 'placeholder-text'), {
      value: 'Hallo', selection: [5, 5], focused: false, inputs: 0,
    });
  });
});

describe('a chip group\'s options and setters', () => {
  const gallery = useGallery({
    ready: ({ page }) => page.waitForSelector('#placeholder-chips[data-ready="true"]'),
  });

  test('names, classes, reasons, disabled and read-only states, and destroy', async () => {
    const { page } = gallery;
    const seen = await page.evaluate(async () => {
      const { mountPlaceholderChips } = await import('./placeholder-chips.mjs');
      const field = document.createElement('input');
      document.body.append(field);
      const inserted = [];
      const chips = mountPlaceholderChips({
        area: 'invoiceSms',
        fields: [null, field],
        names: ['Passwort', 'Praxis'],
        unavailable: (name) => (name === 'Passwort' ? true : '   '),
        className: 'one  two',
        insertValue: (name) => (name === 'Praxis' ? null : 'x'),
        onInsert: (name, definition, target) => inserted.push([name, definition.wire, target === field]),
      });
      document.body.append(chips.node);
      const state = () => ({
        chips: [...chips.node.querySelectorAll('button')].map((button) => [
          button.dataset.placeholder, button.disabled, button.getAttribute('aria-disabled'),
          button.getAttribute('aria-describedby') && document.getElementById(button.getAttribute('aria-describedby')).textContent,
        ]),
        descriptionsHidden: chips.node.querySelector('.ui-placeholder-descriptions').hidden,
      });
      const click = (name) => chips.node.querySelector(`[data-placeholder="${name}"]`).click();
      const steps = { className: chips.element.className, label: chips.node.getAttribute('aria-label'), start: state() };
      click('Passwort');
      click('Praxis');
      steps.afterClicks = [field.value, inserted.length];
      chips.setUnavailable({});
      steps.noReasons = state();
      chips.setReadOnly(true);
      steps.readOnly = state();
      click('Praxis');
      chips.setReadOnly(false);
      chips.setDisabled(true);
      steps.disabled = state();
      chips.setDisabled(false);
      field.readOnly = true;
      click('Praxis');
      steps.readOnlyField = [field.value, inserted.length];
      field.readOnly = false;
      click('Passwort');
      steps.inserted = [field.value, inserted];
      chips.destroy();
      steps.removed = chips.node.isConnected;
      return steps;
    });
    const reason = 'Dieser Platzhalter ist gerade nicht verfügbar.';
    assert.deepEqual(seen, {
      className: 'ui-placeholder-chips one two',
      label: 'Platzhalter einfügen',
      start: { chips: [['Praxis', false, null, null], ['Passwort', false, 'true', reason]], descriptionsHidden: false },
      afterClicks: ['{Praxis}', 1],
      noReasons: { chips: [['Praxis', false, null, null], ['Passwort', false, null, null]], descriptionsHidden: true },
      readOnly: { chips: [['Praxis', true, null, null], ['Passwort', true, null, null]], descriptionsHidden: true },
      disabled: { chips: [['Praxis', true, null, null], ['Passwort', true, null, null]], descriptionsHidden: true },
      // onInsert is told even when the field then refuses the text.
      readOnlyField: ['{Praxis}', 2],
      inserted: ['{Praxis}x', [['Praxis', '{{praxis}}', true], ['Praxis', '{{praxis}}', true], ['Passwort', '{{passwort}}', true]]],
      removed: false,
    });
  });
});
