// Files from the page (pasted, dropped into the file input) sent to the
// native side in chunks, and the small text helpers of the composer.

import { api } from './api';

/** Each push carries at most this many bytes of the file, as base64. */
export const CHUNK_SIZE = 4_194_304;

/** The blob's bytes as base64, without the data-URL prefix. */
export function fileToBase64(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error('could not read that file'));
    reader.readAsDataURL(blob);
  });
}

async function upload(file: Blob, filename: string, finish: (uploadId: string) => Promise<unknown>): Promise<unknown> {
  const uploadId = await api.beginAttachment(filename, file.type || null);
  try {
    for (let offset = 0; offset < file.size; offset += CHUNK_SIZE) {
      await api.pushAttachmentChunk(uploadId, await fileToBase64(file.slice(offset, offset + CHUNK_SIZE)));
    }
    return await finish(uploadId);
  } catch (error) {
    // Nothing half-sent stays on the native side.
    await api.cancelAttachment(uploadId).catch(() => {});
    throw error;
  }
}

export function uploadAttachment(
  namespaceId: string,
  channelId: string,
  file: Blob,
  filename: string,
  text: string | null,
  clientId: string,
): Promise<unknown> {
  return upload(file, filename, (id) => api.finishAttachment(namespaceId, channelId, id, text, clientId));
}

export function uploadDirectAttachment(accountId: string, file: Blob, filename: string, text: string | null, clientId: string): Promise<unknown> {
  return upload(file, filename, (id) => api.finishDirectAttachment(accountId, id, text, clientId));
}

/** The file's own name, else fallback + "." + the type's subtype (cut at "+"), or ".bin". */
export function pastedFileName(file: { name?: string; type: string }, fallback = 'pasted'): string {
  if (file.name) return file.name;
  const subtype = file.type.split('/')[1]?.split('+')[0];
  return `${fallback}.${subtype || 'bin'}`;
}

/** The files of a clipboard or drag transfer. */
export function filesFromTransfer(transfer: DataTransfer | null | undefined): File[] {
  if (!transfer) return [];
  const listed = Array.from(transfer.files ?? []);
  if (listed.length > 0) return listed;
  const files: File[] = [];
  for (const item of Array.from(transfer.items ?? [])) {
    if (item.kind !== 'file') continue;
    const file = item.getAsFile();
    if (file && !files.includes(file)) files.push(file);
  }
  return files;
}

/** The field's value with `insert` put over its selection, and the caret after it. */
export function insertAtCaret(field: { value: string; selectionStart: number | null; selectionEnd: number | null }, insert: string): { value: string; caret: number } {
  const start = field.selectionStart ?? field.value.length;
  const end = field.selectionEnd ?? start;
  return { value: field.value.slice(0, start) + insert + field.value.slice(end), caret: start + insert.length };
}

/** The last component of a path split at "/" or "\", or the fallback when that is empty. */
export function fileNameOf(path: string, fallback: string): string {
  return path.split(/[/\\]/).pop() || fallback;
}

/** The field while dictating: the words between the text that stood before and after the caret, a blank on each side where needed. */
export function composeDictation(before: string, words: string, after: string): { value: string; caret: number } {
  const lead = before && words && !/\s$/.test(before) ? ' ' : '';
  const trail = after && words && !/^\s/.test(after) ? ' ' : '';
  const head = before + lead + words;
  return { value: head + trail + after, caret: head.length };
}
