// The flow both recall dialogs share: opened on a checked selection with the channel's template
// composer, the personal review is prepared after each edit and shown patient by patient, an
// explicit confirmation leads to the send in steps, and the dialog closes only while idle. What a
// channel writes, reviews, counts and says comes from its dialog (recall-sms-ui.mjs,
// recall-mail-ui.mjs). Nothing touches the page at import.
import { consentBinding, consentCheckPending } from './consent-ui.mjs';
import { dialogFrame, element, plainButton } from './dom-element.mjs';
import { closeWhenIdle } from './recall-dialog-guards.mjs';
import { notSentNotice, recallDialogState } from './recall-dialog-state.mjs';

const blank = (text) => typeof text !== 'string' || text.trim() === '';

// ---- the parts of the view both dialogs build alike, their classes starting with `prefix` ---------

// The dialog titled `title`, its content area and the composer's form of class `formClass`.
export function dialogShell(prefix, title, formClass) {
  const dialog = dialogFrame(`${prefix}-dialog`, title, `${prefix}-title`);
  const content = element('div', `nv-dialog-content ${prefix}-layout`);
  const form = element('form', formClass);
  form.noValidate = true;
  return { dialog, content, form };
}

// The review section, titled, with the patient chooser (hidden until a review is shown) and the
// preview; the dialog appends them to the section in its own order.
export function reviewSection(prefix) {
  const review = element('section', `${prefix}-review`);
  review.setAttribute('aria-labelledby', `${prefix}-review-title`);
  const reviewTitle = element('h3', null, 'Persönliche Vorschau');
  reviewTitle.id = `${prefix}-review-title`;
  review.append(reviewTitle);
  const chooser = element('select');
  const chooserField = element('label', `ui-field ${prefix}-patient`);
  chooserField.append(element('span', null, 'Patient'), chooser);
  chooserField.hidden = true;
  const preview = element('div', `${prefix}-preview`, 'Die persönliche Vorschau wird automatisch vorbereitet.');
  return { review, chooser, chooserField, preview };
}

// The footer (the notice of a send that never began, the `confirmation` with its `box`, the status
// line saying `preparing` and the progress of a send, labelled `progressLabel`) and the actions:
// close, the explicit consent check, stop and send (`sendLabel`).
export function sendControls(prefix, { confirmation: confirmationText, preparing, progressLabel, sendLabel }) {
  const confirmation = element('label', `${prefix}-confirmation`);
  const box = element('input');
  box.type = 'checkbox';
  confirmation.append(box, confirmationText);
  confirmation.hidden = true;
  const notSent = notSentNotice(`${prefix}-not-sent`);
  const status = element('p', `ui-status ${prefix}-status`, preparing);
  status.setAttribute('role', 'status');
  const progress = element('progress', `${prefix}-progress`);
  progress.setAttribute('aria-label', progressLabel);
  progress.hidden = true;
  const footer = element('div', `${prefix}-footer`);
  footer.append(notSent, confirmation, status, progress);

  const actions = element('div', 'nv-dialog-actions');
  const close = plainButton('Schließen', 'nv-dialog-secondary');
  const consent = plainButton('Einwilligung prüfen', 'nv-dialog-secondary');
  consent.hidden = true;
  const stop = plainButton('Nach aktuellem Abschnitt anhalten', 'nv-dialog-secondary');
  stop.hidden = true;
  const send = plainButton(sendLabel, 'nv-dialog-primary');
  send.disabled = true;
  actions.append(close, consent, stop, send);
  return { footer, actions, confirmation, box, notSent, status, progress, close, consent, stop, send };
}

// ---- the dialog ----------------------------------------------------------------------------------

// The chooser's label of a batch item: the patient's number and name, else the recipient.
function patientLabel(selection, key, item, index) {
  const recall = selection.find((entry) => entry.id === item[key]);
  const name = [recall?.firstName, recall?.lastName].filter((part) => !blank(part)).join(' ');
  return `Pat. #${item.number ?? recall?.number ?? index + 1} · ${name || item.to}`;
}

