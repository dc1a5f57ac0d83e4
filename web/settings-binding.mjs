// What a practice setting that was read belongs to: the practice group it was read for, the
// signed-in actor and the session's identity. The settings panels keep a read, and let it be
// changed, only while its binding holds: a switch of practice, user or session makes it stale.
// Nothing here touches the page, so the rules load in node.

const keyOf = (api, group) => JSON.stringify([group, api?.actor ?? null, api?.identity ?? null]);

// The binding of a read that starts now for `group`.
export const settingBinding = (api, group) => ({ actor: api?.actor, identity: api?.identity, key: keyOf(api, group) });

// Whether `binding` still holds for `group`: the same actor and identity (the very objects), a
// group that is chosen and is the actor's own.
export const settingBindingHolds = (api, group, binding) => binding !== null && binding !== undefined &&
  binding.actor === api?.actor && binding.identity === api?.identity && binding.key === keyOf(api, group) &&
  group !== '' && api?.actor?.groupId === group;

// Shows a panel's notice that a setting was saved. It only repeats what the panel's status line
// says, so a notice that cannot be shown changes nothing: the setting is saved either way.
export async function showSavedNotice(show) {
  try {
    await show();
  } catch {
    // Nothing to undo: see above.
  }
}
