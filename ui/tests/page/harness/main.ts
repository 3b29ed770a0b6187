// A page that mounts single views for the browser tests and hands them the
// stores' operations they need to drive (switching channels, opening menus).

import { mount, unmount, type Component } from 'svelte';
import '../../../src/styles/global.css';
import { startChannelWindow } from '../../../src/shell/channelWindow';
import { openContextMenu } from '../../../src/shell/stores/contextMenu.svelte';
import { selectChannel } from '../../../src/shell/stores/navigation.svelte';
import ChannelView from '../../../src/views/channel/ChannelView.svelte';
import ContextMenu from '../../../src/views/controls/ContextMenu.svelte';
import QrCode from '../../../src/views/controls/QrCode.svelte';
import QrScanner from '../../../src/views/controls/QrScanner.svelte';
import EmojiPickerPopover from '../../../src/views/message/EmojiPickerPopover.svelte';
import { liveChannelsStore } from '../../../src/shell/stores/servers.svelte';
import { onVoiceParticipants, toggleCamera, voiceStore } from '../../../src/shell/stores/voice.svelte';
import { hasVideo, onVideoChunk, videoDrawing, videoFrame, videoFramesStore } from '../../../src/shell/video/receive.svelte';
import DeviceChoiceDialog from '../../../src/views/voice/DeviceChoiceDialog.svelte';
import PeerVideo from '../../../src/views/voice/PeerVideo.svelte';
import VoiceRoom from '../../../src/views/voice/VoiceRoom.svelte';

const views: Record<string, Component<never>> = {
  ChannelView: ChannelView as Component<never>,
  ContextMenu: ContextMenu as Component<never>,
  QrCode: QrCode as Component<never>,
  QrScanner: QrScanner as Component<never>,
  EmojiPickerPopover: EmojiPickerPopover as Component<never>,
  VoiceRoom: VoiceRoom as Component<never>,
  DeviceChoiceDialog: DeviceChoiceDialog as Component<never>,
  PeerVideo: PeerVideo as Component<never>,
};

declare global {
  interface Window {
    harness: unknown;
  }
}

window.harness = {
  /** Mounts a view; the answer takes it down again. */
  mount(name: string, props: Record<string, unknown> = {}) {
    const target = document.createElement('div');
    target.className = `mounted-${name}`;
    document.getElementById('view')?.appendChild(target);
    const view = mount(views[name], { target, props: props as never });
    return () => {
      void unmount(view);
      target.remove();
    };
  },
  startChannelWindow,
  selectChannel,
  openContextMenu,
  call: { voiceStore, liveChannelsStore, onVoiceParticipants, toggleCamera, onVideoChunk, hasVideo, videoFrame, videoFramesStore, videoDrawing },
};
