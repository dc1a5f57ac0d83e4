// The chart documentation chip (text, tooltip, readable colours) and where its popover opens,
// against the real modules.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chartChip } from '../../../web/chart-chip.mjs';
import { chartPopoverPosition } from '../../../web/chart-popover-position.mjs';

const role = (changes = {}) => ({ id: 'r-1', name: 'Dr. Anna Berg', shortCode: 'AB', color: '#0A6E5C', colorName: 'Petrol', ...changes });
const site = (changes = {}) => ({ id: 's-1', name: 'Praxis Mitte', shortCode: 'PM', ...changes });

describe('chartChip colours', () => {
  // [case, role colour, background, foreground]
  const rows = [
    ['a three-digit colour is not accepted', '#fff', '#E8EDF0', '#102B37'],
    ['no colour', undefined, '#E8EDF0', '#102B37'],
    ['a colour name instead of a hex code', 'teal', '#E8EDF0', '#102B37'],
    ['a very dark colour', '#000000', '#000000', '#FFFFFF'],
    ['a dark colour in upper case', '#0A6E5C', '#0A6E5C', '#FFFFFF'],
    ['the lightest grey with white at 4.5', '#767676', '#767676', '#FFFFFF'],
    ['a mid-tone just lighter, where neither white nor ink reaches 4.5', '#777777', '#777777', '#000000'],
    ['a mid-tone grey', '#808080', '#808080', '#000000'],
    ['white', '#ffffff', '#ffffff', '#102B37'],
  ];
  for (const [name, color, background, foreground] of rows) {
    test(`${name}: ${foreground} on ${background}`, () => {
      const chip = chartChip(role({ color }), site());
      assert.equal(chip.background, background);
      assert.equal(chip.foreground, foreground);
    });
  }
});

describe('chartChip text and tooltip', () => {
  // [case, role, site, text, title]
  const rows = [
    ['short codes', role(), site(), 'AB/PM', 'Dr. Anna Berg / Praxis Mitte · Petrol · Auswahl ändern'],
    ['names where short codes are empty', role({ shortCode: '', colorName: '' }), site({ shortCode: '' }),
      'Dr. Anna Berg/Praxis Mitte', 'Dr. Anna Berg / Praxis Mitte · Auswahl ändern'],
    ['no role', null, site(), 'Arzt/Praxis wählen', 'Arztrolle und Praxis für den Akteneintrag auswählen'],
    ['no site', role(), null, 'Arzt/Praxis wählen', 'Arztrolle und Praxis für den Akteneintrag auswählen'],
  ];
  for (const [name, chosenRole, chosenSite, text, title] of rows) {
    test(name, () => {
      const chip = chartChip(chosenRole, chosenSite);
      assert.equal(chip.text, text);
      assert.equal(chip.title, title);
    });
  }

  test('a role without a site still shows its colour', () => {
    assert.deepEqual(chartChip(role(), null).background, '#0A6E5C');
  });
});

describe('chartPopoverPosition', () => {
  const viewport = { width: 1000, height: 800 };
  const anchor = (left, top, width = 100, height = 30) => ({ left, right: left + width, top, bottom: top + height });
  const popover = { width: 320, height: 300 };

  // [case, anchor, popover, viewport, placement]
  const rows = [
    ['above with room, right edges aligned, tail at the chip middle', anchor(700, 600), popover, viewport,
      { left: 480, top: 288, tail: 270, side: 'above' }],
    ['above with exactly 10 px left over', anchor(700, 322), popover, viewport,
      { left: 480, top: 10, tail: 270, side: 'above' }],
    ['below with 9 px above', anchor(700, 321), popover, viewport,
      { left: 480, top: 363, tail: 270, side: 'below' }],
    ['below near the top', anchor(700, 100), popover, viewport,
      { left: 480, top: 142, tail: 270, side: 'below' }],
    ['below, pushed up to stay 10 px inside a short viewport', anchor(700, 100), popover, { width: 1000, height: 400 },
      { left: 480, top: 90, tail: 270, side: 'below' }],
    ['a popover taller than the viewport stays 10 px from the top', anchor(700, 100), { width: 320, height: 500 },
      { width: 1000, height: 400 }, { left: 480, top: 10, tail: 270, side: 'below' }],
    ['at the right edge, the tail is clamped 18 px from the popover end', anchor(960, 600, 40), popover, viewport,
      { left: 670, top: 288, tail: 302, side: 'above' }],
    ['at the left edge, the popover keeps 10 px and the tail 18 px', anchor(0, 600, 20), popover, viewport,
      { left: 10, top: 288, tail: 18, side: 'above' }],
    ['a viewport narrower than the popover shrinks it to 20 px less', anchor(150, 600), popover, { width: 300, height: 800 },
      { left: 10, top: 288, tail: 190, side: 'above' }],
  ];
  for (const [name, box, size, view, expected] of rows) {
    test(name, () => assert.deepEqual(chartPopoverPosition(box, size, view), expected));
  }
});
