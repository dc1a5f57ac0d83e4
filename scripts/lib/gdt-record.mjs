// A GDT hand-over record as T2med writes it for the client: record type 6301 from T2med to
// Ordalo, GDT 02.10, the patient number (field 3000) and the name. Each line carries its own
// length, and field 8100 the length of the whole record. Used by the demo's hand-over
// (scripts/run.sh hand-over) and by the walks.
export function gdtRecord(patientNumber, lastName = 'Mustermann', firstName = 'Erika') {
  const fields = [['8000', '6301'], ['8100', '00000'], ['8315', 'NORVI'], ['8316', 'T2MED_PX'], ['9218', '02.10'],
    ['3000', patientNumber], ['3101', lastName], ['3102', firstName]];
  const line = ([id, content]) => `${String(content.length + 9).padStart(3, '0')}${id}${content}\r\n`;
  const size = fields.map(line).join('').length;
  fields[1][1] = String(size).padStart(5, '0');
  return fields.map(line).join('');
}
