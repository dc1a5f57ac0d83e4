// A daily schedule ("02:30" in "Europe/Berlin") on the server's clock: when it last came round and
// when it comes round next, and the wall-clock reading of a zone at an instant, computed in the
// schedule's own time zone whatever the zone of this machine: only UTC arithmetic and Intl with
// an explicit zone, never the local-time constructors of Date.
const TIME_OF_DAY = /^([01]\d|2[0-3]):([0-5]\d)$/;
const DAY_MS = 86_400_000;
const HALF_DAY_MS = DAY_MS / 2;

function zoneClock(timeZone) {
  if (typeof timeZone !== 'string' || timeZone === '') return null;
  try {
    return new Intl.DateTimeFormat('en-US', {
      timeZone, hourCycle: 'h23', year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric',
    });
  } catch {
    return null; // not a time zone this engine knows
  }
}

// The wall-clock reading of the zone at an instant, as milliseconds of a UTC calendar.
function wallTime(clock, instant) {
  const parts = Object.fromEntries(clock.formatToParts(instant).map(({ type, value }) => [type, Number(value)]));
  return Date.UTC(parts.year, parts.month - 1, parts.day, parts.hour, parts.minute, parts.second);
}

// The instants at which the zone's clock reads `wall` (two in the hour the clocks go back, one
// usually); for a reading the clocks skip, the instant as far after the gap as the reading lies
// in it, as a clock that jumps forward runs the job.
function instantsOf(clock, wall) {
  const offsets = [wall - HALF_DAY_MS, wall + HALF_DAY_MS].map((probe) => wallTime(clock, probe) - probe);
  const found = [...new Set(offsets.map((offset) => wall - offset))].filter((instant) => wallTime(clock, instant) === wall);
  return found.length > 0 ? found.sort((a, b) => a - b) : [wall - offsets[0]];
}

// The instants, in order, at which the zone's clock reads `time` ("HH:MM") on the days around
// `now` (ms); null for a time, zone or clock that cannot be read.
function timesAround(time, timeZone, now) {
  const match = typeof time === 'string' ? TIME_OF_DAY.exec(time) : null;
  const clock = zoneClock(timeZone);
  if (!match || !clock || !Number.isFinite(now)) return null;
  const today = wallTime(clock, now);
  const midnight = today - (today % DAY_MS);
  const minutes = (Number(match[1]) * 60 + Number(match[2])) * 60_000;
  const times = [];
  for (let day = -2; day <= 2; day += 1) times.push(...instantsOf(clock, midnight + day * DAY_MS + minutes));
  return times;
}

// The first instant after `now` at which the schedule comes round, as ms; null when unreadable.
export function nextDailyTime(time, timeZone, now) {
  return timesAround(time, timeZone, now)?.find((instant) => instant > now) ?? null;
}

// The last instant at or before `now` at which the schedule came round, as ms; null when unreadable.
export function lastDailyTime(time, timeZone, now) {
  return timesAround(time, timeZone, now)?.findLast((instant) => instant <= now) ?? null;
}

// The zone's wall-clock reading at an instant (ms) as "YYYYMMDD-HHMMSS"; null for an unknown zone.
export function wallStamp(timeZone, instant) {
  const clock = zoneClock(timeZone);
  if (!clock) return null;
  return new Date(wallTime(clock, instant)).toISOString().slice(0, 19).replace(/[-:]/g, '').replace('T', '-');
}
