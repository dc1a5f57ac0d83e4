// The composer's recipient: the patient the staff member has in front of them in T2med. Once a
// draft exists the recipient is held; a patient opened later waits as pending until the user
// takes it over.
const patientId = (answer) => answer?.patient?.id;

export class PatientContext {
  current = null;
  pending = null;
  locked = false;
  available = false;

  edit() {
    this.locked = true;
  }

  observe(answer) {
    this.available = answer?.available === true;
    if (!this.available) {
      this.pending = null;
      return;
    }
    if (this.current !== null && patientId(this.current) === patientId(answer)) {
      if (!this.locked) this.current = answer;
      this.pending = null;
      return;
    }
    if (this.locked) {
      this.pending = answer;
    } else {
      this.current = answer;
      this.pending = null;
    }
  }

  take() {
    if (!this.available || this.pending === null) return false;
    this.current = this.pending;
    this.pending = null;
    this.locked = false;
    return true;
  }
}
