// The gallery's placeholder chips: one group of the message area writing into a text area and a
// subject line with a maximum length, one chip unavailable with its reason.
import { mountPlaceholderChips } from './placeholder-chips.mjs';

const section = document.getElementById('placeholder-chips');
const chips = mountPlaceholderChips({
  area: 'messages',
  fields: [document.getElementById('placeholder-text'), document.getElementById('placeholder-subject')],
  unavailable: { Patientenhinweis: 'Für diesen Termin ist kein Hinweis hinterlegt.' },
});
section.append(chips.node);
section.dataset.ready = 'true';
