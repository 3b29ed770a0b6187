// A small formant speech synthesiser for the spoken announcements: English
// letters become phonemes by rule, each phoneme a set of formant targets, and
// a glottal pulse (or noise, for the hissing sounds) is shaped by three
// resonators in cascade. Robotic on purpose; it only has to say names.

export const SYNTH_RATE = 22_050;

export interface Voice {
  /** Larger is lower: the pitch period's scale (70 is a mid male voice). */
  pitch: number;
  /** Larger is slower. */
  speed: number;
  /** Scales the first formant (128 is neutral). */
  mouth: number;
  /** Scales the second formant (128 is neutral). */
  throat: number;
}

interface Phoneme {
  /** Formants in Hz; zeros for silence. */
  f: [number, number, number];
  /** Length in ms at speed 72. */
  ms: number;
  voiced: number;
  noise: number;
  /** A stop: a closure, then a short burst. */
  stop?: boolean;
}

const P = (f1: number, f2: number, f3: number, ms: number, voiced = 1, noise = 0, stop = false): Phoneme => ({
  f: [f1, f2, f3],
  ms,
  voiced,
  noise,
  stop,
});

// Formant targets after the classic vowel measurements of adult male speakers.
const PHONEMES: Record<string, Phoneme> = {
  IY: P(270, 2290, 3010, 110), IH: P(390, 1990, 2550, 80), EH: P(530, 1840, 2480, 90),
  AE: P(660, 1720, 2410, 110), AA: P(730, 1090, 2440, 110), AO: P(570, 840, 2410, 110),
  UH: P(440, 1020, 2240, 80), UW: P(300, 870, 2240, 110), AH: P(520, 1190, 2390, 80),
  ER: P(490, 1350, 1690, 110), AX: P(500, 1400, 2400, 60), EY: P(480, 2000, 2600, 130),
  AY: P(660, 1500, 2500, 140), OW: P(500, 900, 2300, 130), AW: P(700, 1200, 2400, 140),
  OY: P(550, 950, 2400, 140),
  L: P(360, 1000, 2400, 70), R: P(420, 1300, 1600, 70), W: P(300, 610, 2200, 60), Y: P(260, 2100, 3000, 60),
  M: P(280, 900, 2200, 70, 0.8), N: P(280, 1700, 2600, 70, 0.8), NG: P(280, 2300, 2750, 80, 0.8),
  HH: P(500, 1500, 2500, 60, 0, 0.5),
  F: P(340, 1100, 2080, 90, 0, 0.5), TH: P(320, 1290, 2540, 80, 0, 0.4), S: P(320, 1390, 2530, 100, 0, 0.9),
  SH: P(300, 1840, 2750, 100, 0, 0.8), V: P(220, 1100, 2080, 70, 0.6, 0.3), DH: P(270, 1290, 2540, 60, 0.6, 0.2),
  Z: P(240, 1390, 2530, 80, 0.6, 0.5), ZH: P(300, 1840, 2750, 80, 0.6, 0.4),
  P: P(400, 1100, 2150, 80, 0, 0.6, true), B: P(200, 1100, 2150, 70, 0.5, 0.3, true),
  T: P(400, 1600, 2600, 80, 0, 0.7, true), D: P(200, 1600, 2600, 70, 0.5, 0.3, true),
  K: P(300, 1990, 2850, 90, 0, 0.6, true), G: P(200, 1990, 2850, 70, 0.5, 0.3, true),
  CH: P(300, 1840, 2750, 110, 0, 0.8, true), JH: P(250, 1840, 2750, 90, 0.5, 0.4, true),
  _: P(0, 0, 0, 120, 0), ',': P(0, 0, 0, 200, 0), '.': P(0, 0, 0, 300, 0),
};

