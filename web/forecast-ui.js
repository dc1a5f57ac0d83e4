// The cost forecast of SMS reminders: a direct comparison of one reminder 24 hours before the
// appointment against two (48 and 24 hours before) with one common text, or a forecast of the
// practice's own saved SMS rules, from the appointments of the last twelve completed months that
// the server evaluates read-only. Prices are example figures; nothing is booked, saved or sent.
// Every answer is checked strictly before a figure is shown; missing history is never 0 €.
//
// Publishes window.NORVIForecast.create; builds nothing until a host calls it.
(() => {
  'use strict';

  const TYPE_ID = /^[\w-]{1,128}$/;
  const FREE_TEXT = '__free_text__';
  const PRACTICE_PATH = '/v1/t2med/practice';
  const FORECAST_PATH = '/v1/reminders/forecast';
  const DEFAULT_TEXT = 'Wir erinnern Sie an Ihren Termin am {Datum} um {Uhrzeit}. {Signatur}';
  const CHIPS = Object.freeze(['Anrede', 'Vorname', 'Nachname', 'Terminliste', 'Signatur', 'Datum', 'Uhrzeit', 'Termintyp', 'Patientenhinweis', 'Telefon']);
  const SAMPLE_VALUES = '„Lena Sommerfeld“, „01.01.2026“, „10:00“, „Ihre Praxis“, „Bitte beachten Sie die Hinweise Ihrer Praxis.“ und „01.01.2026 · 10:00 Uhr · Termin“';
  const TEXTS = Object.freeze({
    initial: 'Mit dem Server verbinden, um die Prognose zu berechnen.',
    notCalculated: 'Noch nicht berechnet',
    changed: 'Einstellungen geändert – Prognose neu berechnen.',
    offline: 'Keine Serververbindung.',
    loadingGroups: 'Praxen werden geladen …',
    recalc: 'Server verbunden – Prognose erneut berechnen.',
    groupGone: 'Aktuelle Praxis nicht verfügbar. Bitte erneut verbinden.',
    groupsFailed: 'Praxen nicht geladen. Serververbindung erneut prüfen.',
    prices: 'Rechenpreise als Euro-Beträge mit höchstens drei Nachkommastellen eingeben.',
    reading: 'Gespeicherte Termine werden nur lesend ausgewertet …',
    compareUnavailable: 'Vergleich nicht verfügbar. Für beide Varianten ist eine verlässliche Kalender-Zuordnung erforderlich.',
    admin: 'Die Kostenprognose ist gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.',
    placeholders: 'SMS-Text und erlaubte Platzhalter prüfen. Kein Vergleich berechnet.',
    generic: 'Prognose nicht verfügbar. Verbindung, Regeln und Rechenpreise prüfen. Kein vollständiger Vergleich berechnet.',
    noReliable: 'Für diese Praxis ist noch keine verlässliche Zuordnung verfügbar.',
  });
  const ADMIN_CODES = new Set(['connector_update_required', 'forecast_connector_update_required']);
  const TEXT_CODES = new Set(['forecast_rule_invalid', 'forecast_template_invalid', 'forecast_comparison_rules_invalid']);

  const euroFormat = new Intl.NumberFormat('de-DE', { style: 'currency', currency: 'EUR', minimumFractionDigits: 2, maximumFractionDigits: 2 });
  const countFormat = new Intl.NumberFormat('de-DE', { maximumFractionDigits: 1 });
  const monthFormat = new Intl.DateTimeFormat('de-DE', { month: 'short', year: 'numeric', timeZone: 'Europe/Berlin' });
  const stampFormat = new Intl.DateTimeFormat('de-DE', { dateStyle: 'short', timeStyle: 'short' });
  const euro = (milli) => (Number.isFinite(milli) ? euroFormat.format(milli / 1000) : '—');
  const count = (value) => (Number.isFinite(value) ? countFormat.format(value) : '—');
  const monthLabel = (month) => monthFormat.format(new Date(`${month}-15T12:00:00Z`));
  const plural = (value, one, many) => `${count(value)} ${value === 1 ? one : many}`;

  const codeOf = (error) => (typeof error === 'string' ? error : error?.code ?? error?.message ?? '');
  function failureText(error) {
    const code = codeOf(error);
    if (error?.status === 404 || error?.status === 405 || ADMIN_CODES.has(code)) return TEXTS.admin;
    if (TEXT_CODES.has(code)) return TEXTS.placeholders;
    return TEXTS.generic;
  }

  const make = (tag, className, text) => {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  };
  let fieldCounter = 0;
  function field(labelText, control, accessible) {
    const wrap = make('label', 'forecast-field');
    control.id = `forecast-field-${fieldCounter += 1}`;
    if (accessible) control.setAttribute('aria-label', accessible);
    wrap.append(make('span', 'forecast-label', labelText), control);
    return wrap;
  }
  function option(value, label) {
    const node = make('option', '', label);
    node.value = value;
    return node;
  }

  // A table in a focusable region that scrolls sideways; the first cell of a row heads the row.
  function table(caption, columns, rows) {
    const region = make('div', 'forecast-table-region');
    region.tabIndex = 0;
    region.setAttribute('role', 'region');
    region.setAttribute('aria-label', `${caption} · bei Bedarf seitlich scrollen`);
    const node = make('table', 'forecast-table');
    node.append(make('caption', '', caption));
    const head = make('tr');
    for (const column of columns) {
      const cell = make('th', '', column);
      cell.scope = 'col';
      head.append(cell);
    }
    const thead = make('thead');
    thead.append(head);
    const body = make('tbody');
    for (const row of rows) {
      const line = make('tr');
      row.forEach((value, at) => {
        const cell = make(at === 0 ? 'th' : 'td', '', value);
        if (at === 0) cell.scope = 'row';
        line.append(cell);
      });
      body.append(line);
    }
    node.append(thead, body);
    region.append(node);
    return region;
  }

  function figures(target, { average, averageCostMilliEuro, averageTotalMilliEuro }) {
    const list = make('dl', 'forecast-figures');
    const row = (label, value) => list.append(make('dt', '', label), make('dd', '', value));
    row('Nachrichten / Monat', count(average?.messages));
    row('SMS-Teile / Monat', count(average?.segments));
    row('SMS-Kosten / Monat · netto', euro(averageCostMilliEuro));
    row('Mit Grundgebühr · netto', euro(averageTotalMilliEuro));
    target.append(list);
  }

  function collapsible(summary, ...children) {
    const node = make('details', 'forecast-basis');
    node.append(make('summary', '', summary), ...children);
    return node;
  }
  const warningsOf = (...answers) => [...new Set(answers.flatMap((answer) => (Array.isArray(answer.warnings) ? answer.warnings : []))
    .filter((text) => typeof text === 'string'))];
  function warningList(texts) {
    const list = make('ul', 'forecast-warnings');
    for (const text of texts) list.append(make('li', '', text));
    return list;
  }

  // The placeholder buttons that insert their name at the text's cursor, then call `inserted`.
  function placeholderChips(text, inserted) {
    const chips = make('div', 'forecast-chips');
    chips.setAttribute('role', 'group');
    chips.setAttribute('aria-label', 'Platzhalter in SMS-Text einfügen');
    const chipButtons = CHIPS.map((name) => {
      const chip = make('button', 'forecast-chip', `{${name}}`);
      chip.type = 'button';
      chip.addEventListener('click', () => {
        const token = `{${name}}`;
        const [from, to] = [text.selectionStart ?? text.value.length, text.selectionEnd ?? text.value.length];
        text.value = text.value.slice(0, from) + token + text.value.slice(to);
        text.focus();
        text.setSelectionRange(from + token.length, from + token.length);
        inserted();
      });
      chips.append(chip);
      return chip;
    });
    return { chips, chipButtons };
  }

  function create({ request, quantityLabel, getRules = null, getTypes = null, getGroupId, compareOnly = false, loadComparison } = {}) {
    if (typeof request !== 'function') throw new Error('request is required');
    const state = { connected: false, loaded: false, busy: false, connection: 0, calculation: 0, types: [] };

    const element = make('section', 'forecast-panel');
    element.setAttribute('role', 'region');
    element.setAttribute('aria-label', 'Kostenprognose für Terminerinnerungen');
    const intro = make('p', 'forecast-intro', 'Vergleichen Sie die Kosten für eine oder zwei Erinnerungen anhand bisheriger Termine.');
    const group = make('select', 'forecast-group');
    group.disabled = true;
    const price = make('input', 'forecast-price');
    price.value = '0,075';
    price.inputMode = 'decimal';
    const base = make('input', 'forecast-base');
    base.value = '19,90';
    base.inputMode = 'decimal';
    const mode = make('select', 'forecast-mode');
    mode.append(option('compare', 'Direktvergleich'), ...(compareOnly ? [] : [option('rules', 'Eigene Regeln')]));
    const type = make('select', 'forecast-type');
    const text = make('textarea', 'forecast-text');
    text.rows = 3;
    text.value = DEFAULT_TEXT;
    const { chips, chipButtons } = placeholderChips(text, () => invalidate());
    const modeField = field('Ansicht', mode, 'Berechnungsmodus');
    modeField.hidden = compareOnly;
    const typeField = field('Termintyp', type, 'Termintyp für Kostenvergleich');
    const textBlock = collapsible('SMS-Text und Platzhalter anpassen',
      field('Gemeinsamer SMS-Text', text, 'Gemeinsamer SMS-Text für Kostenvergleich'), chips,
      make('p', 'ui-supporting', 'Beide Varianten verwenden denselben Text, Termintyp und Rechenpreis. Gespeicherte Regeln werden nicht verändert.'));
    textBlock.classList.add('forecast-text-block');
    const fields = make('div', 'forecast-fields');
    fields.append(field('Praxis', group, 'Praxis für Prognose'), field('€/SMS-Teil · netto', price, 'Rechenpreis je SMS-Teil in Euro netto'),
      field('Grundgebühr / Monat · netto', base, 'Monatliche Grundgebühr als Rechenbeispiel in Euro netto'), modeField, typeField);
    const status = make('p', 'forecast-status', TEXTS.initial);
    status.setAttribute('role', 'status');
    const result = make('div', 'forecast-result');
    element.append(intro, fields, textBlock, status, result,
      make('p', 'ui-supporting forecast-note', 'Rechenbeispiel: 0,075 € netto je SMS-Teil und 19,90 € Grundgebühr im Monat, frei änderbar. Keine Verbrauchsabrechnung und kein gebuchter Tarif. Berechnen speichert keine Regeln und sendet keine Nachrichten.'));
    const action = make('button', 'forecast-calculate', 'Prognose berechnen');
    action.type = 'button';
    action.dataset.uiVariant = 'secondary';
    action.disabled = true;
    const pageStatus = make('p', 'forecast-page-status', TEXTS.notCalculated);
    pageStatus.setAttribute('role', 'status');

    const comparing = () => mode.value !== 'rules';
    function syncControls() {
      const off = !state.connected;
      for (const control of [price, base, mode, type, text, ...chipButtons]) control.disabled = off;
      typeField.hidden = !comparing();
      textBlock.hidden = !comparing();
      action.disabled = !(state.connected && state.loaded) || state.busy;
    }

    function syncTypes() {
      const chosen = type.value || '*';
      const listed = (typeof getTypes === 'function' ? getTypes() ?? [] : [])
        .filter((entry) => typeof entry?.id === 'string' && TYPE_ID.test(entry.id) && entry.id !== FREE_TEXT);
      state.types = listed;
      type.replaceChildren(option('*', 'Alle erlaubten Termintypen'), ...listed.map((entry) => option(entry.id, entry.name ?? entry.id)));
      type.value = listed.some((entry) => entry.id === chosen) ? chosen : '*';
    }

    function invalidate() {
      state.calculation += 1;
      status.textContent = state.connected ? TEXTS.changed : TEXTS.offline;
      result.replaceChildren();
      pageStatus.textContent = TEXTS.notCalculated;
    }

    async function setConnected(flag) {
      state.connection += 1;
      const connection = state.connection;
      state.connected = Boolean(flag);
      state.loaded = false;
      invalidate();
      syncControls();
      if (!state.connected) {
        group.replaceChildren();
        return;
      }
      status.textContent = TEXTS.loadingGroups;
      try {
        const profile = await request(PRACTICE_PATH);
        if (connection !== state.connection) return;
        const wanted = getGroupId?.() ?? null;
        const groups = Array.isArray(profile?.groups) ? profile.groups.filter((entry) => typeof entry?.id === 'string') : [];
        const shown = wanted ? groups.filter((entry) => entry.id === wanted) : groups;
        group.replaceChildren(...shown.map((entry) => option(entry.id, typeof entry.name === 'string' ? entry.name : entry.id)));
        state.loaded = shown.length > 0;
        syncTypes();
        if (!state.loaded) {
          status.textContent = TEXTS.groupGone;
          syncControls();
          return;
        }
        group.value = shown[0].id;
        syncControls();
        if (state.busy) status.textContent = TEXTS.recalc;
        else refresh();
      } catch {
        if (connection !== state.connection) return;
        status.textContent = TEXTS.groupsFailed;
        syncControls();
      }
    }

    async function refresh() {
      if (!state.connected || !state.loaded || state.busy) return;
      pageStatus.textContent = TEXTS.notCalculated;
      const connection = state.connection;
      const comparison = await loadComparison().catch(() => null);
      if (connection !== state.connection || state.busy) return;
      if (!comparison) {
        status.textContent = TEXTS.generic;
        return;
      }
      const priceMilliEuro = comparison.parse(price.value);
      const baseMilliEuro = comparison.parse(base.value);
      if (priceMilliEuro === null || baseMilliEuro === null) {
        status.textContent = TEXTS.prices;
        return;
      }
      const groupId = group.value;
      if (!groupId || groupId !== getGroupId?.() || ![...group.options].some((entry) => entry.value === groupId)) {
        invalidate();
        state.loaded = false;
        syncControls();
        status.textContent = TEXTS.groupGone;
        return;
      }
      state.calculation += 1;
      const stamp = JSON.stringify([mode.value, groupId, price.value, base.value, type.value, text.value, state.types.map((entry) => entry.id)]);
      const ticket = { calculation: state.calculation, connection: state.connection, stamp };
      const current = () => ticket.calculation === state.calculation && ticket.connection === state.connection &&
        ticket.stamp === JSON.stringify([mode.value, group.value, price.value, base.value, type.value, text.value, state.types.map((entry) => entry.id)]);
      const scenario = { priceMilliEuro, baseMilliEuro };
      const rules = comparing() ? null : structuredClone(getRules?.() ?? []);
      state.busy = true;
      syncControls();
      status.textContent = TEXTS.reading;
      result.replaceChildren();
      try {
        if (comparing()) {
          const variants = comparison.makeComparisonRules({ typeId: type.value, text: text.value });
          const answers = await Promise.all(variants.map((variant) => request(FORECAST_PATH, { groupId, rules: variant, scenario })));
          if (!current()) return;
          if (answers.some((answer) => answer?.available === true && answer.estimationBasis !== 'all_matching_appointments')) {
            throw new Error('connector_update_required');
          }
          if (answers.some((answer) => answer?.available !== true)) {
            status.textContent = TEXTS.compareUnavailable;
            return;
          }
          showComparison(comparison.compareForecasts(answers[0], answers[1], { group: groupId, scenario }));
        } else {
          const answer = await request(FORECAST_PATH, { groupId, rules, scenario });
          if (!current()) return;
          if (answer?.available !== true) {
            status.textContent = typeof answer?.message === 'string' && answer.message !== '' ? answer.message : TEXTS.noReliable;
            return;
          }
          if (answer.estimationBasis !== 'all_matching_appointments') {
            status.textContent = TEXTS.admin;
            return;
          }
          const enabled = rules.filter((rule) => rule.enabled === true).length;
          showForecast(comparison.checkForecast(answer, groupId, scenario, enabled));
        }
      } catch (error) {
        if (!current()) return;
        result.replaceChildren();
        status.textContent = failureText(error);
      } finally {
        if (ticket.connection === state.connection) {
          state.busy = false;
          syncControls();
        }
      }
    }

    const calculatedAt = () => {
      pageStatus.textContent = `Berechnet am ${stampFormat.format(new Date())}`;
    };
    const typeName = () => (type.value === '*' ? 'Alle erlaubten Termintypen' : state.types.find((entry) => entry.id === type.value)?.name ?? type.value);

    function showComparison({ one, two, delta }) {
      calculatedAt();
      const { months } = one.period;
      status.textContent = `${monthLabel(months[0])} bis ${monthLabel(months[11])} · ${one.coverageMonths} von 12 Monaten mit erkennbarer Kalenderhistorie.`;
      const nodes = [];
      if (one.coverageMonths === 0 || two.coverageMonths === 0) {
        nodes.push(make('p', 'ui-notice forecast-no-history', 'Keine ausreichende Historie. Monatskosten und Mehrkosten sind unbekannt, nicht 0 €.'));
        result.replaceChildren(...nodes);
        return;
      }
      const matches = one.total.messages;
      nodes.push(matches > 0
        ? make('p', 'forecast-matches', `${typeName()} · ${count(matches)} ${matches === 1 ? 'passender Termin' : 'passende Termine'} im Zeitraum.`)
        : make('p', 'ui-notice forecast-matches', `Für „${typeName()}“ wurden im ausgewerteten Kalenderzeitraum keine passenden Termine gefunden. Der laufende Monat ist ausgeschlossen.`));
      const cards = make('div', 'forecast-cards');
      for (const [title, line, answer] of [['24 h', 'Eine Erinnerung vor dem Termin', one], ['48 h + 24 h', 'Zwei Erinnerungen vor dem Termin', two]]) {
        const card = make('article', 'forecast-card');
        card.append(make('h3', '', title), make('p', 'ui-supporting', line));
        figures(card, answer);
        cards.append(card);
      }
      nodes.push(cards);
      const extra = make('div', 'forecast-delta');
      extra.append(make('h3', '', 'Mehrkosten für die zweite Erinnerung'),
        make('p', '', `${euro(delta.averageCostMilliEuro)} netto / Monat · ${quantityLabel(delta.averageMessages, 'zusätzliche Nachricht', 'zusätzliche Nachrichten', count)} · ${quantityLabel(delta.averageSegments, 'zusätzlicher SMS-Teil', 'zusätzliche SMS-Teile', count)}`),
        make('p', '', `Mit Grundgebühr: ${euro(delta.averageTotalMilliEuro)} netto Mehrkosten / Monat. Die gemeinsame Grundgebühr fällt in beiden Varianten einmal an.`));
      nodes.push(extra);
      nodes.push(make('p', 'ui-supporting', `Monatsmittel über ${one.coverageMonths} Monat${one.coverageMonths === 1 ? '' : 'e'} mit erkennbarer Historie. Je passendem Termin zählt jede ausgewählte SMS-Regel einmal; Einwilligung, Mobilnummer und möglicher Versandzeitpunkt werden nicht abgezogen. Eine Nachricht kann mehrere SMS-Teile umfassen.`));
      if (one.estimatedPlaceholders > 0 || two.estimatedPlaceholders > 0) {
        nodes.push(make('p', 'ui-notice', `Nachrichten mit Beispielwerten: 24 h ${count(one.estimatedPlaceholders)} · 48 h + 24 h ${count(two.estimatedPlaceholders)}. Tatsächliche Textlängen und Kosten können abweichen.`));
      }
      if (one.overLimitMessages > 0 || two.overLimitMessages > 0) {
        nodes.push(make('p', 'ui-notice', 'Einzelne Nachrichten überschreiten das Versandlimit von 3 SMS-Teilen. Alle Teile sind geschätzt; das echte Versandlimit bleibt unverändert.'));
      }
      const monthRows = one.monthly.map((entry, at) => [monthLabel(entry.month),
        entry.forecastHistoryPresent ? count(entry.appointments) : '—',
        entry.forecastHistoryPresent ? euro(entry.costMilliEuro) : 'Keine Historie',
        two.monthly[at].forecastHistoryPresent ? euro(two.monthly[at].costMilliEuro) : 'Keine Historie']);
      const warnings = warningsOf(one, two);
      nodes.push(collapsible('Berechnungsgrundlage und Monatswerte',
        make('p', 'ui-supporting', 'Zwölf abgeschlossene Kalendermonate. Alle Buchungsarten. Historische Freitexttermine, gelöschte Termine, Änderungsregeln und Ad-hoc-SMS sind nicht enthalten. Erste Monate und Datenbestand können unvollständig sein. Dieser Vergleich ist keine Versandfreigabe.'),
        table('Monatliche SMS-Kosten · netto', ['Monat', 'Passende Termine', '24 h', '48 h + 24 h'], monthRows),
        ...(warnings.length ? [warningList(warnings)] : [])));
      result.replaceChildren(...nodes);
    }

    function showForecast(answer) {
      calculatedAt();
      const nodes = [];
      if (answer.activeRules === 0) {
        status.textContent = 'Keine SMS-Regel eingeschaltet. Mindestens eine SMS-Erinnerung für einen Termintyp einschalten und „Prognose berechnen“ wählen. Ihr Regelentwurf wird dabei nicht gespeichert.';
        return;
      }
      const coverage = answer.coverageMonths;
      status.textContent = `${coverage} von 12 Monaten mit erkennbarer Datenhistorie · ${answer.activeRules} eingeschaltete SMS-Regel${answer.activeRules === 1 ? '' : 'n'} im Entwurf.`;
      nodes.push(make('p', 'ui-supporting', 'Je passendem historischen Termin und eingeschalteter SMS-Regel wird eine Nachricht angenommen. Termintyp und ausgewählte Buchungsart gelten weiterhin. Einwilligung, Mobilnummer, Absagestatus und möglicher Versandzeitpunkt werden nicht abgezogen – auch abgesagte oder spät gebuchte Termine zählen.'));
      if (coverage > 0) {
        const box = make('div', 'forecast-card');
        figures(box, answer);
        nodes.push(box);
        const { total } = answer;
        nodes.push(make('p', '', `Im betrachteten Zeitraum: ${plural(total.appointments, 'Termin', 'Termine')} · ${plural(total.messages, 'geschätzte Nachricht', 'geschätzte Nachrichten')} · ${plural(total.segments, 'SMS-Teil', 'SMS-Teile')}. Eine Nachricht kann mehrere SMS-Teile umfassen; der Preis gilt je Teil. Monatsmittel nur über ${plural(coverage, 'Monat', 'Monate')} mit erkennbarer Historie, nicht pauschal über zwölf.`));
      } else {
        nodes.push(make('p', 'ui-notice forecast-no-history', 'Keine ausreichende Historie für diese SMS-Regeln. Monatskosten sind unbekannt, nicht 0 €. Für Buchungsbestätigungen wird auch die Erstellhistorie benötigt.'));
      }
      if (answer.estimatedPlaceholders > 0) {
        nodes.push(make('p', 'ui-notice', `${count(answer.estimatedPlaceholders)} Nachrichten mit Beispielwerten für fehlende Platzhalter geschätzt. Beispiele: ${SAMPLE_VALUES}. Die tatsächlichen Textlängen und Kosten können abweichen.`));
      }
      if (answer.overLimitMessages > 0) {
        nodes.push(make('p', 'ui-notice', `${count(answer.overLimitMessages)} Nachrichten überschreiten das Versandlimit von 3 SMS-Teilen. Alle Teile sind in dieser Kostenschätzung enthalten. Das Limit für echten Versand bleibt unverändert.`));
      }
      nodes.push(table('Letzte zwölf abgeschlossenen Kalendermonate', ['Monat', 'Termine', 'Neu angelegt', 'Nachrichten', 'SMS-Teile', 'SMS-Kosten · netto'],
        answer.monthly.map((entry) => [monthLabel(entry.month),
          entry.startHistoryPresent ? count(entry.appointments) : 'Keine Historie',
          entry.creationHistoryPresent ? count(entry.createdAppointments) : 'Keine Historie',
          ...(entry.forecastHistoryPresent ? [count(entry.messages), count(entry.segments), euro(entry.costMilliEuro)] : ['—', '—', '—'])])));
      const exclusions = answer.exclusions ?? {};
      const reasons = [['booking_source_excluded', 'Andere Buchungsart'], ['booking_source_unknown', 'Buchungsart nicht ermittelbar']]
        .filter(([key]) => Number.isSafeInteger(exclusions[key]) && exclusions[key] > 0);
      if (reasons.length) {
        nodes.push(table('Durch die Buchungsart nicht mitgerechnete Regel-Nachrichten', ['Grund', 'Anzahl'],
          reasons.map(([key, label]) => [label, count(exclusions[key])])));
      }
      nodes.push(make('p', 'ui-supporting', 'Historische Freitexttermine und Änderungsregeln sind nicht enthalten. Schätzung heutiger Regeln, keine tatsächlich versendeten oder abgerechneten SMS.'));
      const types = (Array.isArray(answer.byType) ? answer.byType : [])
        .filter((entry) => entry?.total && (entry.total.appointments > 0 || entry.total.createdAppointments > 0));
      const warnings = warningsOf(answer);
      nodes.push(collapsible('Berechnungsgrundlage und Termintypen',
        make('p', 'ui-supporting', 'Vor-Termin-Regeln zählen im Terminmonat, Buchungsbestätigungen im Erstellungsmonat. Gelöschte Termine, historische Freitexttermine und Änderungsregeln sowie Ad-hoc-SMS sind nicht enthalten. Erkennbare Historie garantiert weder volle erste Monate noch einen vollständigen Datenbestand.'),
        table('Termintypen im betrachteten Zeitraum', ['Termintyp', 'Termine', 'Neu angelegt', 'Nachrichten', 'SMS-Teile'],
          types.map((entry) => [String(entry.name ?? ''), count(entry.total.appointments), count(entry.total.createdAppointments),
            count(entry.total.messages), count(entry.total.segments)])),
        ...(warnings.length ? [warningList(warnings)] : [])));
      result.replaceChildren(...nodes);
    }

    for (const control of [price, base, group, type, text]) control.addEventListener('input', invalidate);
    for (const control of [group, type]) control.addEventListener('change', invalidate);
    mode.addEventListener('change', () => {
      invalidate();
      syncControls();
    });
    action.addEventListener('click', () => refresh());
    syncTypes();
    syncControls();
    return Object.freeze({ element, action, pageStatus, invalidate, setConnected, syncTypes });
  }

  window.NORVIForecast = Object.freeze({ create });
})();
