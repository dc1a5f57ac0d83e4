// The one catalogue of message placeholders: their display forms (what the staff see and type),
// their wire forms per message area (what the practice server stores), their sample values, and
// the conversion of texts between the two forms. Pure: no DOM, importable anywhere.

const deepFreeze = (value) => {
  for (const member of Object.values(value)) {
    if (member && typeof member === 'object') deepFreeze(member);
  }
  return Object.freeze(value);
};

const SAMPLE_FIRST_NAME = 'Lena';
const SAMPLE_SURNAME = 'Beispiel';

// name → display form, wire form per area, sample value and the further single-brace names it
// answers to.
const CATALOGUE = {
  Anrede: {
    display: 'Anrede',
    wire: { messages: '{Anrede}', recalls: '{{anrede}}', patientLists: '{{anrede}}', invoices: '{{anrede}}' },
    sample: `Frau ${SAMPLE_SURNAME}`,
  },
  Vorname: {
    display: 'Vorname',
    wire: { messages: '{Vorname}', recalls: '{{vorname}}', patientLists: '{{vorname}}', invoices: '{{vorname}}' },
    sample: SAMPLE_FIRST_NAME,
  },
  Nachname: {
    display: 'Nachname',
    wire: { messages: '{Nachname}', recalls: '{{nachname}}', patientLists: '{{nachname}}', invoices: '{{nachname}}' },
    sample: SAMPLE_SURNAME,
  },
  Praxis: {
    display: 'Praxis',
    wire: {
      messages: '{Praxis}', recalls: '{{praxis}}', patientLists: '{{praxis}}', invoices: '{{praxis}}',
      invoiceSms: '{{praxis}}',
    },
    sample: 'Ihre Praxis',
  },
  Telefon: { display: 'Telefon', wire: { messages: '{Telefon}' }, sample: '030 123456' },
  Datum: { display: 'Datum', wire: { messages: '{Datum}' }, sample: '12.10.2026' },
  Uhrzeit: { display: 'Uhrzeit', wire: { messages: '{Uhrzeit}' }, sample: '09:30' },
  Termintyp: { display: 'Termintyp', wire: { messages: '{Termintyp}' }, sample: 'Kontrolle' },
  Patientenhinweis: {
    display: 'Patientenhinweis',
    wire: { messages: '{Patientenhinweis}' },
    sample: 'Bitte bringen Sie Ihre Versichertenkarte mit.',
  },
  Terminliste: {
    display: 'Terminliste',
    wire: { messages: '{Terminliste}' },
    sample: '12.10.2026, 09:30 · Kontrolle\n19.10.2026, 11:00 · Besprechung',
  },
  NaechsterTermin: { display: 'Nächster Termin', wire: { messages: '{NaechsterTermin}' }, sample: '12.10.2026 · 09:30 Uhr' },
  AltesDatum: { display: 'Altes Datum', wire: { messages: '{AltesDatum}' }, sample: '11.10.2026' },
  AlteUhrzeit: { display: 'Alte Uhrzeit', wire: { messages: '{AlteUhrzeit}' }, sample: '08:30' },
  Signatur: {
    display: 'Signatur',
    wire: { messages: '{Signatur}', recalls: '{{signatur}}', patientLists: '{{signatur}}', invoices: '{{signatur}}' },
    sample: 'Ihr Praxisteam',
  },
  Recall: { display: 'Recall-Typ', wire: { recalls: '{{recall}}' }, sample: 'Vorsorge', aliases: ['Recall'] },
  RecallDatum: { display: 'Recall-Datum', wire: { recalls: '{{datum}}' }, sample: '12.10.2026' },
  Empfaenger: {
    display: 'Empfänger',
    wire: { invoices: '{{empfaenger}}' },
    sample: `${SAMPLE_FIRST_NAME} ${SAMPLE_SURNAME}`,
  },
  Rechnungsnummer: {
    display: 'Rechnungsnummer',
    wire: { invoices: '{{rechnungsnummer}}', invoiceSms: '{{rechnungsnummer}}' },
    sample: 'BEISPIEL-2026-0042',
  },
  Dokumentart: {
    display: 'Dokumentart',
    wire: { invoices: '{{dokumentart}}', invoiceSms: '{{dokumentart}}' },
    sample: 'Rechnung',
  },
  Passwort: { display: 'Passwort', wire: { invoiceSms: '{{passwort}}' }, sample: 'Sonne-Apfel-Wolke-4821' },
  Abrechnungsgruppe: {
    display: 'Praxis',
    wire: { mailLayout: '{{KV_GRUPPE}}' },
    sample: 'Praxis Beispiel',
    aliases: ['Abrechnungsgruppe'],
  },
  Betriebsstaette: { display: 'Betriebsstätte', wire: { mailLayout: '{{ORT_NAME}}' }, sample: 'Praxis am Stadtpark' },
  Strasse: { display: 'Straße', wire: { mailLayout: '{{ORT_STRASSE}}' }, sample: 'Parkstraße' },
  Hausnummer: { display: 'Hausnummer', wire: { mailLayout: '{{ORT_HAUSNUMMER}}' }, sample: '12' },
  PLZ: { display: 'PLZ', wire: { mailLayout: '{{ORT_PLZ}}' }, sample: '10115' },
  Ort: { display: 'Ort', wire: { mailLayout: '{{ORT_ORT}}' }, sample: 'Berlin' },
  OrtTelefon: { display: 'Telefon', wire: { mailLayout: '{{ORT_TELEFON}}' }, sample: '030 123456' },
  // The reserved top-level domain .example keeps the sample address from reaching anyone.
  OrtEmail: { display: 'E-Mail', wire: { mailLayout: '{{ORT_EMAIL}}' }, sample: 'kontakt@praxis-am-stadtpark.example' },
};

