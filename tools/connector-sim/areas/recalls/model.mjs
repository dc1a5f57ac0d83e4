// The recalls T2med holds for each practice over the world's patients, and the recall SMS sent for
// them in steps. A recall has a type and step, a date and a reminder window, a T2med status (1 to
// 6 or none), perhaps a linked appointment, whether it may be sent from the chosen site, a
// revision that moves with every change, and Ordalo's own reminder record. A prepare answers a
// fresh step that a send may spend once, before it expires; the texts, parts, caps and consent
// decisions of an unchanged world are the same in every prepare.
//
// Scenario: "recalls": {groupId: {items: [recall], privateGroups?: [{id, name}], reminderStatus?
// (default true), practiceWide?, sendStates?: {patientId: "rejected" | "not_submitted" |
// "outcome_unknown"}, mailStates?: {patientId: "rejected" | "unknown"}, unverifiedStatus?:
// [patientId]}}. A recall: {id, patientId, typeId,
// stepName?, date?, windowStart?, windowEnd?, status?, hasAppointment?, dispatchEligible?,
// revision? (1; null for a recall T2med reports without one), createdAt?, informationAt?,
// billingGroup? (a private group's id), reminder? {status, lastSentAt, channels, issue}}.
import { createHash, randomUUID } from 'node:crypto';
import { TestInputError } from '../../fault-boundary.mjs';
import { MAX_SMS_PARTS, smsParts } from '../../sms-parts.mjs';
import { consentOf, mobileOf, present } from '../patients/contact.mjs';
import { salutationOf } from '../patients/salutation.mjs';
import { practiceToday } from '../patients/lists.mjs';

export const SEND_STATES = Object.freeze(['accepted', 'rejected', 'not_submitted', 'outcome_unknown']);
export const STATUS_FILTERS = Object.freeze(['all', 'unset', '1', '2', '3', '4', '5', '6', 'unknown']);
const STATUS_LABELS = Object.freeze({
  1: 'Noch nicht fällig', 2: 'Fällig', 3: 'Erinnert', 4: 'Erledigt', 5: 'Termin erhalten', 6: 'Überschritten',
});
const ISSUES = Object.freeze({
  sms: { rejected: 'sms_rejected', not_submitted: 'sms_not_submitted', outcome_unknown: 'sms_acceptance_unverified' },
  email: { rejected: 'mail_rejected', blocked: 'mail_rejected', unknown: 'mail_acceptance_unverified' },
});
// The list refuses more recalls than this; the practice narrows the filters instead.
export const LIST_LIMIT = 50_000;
const STEP_LIFETIME_MS = 5 * 60 * 1000;
const DEFAULT_PRICE_PER_PART = 79000;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

const collator = new Intl.Collator('de-DE', { sensitivity: 'base' });
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const germanDate = (iso) => (typeof iso === 'string' ? iso.split('-').reverse().join('.') : '');

function fault(message) {
  throw new TestInputError(`scenario: recalls ${message}`);
}

function seededRecall(groupId, given, patients) {
  if (!isObject(given) || typeof given.id !== 'string' || given.id === '') fault(`of ${groupId}: a recall needs an id`);
  const patient = patients.byId(given.patientId);
  if (!patient) fault(given.patientId === undefined ? `${given.id} needs a patientId` : `${given.id} names unknown patient ${given.patientId}`);
  if (!(given.status === undefined || given.status === null || Number.isInteger(given.status))) {
    fault(`${given.id}: status is an integer or null`);
  }
  return {
    typeId: 'vorsorge', stepName: '', date: null, windowStart: null, windowEnd: null, status: null, hasAppointment: false,
    dispatchEligible: true, revision: 1, createdAt: null, informationAt: null, billingGroup: null,
    reminder: { status: 'not_reminded', lastSentAt: null, channels: [], issue: null },
    ...structuredClone(given),
  };
}

