// The practice's e-mail on the server: the mail settings (route, sender, SMTP access with a
// password that is stored but never shown, and the mail layout) per practice and, for sessions
// bound to a site, per site; the state of the practice address on the service's mail domain per
// practice and prefix; and the test mails, each sent once per id. Every mail sent goes into the
// server's record of sent messages (the history area), which the practice's mail history lists.
import { randomUUID } from 'node:crypto';
import { TestInputError } from '../../fault-boundary.mjs';

// The mail domain under which the service issues the practices' managed sender addresses.
export const MAIL_DOMAIN = 'praxis.ordalo.example';

function fault(message) {
  throw new TestInputError(`scenario: ${message}`);
}

const scopeKey = (groupId, siteId) => JSON.stringify([groupId, siteId ?? null]);
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const EMPTY_SMTP = Object.freeze({ host: '', port: 587, username: '', fromAddress: '' });
const ADDRESS_STATES = new Set(['not_reserved', 'reserved', 'inactive']);
const SITE_ADDRESS_FIELDS = ['street', 'house_number', 'postal_code', 'city', 'email'];
const CHANGEABLE = ['senderName', 'replyTo', 'mailLayout'];
const TEST_MAIL_SUBJECT = 'Testmail';
// A site's address as T2med keeps it, under the names of the mail data.
const t2medAddress = ({ street, houseNumber, postalCode, city, email }) => ({
  street, house_number: houseNumber, postal_code: postalCode, city, email,
});

// scenario.email: {groupId: {version, mode, prefix, senderName, replyTo, smtp, password, emailTheme,
// mailLayout | layout, address, sites: {siteId: {street, house_number, postal_code, city, email}},
// outcomes: {recipient domain: result code}, history: [{test, state, errorCode, createdAt, to}]}}.
function readPractice(groupId, given, practices) {
  const practice = practices.practice(groupId);
  if (!practice) fault(`email names unknown practice ${groupId}`);
  if (given.mailLayout !== undefined && given.layout !== undefined) fault(`email of ${groupId}: mailLayout or layout, not both`);
  const layoutKey = given.mailLayout !== undefined ? 'mailLayout' : given.layout !== undefined ? 'layout' : null;
  if (layoutKey && !isObject(given[layoutKey])) fault(`email of ${groupId}: ${layoutKey} is an object`);
  if (given.address !== undefined && !ADDRESS_STATES.has(given.address)) fault(`email of ${groupId}: unknown address state`);
  for (const siteId of Object.keys(given.sites ?? {})) {
    if (!practices.site(groupId, siteId)) fault(`email of ${groupId} names unknown site ${siteId}`);
  }
  return {
    record: {
      version: given.version ?? 0,
      mode: given.mode ?? 'norvi',
      prefix: given.prefix ?? '',
      senderName: given.senderName ?? practice.name,
      replyTo: given.replyTo ?? '',
      smtp: { ...EMPTY_SMTP, ...given.smtp },
      password: given.password ?? '',
      smtpStatus: 'unverified',
      emailTheme: given.emailTheme !== false,
      layoutKey,
      layout: layoutKey ? structuredClone(given[layoutKey]) : null,
    },
    address: given.address ?? 'not_reserved',
    sites: given.sites ?? {},
    outcomes: given.outcomes ?? {},
    history: given.history ?? [],
  };
}

// A mail as the record of sent messages keeps it: a failed one was refused by the mail server,
// with the code it answered.
function mailEntry({ test, state, errorCode, createdAt, to, ...more }) {
  return {
    entry: {
      id: randomUUID(), transport: 'production_email', state: state === 'failed' ? 'rejected' : state, createdAt, recipient: to,
      ...(test ? { test: true } : {}), ...more,
    },
    errorCode: errorCode ?? null,
  };
}

