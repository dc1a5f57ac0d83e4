// What the walks with a GDT hand-over share: the record T2med writes, the bridge call made in the
// window of a walk, and the end of a relaunched start that did not hand over.
import { readdirSync, readFileSync } from 'node:fs';

export { gdtRecord } from '../../../scripts/lib/gdt-record.mjs';

// The relaunched start runs in a session of its own and ends once it has handed its arguments
// over; one that did not is ended here, found by the home of its walk.
export function endHandOverStarts(home) {
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const command = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      const environ = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (command.includes('--gdt-import') && environ.includes(`HOME=${home}`)) process.kill(Number(pid));
    } catch {
      // The process ended meanwhile.
    }
  }
}

// A desktop command called in the walk's window: its value, or its error as text.
export async function invokeInWalk(walk, name, args = {}) {
  const call = await walk.execute(`
    const calls = (window.__walkCalls ??= []);
    calls.push(null);
    const at = calls.length - 1;
    window.__ORDALO__.core.invoke(arguments[0], arguments[1]).then(
      (value) => { calls[at] = { value }; }, (error) => { calls[at] = { error: String(error) }; });
    return at;`, [name, args]);
  const outcome = await walk.waitFor(() => walk.execute('return window.__walkCalls[arguments[0]];', [call]),
    { limit: 30_000, what: `the answer of ${name}` });
  return outcome.error !== undefined ? outcome.error : outcome.value;
}
