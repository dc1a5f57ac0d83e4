// How a patient can be reached, as T2med reports it to every path that reads patients: the mobile
// number for messages and the notification consent.
export const present = (values) => values.filter((value) => typeof value === 'string' && value !== '');

// The mobile number T2med can offer for messages: none, exactly one, or several to choose from.
export function mobileOf(patient) {
  const mobiles = present([patient.mobile, ...(patient.moreMobiles ?? [])]);
  let mobileState = 'available';
  if (mobiles.length === 0) mobileState = 'missing';
  else if (mobiles.length > 1) mobileState = 'ambiguous';
  return { mobileState, mobileCount: mobiles.length, mobile: mobileState === 'available' ? mobiles[0] : null };
}

// The patient's notification consent as T2med records it; anything unrecorded is "unknown".
export const consentOf = (patient) =>
  (patient.consent === 'allowed' || patient.consent === 'not_allowed' ? patient.consent : 'unknown');
