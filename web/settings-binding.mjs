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

// What a settings panel's controller keeps of its setting: the practice group it is for; the epoch,
// which every drop and every new piece of work raises, so that an answer to older work is not
// used; whether work runs; whether the panel is blocked; the setting as read and the binding it
// was read with; and the status text.
export function settingState(api, message) {
  const setting = {
    group: '', epoch: 0, busy: false, blocked: true, state: null, stateBinding: null, message,
    matches: (binding) => settingBindingHolds(api, setting.group, binding),
    // The practice group the panel serves from now on; true when that is another group, whose
    // setting is still to be read.
    choose(groupId) {
      const next = typeof groupId === 'string' ? groupId : '';
      if (next === setting.group) return false;
      setting.group = next;
      return true;
    },
    // The setting as read is gone: the panel waits for a new read and says `text`.
    drop(text) {
      setting.epoch += 1;
      setting.state = null;
      setting.stateBinding = null;
      setting.blocked = true;
      setting.message = text;
    },
    // Work on the setting read for `binding`, from the epoch as it stands; `current()` tells
    // whether its answer may still be used: no drop or newer work came between, and the binding
    // holds.
    watch(binding) {
      const started = setting.epoch;
      return { started, binding, current: () => setting.epoch === started && setting.matches(binding) };
    },
    // A new read, for the binding that holds now: older work ends unused.
    begin() {
      setting.epoch += 1;
      return setting.watch(settingBinding(api, setting.group));
    },
    // The setting as read for `binding`: the panel may change it, and says `text`.
    keep(record, binding, text) {
      setting.state = record;
      setting.stateBinding = binding;
      setting.blocked = false;
      setting.message = text;
    },
  };
  return setting;
}

// Shows a panel's notice that a setting was saved. It only repeats what the panel's status line
// says, so a notice that cannot be shown changes nothing: the setting is saved either way.
export async function showSavedNotice(show) {
  try {
    await show();
  } catch {
    // Nothing to undo: see above.
  }
}
