// The device health report and the checks read from it.

import type { RelayStatus } from './graph.svelte';

export const NO_RELAY =
  "No relay is set, so this device reaches people on its own network only. A relay of your own (Settings → Relay server) or a server's VPS host reaches people on other networks.";

export interface HealthReport {
  nodeId: string;
  boundSockets: string[];
  relayConnected: boolean;
  relays: RelayStatus[];
  relayUrl: string;
  online: boolean;
  directAddrs: string[];
  relayUrls: string[];
  syncHost: { enabled: boolean; port: number; portBound: boolean; autostartEnabled: boolean | null };
}

export type CheckLevel = 'pass' | 'warn' | 'fail';

export interface HealthCheck {
  label: string;
  level: CheckLevel;
  text: string;
}

export const CHECK_MARKS: Record<CheckLevel, string> = { pass: '✓', warn: '!', fail: '✕' };

export const DEFAULT_SYNC_PORT = 11204;

export function healthChecks(report: HealthReport): HealthCheck[] {
  const checks: HealthCheck[] = [];
  checks.push(
    report.boundSockets.length > 0
      ? { label: 'Local network socket', level: 'pass', text: report.boundSockets.join(', ') }
      : {
          label: 'Local network socket',
          level: 'fail',
          text: 'The app could not bind a UDP socket. A firewall or VPN may be blocking it.',
        },
  );
  // No relay of the user's and none of a server's host: no public relay
  // stands in, so the device is on its own network only, which is a choice,
  // not a fault.
  const noRelay = !report.relayUrl && report.relays.length === 0;
  let relayText: string;
  if (report.relayConnected) {
    relayText = `Connected to ${report.relays.filter((r) => r.connected).map((r) => r.url).join(', ')}`;
  } else if (report.relays[0]?.lastError) {
    relayText = report.relays[0].lastError;
  } else if (report.relayUrl) {
    relayText = `Not connected to ${report.relayUrl}. Hole-punching to new peers will fail until it answers.`;
  } else {
    relayText = NO_RELAY;
  }
  checks.push({
    label: 'Relay server connection',
    level: report.relayConnected ? 'pass' : noRelay ? 'warn' : 'fail',
    text: relayText,
  });
  checks.push(
    report.online
      ? { label: 'Reached the network', level: 'pass', text: 'The endpoint came online within a few seconds.' }
      : {
          label: 'Reached the network',
          level: 'warn',
          text: noRelay
            ? 'Without a relay there is nothing to come online through; people on your own network still reach you.'
            : 'Timed out waiting to come online — you may be offline or behind a restrictive network.',
        },
  );
  if (report.directAddrs.length > 0) {
    checks.push({ label: 'Reachable by other peers', level: 'pass', text: `Direct: ${report.directAddrs.join(', ')}` });
  } else if (report.relayUrls.length > 0) {
    checks.push({
      label: 'Reachable by other peers',
      level: 'warn',
      text: 'No direct address discovered — peers can still reach you via a relay, which is slower.',
    });
  } else {
    checks.push({
      label: 'Reachable by other peers',
      level: 'fail',
      text: 'No dialable address at all. Peers will not be able to connect to you.',
    });
  }
  const sync = report.syncHost;
  if (sync.enabled) {
    checks.push(
      sync.portBound
        ? {
            label: `Port ${sync.port} bound`,
            level: 'pass',
            text: `Forward UDP port ${sync.port} to this machine in your router so peers can reach you directly.`,
          }
        : { label: `Port ${sync.port} bound`, level: 'warn', text: 'Not bound yet — restart Quor to apply.' },
    );
    if (sync.autostartEnabled !== null && sync.autostartEnabled !== undefined) {
      checks.push(
        sync.autostartEnabled
          ? { label: 'Starts on login', level: 'pass', text: 'The node comes back automatically after a reboot.' }
          : { label: 'Starts on login', level: 'warn', text: 'Not registered — the node will not restart after a reboot.' },
      );
    }
  }
  return checks;
}

export function healthBanner(checks: readonly HealthCheck[] | null): { level: CheckLevel; text: string } {
  if (!checks) return { level: 'warn', text: 'Checking…' };
  if (checks.some((c) => c.level === 'fail')) return { level: 'fail', text: 'Connectivity problems detected' };
  if (checks.some((c) => c.level === 'warn')) return { level: 'warn', text: 'Working, with some limitations' };
  return { level: 'pass', text: 'Your connection looks healthy' };
}
