// The component that draws each settings section.

import type { Component } from 'svelte';
import AppearanceSection from './sections/AppearanceSection.svelte';
import AudioSection from './sections/AudioSection.svelte';
import BackupSection from './sections/BackupSection.svelte';
import CameraSection from './sections/CameraSection.svelte';
import ContentSection from './sections/ContentSection.svelte';
import DiagnosticsSection from './sections/DiagnosticsSection.svelte';
import LayoutSection from './sections/LayoutSection.svelte';
import NotificationsSection from './sections/NotificationsSection.svelte';
import OverlaySection from './sections/OverlaySection.svelte';
import PushToTalkSection from './sections/PushToTalkSection.svelte';
import RelaySection from './sections/RelaySection.svelte';
import SoundsSection from './sections/SoundsSection.svelte';
import SpeechSection from './sections/SpeechSection.svelte';
import StorageSection from './sections/StorageSection.svelte';
import UpdatesSection from './sections/UpdatesSection.svelte';
import VideoSection from './sections/VideoSection.svelte';

export const SECTION_VIEWS: Partial<Record<string, Component>> = {
  appearance: AppearanceSection,
  layout: LayoutSection,
  sounds: SoundsSection,
  speech: SpeechSection,
  audio: AudioSection,
  camera: CameraSection,
  video: VideoSection,
  ptt: PushToTalkSection,
  overlay: OverlaySection,
  notifications: NotificationsSection,
  relay: RelaySection,
  version: UpdatesSection,
  diagnostics: DiagnosticsSection,
  storage: StorageSection,
  backup: BackupSection,
  content: ContentSection,
};
