// Modal dialogs: the frozen page global NORVIDialog, the one way in which pages ask the user to
// confirm, acknowledge or choose. One dialog of this module at a time: a call while one is open
// is refused at once with the dismissed value, nothing is queued.
(() => {
  'use strict';

  const TONES = new Set(['neutral', 'info', 'ready', 'warning', 'error']);
  const RESULT_TONES = new Set(['success', 'warning', 'error']);
  // Marks drawn in the 52 × 52 result box, by result tone.
  const RESULT_MARKS = {
    success: 'M15 27l7 7 15-16',
    warning: 'M26 14v15M26 37v1',
    error: 'M18 18l16 16M34 18L18 34',
  };
  const SVG = 'http://www.w3.org/2000/svg';
  // "BSNR" with its number: spaces, tabs, no-break and narrow no-break spaces between.
  const BSNR = /\bBSNR[ \t\u00a0\u202f]+\d+\b/gi;

  let active = null;

  const textOf = (value) => (typeof value === 'string' && value !== '' ? value : null);

  // A classic script cannot import the views' builder (dom-element.mjs), and the page's fixed
  // script order leaves no place for a shared classic helper before it; so it keeps its own.
  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) {
      node.className = className;
    }
    if (text !== undefined && text !== null) {
      node.textContent = text;
    }
    return node;
  }

  // The value as text, with every "BSNR <digits>" in an unbreakable span.
  function withBsnr(target, value) {
    const text = String(value ?? '');
    let last = 0;
    for (const match of text.matchAll(BSNR)) {
      target.append(text.slice(last, match.index), element('span', 'ui-bsnr', match[0]));
      last = match.index + match[0].length;
    }
    target.append(text.slice(last));
    return target;
  }

  function choiceList({ name, label, options, value, onChange } = {}) {
    const list = element('fieldset', 'ui-choice-list');
    list.append(element('legend', null, label ?? ''));
    const area = element('div', 'ui-choice-options');
    const chosen = value === null || value === undefined ? null : String(value);
    for (const option of Array.isArray(options) ? options : []) {
      const row = element('label', 'ui-choice-option');
      const radio = element('input');
      radio.type = 'radio';
      radio.name = String(name ?? '');
      radio.value = String(option.value ?? '');
      radio.checked = chosen !== null && chosen === radio.value;
      const copy = element('span', 'ui-choice-copy');
      const title = element('span', 'ui-choice-label');
      title.append(element('span', null, option.label ?? ''));
      const badgeText = textOf(option.badge?.text);
      if (badgeText) {
        const badge = element('span', 'ui-status', badgeText);
        badge.dataset.tone = TONES.has(option.badge.tone) ? option.badge.tone : 'neutral';
        title.append(badge);
      }
      copy.append(title);
      const bsnr = String(option.bsnr ?? '').trim();
      if (bsnr) {
        copy.append(element('span', 'ui-bsnr ui-supporting', `BSNR\u00a0${bsnr}`));
      }
      row.append(radio, copy);
      area.append(row);
    }
    list.append(area);
    const current = () => list.querySelector('input[type="radio"]:checked')?.value ?? '';
    if (typeof onChange === 'function') {
      list.addEventListener('change', () => onChange(current()));
    }
    return Object.defineProperty({ element: list }, 'value', { get: current, enumerable: true });
  }

  function closeButton() {
    const button = element('button', 'nv-dialog-close');
    button.type = 'button';
    button.setAttribute('aria-label', 'Dialog schließen');
    button.append(window.heroicon('action:close'));
    return button;
  }

  function header(title) {
    const head = element('header', 'nv-dialog-header');
    const mark = element('img');
    mark.src = './app-mark.svg';
    mark.alt = '';
    const copy = element('div', 'nv-dialog-heading');
    const heading = element('h2', null, title);
    heading.id = 'nv-dialog-title';
    copy.append(element('p', 'nv-dialog-brand', 'Ordalo'), heading);
    const close = closeButton();
    head.append(mark, copy, close);
    return { head, heading, close };
  }

  function content(options, kind) {
    const box = element('div', 'nv-dialog-content');
    box.id = 'nv-dialog-description';
    const badge = textOf(options.badge);
    if (badge) {
      const chip = element('p', 'ui-status', badge);
      chip.dataset.tone = 'ready';
      box.append(chip);
    }
    const message = textOf(options.message);
    if (message) {
      const paragraph = element('p', 'nv-dialog-message', message);
      paragraph.id = 'nv-dialog-message';
      box.append(paragraph);
    }
    if (Array.isArray(options.rows) && options.rows.length > 0) {
      const summary = element('dl', 'nv-dialog-summary');
      for (const row of options.rows) {
        const line = element('div', row?.total === true ? 'nv-dialog-total' : null);
        line.append(element('dt', null, String(row?.label ?? '')), withBsnr(element('dd'), row?.value));
        summary.append(line);
      }
      box.append(summary);
    }
    const detail = textOf(options.detail);
    if (detail) {
      box.append(element('p', 'nv-dialog-detail', detail));
    }
    const note = textOf(options.note);
    if (note) {
      box.append(element('p', 'nv-dialog-note', note));
    }
    const errorText = kind === 'choose' ? textOf(options.errorMessage) : null;
    if (errorText) {
      const notice = element('p', 'ui-notice', errorText);
      notice.dataset.tone = 'error';
      notice.id = 'nv-dialog-error';
      box.append(notice);
    }
    return box;
  }

  function resultDrawing(tone) {
    const drawing = document.createElementNS(SVG, 'svg');
    drawing.setAttribute('viewBox', '0 0 52 52');
    drawing.setAttribute('width', '52');
    drawing.setAttribute('height', '52');
    const circle = document.createElementNS(SVG, 'circle');
    circle.setAttribute('class', 'nv-dialog-result-circle');
    circle.setAttribute('cx', '26');
    circle.setAttribute('cy', '26');
    circle.setAttribute('r', '24');
    const mark = document.createElementNS(SVG, 'path');
    mark.setAttribute('class', 'nv-dialog-result-mark');
    mark.setAttribute('d', RESULT_MARKS[tone]);
    drawing.append(circle, mark);
    return drawing;
  }

  const DEFAULT_TITLES = { alert: 'Ordalo · Hinweis', confirm: 'Bitte bestätigen', choose: 'Bitte bestätigen' };
  const DEFAULT_LABELS = { alert: 'Verstanden', confirm: 'Bestätigen', choose: 'Bestätigen' };

  // Builds, opens and settles one dialog of the given kind.
  function open(kind, given) {
    const dismissed = kind === 'choose' ? null : false;
    if (active) {
      return Promise.resolve(dismissed);
    }
    if (typeof window.heroicon !== 'function') {
      return Promise.reject(new Error('heroicon is missing'));
    }
    const options = typeof given === 'string' ? { message: given } : (given ?? {});
    if (kind === 'choose' && typeof options.canConfirm !== 'function') {
      return Promise.reject(new Error('choose needs canConfirm'));
    }
    const opener = document.activeElement;

    let settle;
    const answer = new Promise((resolve) => {
      settle = resolve;
    });

    const { head, heading, close } = header(textOf(options.title) ?? DEFAULT_TITLES[kind]);
    const dialog = element('dialog', kind === 'choose' ? 'nv-dialog nv-dialog--choose' : 'nv-dialog');
    const body = content(options, kind);
    const actionsRow = element('div', 'nv-dialog-actions');
    const cancel = kind === 'alert' ? null : element('button', 'nv-dialog-secondary', 'Abbrechen');
    const approve = element('button', 'nv-dialog-primary', textOf(options.confirmLabel) ?? DEFAULT_LABELS[kind]);
    for (const button of [cancel, approve]) {
      if (button) {
        button.type = 'button';
        actionsRow.append(button);
      }
    }

    let settled = false;
    let busy = false;
    let finished = false;
    let outcome = dismissed;

    const finish = (value) => {
      if (settled) {
        return;
      }
      settled = true;
      active = null;
      if (dialog.open) {
        dialog.close();
      }
      dialog.remove();
      if (opener instanceof HTMLElement && opener.isConnected && !opener.disabled) {
        opener.focus();
      }
      settle(value);
    };
    // In progress mode the promise has settled with the handle already; closing only tidies up.
    const dismiss = () => finish(outcome);

    // choose: one list per group, and the refresh that shows, hides and gates.
    const groups = kind === 'choose' && Array.isArray(options.groups) ? options.groups : [];
    const lists = [];
    const values = () => Object.fromEntries(lists.map(({ group, list }) => [group.name, list.value]));
    const refresh = () => {
      const current = values();
      for (const { group, list } of lists) {
        if (typeof group.visible === 'function') {
          const shown = Boolean(group.visible(current));
          list.element.hidden = !shown;
          list.element.disabled = !shown;
        }
      }
      approve.disabled = !options.canConfirm(current);
      return current;
    };
    let choices = null;
    if (kind === 'choose') {
      choices = element('div', 'nv-dialog-choices');
      for (const group of groups) {
        const list = choiceList({ ...group, onChange: refresh });
        lists.push({ group, list });
        choices.append(list.element);
      }
      refresh();
    }

    dialog.append(head, ...(choices ? [choices] : []), body, actionsRow);
    dialog.setAttribute('aria-labelledby', 'nv-dialog-title');
    if (kind === 'choose') {
      const described = ['nv-dialog-message', 'nv-dialog-error'].filter((id) => body.querySelector(`#${id}`));
      if (described.length > 0) {
        dialog.setAttribute('aria-describedby', described.join(' '));
      }
    } else {
      dialog.setAttribute('aria-describedby', 'nv-dialog-description');
    }

    const enterProgress = () => {
      busy = true;
      active = () => {};
      const handle = Object.freeze({
        done: (result = {}) => {
          if (finished || settled) {
            return;
          }
          finished = true;
          busy = false;
          active = dismiss;
          const tone = RESULT_TONES.has(result?.tone ?? 'success') ? (result?.tone ?? 'success') : 'warning';
          status.dataset.state = tone;
          icon.replaceChildren(resultDrawing(tone));
          const title = textOf(result?.title);
          if (title) {
            heading.textContent = title;
          }
          busyLine.hidden = true;
          const message = textOf(result?.message);
          resultLine.textContent = message ?? '';
          resultLine.hidden = !message;
          dialog.removeAttribute('aria-busy');
          close.hidden = false;
          approve.disabled = false;
          approve.textContent = 'Fertig';
          approve.focus();
        },
        close: () => finish(outcome),
      });
      outcome = handle;

      const status = element('div', 'nv-dialog-progress');
      status.setAttribute('role', 'status');
      status.setAttribute('aria-live', 'polite');
      status.dataset.state = 'busy';
      const icon = element('div', 'nv-dialog-progress-icon');
      icon.setAttribute('aria-hidden', 'true');
      const busyLine = element('p', 'nv-dialog-progress-title', textOf(options.progressLabel) ?? 'Wird ausgeführt …');
      const resultLine = element('p', 'nv-dialog-progress-text');
      resultLine.hidden = true;
      status.append(icon, busyLine, resultLine);
      body.replaceChildren(status);
      cancel?.remove();
      close.hidden = true;
      approve.disabled = true;
      approve.textContent = 'Bitte warten …';
      const progressTitle = textOf(options.progressTitle);
      if (progressTitle) {
        heading.textContent = progressTitle;
      }
      dialog.setAttribute('aria-busy', 'true');
      dialog.tabIndex = -1;
      dialog.focus();
      settle(handle);
    };

    approve.addEventListener('click', () => {
      if (busy || settled) {
        return;
      }
      if (finished) {
        finish(outcome);
      } else if (kind === 'choose') {
        const current = refresh();
        if (!approve.disabled) {
          finish(current);
        }
      } else if (kind === 'confirm' && options.progress === true) {
        enterProgress();
      } else {
        finish(true);
      }
    });
    cancel?.addEventListener('click', dismiss);
    close.addEventListener('click', () => {
      if (!busy) {
        dismiss();
      }
    });
    // Escape never closes the element by itself: it dismisses, or does nothing while busy. The
    // key is caught before it becomes a close request, because the engine may force a repeated
    // close request through even when its cancel event is refused.
    dialog.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        if (!busy) {
          dismiss();
        }
      }
    });
    dialog.addEventListener('cancel', (event) => {
      event.preventDefault();
      if (!busy) {
        dismiss();
      }
    });
    dialog.addEventListener('close', () => {
      if (!busy) {
        dismiss();
      }
    });

    active = dismiss;
    document.body.append(dialog);
    try {
      dialog.showModal();
    } catch {
      finish(dismissed);
      return answer;
    }

    let first = approve;
    if (kind === 'confirm') {
      first = cancel;
    } else if (kind === 'choose') {
      const visible = lists.filter(({ list }) => !list.element.hidden);
      const radios = visible.flatMap(({ list }) => Array.from(list.element.querySelectorAll('input[type="radio"]')));
      first = radios.find((radio) => radio.checked) ?? radios[0] ?? cancel;
      first.autofocus = true;
    }
    first.focus();
    return answer;
  }

  async function saved(options = {}) {
    try {
      const given = typeof options === 'string' ? { message: options } : (options ?? {});
      // An option left undefined keeps its default.
      const overrides = Object.entries(given).filter(([, value]) => value !== undefined);
      return await open('alert', {
        title: 'Änderungen gespeichert',
        badge: 'Gespeichert',
        confirmLabel: 'Fertig',
        ...Object.fromEntries(overrides),
      });
    } catch {
      return false;
    }
  }

  window.NORVIDialog = Object.freeze({
    confirm: (options) => open('confirm', options),
    alert: (options) => open('alert', options),
    saved,
    choose: (options) => open('choose', options),
    choiceList,
    cancelAll: () => {
      if (active) {
        active();
      }
    },
  });
})();
