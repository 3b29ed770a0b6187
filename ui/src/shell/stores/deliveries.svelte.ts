// Where a sent message (and its files) has got to, and how that is told.

import { api } from '../api';
import type { Delivery, FileDelivery } from '../records';
import { isMyDevice } from './identity.svelte';
import { memberName } from './servers.svelte';

export const deliveriesStore = $state({ byMessage: {} as Record<string, Delivery> });

export async function loadDeliveries(ns: string): Promise<void> {
  try {
    for (const delivery of await api.messageDeliveries(ns)) storeDelivery(delivery);
  } catch {
    // Keep what is known.
  }
}

export function storeDelivery(delivery: Delivery): void {
  deliveriesStore.byMessage[delivery.messageId] = delivery;
}

export type DeliveryState = 'delivered' | 'server' | 'waiting';

const otherDevices = (devices: readonly string[]): string[] => devices.filter((d) => !isMyDevice(d));

export function deliveryState(delivery: Delivery): DeliveryState {
  if (otherDevices(delivery.devices).length > 0) return 'delivered';
  return delivery.onHost ? 'server' : 'waiting';
}

/** "A", "A and B", "A and N others"; '' for nobody. */
export function joinNames(names: readonly string[]): string {
  if (names.length === 0) return '';
  if (names.length === 1) return names[0];
  if (names.length === 2) return `${names[0]} and ${names[1]}`;
  return `${names[0]} and ${names.length - 1} others`;
}

/** The distinct member names of the devices that are not mine. */
export function receiverNames(ns: string, devices: readonly string[]): string {
  return joinNames([...new Set(otherDevices(devices).map((d) => memberName(ns, d)))]);
}

export function deliveryText(ns: string, delivery: Delivery): string {
  const names = receiverNames(ns, delivery.devices);
  switch (deliveryState(delivery)) {
    case 'delivered':
      return delivery.onHost ? `Delivered to ${names}, and on the server.` : `Delivered to ${names}.`;
    case 'server':
      return 'On the server. Everyone in it gets it from there, whether or not this device is online.';
    case 'waiting':
      return delivery.hosted
        ? 'Only on this device so far. It goes to the server as soon as the server can be reached.'
        : 'Only on this device so far. Nobody else has picked it up yet.';
  }
}

export function fileDeliveryText(ns: string, delivery: Delivery, file: FileDelivery): string {
  const names = receiverNames(ns, file.devices);
  const downloaded = names ? ` · downloaded by ${names}` : '';
  if (file.onHost) return `On the server${downloaded}`;
  if (delivery.hosted) return `Uploading to the server — keep Quor open on this device${downloaded}`;
  if (names) return `Downloaded by ${names}`;
  return 'Only on this device — others can download it while you are online';
}
