// The simulator's overview figures and reminder outlook, in process, judged by the client's own
// strict checks: the figures of the last 30 days count the seeded days and what the other areas
// sent, the outlook counts the enabled rules' reminders for the appointments of the next 14 days.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { practiceModel } from '../web/support/practice-model.mjs';
import { berlinDay, validateCockpit, validateOutlook } from '../../web/cockpit-state.mjs';
import { deliveryStatistics } from '../../web/history-delivery.mjs';

const DEMO = JSON.parse(readFileSync(new URL('../../tools/connector-sim/scenarios/demo.json', import.meta.url)));
const TOKEN = 'c'.repeat(64);
const STATION = { id: 'AP_EMPFANG', name: 'Empfang', server: 't2med.praxis.local' };
const GROUP = 'praxis_nord';
const DAY_MS = 86_400_000;
// Two SMS parts: 170 GSM characters.
const LONG_TEXT = 'x'.repeat(170);

const inDays = (days, hour = 10) => {
  const [year, month, day] = berlinDay(Date.now() + days * DAY_MS).split('-').map(Number);
  return new Date(Date.UTC(year, month - 1, day, hour - 1)).toISOString();
};
// An SMS as the send history keeps it: one the provider took carries its message id and, once
// reported, the provider's delivery report.
const historySms = (id, daysAgo, state, delivery) => {
  const at = new Date(Date.now() - daysAgo * DAY_MS).toISOString();
  const providerMessageId = `4799${id.replace(/\D/g, '').padStart(4, '0')}`;
  return {
    practiceId: GROUP, id, transport: 'production_sms', state, createdAt: at, segments: 2,
    ...(state === 'accepted' ? { providerMessageId } : {}),
    ...(delivery ? { delivery: { providerMessageId, status: delivery, checkState: 'ok', checkedAt: at, providerStatusAt: at } } : {}),
  };
};
const patient = (id, extra, appointments) => ({ id, practiceId: GROUP, chartNumber: id, firstName: 'A', lastName: id,
  mobile: '+491701111111', email: `${id}@example.org`, consent: 'allowed', ...extra, appointments });

const scenario = (extra = {}) => ({
  reportsPracticeChoices: false,
  practices: [{ id: GROUP, name: 'Praxis Nord', sites: [{ id: 'bs_markt', name: 'Markt', bsnr: '011111100' }] }],
  users: [{ userId: 'u_weber', username: 'dr.weber', password: 'x', practices: [GROUP] }],
  history: { items: [
    historySms('h_1', 0, 'accepted', 'delivered'), historySms('h_2', 3, 'accepted', 'failed'), historySms('h_3', 1, 'accepted'),
    historySms('h_4', 2, 'not_submitted'), historySms('h_old', 40, 'accepted', 'delivered'),
    { practiceId: GROUP, id: 'm_1', transport: 'production_email', state: 'rejected', createdAt: new Date().toISOString() },
  ] },
  cockpit: { [GROUP]: { days: [{ sms: 4, failed: 1, unknown: 1, parts: 6, email: 2, rejected: 1 }, { sms: 1, email: 3, notSent: 1 }] } },
  patients: [
    patient('p_1', {}, [{ id: 'a_1', startsAt: inDays(0), typeName: 'Kontrolle' }, { id: 'a_2', startsAt: inDays(20), typeId: 't_kontrolle' }]),
    patient('p_2', { mobile: null }, [{ id: 'a_3', startsAt: inDays(2), typeId: 't_kontrolle' }]),
    patient('p_3', { consent: 'refused' }, [{ id: 'a_4', startsAt: inDays(2), typeId: 't_kontrolle' },
      { id: 'a_5', startsAt: inDays(3), typeId: 't_kontrolle', status: 'cancelled' }]),
  ],
  reminders: { [GROUP]: {
    types: [{ id: 't_kontrolle', name: 'Kontrolle' }, { id: 't_impfung', name: 'Impfung' }],
    rules: [
      { id: 'r_sms', typeId: 't_kontrolle', channel: 'sms', enabled: true, trigger: 'before_start', minutes: 1440, bookingSource: 'all', text: LONG_TEXT },
      { id: 'r_mail', typeId: '*', channel: 'email', enabled: true, trigger: 'before_start', minutes: 2880, bookingSource: 'all', text: 'Termin', subject: 'T' },
      { id: 'r_off', typeId: 't_kontrolle', channel: 'sms', enabled: false, trigger: 'before_start', minutes: 60, bookingSource: 'all', text: 'x' },
    ],
    runtime: { pendingJobs: 4 },
  } },
  ...extra,
});