// Opens the dialog of `channel` on `recalls`; resolves once it closed (after the summary of a
// send), or at once when it may not open. `channel` holds:
// - `name` ('sms', 'email'), `slot` (a recallDialogSlot), `selectionReason`, and `buildView(count)`:
//   the view recallDialogState works on, with the `form` of the composer, the fields named in
//   `message`, the `chooser` in its `chooserField`, `preview`, `confirmation` with its `box`, and
//   the `close` and `send` buttons;
// - `fields`: its own state fields; `key`: the member by which a batch item names its recall;
//   `expiredCode`: the code with which its engine refuses a review that ran out;
//   `message`: the composer's fields the message is made of, each of them required;
// - `texts`: `working` (while preparing), `refreshing` (after an edit), `unfilled`, `sending`, `unclear`;
// - `validUntil(state)` and `sendEnabled(state)`: until when the review shown holds, whether it may be sent;
// - `prepare` and `send`: its batch engine; `checkBatch(batch, selection)` and `fits(result, batch)`
//   refuse answers that do not fit; `errorText(error, templateError)` words a failure;
//   `confirmation(batch, state)`: what the confirmation before the send shows;
// - `mount(dialog)`: called with the dialog's view, selection, state, composer and actions once
//   the composer is mounted, returns the parts that follow the review: `controls(working)`, `clearReview()`, `showSummary(batch)` (before the chooser),
//   `showItem(item)` (the chosen item, if any), `showReadiness(batch)` (after the chooser),
//   `refresh()` (a review that no longer holds), `consentChanged()` (after the review was
//   dropped), `connectionChanged()`, and optionally `idle()` (a tick with nothing to do) and
//   `ownerLost()` (before the dialog closes for a changed owner).
export async function recallBatchDialog(channel, api, recalls, { isCurrent } = {}) {
  const opened = await channel.slot.open(api, recalls, {
    isCurrent, selectionReason: channel.selectionReason, load: () => import('./recall-templates-ui.mjs'),
  });
  if (!opened) return;
  const { selection, ownerCurrent, loaded: templates } = opened;
  const templateError = (error) => templates.recallTemplateError(error, api);
  const errorText = (error) => channel.errorText(error, templateError);
  const messageOf = (source) => Object.fromEntries(channel.message.map((name) => [name, source[name]]));
  const view = channel.buildView(selection.length);

  const {
    state, busy, current, setStatus, begin, confirmTracked, withdrawConfirmation, withdrawExpired, prepareReview, sendConfirmed, schedule,
    show, close, finished,
  } = recallDialogState(api, {
    ownerCurrent,
    view,
    render,
    invalidate,
    prepare: () => preparePreview(false),
    // A consent setting being loaded or saved is not yet the one a review may rest on.
    waiting: consentCheckPending,
    consentChanged,
    connectionChanged: () => parts.connectionChanged(),
    teardown,
    fields: channel.fields,
  });
  const validUntil = () => channel.validUntil(state);
  const fresh = () => state.batch !== null && Date.now() < validUntil();
  const sendEnabled = () => channel.sendEnabled(state);

  const composer = templates.mountRecallTemplateComposer(view.form, api, {
    channel: channel.name,
    items: selection,
    ...messageOf(view),
    onChange: () => edited(),
  });
  const parts = channel.mount({
    view, selection, state, composer, ownerCurrent, setStatus, render, invalidate, schedule, withdrawConfirmation, close,
    preparePreview, tick, validUntil, reasonText: errorText,
  });

  // ---- controls ----------------------------------------------------------------------------------
  function render() {
    const working = busy();
    const pending = consentCheckPending();
    parts.controls(working);
    composer.setDisabled(working || state.sending);
    view.close.disabled = working;
    view.consent.disabled = working || state.sending || pending;
    view.stop.hidden = !(working && state.sending);
    view.box.disabled = working || state.sending || !fresh();
    view.send.disabled = working || state.sending || pending || !current() || !fresh() || !sendEnabled() || !view.box.checked;
  }

  function invalidate() {
    state.generation += 1;
    state.batch = null;
    view.box.checked = false;
    view.confirmation.hidden = true;
    view.chooserField.hidden = true;
    parts.clearReview();
    render();
  }

  function edited() {
    if (state.closed) return;
    invalidate();
    view.consent.hidden = true;
    setStatus(channel.texts.refreshing);
    schedule();
  }

  // ---- review ------------------------------------------------------------------------------------
  function showItem() {
    parts.showItem(state.batch?.items.find((entry) => entry[channel.key] === view.chooser.value));
  }

  function showBatch(batch) {
    state.batch = batch;
    parts.showSummary(batch);
    const chosen = view.chooser.value;
    view.chooser.replaceChildren(...batch.items.map((item, index) => {
      const entry = element('option', null, patientLabel(selection, channel.key, item, index));
      entry.value = item[channel.key];
      return entry;
    }));
    if (batch.items.some((item) => item[channel.key] === chosen)) view.chooser.value = chosen;
    view.chooserField.hidden = false;
    showItem();
    view.confirmation.hidden = !sendEnabled();
    parts.showReadiness(batch);
  }

  function preparePreview(confirmed, working = channel.texts.working) {
    return prepareReview({
      confirmed,
      selection,
      working,
      input: () => composer.input(),
      unfilled: (input) => (channel.message.some((name) => blank(input[name])) ? channel.texts.unfilled : ''),
      prepareBatch: (input, common) => channel.prepare({
        ...common,
        ...messageOf(input),
        templateId: input.templateId,
        templateVersion: input.templateVersion,
      }),
      check: (batch) => channel.checkBatch(batch, selection),
      show: showBatch,
      errorText,
    });
  }

  // ---- sending -----------------------------------------------------------------------------------
  async function sendBatch() {
    tick();
    if (view.send.disabled || state.closed) return;
    state.generation += 1;
    const generation = state.generation;
    const operation = begin();
    const batch = state.batch;
    const until = validUntil();
    const holds = () => current() && state.generation === generation;
    render();
    const agreed = await confirmTracked(channel.confirmation(batch, state), until);
    await sendConfirmed({
      agreed,
      operation,
      batch,
      holds,
      fresh,
      validUntil: until,
      tick,
      channel: channel.name,
      send: channel.send,
      fits: channel.fits,
      sending: channel.texts.sending,
      unclear: channel.texts.unclear,
      reasonText: errorText,
      dialogFree: channel.slot.free,
    });
  }

  // ---- watching ----------------------------------------------------------------------------------
  function consentChanged() {
    state.binding = consentBinding(api);
    invalidate();
    parts.consentChanged();
  }

  function tick() {
    if (state.closed) return;
    if (!ownerCurrent()) {
      parts.ownerLost?.();
      close();
      return;
    }
    withdrawExpired(errorText(channel.expiredCode));
    if (consentBinding(api) !== state.binding) consentChanged();
    else if (state.batch && !state.sending && !busy() && !fresh()) parts.refresh();
    else parts.idle?.();
    render();
  }

  // What this dialog holds beyond the shared state, released when it closes.
  function teardown() {
    composer.destroy();
    opened.release();
  }

  closeWhenIdle({ dialog: view.dialog, closeButton: view.close, busy, close });
  view.consent.addEventListener('click', () => preparePreview(true));
  view.send.addEventListener('click', sendBatch);
  view.box.addEventListener('change', render);
  view.chooser.addEventListener('change', showItem);

  show(tick);
  return finished;
}
