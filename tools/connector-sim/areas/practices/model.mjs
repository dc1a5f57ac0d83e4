// The practices (T2med groups) of the server with their sites (each with a BSNR and perhaps a
// phone number and a short code, perhaps read only), the site that bills, the doctor roles that
// sign chart entries (each with its colour and the sites it works at), and the capability report
// the server gives for the practice; the
// T2med users with their passwords, the practices each may work for (with the home site T2med
// binds at sign-in, where the user has one) and whether they may manage the SMS dispatch switch,
// and the T2med stations (workstations) T2med knows. Read from a scenario; the lists never change
// while the simulator runs, except that T2med's master data of a site may be edited.
import { TestInputError } from '../../fault-boundary.mjs';
const IDENTIFIER = /^[A-Za-z0-9_]{1,128}$/;
const BSNR = /^[0-9]{9}$/;
const CAPABILITY_STATES = new Set(['available', 'readonly', 'unavailable']);
const COLOR = /^#[0-9a-fA-F]{6}$/;
// The postal address and e-mail of a site as T2med keeps them; each optional.
export const ADDRESS_MEMBERS = ['street', 'houseNumber', 'postalCode', 'city', 'country', 'email'];

function fault(message) {
  throw new TestInputError(`scenario: ${message}`);
}

function readSite(site, practiceId) {
  if (!IDENTIFIER.test(site?.id ?? '')) fault(`site of ${practiceId} needs an identifier id`);
  if (typeof site.name !== 'string' || !site.name) fault(`site ${site.id} needs a name`);
  if (!BSNR.test(site.bsnr ?? '')) fault(`site ${site.id} needs a nine-digit bsnr`);
  if (site.canEdit !== undefined && typeof site.canEdit !== 'boolean') fault(`site ${site.id}: canEdit is a boolean`);
  for (const member of [...ADDRESS_MEMBERS, 'phone', 'shortCode']) {
    if (site[member] !== undefined && site[member] !== null && typeof site[member] !== 'string') {
      fault(`site ${site.id}: ${member} is a text`);
    }
  }
  return Object.freeze({
    id: site.id, name: site.name, bsnr: site.bsnr, canEdit: site.canEdit !== false,
    phone: site.phone ?? null, shortCode: site.shortCode ?? null,
    address: Object.freeze(Object.fromEntries(ADDRESS_MEMBERS.filter((member) => typeof site[member] === 'string')
      .map((member) => [member, site[member]]))),
  });
}

// A doctor role works at some of the practice's sites; its colour marks it in the client.
function readRole(role, practiceId, sites) {
  if (!IDENTIFIER.test(role?.id ?? '')) fault(`role of ${practiceId} needs an identifier id`);
  if (typeof role.name !== 'string' || !role.name) fault(`role ${role.id} needs a name`);
  if (typeof role.shortCode !== 'string' || !COLOR.test(role.color ?? '')) {
    fault(`role ${role.id} needs a shortCode and a colour #rrggbb`);
  }
  if (!Array.isArray(role.siteIds) || !role.siteIds.every((id) => sites.some((site) => site.id === id))) {
    fault(`role ${role.id} names sites that ${practiceId} does not have`);
  }
  return Object.freeze({
    id: role.id, name: role.name, shortCode: role.shortCode, color: role.color,
    colorName: role.colorName ?? null, siteIds: Object.freeze([...role.siteIds]),
  });
}

// The features the server reports for a practice, as {feature: {state, reason}}; without them the
// server sends no report and the client falls back to its own rules.
function readCapabilities(capabilities, practiceId) {
  if (capabilities === undefined) return null;
  if (capabilities === null || typeof capabilities !== 'object' || Array.isArray(capabilities)) {
    fault(`capabilities of ${practiceId} are an object of features`);
  }
  for (const [feature, entry] of Object.entries(capabilities)) {
    if (!CAPABILITY_STATES.has(entry?.state) || !('reason' in entry)) {
      fault(`capability ${feature} of ${practiceId} needs a state and a reason`);
    }
  }
  return Object.freeze(structuredClone(capabilities));
}

