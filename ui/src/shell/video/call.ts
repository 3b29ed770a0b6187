// What the rest of the page asks of a call's video: the one piece fetched
// when a call needs it (load.ts).

export { cameraOnJoin, dropOwnVideo, resumeCamera, setPeerCount, stopAllVideo, toggleCamera, toggleScreenShare } from '../video';
export { closeAllDecoders, dropPeerVideo, dropVideoLayer, onVideoChunk } from './receive.svelte';
