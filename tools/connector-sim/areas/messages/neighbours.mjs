// What the SMS routes read from, or hand to, areas that keep their own records: each through one
// function here, so that wiring such an area in changes one line.

// The practice's SMS dispatch switch as {enabled, reason}; without it, SMS may go out.
export const smsDispatch = (world, groupId) => world.smsDispatch?.state(groupId) ?? { enabled: true, reason: null };

// The send history takes one entry per accepted send.
export const appendHistory = (world, entry) => world.history?.append(entry);
