// What the settings dialog read of the settings record when it opened, shared
// by its sections while it is open.

export const dialogSettings = $state({
  systemNotifications: true,
  klipyApiKey: '',
});
