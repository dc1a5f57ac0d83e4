// How both recall batches walk their steps. The review is prepared step by step; sending prepares
// each step again, sends it and stops at the first step that is not wholly accepted, at a stop the
// user asked for, or when the context changed. A step whose outcome is unclear is never sent again
// and nothing is retried. What a step's requests are and how their answers are checked belongs to
// each channel. Pure: no DOM, importable anywhere.

// The selection cut into steps of `size`, each entry made by `entryOf`.
export function stepsOf(items, size, entryOf) {
  const steps = [];
  for (let start = 0; start < items.length; start += size) steps.push(items.slice(start, start + size).map(entryOf));
  return steps;
}

// The reviewed steps: `prepare(entries)` asks for a step's preview and `checked(answer, entries,
// earlier)` turns the answer into it, seeing the steps prepared before; the context is checked
// around every request.
export async function prepareSteps({ steps, ensureCurrent, prepare, checked, onProgress }) {
  const total = steps.reduce((sum, entries) => sum + entries.length, 0);
  onProgress?.({ phase: 'prepare', completed: 0, total });
  const batches = [];
  let completed = 0;
  for (const entries of steps) {
    ensureCurrent();
    const answer = await prepare(entries);
    ensureCurrent();
    batches.push({ entries, preview: checked(answer, entries, batches) });
    completed += entries.length;
    onProgress?.({ phase: 'prepare', completed, total });
  }
  return batches;
}

// Sends a reviewed batch step by step. The channel names the record field of a recall (`key`),
// the reasons of an asked-for stop (`stopped`) and of a step not wholly accepted (`partial`), and:
// - reprepare(step): the step prepared again and checked against the review, else it throws;
// - stopReason(error): the reason when that failed;
// - send(preview): the send request's answer;
// - records(answer, entries): the answer's records when they fit the step, else null;
// - unclear(error): { state, reason } of a step whose send failed (error) or did not fit (null);
// - standIn(step, entry, fields): the record of a recall its step did not settle.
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
    let answer;
    let failure = null;
    try {
      answer = await channel.send(preview);
    } catch (error) {
      failure = { error };
    }
    ensureCurrent();
    const stepRecords = failure === null ? channel.records(answer, step.entries) : null;
    if (stepRecords === null) {
      const unclear = channel.unclear(failure?.error ?? null);
      for (const entry of step.entries) record(channel.standIn(step, entry, { state: unclear.state }));
      reason = unclear.reason;
      break;
    }
    for (const item of stepRecords) record(item);
    if (!answer.complete || stepRecords.some((item) => item.state !== 'accepted')) {
      reason = channel.partial;
      break;
    }
    onProgress?.({ phase: 'send', completed: records.size, total });
  }

  for (const step of work.batches) {
    for (const entry of step.entries) record(channel.standIn(step, entry, { state: 'not_processed', ...(reason ? { reason } : {}) }));
  }
  const items = [...records.values()];
  const processed = items.filter((item) => item.state !== 'not_processed').length;
  onProgress?.({ phase: 'send', completed: processed, total });
  return { items, complete: items.length === total && processed === total, reason };
}
