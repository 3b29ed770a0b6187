// The page's mirror of the call the native side holds. Kept apart from the
// call operations so that the video switches can report into it without the
// two modules importing each other.

import type { VoiceParticipant } from '../records';

export interface ChoiceDevice {
  accountId: string;
  nodeId: string;
  deviceName: string;
  mobile: boolean;
}

export interface DeviceChoice {
  namespaceId: string;
  channelId: string;
  devices: ChoiceDevice[];
}

export const voiceStore = $state({
  namespaceId: null as string | null,
  channelId: null as string | null,
  muted: false,
  participants: [] as VoiceParticipant[],
  connecting: false,
  error: '',
  notice: '',
  deviceChoice: null as DeviceChoice | null,
});

/** The call as one comparable text, so late answers can tell it changed. */
export const callKey = (): string => `${voiceStore.namespaceId ?? ''}/${voiceStore.channelId ?? ''}`;
