// A walk through the settings category "Verbindung" in the real window, against the demo
// practice: the GDT panel sets up the station's device and registers this client's executable
// as T2med's program call, removes the device again, and "Verbindung vergessen" leaves for the
// start page. A screenshot of each step is kept.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { APP_ORIGIN, TEST_CLIENT } from './support/webdriver.mjs';
import { demoPracticeWalk, signInDemoUser, workspaceSteps } from './support/demo-walk.mjs';

const CONTROL = 'http://127.0.0.1:4100/__sim';

const demo = demoPracticeWalk();

const gdtDevices = async () => (await fetch(`${CONTROL}/gdt`)).json();

test('the GDT hand-over is set up and removed, and the connection is forgotten, in the real window', async () => {
  const walk = await demo.start();
  const { untilText: until, clickButton, dialogButton } = workspaceSteps(walk);
  await signInDemoUser(walk);
  await walk.execute('window.showView("settings");');
  await walk.click(await walk.find('#settings-tab-connection'));

  // The demo station has no GDT device yet.
  await until('.gdt-connection .ui-status', 'Nicht eingerichtet', 'the GDT state read');
  assert.equal(await walk.textOf('.server-connection strong'), 'Serververbindung gespeichert');
  await walk.saveScreenshot('connection-1-no-device');

  await clickButton('GDT einrichten', 'document.querySelector(".gdt-connection")');
  await dialogButton('GDT einrichten');
  await until('.gdt-message', 'GDT ist eingerichtet: Gerät und Client-Aufruf für diese Station.', 'the device and the program call set up');
  assert.equal(await walk.textOf('.gdt-connection .ui-status'), 'Gerät eingerichtet');
  const [device] = await gdtDevices();
  assert.deepEqual({ configured: device.configured, path: device.path, program: device.program },
    { configured: true, path: 'C:/GDT', program: TEST_CLIENT }, 'the simulator holds the registered executable');
  await walk.saveScreenshot('connection-2-device-set-up');

  await clickButton('GDT entfernen', 'document.querySelector(".gdt-connection")');
  await dialogButton('GDT löschen');
  await until('.gdt-message', 'GDT-Gerätezuordnung wurde entfernt.', 'the device removed');
  assert.deepEqual((await gdtDevices()).map(({ configured, program }) => ({ configured, program })), [{ configured: false, program: null }]);
  await walk.saveScreenshot('connection-3-device-removed');

  await clickButton('Verbindung vergessen', 'document.querySelector(".server-connection")');
  await dialogButton('Verbindung vergessen');
  await walk.waitFor(async () => (await walk.url()) === `${APP_ORIGIN}/start.html`, { what: 'the start page' });
  await walk.saveScreenshot('connection-4-start-page');
});
