// The compose view's chart documentation choice: the doctor's role and the site under which a sent
// SMS is documented in the patient's chart, chosen in the two selects or in the chip's popover with
// its search, and remembered on the server as the user's standard. The compose view hands over its
// view, its state (the SMS options with their roles, sites and preference, and the flags that lock
// the choice), and `draftLocked()`, `refresh()` and `request(path, data)`.
import { chartChip } from './chart-chip.mjs';
import { chartPopoverPosition } from './chart-popover-position.mjs';
import { element, option } from './dom-element.mjs';

export const EMPTY_PREFERENCE = Object.freeze({ version: 0, roleId: null, siteId: null });

const PREFERENCE_TEXTS = Object.freeze({
  chart_preferences_update_required: 'Zum Merken dieser Auswahl den Ordalo Server aktualisieren.',
  chart_preference_conflict: 'Der Standard wurde inzwischen geändert. Bitte prüfen und erneut auswählen.',
  chart_selection_invalid: 'Diese Arztrolle ist für die aktive Betriebsstätte nicht verfügbar. Bitte die Auswahl prüfen.',
  practice_site_required: 'Zum Merken der Auswahl zuerst eine Betriebsstätte wählen.',
  practice_site_read_only: 'Für diese Betriebsstätte fehlt das Recht zur Aktendokumentation.',
  t2med_session_required: 'Bitte erneut mit Ihrem T2med-Benutzer anmelden.',
});
const PREFERENCE_FAILED = 'Auswahl nicht gespeichert. Bitte die Verbindung prüfen und erneut versuchen.';

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const codeOf = (error) => (typeof error === 'string' ? error : error?.message ?? String(error));
const lowerGerman = (text) => text.toLocaleLowerCase('de-DE').trim();

