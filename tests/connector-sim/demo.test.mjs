// The demo practice that ./scripts/run.sh starts, in process and judged by the client's own
// reading where it has one: every site's automatic sending has a status of a current server, a
// set-up practice may manage its credit, the backups follow the clock, each site has one address,
// and every domain is a reserved one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { practiceModel } from '../web/support/practice-model.mjs';
import { siteReminderData } from '../../web/practice-reminders-ui.mjs';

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
    return (path) => model.call('GET', path, undefined, { session }).body;
  };
  return { model, at };
}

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
