// What a control path checks of its input against the world, once its body fits its shape: that
// the practice or site it names is one of the scenario's. Anything else is refused (400) with the
// field that names it.
import { TestInputError } from '../fault-boundary.mjs';

// The id of the practice `id` names or, without one, of the scenario's first practice; `field`
// is where the body names it.
export function knownPractice(world, id, field) {
  const practice = id === undefined ? world.practices.all()[0] : world.practices.practice(id);
  if (practice) return practice.id;
  throw new TestInputError(id === undefined ? `the scenario has no practice: name one in ${field}` : `unknown practice ${id}`,
    { field });
}

// The site `siteId` of the practice `practiceId`.
export function knownSite(world, practiceId, siteId, field) {
  if (world.practices.site(practiceId, siteId)) return siteId;
  throw new TestInputError(`no site ${siteId} in practice ${practiceId}`, { field });
}
