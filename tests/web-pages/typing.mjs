// Shows what was typed into the field once the form is sent, so that a walk can see its key
// strokes and clicks arrive.
const form = document.querySelector('#form');

form.addEventListener('submit', (event) => {
  event.preventDefault();
  document.querySelector('#shown').textContent = document.querySelector('#text').value;
});