// A doctor of the practice as T2med lists it for the registration's contact choice.
function readDoctor(doctor, practiceId, sites) {
  if (!IDENTIFIER.test(doctor?.roleId ?? '')) fault(`doctor of ${practiceId} needs an identifier roleId`);
  for (const member of ['title', 'firstName', 'lastName', 'shortCode', 'lanr']) {
    if (typeof (doctor[member] ?? '') !== 'string') fault(`doctor ${doctor.roleId}: ${member} is a text`);
  }
  if (!Array.isArray(doctor.siteIds) || !doctor.siteIds.every((id) => sites.some((site) => site.id === id))) {
    fault(`doctor ${doctor.roleId} names sites that ${practiceId} does not have`);
  }
  return Object.freeze({
    role_id: doctor.roleId, title: doctor.title ?? '', first_name: doctor.firstName ?? '', last_name: doctor.lastName ?? '',
    short_code: doctor.shortCode ?? '', lanr: doctor.lanr ?? '', site_ids: Object.freeze([...doctor.siteIds]),
  });
}

function readPractice(practice) {
  if (!IDENTIFIER.test(practice?.id ?? '')) fault('a practice needs an identifier id');
  if (typeof practice.name !== 'string' || !practice.name) fault(`practice ${practice.id} needs a name`);
  const sites = (practice.sites ?? []).map((site) => readSite(site, practice.id));
  const billingSiteId = practice.billingSiteId ?? sites[0]?.id ?? null;
  if (billingSiteId !== null && !sites.some((site) => site.id === billingSiteId)) {
    fault(`billing site ${billingSiteId} of ${practice.id} is none of its sites`);
  }
  // The server knows some T2med groups only by id: its profile then lists them without a name.
  const profileName = practice.profileName ?? practice.name;
  if (typeof profileName !== 'string') fault(`profileName of ${practice.id} is a text`);
  return Object.freeze({
    id: practice.id,
    name: practice.name,
    profileName,
    bsnr: sites[0]?.bsnr ?? null,
    setupRequired: practice.setupRequired === true,
    sites,
    billingSiteId,
    roles: Object.freeze((practice.roles ?? []).map((role) => readRole(role, practice.id, sites))),
    doctors: practice.doctors === undefined ? null
      : Object.freeze(practice.doctors.map((doctor) => readDoctor(doctor, practice.id, sites))),
    capabilities: readCapabilities(practice.capabilities, practice.id),
  });
}

function readUser(user, practices) {
  if (!IDENTIFIER.test(user?.userId ?? '')) fault('a user needs an identifier userId');
  if (typeof user.username !== 'string' || !user.username) fault(`user ${user.userId} needs a username`);
  if (typeof user.password !== 'string') fault(`user ${user.userId} needs a password`);
  for (const id of user.practices ?? []) {
    if (!practices.has(id)) fault(`user ${user.userId} names unknown practice ${id}`);
  }
  const homeSites = user.homeSites ?? {};
  for (const [practiceId, siteId] of Object.entries(homeSites)) {
    if (!user.practices?.includes(practiceId) || !practices.get(practiceId).sites.some((site) => site.id === siteId)) {
      fault(`home site ${siteId} of ${user.userId} is no site of a practice of the user`);
    }
  }
  const manages = user.managesSmsDispatch;
  if (manages !== undefined && typeof manages !== 'boolean'
    && !(Array.isArray(manages) && manages.every((id) => user.practices?.includes(id)))) {
    fault(`user ${user.userId}: managesSmsDispatch is a boolean or a list of the user's practices`);
  }
  return Object.freeze({
    userId: user.userId,
    username: user.username,
    password: user.password,
    practices: Object.freeze([...(user.practices ?? [])]),
    homeSites: Object.freeze({ ...homeSites }),
    // In every practice of the user (true) or in those listed.
    managesSmsDispatch: Array.isArray(manages) ? Object.freeze([...manages]) : manages === true,
  });
}

const ADDRESS_KEYS = { street: 'street', houseNumber: 'house_number', postalCode: 'postal_code', city: 'city', country: 'country', email: 'email' };

function siteProfile({ id, name, bsnr, phone, address }) {
  return {
    id, name, bsnr, phone,
    ...Object.fromEntries(Object.entries(address).map(([member, value]) => [ADDRESS_KEYS[member], value])),
  };
}