// Each area's placeholders in the order of its chips and of matching, and those only understood
// in stored texts, no longer offered.
const AREA_PLACEHOLDERS = {
  messages: {
    names: [
      'Anrede', 'Vorname', 'Nachname', 'Terminliste', 'Signatur', 'Datum', 'Uhrzeit', 'Termintyp',
      'Patientenhinweis', 'NaechsterTermin', 'AltesDatum', 'AlteUhrzeit', 'Telefon', 'Praxis',
    ],
    legacy: ['Praxis'],
  },
  recalls: { names: ['Anrede', 'Vorname', 'Nachname', 'Signatur', 'Recall', 'RecallDatum', 'Praxis'], legacy: ['Praxis'] },
  patientLists: { names: ['Anrede', 'Vorname', 'Nachname', 'Signatur', 'Praxis'], legacy: ['Praxis'] },
  invoices: {
    names: ['Anrede', 'Vorname', 'Nachname', 'Signatur', 'Rechnungsnummer', 'Dokumentart', 'Empfaenger', 'Praxis'],
    legacy: ['Empfaenger', 'Praxis'],
  },
  mailLayout: {
    names: ['Abrechnungsgruppe', 'Betriebsstaette', 'Strasse', 'Hausnummer', 'PLZ', 'Ort', 'OrtTelefon', 'OrtEmail'],
    legacy: [],
  },
  invoiceSms: { names: ['Praxis', 'Rechnungsnummer', 'Dokumentart', 'Passwort'], legacy: [] },
};

// Placeholders of the area messages that may name the n-th appointment of a list ({Datum-2}).
const NUMBERED = ['Datum', 'Uhrzeit', 'AltesDatum', 'AlteUhrzeit'];
const NUMBER_SUFFIX = /^-[0-9]+$/;

const token = (inner) => `{${inner}}`;

export const placeholderDefinitions = deepFreeze(Object.fromEntries(
  Object.entries(CATALOGUE).map(([name, { display, wire, sample }]) => [name, { name, display, wire: { ...wire }, sample }]),
));

