// The demo practice that ./scripts/run.sh starts, in process and judged by the client's own
// reading where it has one: every site's automatic sending has a status of a current server, every
// practice shows its channels as its sends then go and what to mend where, a set-up practice may
// manage its credit, the backups follow the clock, each site has one address, and every domain is
// a reserved one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { practiceModel } from '../web/support/practice-model.mjs';
import { siteReminderData } from '../../web/practice-reminders-ui.mjs';
import { overviewFirstSteps } from '../../web/cockpit-state.mjs';
import { dispatchReadiness, siteDispatchRuntime } from '../../web/dispatch-readiness.mjs';

const SCENARIOS = new URL('../../tools/connector-sim/scenarios/', import.meta.url);
const DEMO_TEXT = readFileSync(new URL('demo.json', SCENARIOS), 'utf8');
const DEMO = JSON.parse(DEMO_TEXT);
const TOKEN = 'd'.repeat(64);
const STATION = DEMO.stations[0];
const DAY_MS = 86_400_000;
const SITES = DEMO.practices.flatMap((practice) => practice.sites.map((site) => ({ practice, site })));

function demo() {
  const model = practiceModel(DEMO, { tokens: [TOKEN] });
  // mfa.schulz works for every practice of the demo.
  const at = (groupId, siteId) => {
    const session = model.world.sessions.issue({ token: TOKEN, userId: 'u_schulz', groupId, siteId, station: STATION }).id;
    return (path, body) => model.call(body === undefined ? 'GET' : 'POST', path, body, { session }).body;
  };
  return { model, at };
}

// What the overview of a site shows of each channel, as the client reads the site's status: the
// state, and where the first steps send the user while it is not ready.
function overviewAt(ask, site) {
  const channels = dispatchReadiness(siteDispatchRuntime(ask(siteReminderData.statusPath), site.bsnr));
  return Object.fromEntries(overviewFirstSteps({ channels }).filter((step) => step.key === 'sms' || step.key === 'email')
    .map((step) => [step.key, step.ready ? 'Bereit' : `${step.badge} → ${[step.view, step.tab].filter(Boolean).join('/')}`]));
}

// One SMS from the composer to the chart open at the station, and one test mail: what became of each.
function sendBoth(ask, groupId, n) {
  const { patient } = ask('/v1/t2med/patient-context', { groupId, stations: [STATION] });
  const quote = ask('/v1/t2med/sms/quote', { groupId, patientId: patient.id, text: 'Ihr Befund liegt vor.', document: false, roleId: null, siteId: null });
  const sms = quote.available ? ask('/v1/t2med/sms/send', { id: `9a0b1c2d-3e4f-4a5b-8c6d-00000000000${n}`, quoteId: quote.quoteId, confirmed: true }).state
    : quote.reason;
  const mail = ask('/v1/t2med/email/test', { id: `0c1d2e3f-4a5b-4c6d-9e7f-00000000000${n}`, to: 'team@birkenweg.example' });
  return { patient: patient.number, sms, mail: mail.state ?? mail.error };
}

test('each practice shows its channels as its sends go, and what is missing can be mended where the overview points', () => {
  const { model, at } = demo();
  const site = (id) => SITES.find((entry) => entry.site.id === id).site;
  const control = (path, input) => model.server.control('POST', path)(input);
  // The Sonnenhof sends from both sites.
  for (const id of ['bs_mitte', 'bs_nord']) assert.deepEqual(overviewAt(at('praxis_sonnenhof', id), site(id)), { sms: 'Bereit', email: 'Bereit' }, id);

  // MVZ Lindenhof: SMS paused by its switch, which mfa.schulz may turn there (but not the Sonnenhof's).
  assert.equal(at('praxis_sonnenhof', 'bs_mitte')('/v1/t2med/sms-dispatch-settings').error, 'sms_dispatch_scope_forbidden');
  const linde = at('praxis_lindenhof', 'bs_lindenhof');
  assert.deepEqual(overviewAt(linde, site('bs_lindenhof')), { sms: 'Aus → settings/sms', email: 'Bereit' });
  const { version } = linde('/v1/t2med/sms-dispatch-settings');
  assert.equal(linde('/v1/t2med/sms-dispatch-settings', { version, enabled: true }).effective, true);
  assert.deepEqual(overviewAt(linde, site('bs_lindenhof')), { sms: 'Bereit', email: 'Bereit' });
  assert.deepEqual(sendBoth(linde, 'praxis_lindenhof', 1), { patient: '5001', sms: 'accepted', mail: 'accepted' });

  // Praxis am Birkenweg, once set up: no credit yet and its address not registered.
  control('/__sim/onboarding', { groupId: 'praxis_birkenweg', registered: true, avvAccepted: true, setupComplete: true });
  const birke = at('praxis_birkenweg', 'bs_birkenweg');
  assert.deepEqual(overviewAt(birke, site('bs_birkenweg')), { sms: 'Einrichten → billing', email: 'Einrichten → settings/email' });
  assert.deepEqual(sendBoth(birke, 'praxis_birkenweg', 2), { patient: '7001', sms: 'wallet_insufficient_balance', mail: 'mail_not_reserved' });
  // A top-up that settles, and the address registered: both go.
  birke('/v1/t2med/wallet/checkout', { attemptId: '2c5f39cb-3fa2-42e3-994f-1127e4ddb538', amountCents: 2500, saveMethod: false });
  control('/__sim/wallet/stripe', { attemptId: '2c5f39cb-3fa2-42e3-994f-1127e4ddb538', outcome: 'paid' });
  birke('/v1/t2med/wallet/poll', {});
  birke('/v1/t2med/wallet/poll', {});
  birke('/v1/t2med/email/verify', {});
  assert.deepEqual(overviewAt(birke, site('bs_birkenweg')), { sms: 'Bereit', email: 'Bereit' });
  assert.deepEqual(sendBoth(birke, 'praxis_birkenweg', 3), { patient: '7001', sms: 'accepted', mail: 'accepted' });
});