// history: the record of sent messages.
export function createEmail(scenario, { practices, history }) {
  const records = new Map();
  const seeds = new Map();
  // Per practice: the state of each prefix, the address that sends now, and whether it changed.
  const addresses = new Map();
  const tests = new Map();
  const sent = [];

  for (const [groupId, given] of Object.entries(scenario.email ?? {})) {
    const seed = readPractice(groupId, given, practices);
    seeds.set(groupId, seed);
    for (const item of seed.history) {
      const { entry, errorCode } = mailEntry(item);
      history.record(groupId, entry, { errorCode, seeded: true });
    }
    const states = new Map();
    if (seed.record.prefix !== '') states.set(seed.record.prefix, seed.address);
    addresses.set(groupId, { states, active: seed.address === 'reserved' ? seed.record.prefix : null, changed: false });
  }

  function seedOf(groupId) {
    if (!seeds.has(groupId)) seeds.set(groupId, readPractice(groupId, {}, practices));
    return seeds.get(groupId);
  }
  function held(groupId, siteId) {
    const key = scopeKey(groupId, siteId);
    if (!records.has(key)) records.set(key, structuredClone(seedOf(groupId).record));
    return records.get(key);
  }
  function addressOf(groupId) {
    if (!addresses.has(groupId)) addresses.set(groupId, { states: new Map(), active: null, changed: false });
    return addresses.get(groupId);
  }

  // The site's data a mail of a site-bound session is filled with: its address as the scenario's
  // mail data give it, else as T2med keeps it.
  function siteRecord(groupId, siteId) {
    const practice = practices.practice(groupId);
    const site = practices.site(groupId, siteId);
    const address = seedOf(groupId).sites[siteId] ?? t2medAddress(site.address);
    return {
      id: site.id,
      name: site.name,
      practiceName: practice.name,
      phone: site.phone ?? '',
      ...Object.fromEntries(SITE_ADDRESS_FIELDS.map((field) => [field, address[field] ?? ''])),
    };
  }

  function shown(groupId, siteId) {
    const { password, layoutKey, layout, ...rest } = held(groupId, siteId);
    const answer = { ...structuredClone(rest), hasPassword: password !== '' };
    if (layoutKey) answer[layoutKey] = structuredClone(layout);
    if (siteId) {
      answer.bsnr = practices.site(groupId, siteId).bsnr;
      answer.site = siteRecord(groupId, siteId);
    }
    return answer;
  }

  const mailAddress = (prefix) => `${prefix}@${MAIL_DOMAIN}`;
  const smtpChanged = (before, after) => ['host', 'port', 'username', 'fromAddress'].some((key) => before[key] !== after[key]);

  function addressStatus(groupId, siteId) {
    const { prefix } = held(groupId, siteId);
    const state = addressOf(groupId);
    const domainStatus = state.states.get(prefix) ?? 'not_reserved';
    const active = domainStatus === 'reserved' ? prefix : state.active;
    return {
      domainStatus,
      address: active ? mailAddress(active) : mailAddress(prefix),
      addressChanged: domainStatus === 'reserved' && state.changed,
    };
  }

  const recipientDomain = (to) => to.slice(to.lastIndexOf('@') + 1).toLowerCase();

  // Why the mail route of the scope's settings cannot send now, or null: an Ordalo address only
  // once registered and with a reply address, an SMTP route only with its server, login and password.
  function routeRefusal({ groupId, siteId }) {
    const record = held(groupId, siteId);
    if (record.mode === 'smtp') {
      const { host, username, fromAddress } = record.smtp;
      if (host === '' || username === '' || fromAddress === '') return 'mail_settings_required';
      return record.password === '' ? 'mail_password_required' : null;
    }
    if (addressStatus(groupId, siteId).domainStatus !== 'reserved') return 'mail_not_reserved';
    return record.replyTo === '' ? 'mail_reply_to_required' : null;
  }

  // What the recipient's mail server answers a mail: the scenario's code for its domain, else accepted.
  function deliver(groupId, to) {
    const code = seedOf(groupId).outcomes[recipientDomain(to)];
    return code ? { state: 'failed', errorCode: code } : { state: 'accepted', errorCode: null };
  }

  return {
    read: ({ groupId, siteId }) => shown(groupId, siteId),
    // {record} once stored, {conflict} for a moved version, {invalid} for colours and font on a
    // server that takes none.
    write({ groupId, siteId }, body) {
      const record = held(groupId, siteId);
      if (body.version !== record.version) return { conflict: true };
      const layoutKey = Object.hasOwn(body, 'mailLayout') ? 'mailLayout' : 'layout';
      if (!record.emailTheme && body[layoutKey].theme !== undefined) return { invalid: true };
      let password = record.password;
      if (body.clearPassword === true) password = '';
      if (body.password !== '') password = body.password;
      const keepsLogin = !smtpChanged(record.smtp, body.smtp) && password === record.password;
      const prefixChanged = record.prefix !== body.prefix;
      Object.assign(record, {
        version: record.version + 1,
        mode: body.mode,
        prefix: body.prefix,
        senderName: body.senderName,
        replyTo: body.replyTo,
        smtp: { ...body.smtp },
        password,
        smtpStatus: keepsLogin ? record.smtpStatus : 'unverified',
        layoutKey,
        layout: structuredClone(body[layoutKey]),
      });
      if (prefixChanged) addressOf(groupId).changed = false;
      return { record: shown(groupId, siteId) };
    },
    status: ({ groupId, siteId }) => addressStatus(groupId, siteId),
    // Registers the address of the stored prefix, or checks the stored SMTP login.
    verify({ groupId, siteId }) {
      const record = held(groupId, siteId);
      if (record.mode === 'smtp') {
        if (record.smtp.host === '' || record.smtp.username === '') return { refused: 'mail_smtp_unavailable' };
        if (record.password === '') return { refused: 'mail_password_required' };
        record.smtpStatus = 'connected';
        return { answer: { ok: true, smtpStatus: 'connected' } };
      }
      if (record.prefix === '') return { refused: 'mail_prefix_invalid' };
      const state = addressOf(groupId);
      state.changed = state.active !== null && state.active !== record.prefix;
      if (state.active && state.active !== record.prefix) state.states.set(state.active, 'inactive');
      state.states.set(record.prefix, 'reserved');
      state.active = record.prefix;
      return { answer: addressStatus(groupId, siteId) };
    },
    deactivate({ groupId, siteId }) {
      const { prefix } = held(groupId, siteId);
      const state = addressOf(groupId);
      if (state.states.get(prefix) !== 'reserved') return { refused: 'mail_not_reserved' };
      state.states.set(prefix, 'inactive');
      state.active = null;
      state.changed = false;
      return { answer: addressStatus(groupId, siteId) };
    },
    routeRefusal,
    // A repeat of an id with the same recipient answers the first outcome and sends nothing.
    // actor: who sent it, as the send history names them; refusal: why the practice cannot send
    // a mail now (its readiness), or null.
    test({ groupId, siteId }, { id, to }, actor, refusal) {
      const key = JSON.stringify([groupId, id]);
      const earlier = tests.get(key);
      if (earlier) return earlier.to === to ? earlier.outcome : { refused: 'mail_id_conflict' };
      const outcome = refusal ? { refused: refusal } : { result: deliver(groupId, to) };
      tests.set(key, { to, outcome });
      if (outcome.result) {
        sent.push({ groupId, siteId: siteId ?? null, id, to, ...outcome.result });
        const { entry, errorCode } = mailEntry({
          test: true, ...outcome.result, createdAt: new Date().toISOString(), to,
          subject: TEST_MAIL_SUBJECT, sender: held(groupId, siteId).senderName, actor,
        });
        history.record(groupId, entry, { errorCode });
      }
      return outcome;
    },
    history: (groupId) => ({ items: history.mails(groupId) }),
    // How the practice's mails look for the session's site (else the layout's or the billing
    // site): sender name, layout and the layout's values, with the reply address mails need.
    presentation({ groupId, siteId }) {
      const record = held(groupId, siteId);
      const practice = practices.practice(groupId);
      const layout = record.layout ?? null;
      const shownSite = [siteId, layout?.siteId ?? layout?.site_id, practice.billingSiteId]
        .find((candidate) => candidate && practices.site(groupId, candidate));
      const site = shownSite ? siteRecord(groupId, shownSite) : null;
      const layoutValues = {
        KV_GRUPPE: practice.name, ORT_NAME: site?.name ?? '', ORT_STRASSE: site?.street ?? '',
        ORT_HAUSNUMMER: site?.house_number ?? '', ORT_PLZ: site?.postal_code ?? '', ORT_ORT: site?.city ?? '',
        ORT_TELEFON: site?.phone ?? '', ORT_EMAIL: site?.email ?? '',
      };
      const shownLayout = layout === null ? null : {
        header: layout.header, footer: layout.footer, practiceLogo: layout.practiceLogo,
        ...(layout.theme === undefined ? {} : { theme: structuredClone(layout.theme) }),
      };
      return {
        replyTo: record.replyTo,
        presentation: { senderName: record.senderName, ...(shownLayout ? { layout: shownLayout } : {}), layoutValues },
      };
    },
    // The configuration patient mails are built from: its version moves with every change.
    mailConfig(scope) {
      return { configVersion: held(scope.groupId, scope.siteId).version, ...this.presentation(scope) };
    },
    // A change made elsewhere (another workstation, the server's administration): the named
    // fields take the given values and the version moves, for the named site or, without one,
    // for the practice and every site whose settings were read.
    change({ groupId, siteId }, changes = {}) {
      for (const key of Object.keys(changes)) {
        if (!CHANGEABLE.includes(key)) throw new TestInputError(`email settings: ${key} cannot change`);
      }
      held(groupId, siteId);
      const scopes = [...records.keys()].filter((key) => (siteId ? key === scopeKey(groupId, siteId)
        : JSON.parse(key)[0] === groupId));
      for (const key of scopes) {
        const record = records.get(key);
        for (const [name, value] of Object.entries(changes)) {
          if (name === 'mailLayout') {
            record.layoutKey ??= 'mailLayout';
            record.layout = structuredClone(value);
          } else record[name] = value;
        }
        record.version += 1;
      }
      return shown(groupId, siteId);
    },
    // For tests: every test mail handed to a mail server, in order.
    sent: () => structuredClone(sent),
  };
}
