// The English Whisper models dictation can use, and where their files live.

import type { SpeechModelKey } from '../shell/prefs';

export interface SpeechModel {
  key: SpeechModelKey;
  repo: string;
  label: string;
  detail: string;
  megabytes: number;
}

export const SPEECH_MODELS: readonly SpeechModel[] = [
  {
    key: 'tiny',
    repo: 'onnx-community/whisper-tiny.en',
    label: 'Fast',
    detail: 'Quick everywhere, phones included. Fine for short messages',
    megabytes: 41,
  },
  {
    key: 'base',
    repo: 'onnx-community/whisper-base.en',
    label: 'Accurate',
    detail: 'Noticeably better with names and mumbling. Slower on a phone',
    megabytes: 77,
  },
];

/** What the runtime's WebAssembly files add to a first download. */
export const RUNTIME_MEGABYTES = 24;

/** The model hub; the speech tests build the page against a hub double of their own. */
export const HUB_BASE: string = import.meta.env.VITE_SPEECH_HUB || 'https://huggingface.co/';

export const speechModel = (key: SpeechModelKey): SpeechModel => SPEECH_MODELS.find((m) => m.key === key) ?? SPEECH_MODELS[1];

/** Every file of a model is fetched from, and cached under, this prefix. */
export const modelHubPrefix = (repo: string): string => `${HUB_BASE}${repo}/`;