export function createPractices(scenario = {}) {
  const practices = new Map();
  for (const practice of scenario.practices ?? []) {
    const read = readPractice(practice);
    if (practices.has(read.id)) fault(`practice ${read.id} twice`);
    practices.set(read.id, read);
  }
  const users = (scenario.users ?? []).map((user) => readUser(user, practices));
  // Without a list every station is known; with one, a login must name one of them.
  const stations = scenario.stations === undefined ? null
    : scenario.stations.map((station) => Object.freeze({ ...station }));
  // Whether a practice must still finish its setup: as the scenario says, until the onboarding
  // area follows it from the practice's registration and start state.
  let setupRequiredOf = (id) => practices.get(id)?.setupRequired === true;

  return {
    // Whether T2med is set up on the server at all; without it no chart session can begin.
    t2medConfigured: scenario.t2medConfigured !== false,
    // Whether the chart answers list the practices a user may switch to; a server that does not
    // leaves the client's workspace unscoped (no site binding).
    reportsPracticeChoices: scenario.reportsPracticeChoices !== false,
    // Every practice and every user, in scenario order.
    all: () => [...practices.values()],
    users: () => users,
    practice: (id) => practices.get(id) ?? null,
    setupRequired: (id) => setupRequiredOf(id),
    followSetup(answer) {
      setupRequiredOf = answer;
    },
    site: (practiceId, siteId) => practices.get(practiceId)?.sites.find((site) => site.id === siteId) ?? null,
    // Whether the practice has the doctor role and the role works at that site of the practice.
    roleWorksAt(practiceId, roleId, siteId) {
      const practice = practices.get(practiceId);
      const role = practice?.roles.find((candidate) => candidate.id === roleId);
      return Boolean(role?.siteIds.includes(siteId));
    },
    // The site T2med binds when the user signs in to or switches to the practice: the user's home
    // site there, else the practice's only site, else none (the user chooses later).
    siteAtSignIn(user, practiceId) {
      const practice = practices.get(practiceId);
      return user.homeSites[practiceId] ?? (practice.sites.length === 1 ? practice.sites[0].id : null);
    },
    // Someone edits a site's master data in T2med (its name or BSNR); sessions stay as they are.
    editSite(practiceId, siteId, changes) {
      const sites = practices.get(practiceId)?.sites;
      const at = sites?.findIndex((site) => site.id === siteId) ?? -1;
      if (!sites) throw new TestInputError(`unknown practice ${practiceId}`);
      if (at < 0) throw new TestInputError(`no site ${siteId} in practice ${practiceId}`);
      sites[at] = readSite({ ...sites[at], ...sites[at].address, ...changes, id: siteId }, practiceId);
    },
    // The practice profile of the given practices, as the server reads it from T2med: groups
    // with their sites and billing site, the sites with address and e-mail where T2med has them,
    // and the doctors when the scenario names them.
    profile(ids, licenseId) {
      const chosen = ids.map((id) => practices.get(id));
      const doctors = chosen.filter((practice) => practice.doctors !== null);
      return {
        groups: chosen.map(({ id, profileName, sites, billingSiteId }) => ({
          id, name: profileName, site_ids: sites.map((site) => site.id), billing_site_id: billingSiteId,
        })),
        sites: chosen.flatMap(({ sites }) => sites.map(siteProfile)),
        licenseId,
        ...(doctors.length > 0 ? { doctors: doctors.flatMap((practice) => practice.doctors) } : {}),
      };
    },
    user: (username) => users.find((user) => user.username === username) ?? null,
    userById: (userId) => users.find((user) => user.userId === userId) ?? null,
    // Whether the user may turn the practice's SMS dispatch switch.
    managesSmsDispatch(userId, groupId) {
      const manages = users.find((user) => user.userId === userId)?.managesSmsDispatch ?? false;
      return Array.isArray(manages) ? manages.includes(groupId) : manages;
    },
    // T2med compares the server host of a station without regard to letter case.
    knowsStation(station) {
      if (stations === null) return true;
      return stations.some((known) => known.id === station.id &&
        known.server.toLowerCase() === station.server.toLowerCase());
    },
    // The practices a user may switch to, in the user's order, as the login page lists them.
    choicesOf(user) {
      return user.practices.map((id) => {
        const practice = practices.get(id);
        return { id, name: practice.name, bsnr: practice.bsnr, setupRequired: setupRequiredOf(id) };
      });
    },
  };
}
