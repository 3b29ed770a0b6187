// The texts of the video quality section, built from the same planner the
// encoder uses so what it promises is what gets sent.

import {
  TIERS,
  TIER_LABELS,
  bitrateText,
  encoderBitrate,
  heightLabel,
  planVideo,
  profileFor,
  profileText,
  type Tier,
  type TierChoice,
  type VideoPrefs,
  type VideoSource,
} from '../shell/video/plan';

/** "2,5" is 2.5; anything but a positive number is not set. */
export function parseUpload(text: string): number | null {
  const value = Number(text.trim().replace(',', '.'));
  return text.trim() !== '' && Number.isFinite(value) && value > 0 ? value : null;
}

export function automaticText(source: VideoSource, prefs: VideoPrefs, peers: number, otherActive: boolean): string {
  const { profile } = planVideo(source, { ...prefs, [source]: 'auto' }, peers, otherActive);
  return `Automatic — ${heightLabel(profile.height)} at ${profile.fps} fps now`;
}

export const tierOptionText = (source: VideoSource, tier: Tier, prefs: VideoPrefs): string =>
  `${TIER_LABELS[tier]} — ${profileText(profileFor(source, tier, prefs))}`;

/** A fixed tier above what the check measured, or null. */
export function aboveCheckText(choice: TierChoice, measured: Tier | null | undefined): string | null {
  if (choice === 'auto' || !measured || TIERS.indexOf(choice) >= TIERS.indexOf(measured)) return null;
  return `This machine kept up with ${TIER_LABELS[measured]} when it was checked. Above that, people may see fewer frames than this promises.`;
}

export function uploadSummary(prefs: VideoPrefs, peers: number): string | null {
  if (prefs.uploadMbps === null) return null;
  const rate = (source: VideoSource) => {
    const plan = planVideo(source, prefs, peers, false);
    const p = plan.profile;
    return bitrateText(encoderBitrate(p, p.width, p.height, p.fps, plan.budget));
  };
  const who = peers === 1 ? 'one other person' : `${peers} other people`;
  return `With ${who} in the call, the camera sends${peers === 1 ? '' : ' each of them'} up to ${rate('camera')} and a shared screen up to ${rate('screen')}.`;
}
