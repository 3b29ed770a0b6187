// Where a call with a friend stands, as the conversation sees it.

import type { LiveChannel } from '../../shell/records';

export interface CallInputs {
  /** The live rooms of the friend's call topic. */
  rooms: LiveChannel[];
  myAccountId: string | null;
  call: { namespaceId: string | null; channelId: string | null };
  topic: string | null;
  /** A device that is not one of the user's own is in the user's call. */
  othersInCall: boolean;
}

export interface CallState {
  room: LiveChannel | null;
  inCall: boolean;
  /** The user's room waits for the friend: only the user's account is listed in it. */
  calling: boolean;
}

export function callingState({ rooms, myAccountId, call, topic, othersInCall }: CallInputs): CallState {
  const room = rooms[0] ?? null;
  if (!room || !topic || !myAccountId) return { room, inCall: false, calling: false };
  const inCall = call.namespaceId === topic && call.channelId === room.id;
  const listed = Array.isArray(room.participants) ? (room.participants as string[]) : [];
  const calling = room.host === myAccountId && listed.every((id) => id === myAccountId) && !(inCall && othersInCall);
  return { room, inCall, calling };
}
