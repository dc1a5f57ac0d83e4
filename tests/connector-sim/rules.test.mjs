// The simulator models the practice server from the server's side of the contract, never with the
// client's own code: no file under tools/connector-sim imports from web/. Where client and server
// apply the same rule (SMS parts, template verdicts, the Girocode's payload, document keys and
// filters, the overview's week, mail layouts, what a sent SMS's evidence says), one table of cases
// in tests/fixtures/server-rules runs through both, each side against the expected value, so that
// a disagreement between client and server fails here and names its side.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { lastSevenDays as clientWeek } from '../../web/cockpit-state.mjs';
import { praxisMailDomain, validateMailLayout } from '../../web/email-core.mjs';
import { deliveryState, isRealSms } from '../../web/history-delivery.mjs';
import { invoiceDocumentKey, invoiceDocumentLabel, invoiceMatchesDocumentFilter } from '../../web/invoice-document-types.mjs';
import { buildEpcPayload } from '../../web/invoice-payment.mjs';
import {
  invoiceSmsSafeText, invoiceSmsWorstCase, validateInvoiceMailTemplates, validateInvoiceSmsTemplate,
} from '../../web/invoice-template-core.mjs';
import { PATIENT_SELECTION_TEMPLATE_DEFAULTS, validatePatientSelectionTemplates } from '../../web/patient-selection-template-core.mjs';
import { RECALL_TEMPLATE_DEFAULTS, selectRecallTemplate, validateRecallTemplates } from '../../web/recall-template-core.mjs';
import { analyzeSms, validateTemplates } from '../../web/sms-core.mjs';
import { lastSevenDays as serverWeek } from '../../tools/connector-sim/areas/cockpit/model.mjs';
import { mailLayoutAccepted } from '../../tools/connector-sim/areas/email/layout.mjs';
import { MAIL_DOMAIN } from '../../tools/connector-sim/areas/email/model.mjs';
import { smsDeliveryState } from '../../tools/connector-sim/areas/history/delivery.mjs';
import { epcPayload } from '../../tools/connector-sim/areas/invoice-templates/epc-payload.mjs';
import {
  gsm7SafeText, mailTemplatesAccepted, PRACTICE_NAME_IN_SMS, smsTemplateAccepted, worstCaseParts,
} from '../../tools/connector-sim/areas/invoice-templates/rules.mjs';
import { DOCUMENT_LABELS, documentKey, matchesDocumentFilter } from '../../tools/connector-sim/areas/invoices/document-types.mjs';
import { BUILT_IN_TEMPLATES, chosenTemplate, templatesAccepted } from '../../tools/connector-sim/areas/recall-templates/rules.mjs';
import { composeTemplatesAccepted } from '../../tools/connector-sim/areas/templates/rules.mjs';
import { smsParts } from '../../tools/connector-sim/sms-parts.mjs';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));
const fixture = (name) => expand(JSON.parse(readFileSync(path.join(ROOT, 'tests/fixtures/server-rules', name), 'utf8')));

// The fixtures' short forms: {"$text": pieces} is a string of pieces (a string, or [string,
// times]); {"$copies": n, "of": template} is n copies of the template with ids ending in -1 to -n.
function expand(value) {
  if (Array.isArray(value)) return value.map(expand);
  if (value === null || typeof value !== 'object') return value;
  if (Object.hasOwn(value, '$text')) return textOf(value.$text);
  if (Object.hasOwn(value, '$copies')) {
    return Array.from({ length: value.$copies }, (_, index) => ({ ...expand(value.of), id: `${value.of.id}-${index + 1}` }));
  }
  return Object.fromEntries(Object.entries(value).map(([key, member]) => [key, expand(member)]));
}
const textOf = (pieces) => pieces.map((piece) => (Array.isArray(piece) ? piece[0].repeat(piece[1]) : piece)).join('');

// The stored list, or false when a side refuses: the client throws, the server answers null.
const clientVerdict = (check) => {
  try {
    return check();
  } catch {
    return false;
  }
};
const serverVerdict = (stored) => stored ?? false;
const expectedVerdict = (entry, given) => (entry.accepted ? entry.stored ?? given : false);

// Runs every case through both sides; the mismatches name the side and the case.
function bothSides(cases, { client, server, expected }) {
  const mismatches = [];
  for (const entry of cases) {
    const want = expected(entry);
    for (const [side, run] of [['client', client], ['server', server]]) {
      const got = run(entry);
      if (!isDeepStrictEqual(got, want)) mismatches.push(`${side}: ${entry.name}: ${JSON.stringify(got)?.slice(0, 200)}`);
    }
  }
  return mismatches;
}
const isDeepStrictEqual = (a, b) => {
  try {
    assert.deepStrictEqual(a, b);
    return true;
  } catch {
    return false;
  }
};

