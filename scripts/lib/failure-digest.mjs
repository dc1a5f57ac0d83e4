// Picks out of a test phase's log what names its failures, so that the end of a long run (the
// part a CI page shows) says which tests failed and why:
//
//   FAIL lines of the job runner with the "not ok" blocks of the failed jobs' TAP, each cut to
//   what tells the fault (name, location, error, the head of the stack); the runner's own problems
//   (a job that hung or ended without a result); CTest's list of failed tests.
const BLOCK_LINES = 40;
const STACK_LINES = 3;

const JOB_LINE = /^(ok  |FAIL) \S/;
const NOT_OK = /^\s*not ok \d+ - /;
const RUNNER_PROBLEM = /: (still running after|ended \(code|ended with code)/;
const CTEST_FAILED = /^The following tests FAILED:/;

export function failureDigest(log) {
  const lines = log.split('\n');
  const picked = [];
  let inFailedJob = false;
  for (let index = 0; index < lines.length; index += 1) {
    const line = lines[index];
    if (JOB_LINE.test(line)) {
      inFailedJob = line.startsWith('FAIL');
      if (inFailedJob) {
        picked.push(line);
      }
    } else if (RUNNER_PROBLEM.test(line) || /^failed: /.test(line)) {
      picked.push(line);
    } else if (CTEST_FAILED.test(line)) {
      for (; index < lines.length && lines[index].trim() !== ''; index += 1) {
        picked.push(lines[index]);
      }
    } else if (inFailedJob && NOT_OK.test(line)) {
      index = pickTapBlock(lines, index, picked);
    }
  }
  return picked.join('\n');
}

// The "not ok" line and its YAML block up to the block's closing "...": the error with what was
// expected and found, and the stack's first STACK_LINES frames, at most BLOCK_LINES in all;
// returns the index of the block's last line.
function pickTapBlock(lines, start, picked) {
  const indent = lines[start].match(/^\s*/)[0];
  if (lines[start + 1]?.trim() !== '---') {
    picked.push(lines[start]);
    return start;
  }
  const block = [lines[start]];
  let index = start + 2;
  let stackFrames = null;
  let left = 0;
  for (; index < lines.length && lines[index] !== `${indent}  ...`; index += 1) {
    const line = lines[index];
    if (/^\s*duration_ms:/.test(line)) {
      continue;
    }
    const stackShown = stackFrames !== null && stackFrames >= STACK_LINES;
    if (stackShown || block.length >= BLOCK_LINES) {
      left += 1;
      continue;
    }
    block.push(line);
    if (stackFrames !== null) {
      stackFrames += 1;
    } else if (/^\s*stack: /.test(line)) {
      stackFrames = 0;
    }
  }
  picked.push(...block);
  if (left > 0) {
    picked.push(`${indent}  (${left} more lines in the log above)`);
  }
  return index;
}