function seededPractice(groupId, given, patients) {
  const items = (given.items ?? []).map((item) => seededRecall(groupId, item, patients));
  const ids = new Set(items.map((item) => item.id));
  if (ids.size !== items.length) fault(`of ${groupId}: two recalls with one id`);
  for (const [patientId, state] of Object.entries(given.sendStates ?? {})) {
    if (!SEND_STATES.includes(state)) fault(`of ${groupId}: send state of ${patientId} is one of ${SEND_STATES.join(', ')}`);
  }
  return {
    items,
    privateGroups: given.privateGroups ? structuredClone(given.privateGroups) : null,
    reminderStatus: given.reminderStatus !== false,
    practiceWide: given.practiceWide === true,
    sendStates: { ...given.sendStates },
    mailStates: { ...given.mailStates },
    unverifiedStatus: new Set(given.unverifiedStatus ?? []),
  };
}

// Where today lies in the recall's reminder window.
function timingOf(recall, today) {
  if (!recall.windowStart || !recall.windowEnd) return 'unknown';
  if (today < recall.windowStart) return 'future';
  return today > recall.windowEnd ? 'past' : 'current';
}

function emailPresent(patient) {
  const emails = present([patient.email, ...(patient.moreEmails ?? [])]);
  return emails.length === 1 && EMAIL.test(emails[0]);
}

const statusFits = (status) => status === null || [1, 2, 6].includes(status);

// Whether the recall lies in the period {from, to}: its window overlaps it, or its date lies in it.
function inPeriod(recall, { basis, from, to }) {
  if (from === null) return true;
  if (basis === 'date') return typeof recall.date === 'string' && recall.date >= from && recall.date <= to;
  return typeof recall.windowStart === 'string' && typeof recall.windowEnd === 'string' &&
    recall.windowStart <= to && recall.windowEnd >= from;
}

function statusMatches(status, filter) {
  if (filter === 'all') return true;
  if (filter === 'unset') return status === null;
  if (filter === 'unknown') return status !== null && !Object.hasOwn(STATUS_LABELS, status);
  return status === Number(filter);
}

function billingMatches(recall, filter) {
  if (filter === undefined || filter === 'all') return true;
  if (filter === 'kv') return recall.billingGroup === null;
  return `private:${recall.billingGroup}` === filter;
}

function searchMatches(patient, search) {
  if (search === '') return true;
  const needle = search.toLocaleLowerCase('de-DE');
  return [`${patient.lastName}, ${patient.firstName}`, `${patient.firstName} ${patient.lastName}`, patient.chartNumber]
    .some((name) => String(name).toLocaleLowerCase('de-DE').includes(needle));
}

// A recall text with its placeholders filled for one patient.
function filledText(text, { patient, practiceName, typeName, date, signature }) {
  const values = {
    anrede: salutationOf(patient), vorname: patient.firstName ?? '', nachname: patient.lastName ?? '', praxis: practiceName,
    recall: typeName, datum: germanDate(date), signatur: signature,
  };
  return text.replace(/\{\{([a-z]+)\}\}/g, (whole, name) => (Object.hasOwn(values, name) ? values[name] : whole));
}

// The SMS a patient gets ends with the signature, where {{signatur}} stands or else on a line of
// its own. A mail gets none appended: its sign-off is the footer of the practice's mail layout.
function smsText(text, values) {
  const filled = filledText(text, values);
  return text.includes('{{signatur}}') || values.signature === '' ? filled : `${filled}\n${values.signature}`;
}

const sha256 = (value) => createHash('sha256').update(value).digest('hex');

