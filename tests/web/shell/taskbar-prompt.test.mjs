// The taskbar prompt in the signed-in workspace (browser host, simulator). The taskbar commands'
// answers are given by the test, as the system's taskbar would give them; `desktop_status` is the
// real one with the platform set to Windows, except where the test runs as the Linux build does.
// The composer's text area and the finished practice start are what their own modules will
// provide; the test puts them in place.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { answerCommand, screenshot } from '../support/page-tools.mjs';
import { standInsForLaterViews, startWorkspace } from '../support/workspace.mjs';
import { until } from '../support/until.mjs';

const TEXT = {
  useMenu: 'Das Anheften lässt sich hier nicht bestätigen. Nutzen Sie das Taskleistenmenü.',
  systemAsks: 'Windows fragt Sie nach Ihrer Bestätigung.',
  pinned: 'Ordalo ist bereits an die Taskleiste angeheftet.',
  unavailable: 'Der Taskleistenstatus ist nicht verfügbar. Sie können das Taskleistenmenü verwenden.',
  checking: 'Taskleistenstatus wird geprüft …',
  pinNotConfirmed: 'Das Anheften wurde nicht bestätigt. Sie können Ordalo über das Taskleistenmenü anheften.',
  dismissFailed: '„Später“ wurde nicht als gespeichert bestätigt. Nach einem Neustart kann der Hinweis wieder erscheinen.',
};
const status = (pinned, canRequest, dismissed) => ({ value: { pinned, canRequest, dismissed } });

// The taskbar commands as the test answers them ("hang": never), the calls the page made, and
// the platform that `desktop_status` reports (its other members are the native answer's).
const system = { answers: {}, calls: [], platform: 'windows', desktop: null };

const TASKBAR_COMMANDS = ['taskbar_status', 'taskbar_pin', 'taskbar_dismiss'];
const never = new Promise(() => {});

async function installSystem(page) {
  await answerCommand(page, 'desktop_status', () =>
    (system.desktop ? { value: { ...system.desktop, platform: system.platform } } : undefined));
  for (const name of TASKBAR_COMMANDS) {
    await answerCommand(page, name, () => {
      system.calls.push(name);
      const answer = system.answers[name];
      return answer === 'hang' ? never : answer ?? { error: 'unanswered' };
    });
  }
  await standInsForLaterViews(page);
}

let workspace;
let page;

before(async () => {
  workspace = await startWorkspace({ prepare: installSystem });
  ({ page } = workspace);
  system.desktop = await page.evaluate(() => window.__ORDALO__.core.invoke('desktop_status'));
  await workspace.finishTour();
});
after(() => workspace?.close());

const settle = () => page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));

async function openWith(answers, { platform = 'windows', query = '' } = {}) {
  system.answers = answers;
  system.calls = [];
  system.platform = platform;
  await workspace.open(query);
  await until(() => system.calls.includes('taskbar_status'), 'taskbar_status asked');
  await settle();
}

// What the prompt shows: hidden or not, where, its status line and its visible buttons.
const prompt = () => page.evaluate(() => {
  const hint = document.getElementById('nv-taskbar-hint');
  if (!hint) return null;
  return {
    shown: !hint.hidden,
    in: hint.parentElement?.id ?? null,
    lead: hint.querySelector('.nv-taskbar-lead').textContent,
    manual: !hint.querySelector('.nv-taskbar-manual').hidden,
    status: hint.querySelector('.nv-taskbar-status').textContent,
    buttons: Array.from(hint.querySelectorAll('button'))
      .filter((button) => !button.hidden)
      .map((button) => button.textContent + (button.disabled ? ' (aus)' : '')),
  };
});

async function openFromSettings() {
  await page.click('.nav-item[data-view="settings"]');
  await page.click('#settings-tab-connection');
  system.calls = [];
  await page.click('.nv-taskbar-entry');
  await until(() => system.calls.includes('taskbar_status'), 'taskbar_status asked again');
  await settle();
}