export function mountChartChoice(view, { state: s, api, request, draftLocked, refresh }) {
  const roleById = (id) => s.options.roles.find((role) => role.id === id) ?? null;
  const siteById = (id) => s.options.sites.find((site) => site.id === id) ?? null;
  const roleServes = (role, siteId) => Array.isArray(role?.siteIds) && role.siteIds.includes(siteId);

  function fillRoles() {
    const previous = view.roleChoice.value;
    const roles = s.options.roles.filter((role) => roleServes(role, view.siteChoice.value));
    const entries = roles.map((role) => option(role.id, role.shortCode || role.name));
    if (roles.length > 1) entries.unshift(option('', 'Wählen …'));
    view.roleChoice.replaceChildren(...entries);
    if (roles.some((role) => role.id === previous)) view.roleChoice.value = previous;
    else if (roles.length === 1) view.roleChoice.value = roles[0].id;
    else view.roleChoice.value = '';
    updateChartChoice();
  }

  function configureChartContext(keep = false) {
    const kept = keep ? { role: view.roleChoice.value, site: view.siteChoice.value } : null;
    s.preference = isRecord(s.options.preference) ? s.options.preference : EMPTY_PREFERENCE;
    view.siteChoice.replaceChildren(...s.options.sites.map((site) => option(site.id, site.shortCode || site.name)));
    if (s.options.defaultSiteId && siteById(s.options.defaultSiteId)) view.siteChoice.value = s.options.defaultSiteId;
    const preferred = roleById(s.preference.roleId);
    if (preferred && roleServes(preferred, s.preference.siteId) && siteById(s.preference.siteId)) {
      view.siteChoice.value = s.preference.siteId;
      fillRoles();
      view.roleChoice.value = preferred.id;
      updateChartChoice();
    } else {
      fillRoles();
    }
    if (kept && siteById(kept.site) && roleServes(roleById(kept.role), kept.site)) {
      view.siteChoice.value = kept.site;
      fillRoles();
      view.roleChoice.value = kept.role;
      updateChartChoice();
    }
    refresh();
  }

  const popoverOpen = () => view.popover.matches(':popover-open');

  function updateChartChoice() {
    const role = roleById(view.roleChoice.value);
    const site = siteById(view.siteChoice.value);
    const chip = chartChip(role, site);
    view.chip.textContent = chip.text;
    view.chip.title = chip.title;
    view.chip.setAttribute('aria-label', chip.title);
    view.chip.style.background = chip.background;
    view.chip.style.color = chip.foreground;
    view.chip.hidden = !view.documentBox.checked;
    view.chip.disabled = draftLocked() || s.preferenceSaving;
    view.chip.setAttribute('aria-expanded', String(popoverOpen() && view.documentBox.checked));
    view.remember.checked = role !== null && site !== null && s.preference.roleId === role.id && s.preference.siteId === site.id;
    view.remember.disabled = s.statusCheck || s.preferenceSaving || (!view.remember.checked && (role === null || site === null));
    if (!view.documentBox.checked && popoverOpen()) closeChartChoice();
    if (popoverOpen()) renderChartChoices();
  }

  function choiceButton(entry, pressed, badgeColors) {
    const button = element('button', 'ad-chart-entry');
    button.type = 'button';
    button.setAttribute('aria-pressed', String(pressed));
    button.disabled = s.preferenceSaving || s.statusCheck;
    button.title = entry.name;
    const badge = element('span', 'ad-chart-badge', entry.shortCode || '');
    if (badgeColors) {
      badge.style.background = badgeColors.background;
      badge.style.color = badgeColors.foreground;
    }
    button.append(badge, element('span', 'ad-chart-name', entry.name));
    return button;
  }

  function renderChartChoices() {
    const needle = lowerGerman(view.search.value);
    const key = JSON.stringify([needle, view.roleChoice.value, view.siteChoice.value, s.preferenceSaving, s.statusCheck, s.options]);
    if (key === s.chartRendered) return;
    s.chartRendered = key;
    const matches = (entry) => lowerGerman(`${entry.shortCode || ''} ${entry.name}`).includes(needle);
    const fill = (list, entries, chosen, onPick, colored) => {
      const buttons = entries.filter(matches).map((entry) => {
        const button = choiceButton(entry, entry.id === chosen, colored ? chartChip(entry, null) : null);
        button.addEventListener('click', () => {
          if (s.preferenceSaving) return;
          onPick(entry.id);
          list.querySelector('[aria-pressed="true"]')?.focus();
        });
        return button;
      });
      list.replaceChildren(...(buttons.length > 0 ? buttons : [element('p', 'ui-supporting', 'Keine Treffer')]));
    };
    const roles = s.options.roles.filter((role) => roleServes(role, view.siteChoice.value));
    fill(view.roleList, roles, view.roleChoice.value, (id) => {
      view.roleChoice.value = id;
      chooseRole();
    }, true);
    fill(view.siteList, s.options.sites, view.siteChoice.value, (id) => {
      view.siteChoice.value = id;
      chooseSite();
    }, false);
    positionChartChoice();
  }

  function positionChartChoice() {
    if (!popoverOpen()) return;
    const anchor = view.chip.getBoundingClientRect();
    const box = view.popover.getBoundingClientRect();
    const place = chartPopoverPosition(anchor, { width: box.width, height: box.height },
      { width: window.innerWidth, height: window.innerHeight });
    view.popover.style.left = `${place.left}px`;
    view.popover.style.top = `${place.top}px`;
    view.popover.style.setProperty('--tail-x', `${place.tail}px`);
    view.popover.dataset.side = place.side;
  }

  function closeChartChoice() {
    if (popoverOpen()) view.popover.hidePopover();
    view.chip.setAttribute('aria-expanded', 'false');
    view.chip.focus();
  }

  function openChartChoice() {
    if (popoverOpen()) {
      closeChartChoice();
      return;
    }
    view.search.value = '';
    s.chartRendered = '';
    view.popover.showPopover();
    updateChartChoice();
    renderChartChoices();
    view.search.focus();
  }

  function chooseSite() {
    if (draftLocked()) return;
    fillRoles();
    refresh();
  }

  function chooseRole() {
    if (draftLocked()) return;
    updateChartChoice();
    refresh();
  }

  function setChartStatus(text) {
    s.chartStatus = text;
    view.popoverStatus.textContent = text;
  }

  async function rememberChoice() {
    if (s.preferenceSaving || draftLocked()) {
      updateChartChoice();
      return;
    }
    const { group, epoch } = s;
    const actor = api.actor;
    const current = () => s.group === group && s.epoch === epoch && api.actor === actor;
    const ticked = view.remember.checked;
    const body = {
      version: s.preference.version ?? 0,
      roleId: ticked ? view.roleChoice.value || null : null,
      siteId: ticked ? view.siteChoice.value || null : null,
    };
    s.preferenceSaving = true;
    updateChartChoice();
    refresh();
    try {
      const answer = await request('/v1/t2med/chart-preferences', body);
      if (current()) {
        s.preference = isRecord(answer) ? answer : EMPTY_PREFERENCE;
        setChartStatus(s.preference.roleId ? 'Auswahl gemerkt' : 'Standard entfernt');
      }
    } catch (error) {
      if (current()) {
        const code = codeOf(error);
        if (code === 'chart_preference_conflict') {
          try {
            const stored = await request('/v1/t2med/chart-preferences');
            if (current() && isRecord(stored)) s.preference = stored;
          } catch {
            // The conflict text already asks the user to check the choice.
          }
        }
        setChartStatus(Object.hasOwn(PREFERENCE_TEXTS, code) ? PREFERENCE_TEXTS[code] : PREFERENCE_FAILED);
      }
    } finally {
      s.preferenceSaving = false;
      updateChartChoice();
      refresh();
    }
  }

  function chartReport(report) {
    s.chartDefault = report?.enabled === true;
    s.chartAuthenticated = report?.authenticated === true;
    if (!s.touched) view.documentBox.checked = s.chartDefault;
    fillRoles();
    refresh();
  }

  view.popoverClose.addEventListener('click', closeChartChoice);
  view.popoverDone.addEventListener('click', closeChartChoice);
  view.popover.addEventListener('toggle', (event) => {
    if (event.newState === 'closed') view.chip.setAttribute('aria-expanded', 'false');
  });
  view.popover.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') closeChartChoice();
  });
  view.search.addEventListener('input', renderChartChoices);
  view.remember.addEventListener('change', rememberChoice);
  view.roleChoice.addEventListener('change', chooseRole);
  view.siteChoice.addEventListener('change', chooseSite);
  window.addEventListener('resize', positionChartChoice);
  document.addEventListener('scroll', positionChartChoice, { capture: true, passive: true });

  return {
    fillRoles, configureChartContext, updateChartChoice, chartReport,
    // Opens the popover, or closes it when it is open.
    open: openChartChoice,
  };
}