export const samples = deepFreeze(Object.fromEntries(Object.entries(CATALOGUE).map(([name, { sample }]) => [name, sample])));
export { samples as Samples };

export const areas = deepFreeze(Object.fromEntries(Object.entries(AREA_PLACEHOLDERS).map(([area, { names, legacy }]) => {
  const definitions = names.map((name) => {
    const { display, wire, sample } = CATALOGUE[name];
    return { name, display, wire: wire[area] ?? null, sample, legacy: legacy.includes(name) };
  });
  const allowedPatterns = area === 'messages'
    ? NUMBERED.map((name) => `${CATALOGUE[name].display}-N`)
    : [];
  return [area, {
    allowed: definitions.filter((definition) => !definition.legacy).map((definition) => definition.display),
    allowedPatterns,
    definitions,
  }];
})));

export const allowedPlaceholders = deepFreeze(Object.fromEntries(Object.entries(areas).map(([area, { allowed }]) => [area, [...allowed]])));
export const allowedPlaceholderPatterns = deepFreeze(Object.fromEntries(
  Object.entries(areas).map(([area, { allowedPatterns }]) => [area, [...allowedPatterns]]),
));

function areaOf(area) {
  if (typeof area !== 'string' || !Object.hasOwn(areas, area)) {
    throw new TypeError(`placeholder_area_invalid: ${String(area)}`);
  }
  return areas[area];
}

export function allowed(area) {
  return [...areaOf(area).allowed];
}

export function definitionsFor(area, { includeLegacy = false } = {}) {
  return areaOf(area).definitions
    .filter((definition) => includeLegacy || !definition.legacy)
    .map((definition) => ({ ...definition }));
}

const lowerGerman = (text) => text.toLocaleLowerCase('de-DE');

// The suffix ("-2") when `inner` numbers the appointment of `definition`, else null.
function numberSuffix(definition, inner) {
  if (!NUMBERED.includes(definition.name)) return null;
  for (const base of [definition.display, definition.name]) {
    if (inner.startsWith(base) && NUMBER_SUFFIX.test(inner.slice(base.length))) {
      return inner.slice(base.length);
    }
  }
  return null;
}

// The first of the area's entries that `placeholder` names, with its number suffix ('' for none).
function matchPlaceholder(area, placeholder, inner) {
  for (const definition of areas[area].definitions) {
    const aliases = CATALOGUE[definition.name].aliases ?? [];
    if (placeholder === token(definition.display) || placeholder === definition.wire
      || aliases.some((alias) => placeholder === token(alias))) {
      return { definition, suffix: '' };
    }
    if (area === 'recalls' && definition.wire !== null && lowerGerman(placeholder) === lowerGerman(definition.wire)) {
      return { definition, suffix: '' };
    }
    if (area === 'messages') {
      const suffix = numberSuffix(definition, inner);
      if (suffix !== null) return { definition, suffix };
    }
  }
  return null;
}

// A double-brace placeholder is tried before a single-brace one at each position.
const PLACEHOLDER = /\{\{([^{}]+)\}\}|\{([^{}]+)\}/g;

function convert(text, area, render) {
  areaOf(area);
  if (typeof text !== 'string') throw new TypeError('placeholder_text_invalid');
  const unknown = [];
  const converted = text.replace(PLACEHOLDER, (placeholder, doubleInner, singleInner) => {
    const inner = doubleInner ?? singleInner;
    const match = matchPlaceholder(area, placeholder, inner);
    if (match === null) {
      if (!unknown.includes(inner)) unknown.push(inner);
      return placeholder;
    }
    return render(match.definition, match.suffix);
  });
  return { text: converted, unknown };
}

export function toDisplay(text, area) {
  return convert(text, area, (definition, suffix) => token(definition.display + suffix));
}

export function toWire(text, area) {
  return convert(text, area, (definition, suffix) => (suffix === '' ? definition.wire : token(definition.name + suffix)));
}
