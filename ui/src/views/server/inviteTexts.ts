// How invites and short links describe themselves: uses, expiry and terms.

export interface InviteRecord {
  id: string;
  uses: number;
  maxUses?: number | null;
  revoked: boolean;
  expiresAt?: number | null;
  role: string;
  approval: string;
  live: boolean;
}

export interface ShortLinkRecord {
  lookup: string;
  opened: number;
  usesLeft?: number | null;
  expiresAt: number;
}

export function remainingTime(ms: number): string {
  const minutes = Math.round(ms / 60_000);
  if (minutes < 60) return `in ${minutes} min`;
  const hours = Math.round(minutes / 60);
  if (hours < 48) return `in ${hours} h`;
  return `in ${Math.round(hours / 24)} days`;
}

export function inviteSummary(invite: InviteRecord, now: number): string {
  const parts = [invite.maxUses == null ? `${invite.uses} used, no limit` : `${invite.uses} of ${invite.maxUses} used`];
  if (invite.revoked) parts.push('withdrawn');
  else if (invite.expiresAt == null) parts.push('no expiry');
  else if (invite.expiresAt <= now) parts.push('expired');
  else parts.push(`expires ${remainingTime(invite.expiresAt - now)}`);
  if (invite.role === 'admin') parts.push('joins as admin');
  if (invite.approval === 'automatic') parts.push('no approval needed');
  return parts.join(' · ');
}

export function shortLinkLine(link: ShortLinkRecord, now: number): string {
  const opened = `Opened ${link.opened} ${link.opened === 1 ? 'time' : 'times'}`;
  const left = link.usesLeft == null ? '' : `, ${link.usesLeft} left`;
  return `${opened}${left} · expires ${remainingTime(link.expiresAt - now)}`;
}