test('every site reports its automatic sending as a current server does', () => {
  const { at } = demo();
  for (const { practice, site } of SITES) {
    const status = at(practice.id, site.id)(siteReminderData.statusPath);
    assert.equal(siteReminderData.status(status, { bsnr: site.bsnr }).notice, null, site.id);
    assert.notEqual(status.patientAutomation?.state, undefined, site.id);
  }
});

test('a set-up practice may manage its credit from its sites, Praxis am Birkenweg once it is set up', () => {
  const { model, at } = demo();
  const manages = () => Object.fromEntries(SITES.map(({ practice, site }) => [site.id, at(practice.id, site.id)('/v1/t2med/wallet/snapshot').canManageWallet]));
  // The branch site of the Sonnenhof is kept to the stored snapshot, as the demo shows it.
  assert.deepEqual(manages(), { bs_mitte: true, bs_nord: false, bs_lindenhof: true, bs_birkenweg: false });
  model.server.control('POST', '/__sim/onboarding')({ groupId: 'praxis_birkenweg', registered: true, avvAccepted: true, setupComplete: true });
  assert.equal(manages().bs_birkenweg, true);
});

test('the backups follow the clock: the last automatic one within the last day, the next within the coming one, all named alike', () => {
  const status = demo().at('praxis_sonnenhof', 'bs_mitte')('/v1/t2med/backups/status');
  const now = Date.now();
  const last = Date.parse(status.lastSuccess.finishedAt);
  const next = Date.parse(status.automatic.nextAt);
  assert.ok(last <= now && now - last < DAY_MS, status.lastSuccess.finishedAt);
  assert.ok(next > now && next - now <= DAY_MS, status.automatic.nextAt);
  assert.equal(status.lastSuccess.kind, 'automatic');
  const berlin = new Intl.DateTimeFormat('sv-SE', { timeZone: 'Europe/Berlin', dateStyle: 'short', timeStyle: 'medium' });
  for (const backup of status.backups) {
    assert.equal(backup.name, `ordalo-${berlin.format(new Date(backup.createdAt)).replace(/[-:]/g, '').replace(' ', '-')}.sqlite`);
  }
});

test('each site has one address: the mail data give the address T2med keeps', () => {
  const { at } = demo();
  for (const { practice, site } of SITES) {
    const record = at(practice.id, site.id)('/v1/t2med/email-settings').site;
    assert.deepEqual([record.street, record.house_number, record.postal_code, record.city, record.email],
      [site.street, site.houseNumber, site.postalCode, site.city, site.email], site.id);
    assert.ok(site.street && site.email, `${site.id} has an address`);
  }
});

test('every domain of the demo is a reserved one', () => {
  const t2med = ['appconfig.json', 'app/stationen.xml'].map((name) => readFileSync(new URL(`demo-t2med/${name}`, SCENARIOS), 'utf8'));
  const domains = [DEMO_TEXT, ...t2med].flatMap((text) => [
    ...[...text.matchAll(/[\w.+-]+@([\w.-]+)/g)].map(([, domain]) => domain),
    ...[...text.matchAll(/(?:"server": "|server="|https:\/\/)([\w.-]+)/g)].map(([, host]) => host),
  ]);
  assert.ok(domains.length > 50);
  const reserved = (domain) => /(^|\.)example(\.(com|net|org))?$/i.test(domain);
  assert.deepEqual([...new Set(domains.filter((domain) => !reserved(domain)))], []);
});
