// The accent colours a user can pick; the first is the style sheet's own.

export interface Accent {
  key: string;
  label: string;
  colour: string;
}

export const ACCENTS: readonly Accent[] = [
  { key: 'default', label: 'Blue', colour: '#1a5fb4' },
  { key: 'indigo', label: 'Indigo', colour: '#5865f2' },
  { key: 'blue', label: 'Sky', colour: '#1d9bf0' },
  { key: 'violet', label: 'Violet', colour: '#9b59d0' },
  { key: 'fuchsia', label: 'Fuchsia', colour: '#c639ae' },
  { key: 'rose', label: 'Rose', colour: '#e0556f' },
  { key: 'orange', label: 'Orange', colour: '#cf5a17' },
  { key: 'lime', label: 'Lime', colour: '#649130' },
  { key: 'green', label: 'Green', colour: '#23a559' },
  { key: 'teal', label: 'Teal', colour: '#149a9a' },
  { key: 'slate', label: 'Slate', colour: '#6b7280' },
  { key: 'bronze', label: 'Bronze', colour: '#87735e' },
];

export function findAccent(key: string): Accent | undefined {
  return ACCENTS.find((accent) => accent.key === key);
}
