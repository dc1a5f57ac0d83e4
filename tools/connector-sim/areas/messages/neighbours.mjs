// What the SMS routes read from, or hand to, areas that keep their own records: each through one
// function here.

// The practice's SMS dispatch switch as {enabled, reason}, as the SMS settings keep it.
export function smsDispatch(world, groupId) {
  const { effective, reason } = world['sms-settings'].dispatch(groupId);
  return { enabled: effective, reason };
}

// Every message sent goes into the send history, and the credit pays for an SMS the provider took
// at the cost its entry records.
export function appendHistory(world, groupId, entry) {
  world.history.append(groupId, entry);
  world.wallet.book(groupId, entry);
}
