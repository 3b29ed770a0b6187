// How the locale writes a time of day, learnt from Intl and kept in local
// storage, so that a window's first rows can write their times before Intl
// has loaded the locale's data (shell/clock).

import { isRecord, readJson } from './storage';

/** Not a preference: what Intl answered here, kept for the next start. */
export const KEY = 'quor.clock-pattern';

export type Piece =
  | { kind: 'hour'; cycle: 'h11' | 'h12' | 'h23' | 'h24'; pad: boolean }
  | { kind: 'minute' }
  | { kind: 'period'; am: string; pm: string }
  | { kind: 'text'; text: string };

export interface ClockPattern {
  /** The page's language when learnt; another language learns again. */
  language: string;
  pieces: Piece[];
}

const CYCLES = ['h11', 'h12', 'h23', 'h24'] as const;

function hourOf(piece: Extract<Piece, { kind: 'hour' }>, hours: number): string {
  const value =
    piece.cycle === 'h23' ? hours : piece.cycle === 'h24' ? hours || 24 : piece.cycle === 'h12' ? hours % 12 || 12 : hours % 12;
  return piece.pad ? String(value).padStart(2, '0') : String(value);
}

/** `date`'s local time written by `pattern`. */
export function writeTime(pattern: ClockPattern, date: Date): string {
  const hours = date.getHours();
  let text = '';
  for (const piece of pattern.pieces) {
    if (piece.kind === 'hour') text += hourOf(piece, hours);
    else if (piece.kind === 'minute') text += String(date.getMinutes()).padStart(2, '0');
    else if (piece.kind === 'period') text += hours < 12 ? piece.am : piece.pm;
    else text += piece.text;
  }
  return text;
}

/** Every hour with a few minutes: a pattern is kept only when it writes each exactly as `format` does. */
const SAMPLES = Array.from({ length: 24 }, (_, hour) => [0, 7, 59].map((minute) => new Date(2024, 0, 15, hour, minute))).flat();

/** How `format` writes a time, or null when these pieces cannot say it (other digits, other parts). */
export function learnPattern(format: Intl.DateTimeFormat, language: string): ClockPattern | null {
  const cycle = format.resolvedOptions().hourCycle;
  if (!cycle || !CYCLES.includes(cycle)) return null;
  const morningDate = new Date(2024, 0, 15, 9, 5);
  const morning = format.formatToParts(morningDate);
  const evening = format.formatToParts(new Date(2024, 0, 15, 21, 5));
  if (morning.length !== evening.length) return null;
  // The texts between the numbers come from the written time, not the parts:
  // the engine may write a space where its parts hold a narrow one.
  const written = format.format(morningDate);
  let at = 0;
  const pieces: Piece[] = [];
  for (let i = 0; i < morning.length; i++) {
    const { type, value } = morning[i];
    if (evening[i].type !== type) return null;
    if (type === 'literal') {
      const next = morning.slice(i + 1).find((part) => part.type !== 'literal');
      const end = next ? written.indexOf(next.value, at) : written.length;
      if (end < at) return null;
      pieces.push({ kind: 'text', text: written.slice(at, end) });
      at = end;
      continue;
    }
    if (type === 'hour') pieces.push({ kind: 'hour', cycle, pad: value.length === 2 });
    else if (type === 'minute') pieces.push({ kind: 'minute' });
    else if (type === 'dayPeriod') pieces.push({ kind: 'period', am: value, pm: evening[i].value });
    else return null;
    at += value.length;
  }
  const pattern = { language, pieces };
  return SAMPLES.every((date) => writeTime(pattern, date) === format.format(date)) ? pattern : null;
}

function isPiece(value: unknown): value is Piece {
  if (!isRecord(value)) return false;
  switch (value.kind) {
    case 'hour':
      return CYCLES.includes(value.cycle as (typeof CYCLES)[number]) && typeof value.pad === 'boolean';
    case 'minute':
      return true;
    case 'period':
      return typeof value.am === 'string' && typeof value.pm === 'string';
    case 'text':
      return typeof value.text === 'string';
    default:
      return false;
  }
}

/** The kept pattern for `language`, or null. */
export function readPattern(language: string): ClockPattern | null {
  const kept = readJson(KEY);
  if (!isRecord(kept) || kept.language !== language || !Array.isArray(kept.pieces) || !kept.pieces.every(isPiece)) return null;
  return { language, pieces: kept.pieces };
}

/** The page's language, which a kept pattern must have been learnt in. */
export const pageLanguage = () => (typeof navigator === 'undefined' ? '' : navigator.language);
