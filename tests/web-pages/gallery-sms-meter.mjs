// The gallery's SMS meters: one live under a message field, filled with sample values, and two
// fixed ones for the Unicode and the too-long state.
import { resolveText } from './sms-core.mjs';
import { mountSmsMeter } from './sms-meter.mjs';

const SAMPLE_VALUES = { Vorname: 'Anna', Nachname: 'Beispiel', Datum: '02.02.2027' };

const section = document.getElementById('sms-meter');
const field = document.getElementById('sms-meter-text');
const live = mountSmsMeter(document.getElementById('sms-meter-live'));
const follow = () => {
  const { text, missing } = resolveText(field.value, SAMPLE_VALUES);
  live.update({ text, missing });
};
field.addEventListener('input', follow);
follow();

const examples = document.getElementById('sms-meter-examples');
mountSmsMeter(examples, { text: 'Hallo Anna 👋 Ihre Befunde sind da. Abholung ab Montag möglich.', example: true });
mountSmsMeter(examples, { text: 'Erinnerung an Ihren Termin. '.repeat(17) });

section.dataset.ready = 'true';
