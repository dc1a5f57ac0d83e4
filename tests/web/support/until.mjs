// Polls a condition (sync or async) of a page, a host or a stub until it holds. The limit is a
// guard, so that a broken case fails with what it waited for instead of hanging.
export async function until(done, what, { limitMs = 10_000, everyMs = 50 } = {}) {
  const deadline = Date.now() + limitMs;
  while (!(await done())) {
    if (Date.now() > deadline) {
      throw new Error(`waited in vain for ${what} (${limitMs} ms)`);
    }
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
}
