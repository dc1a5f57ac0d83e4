// The German count label of every view: the count, a blank, and the singular word for exactly
// one, else the plural word.
export function quantityLabel(count, singular, plural, format = (value) => String(value)) {
  return `${format(count)} ${count === 1 ? singular : plural}`;
}
