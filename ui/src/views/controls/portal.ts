// Moves a floating panel to the end of the document body, out of any
// clipping or stacking of the view that declares it.

export function portal(node: HTMLElement) {
  document.body.appendChild(node);
  return {
    destroy() {
      node.remove();
    },
  };
}