function signedIn(seed, siteId = null) {
  const { world, server, call } = practiceModel(seed, { tokens: [TOKEN] });
  const session = world.sessions.issue({ token: TOKEN, userId: 'u_weber', groupId: GROUP, siteId, station: STATION }).id;
  return { get: (path) => call('GET', path, undefined, { session }), control: (method, path, input) => server.control(method, path)(input) };
}

describe('figures of the last 30 days', () => {
  test('seeded days and the send history are counted per outcome; the daily SMS fall on their Berlin dates', () => {
    const answer = signedIn(scenario()).get('/v1/t2med/cockpit');
    assert.equal(answer.status, 200);
    const figures = validateCockpit(answer.body);
    assert.deepEqual(figures.sms, {
      accepted: 8, delivered: 4, failed: 2, pending: 1, unknown: 1, notSent: 2, final: 6, rate: 4 / 6, segments: 6 + 1 + 3 * 2,
      reportCheckedAt: figures.sms.reportCheckedAt,
    });
    assert.deepEqual(figures.email, { accepted: 5, rejected: 2, unknown: 0 });
    assert.equal(Date.parse(figures.sms.reportCheckedAt) <= Date.now(), true);
    assert.deepEqual(figures.daily.at(-1), { date: berlinDay(Date.now()), sms: 2, email: 3 }, 'today: one seeded and one sent SMS');
    assert.equal(figures.daily.reduce((sum, day) => sum + day.sms, 0), 8);
    assert.ok(Math.abs(Date.parse(figures.generatedAt) - Date.now()) < 5000);
  });

  test('a practice without sends answers zeros; an old server answers 404 until told otherwise', () => {
    const { get, control } = signedIn(scenario({ history: { items: [] }, cockpit: {} }));
    const figures = validateCockpit(get('/v1/t2med/cockpit').body);
    assert.deepEqual([figures.sms.accepted, figures.sms.rate, figures.email.accepted], [0, null, 0]);
    control('POST', '/__sim/cockpit/old-server', { old: true });
    assert.deepEqual(get('/v1/t2med/cockpit'), { status: 404, body: { error: 'not_found' } });
    control('POST', '/__sim/cockpit/old-server', { old: false });
    assert.equal(get('/v1/t2med/cockpit').status, 200);
  });

  // What the overview says of the SMS, beside what the history view shows of the same entries.
  const overviewSms = ({ delivered, failed, pending, unknown, notSent, final, rate }) => ({ delivered, failed, pending, unknown, notSent, final, rate });
  const historySmsFigures = ({ delivered, failed, pending, unknown, not_sent: notSent, final, rate }) => (
    { delivered, failed, pending, unknown, notSent, final, rate });

  test('the overview counts the SMS of the send history as the history shows them, and gives the same delivery rate', () => {
    const sent = (id, state, delivery, extra = {}) => ({ ...historySms(id, 1, state, delivery), ...extra });
    const cases = [
      ['the demo practice', DEMO, 'praxis_sonnenhof', 3],
      ['every state of a sent SMS', scenario({
        cockpit: {},
        history: { items: [
          sent('h_1', 'accepted', 'delivered'), sent('h_2', 'accepted', 'failed'), sent('h_3', 'accepted'),
          sent('h_4', 'accepted', 'pending'), sent('h_5', 'accepted', 'unknown'), sent('h_6', 'rejected'), sent('h_7', 'not_submitted'),
          sent('h_8', 'outcome_unknown'), sent('h_9', 'accepted', undefined, { providerMessageId: undefined }),
          sent('h_10', 'accepted', 'delivered', { providerMessageId: '4711' }), sent('h_11', 'accepted', 'delivered', { transport: 'sandbox_sms' }),
        ] },
      }), GROUP, 2],
    ];
    for (const [name, seed, practice, minimumFinal] of cases) {
      const { world } = practiceModel({ ...seed, reportsPracticeChoices: false });
      const overview = overviewSms(validateCockpit(world.cockpit.statistics(practice, Date.now())).sms);
      assert.deepEqual(overview, historySmsFigures(deliveryStatistics(world.history.list(practice))), name);
      assert.ok(overview.final >= minimumFinal, `${name}: final reports to rate`);
    }
  });

  test('a seeded day with more outcomes than SMS is refused', () => {
    assert.throws(() => practiceModel(scenario({ cockpit: { [GROUP]: { days: [{ sms: 1, failed: 2 }] } } })), /more SMS outcomes/);
  });
});