describe('the status decides', () => {
  test('not pinned and not dismissed opens the prompt by itself; with canRequest the pin button shows', async () => {
    await openWith({ taskbar_status: status(null, false, false) });
    assert.deepEqual(await prompt(), {
      shown: true,
      in: 'send-view',
      lead: 'Heften Sie Ordalo an die Windows-Taskleiste, um die App schnell wieder zu öffnen.',
      manual: true,
      status: TEXT.useMenu,
      buttons: ['Später', 'Schließen'],
    });

    await openWith({ taskbar_status: status(false, true, false) });
    const shown = await prompt();
    assert.equal(shown.status, TEXT.systemAsks);
    assert.deepEqual(shown.buttons, ['An Taskleiste anheften', 'Später', 'Schließen']);
    await screenshot(page, 'taskbar-prompt-composer');
  });

  test('dismissed, pinned or an invalid status: no prompt by itself; the settings entry opens it', async () => {
    const rows = [
      [status(false, true, true), { status: TEXT.systemAsks, manual: true, buttons: ['An Taskleiste anheften', 'Später', 'Schließen'] }],
      [status(true, false, false), { status: TEXT.pinned, manual: false, buttons: ['Schließen'] }],
      [status('yes', false, false), { status: TEXT.unavailable, manual: true, buttons: ['Später', 'Schließen'] }],
      [{ value: { pinned: false, canRequest: true } }, { status: TEXT.unavailable, manual: true, buttons: ['Später', 'Schließen'] }],
      [{ error: 'Command taskbar_status not found' }, { status: TEXT.unavailable, manual: true, buttons: ['Später', 'Schließen'] }],
    ];
    for (const [answer, expected] of rows) {
      await openWith({ taskbar_status: answer }, { query: '?mode=dashboard' });
      assert.equal((await prompt()).shown, false, JSON.stringify(answer));
      await openFromSettings();
      const shown = await prompt();
      assert.deepEqual({ shown: shown.shown, in: shown.in, status: shown.status, manual: shown.manual, buttons: shown.buttons },
        { shown: true, in: 'settings-connection', ...expected }, JSON.stringify(answer));
    }
    await screenshot(page, 'taskbar-prompt-settings');
  });

  test('no prompt by itself before the practice start is complete; it comes with the event', async () => {
    system.answers = { taskbar_status: status(null, false, false) };
    system.calls = [];
    await page.evaluate(() => sessionStorage.setItem('practice-start-open', 'true'));
    try {
      await workspace.open();
      await settle();
      assert.deepEqual(system.calls, [], 'nothing asked while the practice start is open');
      await page.evaluate(() => {
        window.NORVIPracticeStart.complete = true;
        window.dispatchEvent(new CustomEvent('norvi:practice-start', { detail: { complete: true, active: false } }));
      });
      await until(() => system.calls.includes('taskbar_status'), 'asked after the event');
      await page.waitForSelector('#nv-taskbar-hint:not([hidden])', { state: 'attached' });
    } finally {
      await page.evaluate(() => sessionStorage.removeItem('practice-start-open'));
    }
  });
});

describe('the prompt gives way', () => {
  test('typing hides it and clearing shows it again; a dialog hides it until it closes', async () => {
    await openWith({ taskbar_status: status(null, false, false) });
    const shown = async () => (await prompt()).shown;
    assert.equal(await shown(), true);
    await page.fill('#send-view .ad-composer textarea', 'G');
    assert.equal(await shown(), false);
    await page.fill('#send-view .ad-composer textarea', '');
    assert.equal(await shown(), true);

    page.evaluate(() => window.NORVIDialog.alert({ message: 'Hinweis' }));
    await page.waitForSelector('dialog.nv-dialog[open]');
    assert.equal(await shown(), false);
    await page.click('dialog.nv-dialog .nv-dialog-primary');
    await page.waitForSelector('#nv-taskbar-hint:not([hidden])', { state: 'attached' });
  });

  test('a script-dispatched click does nothing; the user\'s "Später" is confirmed and hides it for the session', async () => {
    await openWith({ taskbar_status: status(null, false, false), taskbar_dismiss: status(null, false, true) });
    await page.evaluate(() => document.querySelector('[data-taskbar-action="defer"]').click());
    await settle();
    assert.deepEqual(system.calls, ['taskbar_status']);
    assert.equal((await prompt()).shown, true);

    await page.click('[data-taskbar-action="defer"]');
    await until(() => system.calls.includes('taskbar_dismiss'), 'taskbar_dismiss sent');
    await page.waitForSelector('#nv-taskbar-hint[hidden]', { state: 'attached' });
    await page.fill('#send-view .ad-composer textarea', 'x');
    await page.fill('#send-view .ad-composer textarea', '');
    await settle();
    assert.equal((await prompt()).shown, false, 'hidden for the session');
  });

  test('an unconfirmed dismiss leaves only "Für diese Sitzung ausblenden"; an unconfirmed pin keeps the pin button away', async () => {
    await openWith({ taskbar_status: status(null, false, false), taskbar_dismiss: status(null, false, false) });
    await page.click('[data-taskbar-action="close"]');
    await page.waitForFunction((text) => document.querySelector('.nv-taskbar-status').textContent === text, TEXT.dismissFailed);
    assert.deepEqual((await prompt()).buttons, ['Für diese Sitzung ausblenden']);
    await page.click('[data-taskbar-action="hide"]');
    assert.equal((await prompt()).shown, false);

    await openWith({ taskbar_status: status(false, true, false), taskbar_pin: status(false, false, true) });
    await page.click('[data-taskbar-action="pin"]');
    await page.waitForFunction((text) => document.querySelector('.nv-taskbar-status').textContent === text, TEXT.pinNotConfirmed);
    assert.deepEqual((await prompt()).buttons, ['Später', 'Schließen']);
    assert.deepEqual(system.calls, ['taskbar_status', 'taskbar_pin']);
  });
});

