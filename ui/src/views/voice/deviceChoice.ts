// Naming the other devices of a device choice in a sentence.

export interface NamedDevice {
  deviceName?: string;
  mobile?: boolean;
}

export function deviceNameOf(device: NamedDevice): string {
  const name = device.deviceName?.trim() ?? '';
  if (name) return name;
  return device.mobile ? 'your phone' : 'another device';
}

/** "A", "A and B", "A, B and C"; "another device" for none. */
export function deviceListText(devices: readonly NamedDevice[]): string {
  const names = devices.map(deviceNameOf);
  if (names.length === 0) return 'another device';
  if (names.length === 1) return names[0];
  return `${names.slice(0, -1).join(', ')} and ${names.at(-1)}`;
}
