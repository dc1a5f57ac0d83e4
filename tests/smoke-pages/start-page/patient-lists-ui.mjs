// Stand-in for the patient-list module: the self-test only fetches it.
export const patientLists = [];
