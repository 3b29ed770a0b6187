// The settings dialog's sections, which of them a device shows, and the search
// over their titles and search words.

export interface SettingsSection {
  id: string;
  title: string;
  detail: string;
  hidden?: 'mobile' | 'ios' | 'locked';
  words: string;
}

export const SETTINGS_SECTIONS: readonly SettingsSection[] = [
  {
    id: 'appearance',
    title: 'Appearance',
    detail: 'Theme, colours and wallpaper',
    words: 'appearance theme dark light mode colour color scheme system night day',
  },
  {
    id: 'layout',
    title: 'Layout',
    detail: 'One window, or a window each',
    hidden: 'mobile',
    words: 'layout window shape corvane lindove friends list servers rail second window separate panel',
  },
  {
    id: 'sounds',
    title: 'Sounds',
    detail: 'Chimes, volume and the announcer',
    words:
      'sound notification chime volume mute alert message voice live channel join leave ring call tron announcer announcement spoken speech doorbell let in join request',
  },
  {
    id: 'speech',
    title: 'Speech to text',
    detail: 'Dictation, and the model behind it',
    words: 'speech to text dictation dictate voice typing transcribe transcription whisper microphone mic model download',
  },
  {
    id: 'audio',
    title: 'Audio devices',
    detail: 'Microphone and speakers',
    words: 'audio device microphone speaker input output echo noise gain voice activation',
  },
  {
    id: 'camera',
    title: 'Camera',
    detail: 'Which camera, and how it looks',
    words: 'camera webcam video picture cam device lens stream face',
  },
  {
    id: 'video',
    title: 'Video quality',
    detail: 'Camera and screen-share quality',
    words:
      'video quality resolution 1080p 720p 4k fps frame rate bitrate bandwidth upload speed mbps screen share sharing camera webcam stream highest high balanced light automatic auto machine check hardware encoder gpu cpu av1 slow lag',
  },
  {
    id: 'ptt',
    title: 'Push to talk',
    detail: 'A key to hold while you talk',
    hidden: 'mobile',
    words: 'push to talk ptt hotkey shortcut key hold voice mic microphone open mic radio mute unmute game',
  },
  {
    id: 'overlay',
    title: 'Overlay',
    detail: 'Who is talking, over a game',
    hidden: 'mobile',
    words: 'overlay game gaming transparent on top speaking talking who is talking hotkey shortcut key corner voice',
  },
  {
    id: 'notifications',
    title: 'Notifications',
    detail: 'System alerts for replies',
    words: 'notification system desktop alert reply mention badge popup toast',
  },
  {
    id: 'relay',
    title: 'Relay server',
    detail: 'How you reach people behind firewalls',
    words: 'relay server network connection public default custom url self host privacy nat firewall',
  },
  {
    id: 'version',
    title: 'Updates',
    detail: 'Your version, and what is new',
    hidden: 'ios',
    words: 'update updates version release changelog beta channel install download upgrade',
  },
  {
    id: 'diagnostics',
    title: 'Diagnostics',
    detail: 'The log, for a bug report',
    hidden: 'locked',
    words: 'diagnostic log logs trace debug verbose report bug crash freeze hang support',
  },
  {
    id: 'storage',
    title: 'Storage',
    detail: 'Space used, and clearing it',
    words: 'storage disk space size clear delete free cache downloads attachments cleanup usage gb mb old',
  },
  {
    id: 'backup',
    title: 'Account backup',
    detail: 'Save or restore your account',
    hidden: 'mobile',
    words:
      'backup restore export import account key phrase words recovery file save lost device migrate move servers friends encrypted passphrase',
  },
  {
    id: 'content',
    title: 'Content',
    detail: 'Link previews, emoji and GIFs',
    words:
      'content filtering filter embed embeds preview previews unfurl link links autoload auto load youtube x twitter instagram image video media privacy emoji animated animation noto motion reaction large jumbo network gif gifs klipy api key picker image search',
  },
];

export interface Visibility {
  isMobile: boolean;
  isIos: boolean;
  diagnosticsUnlocked: boolean;
}

export function visibleSections(v: Visibility): SettingsSection[] {
  return SETTINGS_SECTIONS.filter((s) => {
    if (s.hidden === 'mobile') return !v.isMobile;
    if (s.hidden === 'ios') return !v.isIos;
    if (s.hidden === 'locked') return v.diagnosticsUnlocked;
    return true;
  });
}

/** The list's order: the table's, with "version" pinned last. */
export const listOrder = (sections: readonly SettingsSection[]): SettingsSection[] => [
  ...sections.filter((s) => s.id !== 'version'),
  ...sections.filter((s) => s.id === 'version'),
];

/** Sections matching a search text: a plain substring test on title and words. */
export function matchSections(sections: readonly SettingsSection[], search: string): SettingsSection[] {
  const query = search.trim().toLowerCase();
  if (!query) return [...sections];
  return sections.filter((s) => s.title.toLowerCase().includes(query) || s.words.includes(query));
}

export const nothingMatches = (search: string): string => `Nothing here matches “${search}”.`;

/** The title-click counter that unlocks Diagnostics: 7 clicks, each within 1.5 s. */
export const UNLOCK_CLICKS = 7;
export const UNLOCK_GAP_MS = 1500;

export function countTitleClick(state: { clicks: number; last: number }, now: number): boolean {
  state.clicks = now - state.last > UNLOCK_GAP_MS ? 1 : state.clicks + 1;
  state.last = now;
  return state.clicks >= UNLOCK_CLICKS;
}
