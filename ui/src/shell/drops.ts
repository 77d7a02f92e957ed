// The window takes no drops but the page's own: a file or link dropped anywhere else would make
// the web view load it in place of the page.
export const OWN_DRAG_TYPES = [
  "application/x-lumbra-track",
  "application/x-lumbra-crate",
  "application/x-lumbra-set",
  "application/x-lumbra-clip",
];

export function is_own_drag(types: readonly string[] | DOMStringList | null | undefined): boolean {
  if (types == null) return false;
  return Array.from(types as ArrayLike<string>).some((t) => OWN_DRAG_TYPES.includes(t));
}

// Installed on the window; runs after the page's own drop targets (bubbling), so those still see
// their drags. Returns the uninstaller.
export function guard_drops(target: Window = window): () => void {
  const refuse = (e: DragEvent) => {
    if (is_own_drag(e.dataTransfer?.types)) return;
    e.preventDefault();
    if (e.dataTransfer !== null) e.dataTransfer.dropEffect = "none";
  };
  target.addEventListener("dragover", refuse);
  target.addEventListener("drop", refuse);
  return () => {
    target.removeEventListener("dragover", refuse);
    target.removeEventListener("drop", refuse);
  };
}
