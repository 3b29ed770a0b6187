// System notifications for replies, mentions, direct messages and join
// requests: only when switched on, permitted, and the user is elsewhere.

import { api } from './api';

let enabled = true;
let permission: NotificationPermission | null = null;

/** Follows the settings' `systemNotifications`. */
export function setSystemNotifications(on: boolean): void {
  enabled = on;
}

export const BODY_LIMIT = 140;

/** Bodies over 140 code units end in "…" after 139, never inside a surrogate pair. */
export function cutBody(text: string): string {
  if (text.length <= BODY_LIMIT) return text;
  let end = BODY_LIMIT - 1;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return `${text.slice(0, end)}…`;
}

async function permitted(): Promise<boolean> {
  if (typeof Notification === 'undefined') return false;
  if (permission === null) {
    if (Notification.permission === 'granted') {
      permission = 'granted';
    } else {
      try {
        permission = await Notification.requestPermission();
      } catch {
        permission = 'denied';
      }
    }
  }
  return permission === 'granted';
}

async function appHasFocus(): Promise<boolean> {
  try {
    return await api.appFocused();
  } catch {
    return false;
  }
}

async function post(title: string, body: string, checkPage: boolean): Promise<boolean> {
  if (!enabled) return false;
  if (checkPage && document.hasFocus()) return false;
  if (await appHasFocus()) return false;
  if (!(await permitted())) return false;
  try {
    new Notification(title, { body: cutBody(body) });
    return true;
  } catch {
    return false;
  }
}

export function notifyDirectMessage(friendName: string, text: string): Promise<boolean> {
  return post(friendName, text, true);
}

/** A reply to the user or a mention of the user in a channel. */
export function notifyMention(sender: string, channelName: string, text: string, mention: boolean): Promise<boolean> {
  const title = mention ? `${sender} mentioned you` : `${sender} replied to you`;
  const body = channelName ? `#${channelName} — ${text}` : text;
  return post(title, body, true);
}

export function notifyJoinRequest(username: string, serverName: string): Promise<boolean> {
  return post(`${username} wants to join ${serverName}`, 'They are waiting for you to let them in.', false);
}
