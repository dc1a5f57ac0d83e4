// The pure parts of the reminder card editor and its mail preview: sample values with patient
// times and unknown names, the rewriting of patient-time leads with the caret kept in place, and
// the preview design and HTML with its own content policy.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { firstPatientLead, previewTemplate, rewritePatientLeads } from '../../../web/reminder-practice-editor.mjs';
import { reminderMailPreviewDesign, renderReminderMailPreview } from '../../../web/reminder-mail-preview.mjs';
import { reminderPlaceholderNames } from '../../../web/reminder-placeholders.mjs';

const changeNames = reminderPlaceholderNames({ trigger: 'on_move', extended: true });
const smsNames = reminderPlaceholderNames({ trigger: 'before_start', extended: false });

describe('sample text', () => {
  const cases = [
    ['{Uhrzeit-15} am {Datum}', smsNames, '09:15 am 12.10.2026'],
    ['{Alte Uhrzeit-0} → {Uhrzeit}', changeNames, '08:30 → 09:30'],
    ['{Datum-1440}', smsNames, '11.10.2026'],
    ['{Foo} und {Signatur}', smsNames, '[Foo unbekannt] und [Signatur unbekannt]'],
    ['{Alte Uhrzeit-5}', smsNames, '[AlteUhrzeit-5 unbekannt]'],
    ['{Termintyp} · {Praxis}', smsNames, 'Impfung · Praxis Mitte'],
  ];
  for (const [text, names, expected] of cases) {
    test(text, () => {
      assert.equal(previewTemplate(text, { names, typeName: 'Impfung', design: { practiceName: 'Praxis Mitte', practicePhone: '' } }), expected);
    });
  }
});

describe('patient-time leads', () => {
  test('every patient-time token moves to the new lead; the caret keeps its place', () => {
    const text = 'Ab {Uhrzeit-15}, vorher {Alte Uhrzeit-15} und {Datum}.';
    const rewritten = rewritePatientLeads(text, 120);
    assert.equal(rewritten.text, 'Ab {Uhrzeit-120}, vorher {Alte Uhrzeit-120} und {Datum}.');
    assert.equal(rewritten.at(text.length), rewritten.text.length, 'the end stays the end');
    assert.equal(rewritten.at(2), 2, 'before the first token');
    assert.equal(rewritten.at(text.indexOf('und')), rewritten.text.indexOf('und'), 'between tokens');
    assert.equal(rewritten.at(text.indexOf('-15}')), rewritten.text.indexOf(', vorher'), 'inside a token: to its end');
  });

  test('the first lead of text, then subject; none without a patient-time token', () => {
    assert.equal(firstPatientLead('{Datum} {Uhrzeit-30}', '{Uhrzeit-5}'), 30);
    assert.equal(firstPatientLead('{Datum}', '{Alte Uhrzeit-0}'), 0);
    assert.equal(firstPatientLead('{Datum} {Uhrzeit}'), null);
  });
});

describe('mail preview', () => {
  const profile = {
    groups: [{ id: 'g1', name: 'Praxis Sonne', site_ids: ['s1', 's2'], billing_site_id: 's2' }],
    sites: [{ id: 's1', name: 'Praxis Mitte', phone: '0621 1' }, { id: 's2', name: 'Nord', street: 'Ring', house_number: 4 }],
  };
  const settings = { version: 3, senderName: ' Sonne ', layout: { header: '{{ORT_NAME}} {{ORT_HAUSNUMMER}}', footer: 'Gruß' } };

  test('design: the billing site without an active one, the site sender with one', () => {
    const billing = reminderMailPreviewDesign(settings, profile, 'g1');
    assert.deepEqual([billing.siteName, billing.senderName, billing.layoutValues.ORT_HAUSNUMMER, billing.version], ['Nord', 'Sonne', '', 3]);
    const active = reminderMailPreviewDesign(settings, profile, 'g1', { activeSiteId: 's1' });
    assert.deepEqual([active.siteName, active.senderName, active.practicePhone], ['Praxis Mitte', 'Praxis Mitte', '0621 1']);
  });

  test('design refusals', () => {
    assert.throws(() => reminderMailPreviewDesign(settings, profile, 'g2'), /reminder_mail_preview_scope_invalid/);
    assert.throws(() => reminderMailPreviewDesign({ ...settings, version: -1 }, profile, 'g1'), /reminder_mail_preview_layout_unavailable/);
    assert.throws(() => reminderMailPreviewDesign({ ...settings, layout: { header: '{{FOO}}' } }, profile, 'g1'), /email_layout_placeholder_invalid/);
    assert.throws(() => reminderMailPreviewDesign(settings, profile, 'g1', { activeSiteId: 's9' }), /reminder_mail_preview_site_scope_invalid/);
  });

  test('the HTML: the policy right after the charset, the footer mark as a 256 px data image, no attachment reference', () => {
    const design = reminderMailPreviewDesign(settings, profile, 'g1');
    const html = renderReminderMailPreview(design, { subject: 'Termin <morgen>', text: 'Bis bald & danke' });
    assert.ok(html.includes('<meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="default-src &#39;none&#39;; img-src data:; style-src &#39;unsafe-inline&#39;; base-uri &#39;none&#39;; form-action &#39;none&#39;">'));
    assert.ok(!html.includes('cid:'));
    const mark = /src="data:image\/svg\+xml;base64,([^"]+)"/.exec(html);
    assert.match(Buffer.from(mark[1], 'base64').toString(), /^<svg [^>]*width="256" height="256"/);
    assert.ok(html.includes('Termin &lt;morgen&gt;') && html.includes('Bis bald &amp; danke'));
    assert.throws(() => renderReminderMailPreview(design, { subject: 'a\nb', text: 'x' }), /reminder_mail_preview_layout_unavailable/);
  });
});
