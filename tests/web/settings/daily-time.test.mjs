// The next time a daily schedule comes round in its own zone (the backups' next night): the real
// module in node, the same table of cases in several zones of the PC, across the changes of
// summer time in both directions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { nextDailyTime } from '../../../web/daily-time.mjs';

const PC_ZONES = ['UTC', 'Europe/Berlin', 'America/New_York', 'Asia/Kolkata', 'Pacific/Chatham'];

// [time, zone of the schedule, now, the next run]
const CASES = [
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

test('the next run is the same instant whatever the zone of this PC', () => {
  const before = process.env.TZ;
  try {
    for (const pcZone of PC_ZONES) {
      process.env.TZ = pcZone;
      for (const [time, zone, now, next, name] of CASES) {
        const found = nextDailyTime(time, zone, Date.parse(now));
        assert.equal(found === null ? null : new Date(found).toISOString(), new Date(next).toISOString(), `${name} (PC in ${pcZone})`);
      }
    }
  } finally {
    if (before === undefined) delete process.env.TZ;
    else process.env.TZ = before;
  }
});

test('a time or zone that cannot be read gives no time', () => {
  const now = Date.parse('2026-12-15T17:21:00Z');
  const cases = [['2:30', 'Europe/Berlin'], ['24:00', 'Europe/Berlin'], ['02:60', 'Europe/Berlin'], [undefined, 'Europe/Berlin'],
    ['02:30', 'Mars/Olympus'], ['02:30', ''], ['02:30', undefined], ['02:30', 7]];
  for (const [time, zone] of cases) assert.equal(nextDailyTime(time, zone, now), null, `${time} ${zone}`);
  assert.equal(nextDailyTime('02:30', 'Europe/Berlin', Number.NaN), null, 'no clock');
});
