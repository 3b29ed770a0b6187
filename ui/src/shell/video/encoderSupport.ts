// Whether this web view may encode video at all. WebKitGTK on Linux has a
// VideoEncoder, but its AV1 path (libaom through GStreamer) aborts the whole
// web process on the first frame, so there sending is switched off rather
// than offered and crashed; receiving still works there.

const abortingEncoder = (userAgent: string): boolean => /Linux/.test(userAgent) && /AppleWebKit/.test(userAgent) && !/Chrom(e|ium)\//.test(userAgent);

/** Camera access and an encoder that is safe to use. */
export function canEncodeVideo(userAgent = typeof navigator === 'undefined' ? '' : navigator.userAgent): boolean {
  if (typeof VideoEncoder === 'undefined' || typeof navigator === 'undefined' || !navigator.mediaDevices?.getUserMedia) return false;
  return !abortingEncoder(userAgent);
}
