// How the server settings put figures and a host's state into words.

const MB = 1_048_576;

/** Bytes as "9.5 MB", "10 MB", "2 GB" or "1.5 GB". */
export function storageAmount(bytes: number): string {
  const m = bytes / MB;
  if (m >= 1024) {
    const g = m / 1024;
    return `${Number.isInteger(g) ? g : g.toFixed(1)} GB`;
  }
  if (m >= 10) return `${Math.round(m)} MB`;
  return `${m.toFixed(1)} MB`;
}

export interface HostStatus {
  reachable: boolean;
  refused?: string | null;
  held: boolean;
  peers: number;
}

export function hostStatusText(status: HostStatus | null): string {
  if (!status || !status.reachable) return 'Not answering right now — members carry on peer to peer.';
  if (status.refused) return status.refused;
  if (!status.held) return 'It says it is not holding this server any more.';
  return `Holding the server · ${status.peers} ${status.peers === 1 ? 'device' : 'devices'} connected`;
}
