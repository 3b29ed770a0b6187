// Message edits in progress, by message id. They live apart from the rows: a
// long list draws only the rows near its view, and an edit scrolled out of it
// comes back as it was left.

export const editsStore = $state({ drafts: {} as Record<string, string> });

export function startEditing(id: string, text: string): void {
  editsStore.drafts[id] = text;
}

export function stopEditing(id: string): void {
  delete editsStore.drafts[id];
}
