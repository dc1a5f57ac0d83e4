// How the reviewed batches walk their steps: the recall SMS and recall e-mail batches and the
// messages to a patient selection. The review is prepared step by step; sending prepares each step
// again, sends it and stops at the first step that is not wholly accepted, at a stop the user asked
// for, or when the context changed. A step whose outcome is unclear is never sent again and nothing
// is retried. What a step's requests are and how their answers are checked belongs to each
// channel. Pure: no DOM, importable anywhere.

// The selection cut into steps of `size`, each entry made by `entryOf`.
export function stepsOf(items, size, entryOf) {
  const steps = [];
  for (let start = 0; start < items.length; start += size) steps.push(items.slice(start, start + size).map(entryOf));
  return steps;
}

// The reviewed steps: `prepare(entries)` asks for a step's preview and `checked(answer, entries,
// earlier)` turns the answer into it, seeing the steps prepared before; the context is checked
// around every request. Where the user may stop the review, `shouldStop` is asked with it and a
// stop throws `stopped`.
export async function prepareSteps({ steps, ensureCurrent, prepare, checked, onProgress, shouldStop, stopped }) {
  const total = steps.reduce((sum, entries) => sum + entries.length, 0);
  const stillWanted = () => {
    ensureCurrent();
    if (shouldStop?.() === true) throw new Error(stopped);
  };
  onProgress?.({ phase: 'prepare', completed: 0, total });
  const batches = [];
  let completed = 0;
  for (const entries of steps) {
    stillWanted();
    const answer = await prepare(entries);
    stillWanted();
    batches.push({ entries, preview: checked(answer, entries, batches) });
    completed += entries.length;
    onProgress?.({ phase: 'prepare', completed, total });
  }
  return batches;
}

// Sends a reviewed batch step by step. The channel names the field that keys a record (`key`),
// the reasons of an asked-for stop (`stopped`) and of a step not wholly accepted (`partial`), and:
// - reprepare(step, input): the step prepared again and checked against the review, else it throws;
// - stopReason(error): the reason when that failed (it may rethrow what ends the walk);
// - settledEarlier(preview), optional: the records of the step's entries that an earlier send
//   settled, when one of them was not accepted, so that the walk records them and stops as
//   partial; null to go on;
// - send(preview): the send request's answer;
// - records(answer, entries, preview): the answer's records when they fit the step, else null;
// - unclear(error): { state, reason } of a step whose send failed (error) or did not fit (null);
// - standIn(step, entry, fields, preview): the record of an entry its step did not settle, from
//   the re-prepared step when there is one, else from the review.
export async function sendSteps({ batch, ensureCurrent, expired, shouldStop, onProgress, now, channel }) {
  ensureCurrent();
  const usable = batch?.sendEnabled === true && Array.isArray(batch.batches) && batch.batches.length > 0 &&
    Number.isFinite(batch.expiresAt) && batch.expiresAt > now();
  if (!usable) throw new Error(expired);
  const work = structuredClone(batch);
  const total = work.batches.reduce((sum, step) => sum + step.entries.length, 0);
  const records = new Map();
  const record = (entry) => {
    if (!records.has(entry[channel.key])) records.set(entry[channel.key], entry);
  };
  let reason = null;
  onProgress?.({ phase: 'send', completed: 0, total });

  for (const step of work.batches) {
    ensureCurrent();
    if (shouldStop?.() === true) {
      reason = channel.stopped;
      break;
    }
    let preview;
    try {
      preview = await channel.reprepare(step, work.input);
    } catch (error) {
      ensureCurrent();
      reason = channel.stopReason(error);
      break;
    }
    ensureCurrent();
    if (shouldStop?.() === true) {
      reason = channel.stopped;
      break;
    }
    const earlier = channel.settledEarlier?.(preview) ?? null;
    if (earlier !== null) {
      for (const item of earlier) record(item);
      reason = channel.partial;
      break;
    }
    let answer;
    let failure = null;
    try {
      answer = await channel.send(preview);
    } catch (error) {
      failure = { error };
    }
    ensureCurrent();
    const stepRecords = failure === null ? channel.records(answer, step.entries, preview) : null;
    if (stepRecords === null) {
      const unclear = channel.unclear(failure?.error ?? null);
      for (const entry of step.entries) record(channel.standIn(step, entry, { state: unclear.state }, preview));
      reason = unclear.reason;
      break;
    }
    for (const item of stepRecords) record(item);
    onProgress?.({ phase: 'send', completed: records.size, total });
    if (!answer.complete || stepRecords.some((item) => item.state !== 'accepted')) {
      reason = channel.partial;
      break;
    }
  }

  for (const step of work.batches) {
    for (const entry of step.entries) record(channel.standIn(step, entry, { state: 'not_processed', ...(reason ? { reason } : {}) }));
  }
  const items = [...records.values()];
  const processed = items.filter((item) => item.state !== 'not_processed').length;
  onProgress?.({ phase: 'send', completed: processed, total });
  return { items, complete: items.length === total && processed === total, reason };
}
