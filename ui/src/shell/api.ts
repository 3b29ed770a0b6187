// The `api` object: one method per native command, generated from the
// command table, plus event subscription. Every native call of the page goes
// through here.

import { answerAhead } from './ahead';
import { COMMANDS, camelCase, type Api, type PageCommand } from './commands';
import { transport, type EventHandler } from './transport';

/** Builds the JSON argument object of a command from the method's arguments. */
export function commandArgs(params: readonly string[], values: readonly unknown[]): Record<string, unknown> {
  const args: Record<string, unknown> = {};
  params.forEach((param, i) => {
    const value = values[i];
    const marker = /^([A-Za-z][A-Za-z0-9]*)(\?|~|\[\]|#|=(.*))?$/.exec(param);
    if (!marker) throw new Error(`bad parameter spec ${param}`);
    const [, key, kind, fallback] = marker;
    if (kind === '?') {
      args[key] = value ?? null;
    } else if (kind === '~') {
      if (value !== undefined && value !== null) args[key] = value;
    } else if (kind === '[]') {
      args[key] = Array.isArray(value) && value.length > 0 ? value : null;
    } else if (kind === '#') {
      args[key] = Array.from(value as ArrayLike<number>);
    } else if (fallback !== undefined) {
      args[key] = value === undefined ? JSON.parse(fallback) : value;
    } else {
      args[key] = value;
    }
  });
  return args;
}

function call(name: string, spec: PageCommand<unknown[], unknown>, values: unknown[]): Promise<unknown> {
  if (spec.kind === 'raw') {
    const body = values[spec.params.length - 1] as Uint8Array;
    const headers: Record<string, string> = {};
    spec.params.slice(0, -1).forEach((key, i) => {
      headers[`x-${key}`] = String(values[i]);
    });
    return transport().invoke(name, body, headers);
  }
  const args = commandArgs(spec.params, values);
  return answerAhead(name, args, () => transport().invoke(name, args));
}

function buildApi(): Api {
  const methods: Record<string, (...values: unknown[]) => Promise<unknown>> = {};
  for (const [name, spec] of Object.entries(COMMANDS)) {
    if (spec.kind === 'native') continue;
    methods[camelCase(name)] = (...values) => call(name, spec as PageCommand<unknown[], unknown>, values);
  }
  return Object.freeze(methods) as unknown as Api;
}

export const api: Api = buildApi();

/** Subscribes to a native event; the handler gets the payload. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  return transport().listen(event, handler as EventHandler);
}

/**
 * Subscribes every event of a map (entries without a handler are skipped) and
 * returns one function that ends them all.
 */
export function listenAll(map: Record<string, ((payload: never) => void) | null | undefined>): () => void {
  const stops = Object.entries(map)
    .filter((entry): entry is [string, (payload: never) => void] => typeof entry[1] === 'function')
    .map(([event, handler]) => listen(event, handler as (payload: unknown) => void));
  return () => stops.forEach((stop) => stop());
}

/** Sends a page event to every window. */
export function emit(event: string, payload: unknown): Promise<void> {
  return transport().emit(event, payload);
}

/** Calls a command of one of the shell's plug-ins ("plugin:NAME|command"). */
export function pluginCall(plugin: string, command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return transport().invoke(`plugin:${plugin}|${command}`, args);
}

export function convertFileSrc(path: string): string {
  return transport().convertFileSrc(path);
}

/** The text of a rejected call, as views show it. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return String(error);
}
