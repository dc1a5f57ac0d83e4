// What the SMS routes read from, or hand to, areas that keep their own records: each through one
// function here.

// Every message sent goes into the server's one record of sent messages, which the send history,
// the overview and the credit all read.
export function recordSent(world, groupId, entry) {
  return world.history.record(groupId, entry);
}

// The user name the history shows for the member of staff who sent.
export const actorOf = (world, userId) => ({ username: world.practices.userById(userId)?.username ?? userId });
