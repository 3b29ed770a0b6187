// Shared by the page and the speech worker: how long audio is split, and the
// clean-up applied to what the model writes.

export const SAMPLE_RATE = 16_000;
/** Longer audio than 30 s goes through in 30 s chunks with a 5 s stride. */
export const ONE_PASS_SAMPLES = 30 * SAMPLE_RATE;
export const CHUNK_SECONDS = 30;
export const STRIDE_SECONDS = 5;

export const needsChunks = (samples: number): boolean => samples > ONE_PASS_SAMPLES;

/**
 * Drops the model's annotations: bracketed spans ("[BLANK_AUDIO]") and short
 * parenthesised asides ("(laughs)"), then tidies the spaces. Longer
 * parentheses are kept: they are more likely to be words.
 */
export function cleanTranscript(text: string): string {
  return text
    .replace(/\[[^\]]*\]/g, ' ')
    .replace(/\([^)]{1,24}\)/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}
