// The spoken announcement of who entered or left the live channel: a sentence
// said by two synthetic voices, dressed with a chime, a sweep, a hum, ring
// modulation, a flanger, an echo and a reverb. Loaded on the first announcement.

import type { Voice } from './synth';

export type ArrivalKind = 'voiceJoin' | 'voiceLeave';

export const MAIN_VOICE: Voice = { pitch: 70, speed: 80, mouth: 128, throat: 128 };
export const UNDER_VOICE: Voice = { ...MAIN_VOICE, pitch: 118 };
export const NAME_LIMIT = 24;
const QUEUE_AHEAD_S = 7;

/** A name as the voice can say it: plain letters, at most 24 of them. */
export function speakableName(name: string): string {
  const plain = name
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/[^A-Za-z0-9' ]+/g, ' ')
    .replace(/ +/g, ' ')
    .trim();
  // Only ASCII is left, so cutting by code unit never splits a pair.
  return plain.slice(0, NAME_LIMIT).trim() || 'A user';
}

export function announcementSentence(kind: ArrivalKind, names: readonly string[]): string {
  const spoken = names.map(speakableName);
  const subject = spoken.length >= 3 ? 'Several users' : spoken.length === 2 ? `${spoken[0]} and ${spoken[1]}` : spoken[0] ?? 'A user';
  const verb = spoken.length > 1 ? 'have' : 'has';
  return `${subject} ${verb} ${kind === 'voiceJoin' ? 'entered' : 'left'} the channel.`;
}

let synth: Promise<typeof import('./synth')> | null = null;
const queueEnd = new WeakMap<BaseAudioContext, number>();
const impulses = new WeakMap<BaseAudioContext, AudioBuffer>();

function reverbImpulse(ctx: BaseAudioContext): AudioBuffer {
  let impulse = impulses.get(ctx);
  if (impulse) return impulse;
  const length = Math.round(2.4 * ctx.sampleRate);
  impulse = ctx.createBuffer(2, length, ctx.sampleRate);
  [3.1, 3.5].forEach((power, channel) => {
    const data = (impulse as AudioBuffer).getChannelData(channel);
    for (let k = 0; k < length; k++) data[k] = (Math.random() * 2 - 1) * (1 - k / length) ** power;
  });
  impulses.set(ctx, impulse);
  return impulse;
}

function envelope(param: AudioParam, at: number, peak: number, rise: number, fall: number, hold = rise): void {
  param.setValueAtTime(0.0001, at);
  param.exponentialRampToValueAtTime(peak, at + rise);
  param.setValueAtTime(peak, at + hold);
  param.exponentialRampToValueAtTime(0.0001, at + fall);
}

/** Speaks the sentence; false when the voice cannot say it (the caller chimes). */
export async function announce(
  ctx: BaseAudioContext,
  kind: ArrivalKind,
  names: readonly string[],
  volume: number,
): Promise<boolean> {
  let module: typeof import('./synth');
  try {
    synth ??= import('./synth');
    module = await synth;
  } catch (error) {
    synth = null;
    console.error('the speech synthesiser could not be loaded', error);
    return false;
  }
  let sentence = announcementSentence(kind, names);
  let main = module.render(sentence, MAIN_VOICE);
  if (!main) {
    sentence = announcementSentence(kind, ['']);
    main = module.render(sentence, MAIN_VOICE);
    if (!main) return false;
  }
  const under = module.render(sentence, UNDER_VOICE);

  const now = ctx.currentTime;
  const previousEnd = queueEnd.get(ctx) ?? 0;
  if (previousEnd - now > QUEUE_AHEAD_S) return true;
  const start = Math.max(now + 0.05, previousEnd);
  const voiceStart = start + 0.55;
  const duration = main.length / module.SYNTH_RATE;
  const effectsEnd = voiceStart + duration + 2.6;
  queueEnd.set(ctx, voiceStart + duration + 0.35);

  const master = ctx.createGain();
  master.gain.value = 0.42 * volume;
  const compressor = ctx.createDynamicsCompressor();
  compressor.threshold.value = -10;
  compressor.ratio.value = 12;
  compressor.attack.value = 0.003;
  compressor.release.value = 0.2;
  master.connect(compressor).connect(ctx.destination);

  const reverb = ctx.createConvolver();
  reverb.buffer = reverbImpulse(ctx);
  const reverbGain = ctx.createGain();
  reverbGain.gain.value = 0.34;
  reverb.connect(reverbGain).connect(master);

  const joining = kind === 'voiceJoin';
  const effects = ctx.createGain();
  effects.connect(master);
  effects.connect(reverb);

  // Sparkle: eight square blips through a band-pass.
  const band = ctx.createBiquadFilter();
  band.type = 'bandpass';
  band.frequency.value = 2200;
  band.Q.value = 1.2;
  band.connect(effects);
  const blips = [2093, 1568, 2637, 1760, 2349, 1319, 2794, 1976];
  (joining ? blips : [...blips].reverse()).forEach((frequency, i) => {
    const at = start + i * 0.026;
    const osc = ctx.createOscillator();
    osc.type = 'square';
    osc.frequency.value = frequency;
    const gain = ctx.createGain();
    envelope(gain.gain, at, 0.05, 0.003, 0.024, 0.018);
    osc.connect(gain).connect(band);
    osc.start(at);
    osc.stop(at + 0.03);
  });

  // Sweep: a sawtooth through a resonant low-pass, up for joining, down for leaving.
  const [from, to] = joining ? [160, 1300] : [1300, 160];
  const sweepAt = start + 0.16;
  const sweepEnd = sweepAt + 0.34;
  const saw = ctx.createOscillator();
  saw.type = 'sawtooth';
  saw.frequency.setValueAtTime(from, sweepAt);
  saw.frequency.exponentialRampToValueAtTime(to, sweepEnd);
  const sweepFilter = ctx.createBiquadFilter();
  sweepFilter.type = 'lowpass';
  sweepFilter.Q.value = 9;
  sweepFilter.frequency.setValueAtTime(from * 2, sweepAt);
  sweepFilter.frequency.exponentialRampToValueAtTime(to * 2.5, sweepEnd);
  const sweepGain = ctx.createGain();
  envelope(sweepGain.gain, sweepAt, 0.06, 0.04, sweepEnd + 0.08 - sweepAt);
  saw.connect(sweepFilter).connect(sweepGain).connect(effects);
  saw.start(sweepAt);
  saw.stop(sweepEnd + 0.1);

  // Hum under the voice.
  const humAt = start + 0.51;
  const hum = ctx.createOscillator();
  const [humFrom, humTo] = joining ? [55, 52] : [49, 41];
  hum.frequency.setValueAtTime(humFrom, humAt);
  hum.frequency.exponentialRampToValueAtTime(humTo, humAt + 1.6);
  const humGain = ctx.createGain();
  envelope(humGain.gain, humAt, 0.16, 0.03, 1.6);
  hum.connect(humGain).connect(effects);
  hum.start(humAt);
  hum.stop(Math.min(humAt + 1.7, effectsEnd));

  // The voices, band-limited.
  const voices = ctx.createGain();
  const play = (samples: Float32Array, gain: number) => {
    const buffer = ctx.createBuffer(1, samples.length, module.SYNTH_RATE);
    buffer.copyToChannel(samples as Float32Array<ArrayBuffer>, 0);
    const source = ctx.createBufferSource();
    source.buffer = buffer;
    const level = ctx.createGain();
    level.gain.value = gain;
    source.connect(level).connect(voices);
    source.start(voiceStart);
  };
  play(main, 1);
  if (under) play(under, 0.55);
  const highPass = ctx.createBiquadFilter();
  highPass.type = 'highpass';
  highPass.frequency.value = 110;
  const lowPass = ctx.createBiquadFilter();
  lowPass.type = 'lowpass';
  lowPass.frequency.value = 6500;
  voices.connect(highPass).connect(lowPass);

  const mix = ctx.createGain();
  const dry = ctx.createGain();
  dry.gain.value = 0.75;
  lowPass.connect(dry).connect(mix);

  // Ring modulation: a gain at 0 driven by a 46 Hz oscillator.
  const ring = ctx.createGain();
  ring.gain.value = 0;
  const ringOsc = ctx.createOscillator();
  ringOsc.frequency.value = 46;
  ringOsc.connect(ring.gain);
  const ringLevel = ctx.createGain();
  ringLevel.gain.value = 0.32;
  lowPass.connect(ring).connect(ringLevel).connect(mix);

  // Flanger: a short swept delay with feedback.
  const flange = ctx.createDelay(0.05);
  flange.delayTime.value = 0.0045;
  const flangeOsc = ctx.createOscillator();
  flangeOsc.frequency.value = 0.35;
  const depth = ctx.createGain();
  depth.gain.value = 0.0025;
  flangeOsc.connect(depth).connect(flange.delayTime);
  const feedback = ctx.createGain();
  feedback.gain.value = 0.55;
  flange.connect(feedback).connect(flange);
  const flangeLevel = ctx.createGain();
  flangeLevel.gain.value = 0.42;
  lowPass.connect(flange).connect(flangeLevel).connect(mix);

  for (const osc of [ringOsc, flangeOsc]) {
    osc.start(start);
    osc.stop(effectsEnd);
  }

  // The mix: to the master, the reverb, and an echo.
  mix.connect(master);
  mix.connect(reverb);
  const echo = ctx.createDelay(1);
  echo.delayTime.value = 0.22;
  const echoFilter = ctx.createBiquadFilter();
  echoFilter.type = 'lowpass';
  echoFilter.frequency.value = 2800;
  const echoFeedback = ctx.createGain();
  echoFeedback.gain.value = 0.3;
  const echoLevel = ctx.createGain();
  echoLevel.gain.value = 0.22;
  mix.connect(echo).connect(echoFilter);
  echoFilter.connect(echoFeedback).connect(echo);
  echoFilter.connect(echoLevel).connect(master);
  return true;
}
