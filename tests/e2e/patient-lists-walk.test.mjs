// The patient lists of the demo practice in the real window: signed in as the demo user, the
// view lists the patients whose contact data has gaps, pages on to the second page, and keeps a
// screenshot of each page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoPracticeWalk, signInDemoUser } from './support/demo-walk.mjs';

const demo = demoPracticeWalk();
let walk;

const settled = () => walk.waitFor(() => walk.execute(
  'return !document.getElementById("patients-view").hasAttribute("aria-busy");'), { limit: 20_000, what: 'the list loaded' });

test('the demo practice\'s contact gaps, page by page, in the real window', async () => {
  walk = await demo.start();
  await signInDemoUser(walk);

  await walk.click(await walk.find('.nav-item[data-view="patients"]'));
  assert.equal(await walk.textOf('#page-label'), 'Patientenlisten');
  await walk.click(await walk.find('.patient-list-kind[data-filter="any_missing"]'));
  await walk.click(await walk.find('.patient-list-submit'));
  await settled();
  assert.match(await walk.textOf('.patient-list-range'), /^\d+ Patienten · 1–50$/);
  assert.equal(await walk.execute('return document.querySelectorAll(".patient-list-table tbody tr").length;'), 50);
  await walk.saveScreenshot('patient-lists-1-first-page');

  await walk.click(await walk.find('.patient-list-next'));
  await settled();
  assert.match(await walk.textOf('.patient-list-range'), /^\d+ Patienten · 51–\d+$/);
  await walk.saveScreenshot('patient-lists-2-second-page');
});
