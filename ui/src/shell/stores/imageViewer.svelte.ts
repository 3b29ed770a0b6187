// The image the full-window viewer shows, if any.

export interface ViewedImage {
  src: string;
  name: string;
  /** Set when the image came from the web. */
  url?: string;
  /** Set when the image is a local file. */
  path?: string;
}

export const imageViewerStore = $state({ image: null as ViewedImage | null });

export function openImageViewer(image: ViewedImage): void {
  imageViewerStore.image = image;
}

export function closeImageViewer(): void {
  imageViewerStore.image = null;
}
