// The component that draws each settings section. Sections of the table
// without a view here (the call sections: camera, video quality, push to
// talk, overlay) stay out of the list until theirs is added.

import type { Component } from 'svelte';
import AppearanceSection from './sections/AppearanceSection.svelte';
import AudioSection from './sections/AudioSection.svelte';
import BackupSection from './sections/BackupSection.svelte';
import ContentSection from './sections/ContentSection.svelte';
import DiagnosticsSection from './sections/DiagnosticsSection.svelte';
import LayoutSection from './sections/LayoutSection.svelte';
import NotificationsSection from './sections/NotificationsSection.svelte';
import RelaySection from './sections/RelaySection.svelte';
import SoundsSection from './sections/SoundsSection.svelte';
import SpeechSection from './sections/SpeechSection.svelte';
import StorageSection from './sections/StorageSection.svelte';
import UpdatesSection from './sections/UpdatesSection.svelte';

export const SECTION_VIEWS: Partial<Record<string, Component>> = {
  appearance: AppearanceSection,
  layout: LayoutSection,
  sounds: SoundsSection,
  speech: SpeechSection,
  audio: AudioSection,
  notifications: NotificationsSection,
  relay: RelaySection,
  version: UpdatesSection,
  diagnostics: DiagnosticsSection,
  storage: StorageSection,
  backup: BackupSection,
  content: ContentSection,
};