// Whole words whose spelling the rules get wrong; the announcement's own
// words are here so the sentence is always said the same way.
const LEXICON: Record<string, string> = {
  a: 'AX', the: 'DH AX', and: 'AE N D', has: 'HH AE Z', have: 'HH AE V', entered: 'EH N T ER D',
  left: 'L EH F T', channel: 'CH AE N AX L', user: 'Y UW Z ER', users: 'Y UW Z ER Z', several: 'S EH V R AX L',
  of: 'AH V', to: 'T UW', is: 'IH Z', you: 'Y UW', one: 'W AH N', two: 'T UW', was: 'W AA Z',
};

const DIGITS = ['zero', 'one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine'];

// Letter-to-sound rules, longest spelling first; checked left to right.
const RULES: [string, string][] = [
  ['tion', 'SH AX N'], ['ough', 'OW'], ['igh', 'AY'], ['tch', 'CH'], ['sch', 'S K'],
  ['th', 'TH'], ['sh', 'SH'], ['ch', 'CH'], ['ph', 'F'], ['wh', 'W'], ['ck', 'K'], ['ng', 'NG'], ['qu', 'K W'],
  ['ee', 'IY'], ['ea', 'IY'], ['oo', 'UW'], ['ou', 'AW'], ['ow', 'OW'], ['ai', 'EY'], ['ay', 'EY'],
  ['oi', 'OY'], ['oy', 'OY'], ['au', 'AO'], ['aw', 'AO'], ['ie', 'IY'], ['ei', 'EY'], ['ey', 'IY'],
  ['er', 'ER'], ['ir', 'ER'], ['ur', 'ER'], ['ar', 'AA R'], ['or', 'AO R'],
  ['a', 'AE'], ['b', 'B'], ['c', 'K'], ['d', 'D'], ['e', 'EH'], ['f', 'F'], ['g', 'G'], ['h', 'HH'],
  ['i', 'IH'], ['j', 'JH'], ['k', 'K'], ['l', 'L'], ['m', 'M'], ['n', 'N'], ['o', 'AA'], ['p', 'P'],
  ['q', 'K'], ['r', 'R'], ['s', 'S'], ['t', 'T'], ['u', 'AH'], ['v', 'V'], ['w', 'W'], ['x', 'K S'],
  ['y', 'IY'], ['z', 'Z'],
];

const LONG_VOWEL: Record<string, string> = { a: 'EY', e: 'IY', i: 'AY', o: 'OW', u: 'UW' };

function wordToPhonemes(word: string): string[] {
  const known = LEXICON[word];
  if (known) return known.split(' ');
  const out: string[] = [];
  // A final silent "e" after one consonant lengthens the vowel before it ("mike", "rose").
  const magicE = /^[^aeiou]*[aeiou][^aeiouy]e$/.test(word) && word.length > 2;
  const letters = magicE ? word.slice(0, -1) : word;
  let i = 0;
  while (i < letters.length) {
    if (magicE && i === letters.search(/[aeiou]/)) {
      out.push(LONG_VOWEL[letters[i]]);
      i += 1;
      continue;
    }
    const rule = RULES.find(([spelling]) => letters.startsWith(spelling, i));
    if (!rule) return [];
    // "c" and "g" soften before e, i and y.
    if ((rule[0] === 'c' || rule[0] === 'g') && /[eiy]/.test(letters[i + 1] ?? '')) {
      out.push(rule[0] === 'c' ? 'S' : 'JH');
    } else if (rule[0] === 'y' && i === 0) {
      out.push('Y');
    } else {
      out.push(...rule[1].split(' '));
    }
    // A doubled consonant is one sound.
    i += rule[0].length;
    if (rule[0].length === 1 && letters[i] === rule[0] && !'aeiou'.includes(rule[0])) i += 1;
  }
  return out;
}

