// What the SMS routes read from, or hand to, areas that keep their own records: each through one
// function here.

// The practice's SMS dispatch switch as {enabled, reason}, as the SMS settings keep it.
export function smsDispatch(world, groupId) {
  const { effective, reason } = world['sms-settings'].dispatch(groupId);
  return { enabled: effective, reason };
}

// Every message sent goes into the server's one record of sent messages, which the send history,
// the overview and the credit all read.
export function recordSent(world, groupId, entry) {
  return world.history.record(groupId, entry);
}

// The user name the history shows for the member of staff who sent.
export const actorOf = (world, userId) => ({ username: world.practices.userById(userId)?.username ?? userId });