describe('reminder outlook', () => {
  test('enabled rules before the start, per appointment of today and the next 13 days, parts from the rule text', () => {
    const outlook = validateOutlook(signedIn(scenario()).get('/v1/t2med/reminders/outlook').body);
    assert.equal(outlook.days.length, 14);
    assert.equal(outlook.days[0].date, berlinDay(Date.now()));
    assert.deepEqual(outlook.days[0], { date: berlinDay(Date.now()), sms: 1, smsParts: 2, email: 1 });
    assert.deepEqual(outlook.totals, { sms: 1, smsParts: 2, email: 2 }, 'the cancelled and the later appointment are left out');
    assert.deepEqual(outlook.undeliverable, { recipient: 1, consent: 2, other: 0 });
  });

  test('planned appointments count beside the patients', () => {
    const seed = scenario({ cockpit: { [GROUP]: { upcoming: [{ typeId: 't_impfung', perDay: [0, 3] }] } } });
    assert.deepEqual(validateOutlook(signedIn(seed).get('/v1/t2med/reminders/outlook').body).days[1].email, 3);
  });

  test('a site-bound session gets its site\'s outlook: the site\'s rules, its appointments, the planned ones of its types', () => {
    const siteRule = (id, typeId, channel) => ({ id, typeId, channel, enabled: true, trigger: 'before_start', minutes: 1440,
      bookingSource: 'all', text: 'Termin', ...(channel === 'email' ? { subject: 'T' } : {}) });
    const sites = [{ id: 'bs_markt', name: 'Markt', bsnr: '011111100' }, { id: 'bs_hafen', name: 'Hafen', bsnr: '011111200' }];
    const seed = scenario({
      reportsPracticeChoices: true,
      practices: [{ id: GROUP, name: 'Praxis Nord', sites }],
      // An appointment that names no site counts where its type is assigned (Impfung: Hafen).
      patients: [patient('p_1', {}, [{ id: 'a_1', startsAt: inDays(1), typeId: 't_kontrolle', siteId: 'bs_markt' },
        { id: 'a_2', startsAt: inDays(1), typeId: 't_kontrolle', siteId: 'bs_hafen' }, { id: 'a_3', startsAt: inDays(2), typeId: 't_impfung' }])],
      cockpit: { [GROUP]: { upcoming: [{ typeId: 't_impfung', perDay: [0, 0, 0, 2] }, { typeId: 't_kontrolle', perDay: [0, 0, 0, 0, 5] }] } },
      reminders: { [GROUP]: {
        ...scenario().reminders[GROUP],
        assignments: { bs_markt: ['t_kontrolle'], bs_hafen: ['t_impfung'] },
        sites: { bs_markt: { rules: [siteRule('m_sms', 't_kontrolle', 'sms')] }, bs_hafen: { rules: [siteRule('h_mail', 't_impfung', 'email')] } },
      } },
    });
    const outlookAt = (siteId) => validateOutlook(signedIn(seed, siteId).get('/v1/t2med/reminders/outlook').body);
    const markt = outlookAt('bs_markt');
    assert.deepEqual(markt.totals, { sms: 6, smsParts: 6, email: 0 });
    assert.deepEqual([markt.days[1].sms, markt.days[4].sms], [1, 5]);
    const hafen = outlookAt('bs_hafen');
    assert.deepEqual(hafen.totals, { sms: 0, smsParts: 0, email: 3 });
    assert.deepEqual([hafen.days[2].email, hafen.days[3].email], [1, 2]);
    const older = signedIn({ ...seed, cockpit: { siteOutlook: false } }, 'bs_markt').get('/v1/t2med/reminders/outlook');
    assert.deepEqual(older.body, { available: false, reason: 'outlook_site_unsupported' }, 'a server without it says so');
  });

  test('the dispatcher status names the planned jobs', () => {
    assert.deepEqual(signedIn(scenario()).get('/v1/t2med/reminder-runtime/status').body.jobs, { pending: 4 });
  });
});