/** The phonemes of a text, or null when it holds something the rules cannot say. */
export function textToPhonemes(text: string): string[] | null {
  if (!/[A-Za-z0-9]/.test(text) || /[^A-Za-z0-9' .,!?-]/.test(text)) return null;
  const out: string[] = [];
  for (const token of text.toLowerCase().match(/[a-z']+|[0-9]|[.,!?]/g) ?? []) {
    if (token === '.' || token === '!' || token === '?') out.push('.');
    else if (token === ',') out.push(',');
    else {
      const word = /[0-9]/.test(token) ? DIGITS[Number(token)] : token.replace(/'/g, '');
      if (!word) continue;
      const phonemes = wordToPhonemes(word);
      if (phonemes.length === 0) return null;
      out.push(...phonemes, '_');
    }
  }
  return out.length > 0 ? out : null;
}

/** A two-pole resonator (Klatt's), set per sample block. */
class Resonator {
  private y1 = 0;
  private y2 = 0;
  private a = 0;
  private b = 0;
  private c = 0;

  tune(frequency: number, bandwidth: number): void {
    const t = 1 / SYNTH_RATE;
    this.c = -Math.exp(-2 * Math.PI * bandwidth * t);
    this.b = 2 * Math.exp(-Math.PI * bandwidth * t) * Math.cos(2 * Math.PI * frequency * t);
    this.a = 1 - this.b - this.c;
  }

  step(x: number): number {
    const y = this.a * x + this.b * this.y1 + this.c * this.y2;
    this.y2 = this.y1;
    this.y1 = y;
    return y;
  }
}

const BANDWIDTHS = [60, 90, 150];

/** Renders a text to mono samples at 22,050 Hz, or null when it cannot say it. */
export function render(text: string, voice: Voice): Float32Array | null {
  const phonemes = textToPhonemes(text);
  if (!phonemes) return null;
  const timeScale = voice.speed / 72;
  const f0 = 8000 / Math.max(20, voice.pitch);
  const scales = [voice.mouth / 128, voice.throat / 128, 1];
  const plan = phonemes.map((name) => PHONEMES[name]);
  const lengths = plan.map((p) => Math.round((p.ms * timeScale * SYNTH_RATE) / 1000));
  const out = new Float32Array(lengths.reduce((a, b) => a + b, 0));
  const resonators = [new Resonator(), new Resonator(), new Resonator()];
  let seed = 22_050;
  const noise = () => {
    seed = (seed * 1_103_515_245 + 12_345) & 0x7fffffff;
    return seed / 0x3fffffff - 1;
  };
  let phase = 0;
  let at = 0;
  const BLOCK = 64;
  plan.forEach((p, index) => {
    const length = lengths[index];
    const next = plan[index + 1] ?? p;
    for (let start = 0; start < length; start += BLOCK) {
      // Glide the formants towards the next sound over the last third.
      const progress = start / length;
      const glide = progress > 0.66 && next.f[0] > 0 && p.f[0] > 0 ? (progress - 0.66) / 0.34 : 0;
      resonators.forEach((r, k) => {
        const f = (p.f[k] * (1 - glide) + next.f[k] * glide) * scales[k];
        r.tune(Math.max(50, f), BANDWIDTHS[k]);
      });
      // A falling declination over the sentence, a little rise and fall per sound.
      const pitch = f0 * (1.1 - 0.2 * ((at + start) / out.length)) * (1 + 0.04 * Math.sin(Math.PI * progress));
      const end = Math.min(length, start + BLOCK);
      for (let i = start; i < end; i++) {
        const inClosure = p.stop === true && i < length * 0.6;
        let source = 0;
        if (p.f[0] > 0 && !inClosure) {
          phase += pitch / SYNTH_RATE;
          if (phase >= 1) phase -= 1;
          // Rosenberg-like glottal pulse: open for 40 % of the period.
          const glottal = phase < 0.4 ? Math.sin((Math.PI * phase) / 0.4) ** 2 - 0.3 : -0.3;
          source = p.voiced * glottal + p.noise * noise() * 0.6;
        }
        let y = source;
        for (const r of resonators) y = r.step(y);
        // Soft edges per sound keep the joins from clicking.
        const edge = Math.min(1, i / 80, (length - i) / 80);
        out[at + i] = y * edge;
      }
    }
    at += length;
  });
  let peak = 0;
  for (const s of out) peak = Math.max(peak, Math.abs(s));
  if (peak > 0) for (let i = 0; i < out.length; i++) out[i] = (out[i] / peak) * 0.9;
  return out;
}
