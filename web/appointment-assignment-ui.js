// "Praxiszuordnung": every appointment type, and the free-text appointments without a type, is
// assigned to one site of the practice (or, for a session bound to one site, to that site or to
// none). Assignments of other practices are shown but never changed; saving never enables sending.
// A draft belongs to the sign-in it was loaded under: a connection change locks it until that
// sign-in returns, and it is never discarded by one.
//
// Publishes window.NORVIAppointmentAssignments.create; builds nothing until a host calls it.
(() => {
  'use strict';

  const PATH = '/v1/t2med/appointment-assignments';
  const core = import('./appointment-assignment-core.mjs');
  const TEXTS = Object.freeze({
    connect: 'Bitte mit der Praxis verbinden.',
    loading: 'Praxiszuordnung wird geladen …',
    saving: 'Praxiszuordnung wird gespeichert …',
    saved: 'Praxiszuordnung gespeichert. Kein Versand freigeschaltet.',
    lockedDraft: 'Anmeldung oder Verbindung geändert. Der Entwurf ist gesperrt. Zur ursprünglichen Anmeldung zurückkehren, um ihn weiterzubearbeiten.',
    reconnect: 'Bitte erneut mit der Praxis verbinden.',
    restored: 'Ursprüngliche Anmeldung wieder verbunden. Ungespeicherter Entwurf wiederhergestellt.',
    foreignStale: 'Eine andere Praxis hat eine veraltete Zuordnung. Nur diese Praxis kann sie nach Anmeldung entfernen. Sie kann das Speichern Ihrer Zuordnungen blockieren.',
    draftInvalid: 'Veraltete Zuordnungen reparieren: gelöschte Termintypen entfernen und ungültige Behandlungsorte neu wählen oder die Zuordnung aufheben. Erst danach speichern.',
    incomplete: 'Die gespeicherte Praxiszuordnung ist unvollständig. Änderungen prüfen und speichern; falls das Problem bleibt, Praxiszuordnung neu laden.',
  });

  const make = (tag, className, text) => {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  };
  const button = (label, className) => {
    const node = make('button', className, label);
    node.type = 'button';
    return node;
  };
  const option = (value, label) => {
    const node = make('option', '', label);
    node.value = value;
    return node;
  };
  const blankKey = (value) => (typeof value === 'string' && value.trim() !== '' ? value : null);

  // The panel's elements: the context lines, the free-text row, search and filter, the list with
  // its paging, and the page's save and reload buttons with their status line.
  function buildPanel() {
    const element = make('section', 'assignment-panel');
    element.setAttribute('role', 'region');
    element.setAttribute('aria-label', 'Praxiszuordnung für Terminerinnerungen');
    const intro = make('p', 'assignment-intro', 'Ordnen Sie Termintypen einer Betriebsstätte zu. Die zuständige Praxis kann bestehende Zuordnungen freigeben.');
    const status = make('p', 'ui-status assignment-status', TEXTS.connect);
    status.setAttribute('role', 'status');
    const body = make('div', 'assignment-body');
    const contextLine = make('p', 'assignment-context');
    const fallbackLine = make('p', 'ui-notice assignment-fallback');
    fallbackLine.dataset.tone = 'info';
    const hint = make('p', 'ui-notice assignment-hint');
    hint.dataset.tone = 'warning';
    hint.hidden = true;
    const freeRow = make('div', 'assignment-free');
    const tools = make('div', 'assignment-tools');
    const search = make('input', 'assignment-search');
    search.type = 'search';
    search.maxLength = 200;
    search.placeholder = 'Termintyp suchen';
    search.setAttribute('aria-label', 'Termintyp suchen');
    const onlyLabel = make('label', 'assignment-only');
    const only = make('input');
    only.type = 'checkbox';
    onlyLabel.append(only, make('span', '', 'Nur Unzugeordnete'));
    tools.append(search, onlyLabel);
    const countLine = make('p', 'assignment-count');
    countLine.setAttribute('role', 'status');
    const list = make('ul', 'assignment-list');
    const paging = make('div', 'assignment-paging');
    const previous = button('Zurück', 'assignment-previous');
    const pageLabel = make('span', 'assignment-page');
    const next = button('Weiter', 'assignment-next');
    paging.append(previous, pageLabel, next);
    body.append(contextLine, fallbackLine, hint, freeRow, tools, countLine, list, paging);
    element.append(intro, status, body, make('p', 'ui-supporting assignment-note',
      'Speichern ordnet Termine zu und schaltet keinen Versand frei. Freitexttermine mit ursprünglichem Termintyp folgen dessen Zuordnung.'));
    const save = button('Zuordnung speichern', 'assignment-save');
    save.dataset.uiVariant = 'primary';
    const reload = button('Neu laden', 'assignment-reload');
    reload.dataset.uiVariant = 'secondary';
    reload.setAttribute('aria-label', 'Praxiszuordnung neu laden');
    const pageStatus = make('p', 'assignment-page-status', 'Nicht geladen');
    pageStatus.setAttribute('role', 'status');
    return {
      element, status, body, contextLine, fallbackLine, hint, freeRow, search, only, countLine, list, paging, previous, pageLabel,
      next, save, reload, pageStatus,
    };
  }

  // One select (or a read-only text) for a type or the free-text default: a foreign owner is
  // named, a deleted type offers to remove (or restore) its assignment.
  function assignmentControl({ m, model }, { label, current, found, deletedType, onChoose, restore, siteMode, readOnly, enabled }) {
    if (found && !m.isOwn(model, found)) return make('span', 'assignment-owner', m.foreignOwnerText(model, found, siteMode));
    if (readOnly) {
      const site = current === null ? null : model.sites.find((entry) => m.key(entry.id) === m.key(current));
      return make('span', 'assignment-owner', site ? m.siteLabel(site) : current !== null ? 'Veraltete Zuordnung' : 'Unzugeordnet');
    }
    if (deletedType) {
      const wrap = make('span', 'assignment-deleted');
      if (current !== null) {
        const remove = button('Zuordnung entfernen', 'assignment-remove');
        remove.disabled = !enabled;
        remove.addEventListener('click', () => onChoose(null));
        wrap.append(make('span', '', 'Termintyp nicht mehr vorhanden. Zuordnung entfernen.'), remove);
      } else {
        const undo = button('Entfernung zurücknehmen', 'assignment-restore');
        undo.disabled = !enabled;
        undo.addEventListener('click', restore);
        wrap.append(make('span', '', 'Entfernung vorgemerkt. Zuordnung speichern.'), undo);
      }
      return wrap;
    }
    const select = make('select', 'assignment-select');
    select.setAttribute('aria-label', label);
    select.append(option('', 'Unzugeordnet'));
    const own = current !== null && model.sites.some((site) => m.key(site.id) === m.key(current));
    if (current !== null && !own) {
      const stale = option('__stale', `Ungültiger Behandlungsort (${m.key(current)}) · bitte ändern`);
      stale.disabled = true;
      select.append(stale);
      select.setAttribute('aria-invalid', 'true');
    }
    select.append(...model.sites.map((site, at) => option(String(at), m.siteLabel(site))));
    select.value = current === null ? '' : own ? String(model.sites.findIndex((site) => m.key(site.id) === m.key(current))) : '__stale';
    select.disabled = !enabled;
    select.addEventListener('change', () => {
      onChoose(select.value === '' ? null : model.sites[Number(select.value)].id);
    });
    return select;
  }

  function create({ request, identity, scope = null, onDirtyChange = null, onSaved = null } = {}) {
    if (typeof request !== 'function') throw new Error('request is required');
    const liveKey = () => blankKey(typeof identity === 'function' ? identity() : identity);
    const siteMode = scope !== null;
    const scopeOf = () => (typeof scope === 'function' ? scope() : scope);
    const state = {
      activeKey: null, draftKey: null, ticket: 0, busy: false, saving: false, suspended: true, failed: false,
      model: null, draft: null, baseline: null, search: '', onlyUnassigned: false, page: 1, dirty: false, m: null,
    };

    const {
      element, status, body, contextLine, fallbackLine, hint, freeRow, search, only, countLine, list, paging, previous, pageLabel,
      next, save, reload, pageStatus,
    } = buildPanel();

    const available = () => state.activeKey !== null && state.activeKey === state.draftKey && state.activeKey === liveKey() && !state.suspended && state.model !== null;
    const modelEditable = () => state.model !== null && (state.model.canEdit ?? (siteMode ? scopeOf()?.canEdit === true : true));
    const editable = () => available() && modelEditable();
    const valid = () => state.m && state.model && !state.m.draftInvalid(state.model, state.draft, siteMode);
    const foreignDraft = () => state.draftKey !== null && state.dirty && state.draftKey !== state.activeKey;

    function setStatus(text, error = false) {
      status.textContent = text;
      status.dataset.tone = error ? 'error' : 'info';
      status.classList.toggle('assignment-error', error);
    }

    function updateDirty() {
      const dirty = Boolean(state.model && state.draft && state.m.draftDirty(state.draft, state.baseline));
      if (dirty !== state.dirty) {
        state.dirty = dirty;
        onDirtyChange?.(dirty);
      }
    }

    function refreshControls() {
      updateDirty();
      body.inert = state.busy || !available();
      save.disabled = !(editable() && state.dirty && valid()) || state.busy;
      save.textContent = state.saving ? 'Wird gespeichert …' : 'Zuordnung speichern';
      save.title = state.model && !modelEditable() ? 'Die Praxiszuordnung ist nur lesbar.' : '';
      reload.disabled = state.busy || state.activeKey === null || state.activeKey !== liveKey() || foreignDraft();
      search.disabled = !available();
      only.disabled = !available();
      pageStatus.textContent = state.saving ? 'Wird gespeichert …' : state.busy ? TEXTS.loading
        : !available() || state.failed && !state.model ? 'Nicht geladen' : !modelEditable() ? 'Praxiszuordnung nur lesbar'
          : state.dirty ? 'Ungespeicherte Änderungen' : 'Praxiszuordnung geladen';
    }

    function emptyLists() {
      for (const node of [list, freeRow, contextLine, countLine]) node.replaceChildren();
      search.value = state.search;
      hint.hidden = true;
      fallbackLine.hidden = true;
      paging.hidden = true;
    }

    function suspend() {
      state.suspended = true;
      setStatus(state.dirty ? TEXTS.lockedDraft : TEXTS.reconnect);
      emptyLists();
      refreshControls();
    }

    const control = (label, current, found, deletedType, onChoose, restore) => assignmentControl(state, {
      label, current, found, deletedType, onChoose, restore, siteMode, readOnly: !modelEditable(), enabled: editable(),
    });

    function choose(typeKey, siteId) {
      if (siteId === null) state.draft.entries.delete(typeKey);
      else state.draft.entries.set(typeKey, siteId);
      afterChoice();
    }
    function afterChoice() {
      setStatus('');
      render();
      if (state.onlyUnassigned) search.focus();
    }

    function render() {
      refreshControls();
      if (!available() || !state.model) return;
      const { m, model, draft } = state;
      const site = model.sites.length === 1 ? model.sites[0] : null;
      contextLine.textContent = site ? `Betriebsstätte · ${m.siteLabel(site)}` : `Praxis · ${model.groupName}`;
      const standard = model.sites.find((entry) => model.defaultSiteId !== null && m.key(entry.id) === m.key(model.defaultSiteId));
      fallbackLine.hidden = false;
      fallbackLine.textContent = model.fallback && standard?.name ? 'Standard-Abrechnungsort wird verwendet.' : 'Betriebsstätte ausdrücklich zuordnen.';
      const invalidDraft = m.draftInvalid(model, draft, siteMode);
      hint.hidden = !(editable() && (!model.mappingValid || invalidDraft));
      hint.textContent = m.anyStaleForeign(model, siteMode) ? TEXTS.foreignStale : invalidDraft ? TEXTS.draftInvalid : TEXTS.incomplete;

      const freeLabel = 'Freitext ohne Termintyp';
      freeRow.replaceChildren(make('span', 'assignment-name', freeLabel), make('span', 'ui-supporting', 'Nur Freitexttermine ohne ursprünglichen Termintyp.'),
        model.sites.length === 0 ? make('span', 'ui-supporting', 'Keine Behandlungsorte für diese Praxis verfügbar.')
          : control(freeLabel, draft.freeSite, m.isOwn(model, model.freeTextOwner) ? null : model.freeTextOwner, false, (siteId) => {
            draft.freeSite = siteId;
            afterChoice();
          }, null));

      const hits = m.filteredTypes(model, draft, { search: state.search, onlyUnassigned: state.onlyUnassigned });
      const shown = m.pageOf(hits, state.page);
      state.page = shown.page;
      countLine.textContent = `${shown.from}–${shown.to} von ${hits.length} Treffern · ${model.types.length} Termintypen insgesamt`;
      pageLabel.textContent = `Seite ${shown.page} von ${shown.pages}`;
      paging.hidden = hits.length <= m.PAGE_SIZE;
      previous.disabled = shown.page <= 1;
      next.disabled = shown.page >= shown.pages;
      if (hits.length === 0) {
        list.replaceChildren(make('li', 'assignment-empty', model.types.length ? 'Keine passenden Termintypen. Suche ändern.' : 'Keine Termintypen vorhanden.'));
        return;
      }
      list.replaceChildren(...shown.slice.map((type) => {
        const typeKey = m.key(type.id);
        const found = model.owners.get(typeKey) ?? null;
        const row = make('li', 'assignment-row');
        row.dataset.typeId = typeKey;
        const name = make('span', 'assignment-name', type.name);
        name.title = type.name;
        const current = draft.entries.has(typeKey) ? draft.entries.get(typeKey) : null;
        row.append(name, control(type.name, current, m.isOwn(model, found) ? null : found, type.deleted, (siteId) => choose(typeKey, siteId),
          () => choose(typeKey, state.baseline.entries.get(typeKey) ?? null)));
        return row;
      }));
    }

    const currentTicket = (ticket, key) => ticket === state.ticket && key === state.activeKey && key === liveKey();

    function adopt(model) {
      state.model = model;
      state.draft = state.m.draftOf(model);
      state.baseline = state.m.draftOf(model);
      state.draftKey = state.activeKey;
      state.failed = false;
    }

    function checked(answer) {
      const model = state.m.normalize(answer);
      if (siteMode) state.m.checkSiteScope(model, scopeOf());
      return model;
    }

    async function load(confirm = false) {
      if (state.busy || state.activeKey === null || state.activeKey !== liveKey() || foreignDraft()) return;
      state.ticket += 1;
      const ticket = state.ticket;
      const key = state.activeKey;
      state.busy = true;
      refreshControls();
      try {
        if (state.dirty) {
          if (!confirm) return;
          const consent = await window.NORVIDialog.confirm({
            title: 'Zuordnung neu laden?', message: 'Ungespeicherte Praxiszuordnungen werden erst nach erfolgreichem Neuladen verworfen.', confirmLabel: 'Neu laden',
          });
          if (!consent || !currentTicket(ticket, key)) return;
        }
        setStatus(TEXTS.loading);
        state.m = await core;
        const answer = await request(PATH);
        if (!currentTicket(ticket, key)) return;
        const model = checked(answer);
        if (state.model && state.draftKey === key && (state.m.key(model.groupId) !== state.m.key(state.model.groupId) ||
            state.m.key(model.licenseId) !== state.m.key(state.model.licenseId))) throw new Error('identity_mismatch');
        adopt(model);
        setStatus('');
      } catch (error) {
        if (!currentTicket(ticket, key)) return;
        state.failed = true;
        setStatus(state.m ? state.m.errorText(error, false) : TEXTS.reconnect, true);
      } finally {
        if (ticket === state.ticket) {
          state.busy = false;
          if (state.activeKey !== liveKey()) suspend();
          else render();
        }
      }
    }

    async function store() {
      if (state.busy || !state.dirty || !editable() || !valid()) return;
      state.ticket += 1;
      const ticket = state.ticket;
      const key = state.activeKey;
      state.busy = true;
      state.saving = true;
      setStatus(TEXTS.saving);
      refreshControls();
      let saved = false;
      try {
        const answer = await request(PATH, state.m.saveBody(state.model, state.draft));
        if (!currentTicket(ticket, key)) return;
        const model = checked(answer);
        if (state.m.key(model.groupId) !== state.m.key(state.model.groupId) || state.m.key(model.licenseId) !== state.m.key(state.model.licenseId)) {
          throw new Error('identity_mismatch');
        }
        adopt(model);
        setStatus(TEXTS.saved);
        saved = true;
      } catch (error) {
        if (!currentTicket(ticket, key)) return;
        setStatus(state.m.errorText(error, true), true);
      } finally {
        if (ticket === state.ticket) {
          state.busy = false;
          state.saving = false;
          if (state.activeKey !== liveKey()) suspend();
          else render();
        }
      }
      if (!saved || !currentTicket(ticket, key)) return;
      onSaved?.();
      const dialog = window.NORVIDialog?.saved ?? window.NORVIDialog?.alert;
      await dialog?.({ title: 'Praxiszuordnung gespeichert', message: 'Die Zuordnung wurde gespeichert. Dadurch wird kein Versand freigeschaltet.' });
      reload.focus();
    }

    function connect(incoming = liveKey()) {
      const key = blankKey(incoming);
      if (key !== null && key === state.activeKey && !state.suspended && (state.busy || state.model)) {
        refreshControls();
        return;
      }
      state.ticket += 1;
      state.busy = false;
      state.saving = false;
      state.activeKey = key;
      if (key === null || foreignDraft() || key !== liveKey()) {
        suspend();
        return;
      }
      state.suspended = false;
      if (state.dirty && state.draftKey === key) {
        setStatus(TEXTS.restored);
        render();
        return;
      }
      state.model = null;
      state.draftKey = null;
      state.search = '';
      state.page = 1;
      search.value = '';
      load();
    }

    function disconnect() {
      state.ticket += 1;
      state.busy = false;
      state.saving = false;
      state.activeKey = null;
      suspend();
    }

    function showUnassigned() {
      state.onlyUnassigned = true;
      only.checked = true;
      state.search = '';
      search.value = '';
      state.page = 1;
      if (state.model) render();
    }

    search.addEventListener('input', () => {
      state.search = search.value.slice(0, 200);
      state.page = 1;
      render();
    });
    only.addEventListener('change', () => {
      state.onlyUnassigned = only.checked;
      state.page = 1;
      render();
    });
    for (const [pressed, other, step] of [[previous, next, -1], [next, previous, 1]]) {
      pressed.addEventListener('click', () => {
        state.page += step;
        render();
        (pressed.disabled ? other : pressed).focus();
      });
    }
    save.addEventListener('click', () => store());
    reload.addEventListener('click', () => load(true));
    emptyLists();
    refreshControls();

    return Object.freeze({
      element, pageStatus, actions: Object.freeze([save, reload]), showUnassigned, connect, disconnect,
      isDirty: () => state.dirty, isBusy: () => state.busy,
    });
  }

  window.NORVIAppointmentAssignments = Object.freeze({ create });
})();