// Every module specifier a source file names: static and dynamic imports, re-exports, require().
const SPECIFIERS = /(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+|\brequire\s*\(\s*)(['"])([^'"]+)\1/g;

test('no file under tools/connector-sim imports from web/', () => {
  const simulator = path.join(ROOT, 'tools/connector-sim');
  const web = path.join(ROOT, 'web');
  const files = readdirSync(simulator, { recursive: true }).filter((name) => /\.(?:mjs|js|cjs)$/.test(name));
  assert.ok(files.length > 40, 'the scan finds the simulator');
  const offending = [];
  for (const name of files) {
    const file = path.join(simulator, name);
    for (const [, , specifier] of readFileSync(file, 'utf8').matchAll(SPECIFIERS)) {
      const target = specifier.startsWith('file:') ? fileURLToPath(specifier)
        : specifier.startsWith('.') || path.isAbsolute(specifier) ? path.resolve(path.dirname(file), specifier) : null;
      if (target && (target === web || target.startsWith(`${web}${path.sep}`))) offending.push(`${name}: ${specifier}`);
    }
  }
  assert.deepEqual(offending, []);
});

test('the scan of imports finds every way a module is named', () => {
  const named = (text) => [...text.matchAll(SPECIFIERS)].map((match) => match[2]);
  assert.deepEqual(named("import { a } from '../../web/a.mjs';"), ['../../web/a.mjs']);
  assert.deepEqual(named("import '../../web/b.mjs';"), ['../../web/b.mjs']);
  assert.deepEqual(named("export { c } from \"../web/c.mjs\";"), ['../web/c.mjs']);
  assert.deepEqual(named("const d = await import( '../web/d.mjs' );"), ['../web/d.mjs']);
  assert.deepEqual(named("const e = require('../web/e.js');"), ['../web/e.js']);
});

test('SMS parts: GSM-7 or Unicode units and parts, on both sides', () => {
  const { cases } = fixture('sms-parts.json');
  const counted = ({ encoding, units, parts }) => ({ encoding, units, parts });
  assert.deepEqual(bothSides(cases, {
    client: (entry) => counted(analyzeSms(textOf(entry.text))),
    server: (entry) => counted(smsParts(textOf(entry.text))),
    expected: (entry) => counted(entry),
  }), []);
});

test('compose-view templates: the same verdict on both sides', () => {
  const { compose } = fixture('templates.json');
  assert.deepEqual(bothSides(compose, {
    client: (entry) => clientVerdict(() => validateTemplates(entry.list)),
    server: (entry) => serverVerdict(composeTemplatesAccepted(entry.list)),
    expected: (entry) => expectedVerdict(entry, entry.list),
  }), []);
});

test('recall and patient-selection templates: the same verdict on both sides', () => {
  const { recall, selection } = fixture('templates.json');
  assert.deepEqual([
    ...bothSides(recall, {
      client: (entry) => clientVerdict(() => validateRecallTemplates(entry.list)),
      server: (entry) => serverVerdict(templatesAccepted(entry.list, 'recall')),
      expected: (entry) => expectedVerdict(entry, entry.list),
    }),
    ...bothSides(selection, {
      client: (entry) => clientVerdict(() => validatePatientSelectionTemplates(entry.list)),
      server: (entry) => serverVerdict(templatesAccepted(entry.list, 'selection')),
      expected: (entry) => expectedVerdict(entry, entry.list),
    }),
  ], []);
});

test('the recall template a send takes, and the built-in texts, on both sides', () => {
  const { recallChoice, builtIn } = fixture('templates.json');
  const chosen = (template) => ({ id: template.id, subject: template.subject, text: template.text });
  const expected = (entry) => {
    if (entry.refused) return entry.refused;
    const listed = recallChoice.list.find((template) => template.id === entry.id);
    return listed ? chosen(listed) : { id: null, subject: entry.subject, text: entry.text };
  };
  assert.deepEqual(bothSides(recallChoice.cases, {
    client: (entry) => {
      try {
        return chosen(selectRecallTemplate(recallChoice.list, entry.channel, entry.recallTypeId, entry.choice));
      } catch (error) {
        return error.message;
      }
    },
    server: (entry) => {
      const result = chosenTemplate('recall', recallChoice.list, entry);
      return result.refused ?? chosen(result.template);
    },
    expected,
  }), []);

  const texts = (defaults) => Object.fromEntries(Object.entries(defaults).map(([channel, { subject, text }]) => [channel, { subject, text }]));
  assert.deepEqual(texts(RECALL_TEMPLATE_DEFAULTS), builtIn.recall, 'client: recall');
  assert.deepEqual(texts(PATIENT_SELECTION_TEMPLATE_DEFAULTS), builtIn.selection, 'client: selection');
  assert.deepEqual(texts(BUILT_IN_TEMPLATES.recall), builtIn.recall, 'server: recall');
  assert.deepEqual(texts(BUILT_IN_TEMPLATES.selection), builtIn.selection, 'server: selection');
});

test('invoice templates: mail templates, the password SMS and its longest case, on both sides', () => {
  const { invoiceMail, invoiceMailBase, invoiceSms, invoiceSmsWorstCase: worstCases, gsm7Names } = fixture('templates.json');
  // A case either gives its list or changes the invoice's template of the base list.
  const listOf = (entry) => entry.list ?? invoiceMailBase.map((template, index) => (index > 0 ? template
    : Object.fromEntries(Object.entries({ ...template, ...entry.replace }).filter(([, value]) => value !== null))));
  const stored = (entry) => (entry.replace && entry.accepted ? listOf(entry) : entry.stored ?? listOf(entry));
  assert.deepEqual([
    ...bothSides(invoiceMail, {
      client: (entry) => clientVerdict(() => validateInvoiceMailTemplates(listOf(entry))),
      server: (entry) => serverVerdict(mailTemplatesAccepted(listOf(entry))),
      expected: (entry) => (entry.accepted ? stored(entry) : false),
    }),
    ...bothSides(invoiceSms, {
      client: (entry) => clientVerdict(() => validateInvoiceSmsTemplate(entry.text)),
      server: (entry) => serverVerdict(smsTemplateAccepted(entry.text)),
      expected: (entry) => expectedVerdict(entry, entry.text),
    }),
    ...bothSides(worstCases, {
      client: (entry) => invoiceSmsWorstCase(entry.template, entry.sender).parts,
      server: (entry) => worstCaseParts(entry.template, entry.sender),
      expected: (entry) => entry.parts,
    }),
    ...bothSides(gsm7Names, {
      client: (entry) => invoiceSmsSafeText(entry.text, entry.max),
      server: (entry) => gsm7SafeText(entry.text, entry.max),
      expected: (entry) => entry.safe,
    }),
  ], []);
  assert.equal(PRACTICE_NAME_IN_SMS, 30);
});

test('the Girocode payload of payment data, on both sides', () => {
  const { base, cases } = fixture('epc-payloads.json');
  const paymentOf = (entry) => ({ ...base, ...entry.change });
  const payloadOr = (make) => {
    try {
      return make();
    } catch {
      return null;
    }
  };
  assert.deepEqual(bothSides(cases, {
    client: (entry) => payloadOr(() => buildEpcPayload(paymentOf(entry))),
    server: (entry) => payloadOr(() => epcPayload(paymentOf(entry))),
    expected: (entry) => entry.payload,
  }), []);
});

test('invoice document keys, labels and list filters, on both sides', () => {
  const { keys, filters, labels } = fixture('invoice-documents.json');
  const types = Object.keys(labels);
  assert.deepEqual([
    ...bothSides(keys, {
      client: (entry) => invoiceDocumentKey(entry.document),
      server: (entry) => documentKey(entry.document),
      expected: (entry) => entry.key,
    }),
    ...bothSides(filters.map((entry) => ({ ...entry, name: `filter ${entry.filter}` })), {
      client: (entry) => types.filter((type) => invoiceMatchesDocumentFilter(type, entry.filter)),
      server: (entry) => types.filter((type) => matchesDocumentFilter(type, entry.filter)),
      expected: (entry) => entry.shows,
    }),
  ], []);
  assert.deepEqual(Object.fromEntries(types.map((type) => [type, invoiceDocumentLabel(type)])), labels, 'client labels');
  assert.deepEqual(DOCUMENT_LABELS, labels, 'server labels');
});

test("the overview's seven Berlin days, on both sides", () => {
  const { cases } = fixture('overview-days.json');
  assert.deepEqual(bothSides(cases, {
    client: (entry) => clientWeek(Date.parse(entry.at)),
    server: (entry) => serverWeek(Date.parse(entry.at)),
    expected: (entry) => entry.days,
  }), []);
});

test('mail layouts the server keeps, on both sides; one mail domain', () => {
  const { base, cases } = fixture('mail-layouts.json');
  const layoutOf = (entry) => {
    const changed = { ...base, ...entry.change };
    return Object.fromEntries(Object.entries(changed).filter(([, value]) => value !== null));
  };
  assert.deepEqual(bothSides(cases, {
    client: (entry) => clientVerdict(() => Boolean(validateMailLayout(layoutOf(entry)))),
    server: (entry) => mailLayoutAccepted(layoutOf(entry)),
    expected: (entry) => entry.accepted,
  }), []);
  assert.equal(MAIL_DOMAIN, praxisMailDomain, 'the addresses the server issues end in the domain the client names');
});

test('what a sent message\'s evidence says, as the history shows it and the overview counts it, on both sides', () => {
  const { report, cases } = fixture('delivery-states.json');
  // A case's report overrides the base report's members; a member given as null is left out.
  const entryOf = (entry) => {
    if (!entry.report) return entry.entry;
    const delivery = Object.fromEntries(Object.entries({ ...report, ...entry.report }).filter(([, value]) => value !== null));
    return { ...entry.entry, delivery };
  };
  assert.deepEqual(bothSides(cases, {
    client: (entry) => (isRealSms(entryOf(entry)) ? deliveryState(entryOf(entry)) : null),
    server: (entry) => smsDeliveryState(entryOf(entry)),
    expected: (entry) => entry.state,
  }), []);
});
