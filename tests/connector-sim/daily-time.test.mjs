// The server's daily schedule in its own zone (the backups' last and next night) and the wall
// clock its file names read: the same table of cases in several zones of the machine, across the
// changes of summer time in both directions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { lastDailyTime, nextDailyTime, wallStamp } from '../../tools/connector-sim/areas/backups/daily-time.mjs';

const MACHINE_ZONES = ['UTC', 'Europe/Berlin', 'America/New_York', 'Asia/Kolkata', 'Pacific/Chatham'];

// Runs the check once with the machine in each of the zones.
function inEveryZone(check) {
  const before = process.env.TZ;
  try {
    for (const zone of MACHINE_ZONES) {
      process.env.TZ = zone;
      check(zone);
    }
  } finally {
    if (before === undefined) delete process.env.TZ;
    else process.env.TZ = before;
  }
}
const iso = (instant) => (instant === null ? null : new Date(instant).toISOString());

// [time, zone of the schedule, now, the next run]
const NEXT_CASES = [
  ['02:30', 'Europe/Berlin', '2026-12-15T17:21:00Z', '2026-12-16T01:30:00Z', 'winter: tomorrow night'],
  ['02:30', 'Europe/Berlin', '2026-12-15T01:29:59Z', '2026-12-15T01:30:00Z', 'a second before: tonight'],
  ['02:30', 'Europe/Berlin', '2026-12-15T01:30:00Z', '2026-12-16T01:30:00Z', 'at the very time: the next night'],
  ['02:30', 'Europe/Berlin', '2026-07-01T10:00:00Z', '2026-07-02T00:30:00Z', 'summer time'],
  ['02:30', 'Europe/Berlin', '2027-03-27T12:00:00Z', '2027-03-28T01:30:00Z', 'the night the clocks skip 02:30: at 03:30'],
  ['02:30', 'Europe/Berlin', '2027-03-28T02:00:00Z', '2027-03-29T00:30:00Z', 'the night after the change'],
  ['02:30', 'Europe/Berlin', '2026-10-24T12:00:00Z', '2026-10-25T00:30:00Z', 'the night 02:30 comes twice: the first'],
  ['02:30', 'Europe/Berlin', '2026-10-25T01:00:00Z', '2026-10-25T01:30:00Z', 'between the two: the second'],
  ['02:30', 'Europe/Berlin', '2026-10-25T01:30:00Z', '2026-10-26T01:30:00Z', 'after both: the next night'],
  ['00:00', 'Europe/Berlin', '2026-12-15T23:30:00Z', '2026-12-16T23:00:00Z', 'midnight, just past in Berlin'],
  ['02:30', 'America/New_York', '2027-03-13T18:00:00Z', '2027-03-14T07:30:00Z', 'another zone\'s skipped hour'],
  ['23:59', 'Asia/Kolkata', '2026-12-15T18:00:00Z', '2026-12-15T18:29:00Z', 'a zone half an hour off'],
  ['01:45', 'Australia/Lord_Howe', '2027-04-03T12:00:00Z', '2027-04-03T14:45:00Z', 'half an hour back: the first'],
  ['01:45', 'Australia/Lord_Howe', '2027-04-03T15:00:00Z', '2027-04-03T15:15:00Z', 'half an hour back: the second'],
  ['02:15', 'Australia/Lord_Howe', '2026-10-03T12:00:00Z', '2026-10-03T15:45:00Z', 'half an hour skipped: at 02:45'],
];

// [time, zone of the schedule, now, the last run]
const LAST_CASES = [
  ['02:30', 'Europe/Berlin', '2026-12-15T17:21:00Z', '2026-12-15T01:30:00Z', 'winter: last night'],
  ['02:30', 'Europe/Berlin', '2026-12-15T01:29:59Z', '2026-12-14T01:30:00Z', 'a second before: the night before'],
  ['02:30', 'Europe/Berlin', '2026-12-15T01:30:00Z', '2026-12-15T01:30:00Z', 'at the very time: that run'],
  ['02:30', 'Europe/Berlin', '2026-07-01T10:00:00Z', '2026-07-01T00:30:00Z', 'summer time'],
  ['02:30', 'Europe/Berlin', '2027-03-28T12:00:00Z', '2027-03-28T01:30:00Z', 'the day the clocks skipped 02:30: at 03:30'],
  ['02:30', 'Europe/Berlin', '2026-10-25T01:00:00Z', '2026-10-25T00:30:00Z', 'between the two 02:30: the first'],
  ['02:30', 'Europe/Berlin', '2026-10-25T12:00:00Z', '2026-10-25T01:30:00Z', 'after both: the second'],
];

test('the next and the last run are the same instants whatever the zone of the machine', () => {
  inEveryZone((machine) => {
    for (const [runOf, cases] of [[nextDailyTime, NEXT_CASES], [lastDailyTime, LAST_CASES]]) {
      for (const [time, zone, now, run, name] of cases) {
        assert.equal(iso(runOf(time, zone, Date.parse(now))), new Date(run).toISOString(), `${runOf.name}: ${name} (machine in ${machine})`);
      }
    }
  });
});

test('the wall clock of the server\'s zone, whatever the zone of the machine', () => {
  const cases = [
    ['Europe/Berlin', '2026-12-17T01:30:00Z', '20261217-023000'],
    ['Europe/Berlin', '2026-07-01T10:00:05Z', '20260701-120005'],
    ['Europe/Berlin', '2026-12-31T23:59:59Z', '20270101-005959'],
    ['UTC', '2026-12-17T01:30:00Z', '20261217-013000'],
    ['Mars/Olympus', '2026-12-17T01:30:00Z', null],
  ];
  inEveryZone((machine) => {
    for (const [zone, instant, stamp] of cases) assert.equal(wallStamp(zone, Date.parse(instant)), stamp, `${zone} ${instant} (machine in ${machine})`);
  });
});

test('a time or zone that cannot be read gives no time', () => {
  const now = Date.parse('2026-12-15T17:21:00Z');
  const cases = [['2:30', 'Europe/Berlin'], ['24:00', 'Europe/Berlin'], ['02:60', 'Europe/Berlin'], [undefined, 'Europe/Berlin'],
    ['02:30', 'Mars/Olympus'], ['02:30', ''], ['02:30', undefined], ['02:30', 7]];
  for (const [time, zone] of cases) {
    assert.equal(nextDailyTime(time, zone, now), null, `${time} ${zone}`);
    assert.equal(lastDailyTime(time, zone, now), null, `${time} ${zone}`);
  }
  assert.equal(nextDailyTime('02:30', 'Europe/Berlin', Number.NaN), null, 'no clock');
});
