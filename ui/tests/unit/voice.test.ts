import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeBridge } from '../support/fake-bridge.js';

type Voice = typeof import('../../src/shell/stores/voice.svelte');
type Receive = typeof import('../../src/shell/video/receive.svelte');
let voice: Voice;
let receive: Receive;
let fake: ReturnType<typeof installFakeBridge>;

const ME = { accountId: 'acct-me', nodeId: 'node-me', devices: ['node-me', 'node-phone'], username: 'me' };

// Decoders as the page sees them: configured, closable, counting decodes.
class FakeDecoder {
  static all: FakeDecoder[] = [];
  state = 'unconfigured';
  decoded: string[] = [];
  constructor(private init: { output: (frame: unknown) => void }) {
    FakeDecoder.all.push(this);
  }
  configure() {
    this.state = 'configured';
  }
  decode(chunk: { type: string }) {
    this.decoded.push(chunk.type);
    this.init.output({ displayWidth: 32, displayHeight: 18, close() {} });
  }
  close() {
    this.state = 'closed';
  }
}

beforeEach(async () => {
  vi.resetModules();
  vi.useFakeTimers();
  FakeDecoder.all = [];
  vi.stubGlobal('VideoDecoder', FakeDecoder);
  vi.stubGlobal('EncodedVideoChunk', class { constructor(init: object) { Object.assign(this, init); } });
  fake = installFakeBridge({
    answers: {
      join_voice: () => [{ nodeId: 'node-me', speaking: false }],
      leave_voice: null,
      list_live_channels: [],
      current_voice_channel: null,
      get_settings: { cameraOnJoin: false },
      list_voice_participants: [],
    },
  });
  voice = await import('../../src/shell/stores/voice.svelte');
  receive = await import('../../src/shell/video/receive.svelte');
  const { identityStore } = await import('../../src/shell/stores/identity.svelte');
  identityStore.current = ME as never;
});
afterEach(async () => {
  // A join fetches the video code: it lands before the next test's fresh modules.
  await vi.dynamicImportSettled();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const flush = () => vi.advanceTimersByTimeAsync(0);

describe('joining', () => {
  test('another own device in the room asks first; move takes over, alongside does not', async () => {
    const { liveChannelsStore } = await import('../../src/shell/stores/servers.svelte');
    liveChannelsStore.byServer.ns = [
      { id: 'room', name: '', host: 'acct-x', devices: [{ accountId: 'acct-me', nodeId: 'node-phone', mobile: true, deviceName: 'Pixel' }, { accountId: 'acct-me', nodeId: 'node-me' }] },
    ];
    await voice.joinCall('ns', 'room');
    expect(voice.voiceStore.deviceChoice).toEqual({
      namespaceId: 'ns',
      channelId: 'room',
      devices: [{ accountId: 'acct-me', nodeId: 'node-phone', mobile: true, deviceName: 'Pixel' }],
    });
    expect(fake.callsOf('join_voice')).toEqual([]);

    for (const [choice, takeOver] of [['move', true], ['alongside', false]] as const) {
      voice.voiceStore.namespaceId = null;
      voice.voiceStore.channelId = null;
      voice.voiceStore.deviceChoice = { namespaceId: 'ns', channelId: 'room', devices: [] };
      await voice.chooseDevice(choice);
      expect(fake.callsOf('join_voice').at(-1)?.args).toEqual({ namespaceId: 'ns', channelId: 'room', takeOver });
      expect(voice.voiceStore).toMatchObject({ namespaceId: 'ns', channelId: 'room', deviceChoice: null, connecting: false });
    }
    // The room the page is already in never asks.
    await voice.joinCall('ns', 'room');
    expect(voice.voiceStore.deviceChoice).toBeNull();
    expect(fake.callsOf('join_voice')).toHaveLength(3);
  });

  test('a join that takes 7 s fails, leaves the page out of the call, then leaves the late call', async () => {
    let finish = (_: unknown) => {};
    fake.answers.join_voice = () => new Promise((resolve) => (finish = resolve));
    const joining = voice.joinCall('ns', 'room');
    expect(voice.voiceStore.connecting).toBe(true);
    await vi.advanceTimersByTimeAsync(6000);
    await joining;
    expect(voice.voiceStore).toMatchObject({ error: 'joining the call did not come back', namespaceId: null, channelId: null, connecting: false });
    expect(fake.callsOf('leave_voice')).toEqual([]);
    fake.answers.current_voice_channel = ['ns', 'room', false];
    finish([{ nodeId: 'node-me', speaking: false }]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.callsOf('current_voice_channel')).toHaveLength(1);
    expect(fake.callsOf('leave_voice')).toHaveLength(1);
    expect(voice.voiceStore.channelId).toBeNull();
  });

  test('a refused join shows its text and nothing is left', async () => {
    fake.answers.join_voice = { error: 'the room is full' };
    await voice.joinCall('ns', 'room');
    await flush();
    expect(voice.voiceStore).toMatchObject({ error: 'the room is full', channelId: null });
    expect(fake.callsOf('leave_voice')).toEqual([]);
  });

  test('a leave that fails re-reads the call and shows it', async () => {
    voice.voiceStore.namespaceId = 'ns';
    voice.voiceStore.channelId = 'room';
    fake.answers.leave_voice = { error: 'busy' };
    fake.answers.current_voice_channel = ['ns', 'room', true];
    await voice.leaveCall();
    await flush();
    expect(voice.voiceStore).toMatchObject({ namespaceId: 'ns', channelId: 'room', muted: true });
  });
});

describe('starting and muting', () => {
  test('a started live room is taken from the current call; a mismatch fails', async () => {
    fake.answers.start_live_channel = [{ nodeId: 'node-me', speaking: false }];
    fake.answers.current_voice_channel = ['ns', 'live-1', false];
    expect(await voice.startLive('ns', 'chat')).toBe('live-1');
    expect(voice.voiceStore.channelId).toBe('live-1');
    fake.answers.current_voice_channel = null;
    expect(await voice.startLive('ns2')).toBeNull();
    expect(voice.voiceStore.error).toBe('the room did not open');
  });

  test('a refused mute flips back', async () => {
    fake.answers.set_voice_muted = { error: 'no call' };
    const muting = voice.toggleMute();
    expect(voice.voiceStore.muted).toBe(true);
    await muting;
    expect(voice.voiceStore.muted).toBe(false);
  });
});

describe('the video code, fetched when a call needs it', () => {
  const chunk = (video: { onVideoChunk: Receive['onVideoChunk'] }, key: boolean, sequence: number) => video.onVideoChunk('node-a', 0, key, 0, 'AAAA', sequence);

  test('frames that come while it is fetched are decoded in order, and a call ended meanwhile closes their decoder', async () => {
    const { withVideo } = await import('../../src/shell/video/load');
    voice.voiceStore.namespaceId = 'ns';
    voice.voiceStore.channelId = 'room';
    withVideo((video) => chunk(video, true, 1));
    withVideo((video) => chunk(video, false, 2));
    voice.onVoiceState(null, null, false);
    await vi.dynamicImportSettled();
    await flush();
    expect(FakeDecoder.all.map((d) => [d.decoded, d.state])).toEqual([[['key', 'delta'], 'closed']]);
    expect(receive.decodingLayers()).toEqual([]);
  });

  test('it plans for the call as it stands when it comes', async () => {
    const { loadVideo } = await import('../../src/shell/video/load');
    const { planInputs } = await import('../../src/shell/video/stores.svelte');
    voice.voiceStore.namespaceId = 'ns';
    voice.voiceStore.channelId = 'room';
    voice.onVoiceParticipants('ns', 'room', ['node-me', 'node-a', 'node-b'].map((nodeId) => ({ nodeId, speaking: false })), false);
    expect(planInputs.peers).toBe(1);
    await loadVideo();
    expect(planInputs.peers).toBe(2);
    voice.onVoiceParticipants('ns', 'room', [{ nodeId: 'node-me', speaking: false }], false);
    expect(planInputs.peers).toBe(1);
  });
});

describe('following the call', () => {
  const chunk = (node: string, layer: number, key: boolean, sequence: number) => receive.onVideoChunk(node, layer, key, 0, 'AAAA', sequence);
  // The frames below reach the page's decoders as a call's first frame would, through the fetched video code.
  beforeEach(async () => {
    await (await import('../../src/shell/video/load')).loadVideo();
  });

  test('decoders follow the participants: camera off closes layers 0 and 1 only; leaving closes all', () => {
    voice.voiceStore.namespaceId = 'ns';
    voice.voiceStore.channelId = 'room';
    for (const layer of [0, 1, 2]) chunk('node-a', layer, true, 1);
    chunk('node-b', 0, true, 1);
    voice.onVoiceParticipants('ns', 'room', [
      { nodeId: 'node-a', speaking: false, camera: false, screen: true },
      { nodeId: 'node-b', speaking: false },
    ], false);
    expect(receive.decodingLayers().sort()).toEqual(['node-a/2', 'node-b/0']);
    voice.onVoiceParticipants('ns', 'room', [{ nodeId: 'node-a', speaking: false, screen: true }], false);
    expect(receive.decodingLayers()).toEqual(['node-a/2']);
    // Another call's event changes nothing.
    voice.onVoiceParticipants('ns', 'other', [], false);
    expect(voice.voiceStore.participants).toHaveLength(1);
  });

  test('a call ended natively clears participants and closes every decoder', () => {
    voice.voiceStore.namespaceId = 'ns';
    voice.voiceStore.channelId = 'room';
    voice.voiceStore.participants = [{ nodeId: 'node-a', speaking: true }];
    chunk('node-a', 0, true, 1);
    voice.onVoiceState(null, null, false);
    expect(voice.voiceStore.participants).toEqual([]);
    expect(receive.decodingLayers()).toEqual([]);
  });

  test('a delta one lower stops the layer until a key; the same again is ignored; 2^32 wraps', () => {
    chunk('n', 0, false, 1);
    expect(receive.hasVideo('n')).toBe(false);
    chunk('n', 0, true, 10);
    chunk('n', 0, false, 10);
    expect(receive.hasVideo('n')).toBe(true);
    expect(receive.videoFrame('n')).toMatchObject({ displayWidth: 32, displayHeight: 18 });
    chunk('n', 0, false, 11);
    chunk('n', 0, false, 10);
    chunk('n', 0, false, 12);
    chunk('n', 0, true, 0xffffffff);
    chunk('n', 0, false, 0);
    // key 10, delta 11, (10 stops, 12 waits), key 2^32-1, delta 0 after the wrap.
    expect(FakeDecoder.all.map((d) => d.decoded)).toEqual([['key', 'delta', 'key', 'delta']]);
  });

  test('leaving an emptied live room goes to the last text channel', async () => {
    const servers = await import('../../src/shell/stores/servers.svelte');
    const nav = await import('../../src/shell/stores/navigation.svelte');
    servers.channelsStore.byServer.ns = [
      { id: 'general', name: 'general', kind: 'text', position: 0 },
      { id: 'news', name: 'news', kind: 'text', position: 1 },
    ];
    nav.selectServer('ns');
    nav.selectChannel('news');
    nav.selectChannel('live-1');
    servers.liveChannelsStore.byServer.ns = [{ id: 'live-1', name: '', host: 'acct-me' }];
    voice.voiceStore.namespaceId = 'ns';
    voice.voiceStore.channelId = 'live-1';
    fake.answers.list_live_channels = [];
    await voice.leaveCall();
    expect(nav.navStore.currentChannelId).toBe('news');
  });

  test('removal notices', () => {
    voice.showRemoval('moved');
    expect(voice.voiceStore.notice).toBe('You moved this call to another of your devices, so it ended here.');
    voice.showRemoval(undefined);
    expect(voice.voiceStore.notice).toBe('Someone who runs this server removed you from the call.');
  });
});

describe('calls with friends', () => {
  const friend = (accountId: string) => ({ accountId, devices: [`node-${accountId}`], username: accountId, online: true, servers: [] });

  test('each friend is asked for a call room once; a friend that failed is asked again when the list grows', async () => {
    const { friendsStore } = await import('../../src/shell/stores/friends.svelte');
    const rooms: Record<string, string | null | { error: string }> = { ann: 'ns-call-ann', bo: null, cy: { error: 'no conversation yet' } };
    fake.answers.dm_call_channel = (args: unknown) => rooms[(args as { accountId: string }).accountId];
    const asked = () => fake.callsOf('dm_call_channel').map((c) => (c.args as { accountId: string }).accountId);

    friendsStore.list = [friend('ann'), friend('bo'), friend('cy')] as never;
    await voice.loadDmCallTopics();
    expect(asked()).toEqual(['ann', 'bo', 'cy']);
    expect(voice.dmCallStore.topics).toEqual({ ann: 'ns-call-ann' });
    expect(fake.callsOf('list_live_channels').map((c) => c.args)).toEqual([{ namespaceId: 'ns-call-ann' }]);

    rooms.cy = 'ns-call-cy';
    friendsStore.list = [...friendsStore.list, friend('dee')] as never;
    await voice.loadDmCallTopics();
    expect(asked()).toEqual(['ann', 'bo', 'cy', 'cy', 'dee']);
    expect(voice.dmCallStore.topics).toEqual({ ann: 'ns-call-ann', cy: 'ns-call-cy' });
  });

  test('asks made while earlier ones are still out do not repeat them', async () => {
    const { friendsStore } = await import('../../src/shell/stores/friends.svelte');
    fake.answers.dm_call_channel = null;
    friendsStore.list = [friend('ann'), friend('bo')] as never;
    await Promise.all([voice.loadDmCallTopics(), voice.loadDmCallTopics()]);
    expect(fake.callsOf('dm_call_channel')).toHaveLength(2);
  });
});