test('on Linux it never opens by itself and does not speak of Windows; the settings entry still opens it', async () => {
  await openWith({ taskbar_status: status(null, false, false) }, { platform: 'linux', query: '?mode=dashboard' });
  assert.equal((await prompt()).shown, false);
  await page.click('.nav-item[data-view="settings"]');
  await page.click('#settings-tab-connection');
  assert.equal(await page.textContent('.nv-taskbar-access h3'), 'Taskleiste');
  await openFromSettings();
  const shown = await prompt();
  assert.equal(shown.lead, 'Heften Sie Ordalo an die Taskleiste, um die App schnell wieder zu öffnen.');
  assert.equal(shown.status, TEXT.useMenu);
  await screenshot(page, 'taskbar-prompt-linux');
});

test('a draft in the composer disables the settings entry, and the entry says why; without the draft it opens', async () => {
  system.answers = { taskbar_status: status(null, false, false) };
  system.calls = [];
  system.platform = 'linux';
  const entry = () => page.evaluate(() => {
    const button = document.querySelector('.nv-taskbar-entry');
    const reason = document.getElementById(button.getAttribute('aria-describedby'));
    return { disabled: button.disabled, reason: reason.hidden ? null : reason.textContent };
  });
  await page.evaluate(() => sessionStorage.setItem('draft', 'Guten Tag'));
  try {
    await workspace.open('?mode=dashboard');
    await page.click('.nav-item[data-view="settings"]');
    await page.click('#settings-tab-connection');
    assert.deepEqual(await entry(), {
      disabled: true,
      reason: 'Nicht verfügbar, solange ein Entwurf, eine ungespeicherte Änderung oder ein Dialog offen ist.',
    });
    await screenshot(page, 'taskbar-entry-draft');
  } finally {
    await page.evaluate(() => sessionStorage.removeItem('draft'));
  }
  await page.evaluate(() => {
    const area = document.querySelector('#send-view .ad-composer textarea');
    area.value = '';
    area.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.waitForFunction(() => !document.querySelector('.nv-taskbar-entry').disabled);
  assert.deepEqual(await entry(), { disabled: false, reason: null });
  await openFromSettings();
  assert.equal((await prompt()).status, TEXT.useMenu);
});

test('a taskbar command that does not answer within 10 s counts as failed (page clock)', async () => {
  const clocked = await startWorkspace({
    // Tall enough that the entry below the connection panels needs no scrolling: scrolling waits
    // for animation frames, which the paused page clock holds back.
    context: { viewport: { width: 1280, height: 1400 } },
    prepare: async (page) => {
      await installSystem(page);
      await page.clock.install();
    },
  });
  system.platform = 'windows';
  try {
    const { page: timed } = clocked;
    system.answers = { taskbar_status: 'hang' };
    system.calls = [];
    await clocked.finishTour();
    // The practice start is still open, so the prompt asks nothing until the test completes it.
    await timed.evaluate(() => sessionStorage.setItem('practice-start-open', 'true'));
    await clocked.open('?mode=dashboard');
    await timed.click('.nav-item[data-view="settings"]');
    await timed.click('#settings-tab-connection');
    await timed.waitForSelector('#nv-taskbar-hint[data-ready="true"]', { state: 'attached' });
    // From here on the page's time moves only when the test moves it; the status call begins
    // when the practice start completes, at the paused time. The clock runs on until the pause
    // lands, and it only pauses ahead of its own time, so the pause is set a second ahead.
    await timed.clock.pauseAt(await timed.evaluate(() => Date.now() + 1_000));
    assert.deepEqual(system.calls, [], 'no status call while the practice start is open');
    await timed.evaluate(() => {
      window.NORVIPracticeStart.complete = true;
      window.dispatchEvent(new CustomEvent('norvi:practice-start', { detail: { complete: true } }));
    });
    await until(() => system.calls.includes('taskbar_status'), 'taskbar_status asked');
    const entryDisabled = () => timed.evaluate(() => document.querySelector('.nv-taskbar-entry').disabled);
    const line = () => timed.evaluate(() => document.querySelector('.nv-taskbar-status').textContent);
    assert.equal(await entryDisabled(), true, 'the status call runs');
    await timed.clock.runFor(8_000);
    assert.equal(await entryDisabled(), true);
    await timed.clock.runFor(2_000);
    await until(async () => !(await entryDisabled()), 'the status call given up');
    assert.equal(await timed.evaluate(() => document.getElementById('nv-taskbar-hint').hidden), true,
      'no automatic prompt without a status');

    // A trusted click that needs no animation frame: the page's frames wait for its clock.
    const entry = await timed.locator('.nv-taskbar-entry').boundingBox();
    await timed.mouse.click(entry.x + entry.width / 2, entry.y + entry.height / 2);
    await until(async () => (await line()) === TEXT.checking, 'the prompt checks');
    await timed.clock.runFor(9_999);
    assert.equal(await line(), TEXT.checking);
    await timed.clock.runFor(1);
    await until(async () => (await line()) === TEXT.unavailable, 'the status given up after 10 s');
  } finally {
    await clocked.close();
  }
});
