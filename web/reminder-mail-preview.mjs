// The full e-mail of a reminder rule as the patient would get it: the rule's sample subject and
// text in the practice's saved mail layout, with the site's address values and sender name. The
// HTML goes into a sandboxed frame only, under its own policy that lets nothing but inline styles
// and data images through. Pure: no DOM.
import { renderPracticeMail, siteMailSender, validateMailLayout } from './email-core.mjs';

const LAYOUT_VALUE_FIELDS = Object.freeze([
  ['ORT_NAME', 'name'], ['ORT_STRASSE', 'street'], ['ORT_HAUSNUMMER', 'house_number'], ['ORT_PLZ', 'postal_code'],
  ['ORT_ORT', 'city'], ['ORT_TELEFON', 'phone'], ['ORT_EMAIL', 'email'],
]);
const CHARSET = '<meta charset="utf-8">';
// Single quotes as character references, so the attribute value needs no other escaping.
const POLICY_META = '<meta http-equiv="Content-Security-Policy" content="default-src &#39;none&#39;; img-src data:; '
  + 'style-src &#39;unsafe-inline&#39;; base-uri &#39;none&#39;; form-action &#39;none&#39;">';
const MAIL_FOOTER_LOGO = 'cid:norvi-logo';
// The product mark: a white circle holding a dark-blue speech bubble with three rising green bars.
const PRODUCT_MARK = `data:image/svg+xml;base64,${btoa(
  '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">'
  + '<circle cx="128" cy="128" r="124" fill="#ffffff"/>'
  + '<path d="M64 64h128a20 20 0 0 1 20 20v76a20 20 0 0 1-20 20h-70l-38 32v-32h-20a20 20 0 0 1-20-20v-76a20 20 0 0 1 20-20z" fill="#0b2d5b"/>'
  + '<g fill="#34d399"><rect x="92" y="126" width="16" height="30" rx="4"/><rect x="120" y="110" width="16" height="46" rx="4"/>'
  + '<rect x="148" y="92" width="16" height="64" rx="4"/></g></svg>',
)}`;

const fail = (code) => {
  throw new Error(code);
};
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value) => (typeof value === 'string' ? value : '');
const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');

function pickSite(group, profile, layout, activeSiteId) {
  const siteIds = group.site_ids;
  const ownSites = profile.sites.filter((site) => isObject(site) && siteIds.includes(site.id));
  const wanted = activeSiteId ?? (layout.siteId !== '' ? layout.siteId : null) ?? group.billing_site_id ??
    (ownSites.length === 1 ? ownSites[0].id : null);
  const matching = ownSites.filter((site) => site.id === wanted);
  if (wanted === null || matching.length !== 1) fail('reminder_mail_preview_site_scope_invalid');
  return matching[0];
}

// {senderName, layout, layoutValues, practiceName, practicePhone, siteName, version}.
export function reminderMailPreviewDesign(settings, profile, groupId, { activeSiteId = null } = {}) {
  const groups = isObject(profile) && Array.isArray(profile.groups) && Array.isArray(profile.sites)
    ? profile.groups.filter((group) => isObject(group) && group.id === groupId) : [];
  if (typeof groupId !== 'string' || groupId === '' || groups.length !== 1 || !Array.isArray(groups[0].site_ids)) {
    fail('reminder_mail_preview_scope_invalid');
  }
  const [group] = groups;
  if (!isObject(settings) || !Number.isSafeInteger(settings.version) || settings.version < 0 || !isObject(settings.layout)) {
    fail('reminder_mail_preview_layout_unavailable');
  }
  const layout = validateMailLayout(settings.layout);
  const site = pickSite(group, profile, layout, activeSiteId);
  const layoutValues = { KV_GRUPPE: text(group.name) };
  for (const [name, field] of LAYOUT_VALUE_FIELDS) layoutValues[name] = text(site[field]);
  const senderName = activeSiteId !== null
    ? siteMailSender(text(site.name) || text(group.name))
    : trimmed(settings.senderName) || trimmed(settings.prefix) || 'Ihre Praxis';
  const design = {
    senderName: senderName || 'Ihre Praxis',
    layout: structuredClone(layout),
    layoutValues,
    practiceName: layoutValues.ORT_NAME || layoutValues.KV_GRUPPE,
    practicePhone: layoutValues.ORT_TELEFON,
    siteName: layoutValues.ORT_NAME,
    version: settings.version,
  };
  // An unusable layout fails here, not when the frame is drawn.
  renderReminderMailPreview(design, { subject: 'Vorschau', text: 'Beispiel' });
  return design;
}

// The HTML for the frame: the policy right after the charset, the footer's mark as data.
export function renderReminderMailPreview(design, { subject, text: body }) {
  let html;
  try {
    ({ html } = renderPracticeMail({
      subject, text: body, senderName: design.senderName, layout: design.layout, layoutValues: design.layoutValues,
    }));
  } catch {
    fail('reminder_mail_preview_layout_unavailable');
  }
  // Without the charset there is no place for the policy, and no frame is shown without it.
  const at = html.indexOf(CHARSET);
  if (at < 0) fail('reminder_mail_preview_layout_unavailable');
  const end = at + CHARSET.length;
  return `${html.slice(0, end)}${POLICY_META}${html.slice(end)}`.replaceAll(MAIL_FOOTER_LOGO, PRODUCT_MARK);
}
