// How the server addresses a patient in every message it fills ({Anrede} of the composer and the
// reminders, {{anrede}} of recalls and patient selections): T2med's salutation, the academic title
// and the surname, as in "Guten Tag Frau Dr. Weber,". T2med keeps the salutation ("Frau", "Herr")
// and the title ("Dr.", "Prof. Dr.") apart; a patient without a salutation in T2med is addressed
// with the full name, never with the bare surname.
const filled = (value) => (typeof value === 'string' ? value.trim() : '');

export function salutationOf(patient) {
  const salutation = filled(patient.salutation);
  if (salutation === '') return [filled(patient.firstName), filled(patient.lastName)].filter(Boolean).join(' ');
  return [salutation, filled(patient.title), filled(patient.lastName)].filter(Boolean).join(' ');
}
