// Brings the program a test runner starts up to date before its jobs start, so that a run never
// tests what an earlier build left behind (`scripts/build all` leaves the test programs as they
// were). scripts/test.sh builds everything in a phase of its own and says so with ORDALO_BUILT=1.
import { execFileSync } from 'node:child_process';
import path from 'node:path';

export function buildFirst(root, target) {
  if (process.env.ORDALO_BUILT === '1') return;
  execFileSync(path.join(root, 'scripts/build'), [target], { stdio: ['ignore', 'inherit', 'inherit'] });
}
