// Fixture of the template composers: a dialog-like form with a text field (and a subject field
// for e-mail) on the product's session hub. Tests mount a composer through
// window.composerFixture.recall(options) or .selection(options), reach its handle as
// window.composer and its onChange calls as window.composerChanges; body[data-ready] marks the
// fixture loaded.
import { mountPatientSelectionTemplateComposer } from './patient-selection-templates-ui.mjs';
import { mountRecallTemplateComposer } from './recall-templates-ui.mjs';

const view = document.getElementById('composer-view');

function freshForm(channel) {
  window.composer?.destroy();
  const form = document.createElement('form');
  form.className = 'composer-fixture';
  let subject = null;
  if (channel === 'email') {
    subject = document.createElement('input');
    subject.setAttribute('aria-label', 'Betreff');
    form.append(subject);
  }
  const text = document.createElement('textarea');
  text.setAttribute('aria-label', 'Nachricht');
  text.maxLength = 3500;
  form.append(text);
  view.replaceChildren(form);
  window.composerChanges = 0;
  return { form, text, subject, onChange: () => { window.composerChanges += 1; } };
}

window.composerFixture = {
  recall({ channel = 'sms', items = [] } = {}) {
    const { form, ...fields } = freshForm(channel);
    window.composer = mountRecallTemplateComposer(form, window.NORVI, { channel, items, ...fields });
  },
  selection({ channel = 'email', single = false, initialText, initialSubject } = {}) {
    const { form, ...fields } = freshForm(channel);
    window.composer = mountPatientSelectionTemplateComposer(form, window.NORVI, {
      channel, single, initialText, initialSubject, ...fields,
    });
  },
  // The composer's hand-over as {result} or {error: the rejection's message}.
  input: () => window.composer.input().then((result) => ({ result }), (error) => ({ error: error.message })),
};
document.body.dataset.ready = 'true';
