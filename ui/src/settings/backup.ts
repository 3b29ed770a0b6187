// Account backup files: their extension, the dialogs' filter and the name
// offered when saving one.

export const BACKUP_FILTERS = [{ name: 'Quor account backup', extensions: ['quorbak'] }];
export const PASSPHRASE_MIN = 8;

export function suggestedBackupName(username: string | null | undefined, now: Date): string {
  const who = username ? username.replace(/[^\p{L}\p{N}_-]+/gu, '-') : 'account';
  const date = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
  return `quor-${who}-${date}.quorbak`;
}

/** What the passphrase fields say, or '' when they are fine. */
export function passphraseProblem(first: string, second: string): string {
  const length = [...first].length;
  if (length >= 1 && length < PASSPHRASE_MIN) return 'That is shorter than 8 characters.';
  if (second !== '' && second !== first) return 'Those two do not match.';
  return '';
}

export const passphraseReady = (first: string, second: string): boolean =>
  [...first].length >= PASSPHRASE_MIN && first === second;

/** The last part of a path, split at "/" or "\". */
export const fileName = (path: string): string => path.split(/[/\\]/).pop() ?? path;