// neighbours: {patients, typesOf(groupId), practiceName(groupId), consentMode(groupId),
// smsOf({groupId, siteId, userId}) -> {sender, signature}, mailOf({groupId, siteId}) ->
// {configVersion, presentation}, templatesOf({groupId, siteId}) -> [{version, templates}],
// chooseTemplate(templates, channel, typeId, templateId) -> {template} or {refused: code},
// smsReadiness(scope) -> {ready, reason}, smsRefusal(scope, costMicroEuro) -> code or null,
// mailRefusal(scope) -> code or null: whether the practice can send now (the readiness area)}
export function createRecalls(scenario, neighbours) {
  const { patients } = neighbours;
  const practices = new Map();
  for (const [groupId, given] of Object.entries(scenario.recalls ?? {})) {
    practices.set(groupId, seededPractice(groupId, given, patients));
  }
  const practiceOf = (groupId) => practices.get(groupId) ?? seededPractice(groupId, {}, patients);
  const steps = new Map(); // step id -> step
  const processed = new Map(); // recall id -> {state}
  const sends = []; // every recall SMS handed to the provider or refused, in order
  const mailSteps = new Map(); // step id -> step of recall mails
  const mailSends = []; // every recall mail handed to the mail server, in order
  let pricePerPart = DEFAULT_PRICE_PER_PART;

  const recallOf = (groupId, id) => practiceOf(groupId).items.find((item) => item.id === id) ?? null;
  const typeName = (groupId, typeId) => neighbours.typesOf(groupId).find((type) => type.id === typeId)?.name ?? typeId;

  function itemView(groupId, recall, today, reminderOn) {
    const patient = patients.byId(recall.patientId);
    return {
      id: recall.id,
      patientId: recall.patientId,
      revision: recall.revision,
      typeId: recall.typeId,
      typeName: typeName(groupId, recall.typeId),
      stepName: recall.stepName,
      number: patient.chartNumber,
      firstName: patient.firstName,
      lastName: patient.lastName,
      date: recall.date,
      windowStart: recall.windowStart,
      windowEnd: recall.windowEnd,
      timing: timingOf(recall, today),
      createdAt: recall.createdAt,
      informationAt: recall.informationAt,
      status: recall.status,
      statusLabel: STATUS_LABELS[recall.status] ?? 'Nicht gesetzt',
      hasAppointment: recall.hasAppointment,
      mobileState: mobileOf(patient).mobileState,
      emailPresent: emailPresent(patient),
      consent: consentOf(patient),
      dispatchEligible: recall.dispatchEligible,
      ...(reminderOn ? { norviReminder: structuredClone(recall.reminder) } : {}),
    };
  }

  // The list of one request: {answer} or {refused} with a code.
  function list(groupId, filters, now) {
    const practice = practiceOf(groupId);
    if (filters.norviReminder !== undefined && !practice.reminderStatus) return { refused: 'recall_input_invalid' };
    if (filters.billingGroup !== undefined) {
      const offered = ['all', 'kv', ...(practice.privateGroups ?? []).map((group) => `private:${group.id}`)];
      if (!practice.privateGroups || !offered.includes(filters.billingGroup)) return { refused: 'recall_input_invalid' };
    }
    const today = practiceToday(now);
    const hits = practice.items.filter((recall) => {
      const patient = patients.byId(recall.patientId);
      return inPeriod(recall, filters) && (filters.type === '' || recall.typeId === filters.type) &&
        statusMatches(recall.status, filters.status) && searchMatches(patient, filters.search) &&
        billingMatches(recall, filters.billingGroup) &&
        (filters.norviReminder === undefined || recall.reminder.status === filters.norviReminder);
    });
    if (hits.length > LIST_LIMIT) return { refused: 'recall_too_large' };
    const items = hits.map((recall) => itemView(groupId, recall, today, practice.reminderStatus));
    items.sort((one, other) => String(one.date ?? '9999').localeCompare(String(other.date ?? '9999')) ||
      collator.compare(one.lastName, other.lastName) || collator.compare(one.firstName, other.firstName) ||
      one.id.localeCompare(other.id));
    return {
      answer: {
        all: true,
        page: 0,
        hasMore: false,
        items,
        total: items.length,
        types: structuredClone(neighbours.typesOf(groupId)),
        generatedAt: now.toISOString(),
        norviReminderStatus: practice.reminderStatus,
        billingGroups: practice.privateGroups ? { private: structuredClone(practice.privateGroups) } : {},
        practiceWide: practice.practiceWide,
      },
    };
  }

  // Why the recall cannot get an SMS now, or null.
  function consentRefusal(groupId, patient, confirmed) {
    const consent = consentOf(patient);
    if (consent === 'allowed') return null;
    if (consent === 'not_allowed') return 'consent_denied';
    const mode = neighbours.consentMode(groupId);
    if (mode === 'allow_missing' || (mode === 'ask_missing' && confirmed)) return null;
    return mode === 'ask_missing' ? 'consent_review_required' : 'consent_missing';
  }

  function chosenTemplate(scope, body) {
    if (body.templateId === undefined) return { template: null };
    const lists = neighbours.templatesOf(scope);
    const list = lists.find((entry) => entry.version === body.templateVersion);
    if (!list) return { refused: 'recall_template_changed' };
    return { list };
  }

  // The step answer of a prepare: {answer} or {refused: [status, code]}.
  function prepare(scope, body, now) {
    const { groupId } = scope;
    const recalls = body.items.map(({ id }) => recallOf(groupId, id));
    if (new Set(body.items.map(({ id }) => id)).size !== body.items.length) return { refused: [400, 'recall_sms_input_invalid'] };
    if (recalls.some((recall, at) => !recall || recall.revision === null || recall.revision !== body.items[at].revision)) {
      return { refused: [409, 'recall_sms_changed'] };
    }
    if (new Set(recalls.map((recall) => recall.patientId)).size !== recalls.length) {
      return { refused: [409, 'recall_sms_duplicate_patient'] };
    }
    const templates = chosenTemplate(scope, body);
    if (templates.refused) return { refused: [409, templates.refused] };
    const sms = neighbours.smsOf(scope);
    const mode = neighbours.consentMode(groupId);
    const items = [];
    for (const recall of recalls) {
      const patient = patients.byId(recall.patientId);
      const previous = processed.get(recall.id);
      if (!previous) {
        const eligible = recall.dispatchEligible && mobileOf(patient).mobileState === 'available' && !recall.hasAppointment &&
          statusFits(recall.status);
        if (!eligible) return { refused: [409, 'recall_sms_not_eligible'] };
        const consent = consentRefusal(groupId, patient, body.missingConsentConfirmed);
        if (consent) return { refused: [409, consent] };
      }
      let template = null;
      if (templates.list) {
        const chosen = neighbours.chooseTemplate(templates.list.templates, 'sms', recall.typeId, body.templateId);
        if (chosen.refused) return { refused: [409, chosen.refused] };
        ({ template } = chosen);
      }
      const text = smsText(template ? template.text : body.text, {
        patient, practiceName: neighbours.practiceName(groupId), typeName: typeName(groupId, recall.typeId), date: recall.date,
        signature: sms.signature,
      });
      const { parts } = smsParts(text);
      if (parts > MAX_SMS_PARTS) return { refused: [400, 'recall_sms_input_invalid'] };
      const to = mobileOf(patient).mobile ?? present([patient.mobile])[0] ?? '';
      items.push({
        id: recall.id,
        patientId: recall.patientId,
        number: patient.chartNumber,
        to,
        text,
        parts,
        contextHash: sha256(JSON.stringify([to, sms.sender, text])),
        sender: sms.sender,
        maxReservationMicroEuro: String(parts * pricePerPart),
        consentDecision: { consent: consentOf(patient), mode, confirmed: body.missingConsentConfirmed },
        ...(template?.name ? { templateName: template.name } : {}),
        ...(previous ? { previous: { ...previous } } : {}),
      });
    }
    const step = {
      id: randomUUID(),
      expiresAt: now + STEP_LIFETIME_MS,
      sendable: body.batchStep === true,
      used: false,
      scope: { ...scope },
      revisions: recalls.map((recall) => [recall.id, recall.revision]),
      items,
    };
    steps.set(step.id, step);
    const readiness = neighbours.smsReadiness(scope);
    return {
      answer: {
        id: step.id,
        expiresAt: step.expiresAt,
        sendEnabled: readiness.ready,
        disabledReason: readiness.reason,
        items: structuredClone(items),
      },
    };
  }

  // The outcome of one recall's SMS: its state, the reminder record and, when accepted and
  // confirmed by T2med, the recall's new status. `historyId`: the send history's entry.
  function record(practice, recall, state, historyId, now, channel = 'sms') {
    if (channel === 'sms') processed.set(recall.id, { state });
    if (state !== 'accepted') {
      recall.reminder = { status: 'unknown', lastSentAt: null, channels: [], issue: { reason: ISSUES[channel][state], historyId } };
      return null;
    }
    recall.reminder = { status: 'reminded', lastSentAt: new Date(now).toISOString(), channels: [channel], issue: null };
    if (practice.unverifiedStatus.has(recall.patientId)) return { status: 'not_verified' };
    recall.status = 3;
    recall.revision += 1;
    return { status: 'updated_and_verified' };
  }

  // {answer} or {refused: [status, code]}; `history(entry)` takes the send history's entry. An SMS
  // the practice cannot send now (its channel, or a credit that does not cover its cost cap) is
  // not submitted, leaves no record and stays open for a later step.
  function send(scope, body, now, history) {
    const step = steps.get(body.id);
    const mine = step && step.scope.token === scope.token && step.scope.sessionId === scope.sessionId;
    if (!mine || !step.sendable || step.used || step.expiresAt <= now) return { refused: [409, 'selection_preview_expired'] };
    const practice = practiceOf(scope.groupId);
    if (step.revisions.some(([id, revision]) => recallOf(scope.groupId, id)?.revision !== revision)) {
      return { refused: [409, 'recall_sms_changed'] };
    }
    step.used = true;
    const items = step.items.map((item) => {
      if (item.previous) return { id: item.id, patientId: item.patientId, state: item.previous.state };
      const reason = neighbours.smsRefusal(scope, Number(item.maxReservationMicroEuro));
      if (reason) return { id: item.id, patientId: item.patientId, state: 'not_submitted', reason };
      const recall = recallOf(scope.groupId, item.id);
      const state = practice.sendStates[item.patientId] ?? 'accepted';
      const historyId = randomUUID();
      sends.push({ ...structuredClone(item), state, historyId, stepId: step.id });
      history({ historyId, item, state, patient: patients.byId(item.patientId), cost: state === 'accepted' ? item.maxReservationMicroEuro : '0' });
      const recallStatus = record(practice, recall, state, historyId, now);
      return { id: item.id, patientId: item.patientId, state, ...(recallStatus ? { recallStatus } : {}) };
    });
    return { answer: { items, complete: true } };
  }

  // Why the recall cannot get a mail now (a code), or null; consent is checked last.
  function mailRefusal(groupId, recall, confirmed) {
    const patient = patients.byId(recall.patientId);
    const eligible = recall.dispatchEligible && emailPresent(patient) && !recall.hasAppointment && statusFits(recall.status);
    return eligible ? consentRefusal(groupId, patient, confirmed) : 'recall_mail_not_eligible';
  }

  // The recalls of a mail step when their revisions still hold: {recalls} or {refused}.
  function mailRecalls(groupId, entries) {
    const recalls = entries.map(([id]) => recallOf(groupId, id));
    if (recalls.some((recall, at) => !recall || recall.revision === null || recall.revision !== entries[at][1])) {
      return { refused: 'recall_mail_changed' };
    }
    return { recalls };
  }

  // A step of recall mails: {answer} or {refused: [status, code]}. The mails of an unchanged world
  // are the same in every prepare; only the step's id is new.
  function prepareMail(scope, body, now) {
    const { groupId } = scope;
    const entries = body.items.map(({ id, revision }) => [id, revision]);
    if (new Set(entries.map(([id]) => id)).size !== entries.length) return { refused: [400, 'recall_mail_invalid'] };
    const found = mailRecalls(groupId, entries);
    if (found.refused) return { refused: [409, found.refused] };
    if (new Set(found.recalls.map((recall) => recall.patientId)).size !== entries.length) return { refused: [400, 'recall_mail_invalid'] };
    const templates = chosenTemplate(scope, body);
    if (templates.refused) return { refused: [409, templates.refused] };
    const mail = neighbours.mailOf(scope);
    const { signature } = neighbours.smsOf(scope);
    const confirmed = body.missingConsentConfirmed === true;
    const items = [];
    for (const recall of found.recalls) {
      const refusal = mailRefusal(groupId, recall, confirmed);
      if (refusal) return { refused: [409, refusal] };
      const patient = patients.byId(recall.patientId);
      let template = null;
      if (templates.list) {
        const chosen = neighbours.chooseTemplate(templates.list.templates, 'email', recall.typeId, body.templateId);
        if (chosen.refused) return { refused: [409, chosen.refused] };
        ({ template } = chosen);
      }
      const values = {
        patient, practiceName: neighbours.practiceName(groupId), typeName: typeName(groupId, recall.typeId), date: recall.date,
      };
      const text = filledText(template ? template.text : body.text, { ...values, signature });
      items.push({
        recallId: recall.id,
        patientId: recall.patientId,
        number: patient.chartNumber,
        to: present([patient.email, ...(patient.moreEmails ?? [])])[0],
        subject: filledText(template ? template.subject : body.subject, { ...values, signature: '' }),
        text,
        bodyText: text,
        consentDecision: { consent: consentOf(patient), mode: neighbours.consentMode(groupId), confirmed },
      });
    }
    const step = {
      id: randomUUID(), expiresAt: now + STEP_LIFETIME_MS, sendable: body.batchStep === true, used: false, scope: { ...scope },
      entries, confirmed, configVersion: mail.configVersion, items,
    };
    mailSteps.set(step.id, step);
    const refusal = neighbours.mailRefusal(scope);
    return {
      answer: {
        id: step.id, sendEnabled: refusal === null, sendDisabledReason: refusal, configVersion: mail.configVersion,
        presentation: mail.presentation, items: structuredClone(items),
      },
    };
  }

  // {answer} or {refused: [status, code]}: every refusal is decided before any mail of the step
  // goes out. `history(item, state)` records the mail and gives its history id.
  function sendMail(scope, body, now, history) {
    const step = mailSteps.get(body.id);
    const mine = step && step.scope.token === scope.token && step.scope.sessionId === scope.sessionId;
    if (!mine || !step.sendable || step.used || step.expiresAt <= now) return { refused: [409, 'recall_mail_expired'] };
    if (neighbours.mailOf(scope).configVersion !== step.configVersion) return { refused: [409, 'recall_mail_changed'] };
    const refusal = neighbours.mailRefusal(scope);
    if (refusal) return { refused: [409, refusal] };
    const found = mailRecalls(scope.groupId, step.entries);
    if (found.refused) return { refused: [409, found.refused] };
    for (const recall of found.recalls) {
      const refusal = mailRefusal(scope.groupId, recall, step.confirmed);
      if (refusal) return { refused: [409, refusal] };
    }
    step.used = true;
    const practice = practiceOf(scope.groupId);
    const items = step.items.map((item, at) => {
      const state = practice.mailStates[item.patientId] ?? 'accepted';
      mailSends.push({ ...structuredClone(item), state, stepId: step.id });
      const recallStatus = record(practice, found.recalls[at], state, history(item, state), now, 'email');
      return { recallId: item.recallId, state, ...(recallStatus ? { recallStatus } : {}) };
    });
    return { answer: { items, complete: true } };
  }

  // A change T2med made to a recall: {id, revision?, consent?, hasAppointment?, status?,
  // dispatchEligible?}; the revision moves unless given.
  function update(groupId, { id, revision, consent, ...changes }) {
    const recall = recallOf(groupId, id);
    if (!recall) throw new TestInputError(`no recall ${id} in ${groupId}`);
    for (const key of Object.keys(changes)) {
      if (!['hasAppointment', 'status', 'dispatchEligible'].includes(key)) throw new TestInputError(`recall ${id}: ${key} cannot change`);
    }
    Object.assign(recall, changes);
    if (consent !== undefined) patients.byId(recall.patientId).consent = consent;
    recall.revision = revision !== undefined ? revision : (recall.revision ?? 0) + 1;
    return structuredClone(recall);
  }

  return {
    list,
    prepare,
    send,
    prepareMail,
    sendMail,
    update,
    setTariff(price) {
      if (!Number.isSafeInteger(price) || price < 1) throw new TestInputError('priceMicroEuroPerPart is an integer of at least 1');
      pricePerPart = price;
      return { priceMicroEuroPerPart: pricePerPart };
    },
    stored: () => ({
      recalls: Object.fromEntries([...practices].map(([groupId, practice]) => [groupId, structuredClone(practice.items)])),
      sends: structuredClone(sends),
      mails: structuredClone(mailSends),
      priceMicroEuroPerPart: pricePerPart,
    }),
  };
}
