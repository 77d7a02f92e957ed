// The context menu: actions, headings and separators at a point, kept inside the window. An
// action with a `danger` text needs two clicks: the first arms it, the second runs it.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { menu_shown } from "../bridge/connection";
import { icon_of, type IconLike } from "./icons";
import { Led } from "./lights";

export interface MenuAction {
  label: string;
  icon?: IconLike;
  run: () => void;
  // The label shown once armed, e.g. "Click again to delete".
  danger?: string;
  // Drawn with a lit LED.
  on?: boolean;
  led?: string;
}

// A heading; an empty one draws a separator line.
export interface MenuHeading {
  head: string;
}

export type MenuItem = MenuAction | MenuHeading;

export const is_heading = (item: MenuItem): item is MenuHeading => "head" in item;

export interface ContextMenuProps {
  x: number;
  y: number;
  items: MenuItem[];
  onClose: () => void;
}

export const MENU_MARGIN = 8;

// The menu's top-left corner for a wanted point and its measured size: inside the window with a
// margin on every side where it fits, and from the top-left margin on where it does not.
export function menu_place(
  x: number,
  y: number,
  width: number,
  height: number,
  window_width: number,
  window_height: number,
): { left: number; top: number } {
  return {
    left: Math.max(MENU_MARGIN, Math.min(x, window_width - width - MENU_MARGIN)),
    top: Math.max(MENU_MARGIN, Math.min(y, window_height - height - MENU_MARGIN)),
  };
}

export function ContextMenu({ x, y, items, onClose }: ContextMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  const [place, set_place] = useState<{ left: number; top: number } | null>(null);
  const [armed, set_armed] = useState<number | null>(null);
  const close = useRef(onClose);
  close.current = onClose;

  const focused = useRef(false);

  // Each opening starts unarmed, wherever it is placed.
  useLayoutEffect(() => {
    set_armed(null);
    set_place(null);
    focused.current = false;
  }, [x, y]);

  useLayoutEffect(() => {
    if (place !== null || menu.current === null) return;
    const box = menu.current.getBoundingClientRect();
    set_place(menu_place(x, y, box.width, box.height, window.innerWidth, window.innerHeight));
  }, [place, x, y]);

  // Focused once placed: until then the menu is hidden, and a hidden element takes no focus.
  useEffect(() => {
    if (place === null || focused.current) return;
    focused.current = true;
    menu.current?.querySelector<HTMLElement>("[role=menuitem]")?.focus();
  }, [place]);

  // No tooltip of the element beside the pointer covers the menu while it is open. Told within
  // the commit that shows or removes the menu, so tooltips are held back no longer than it is
  // there, however late a busy page runs its passive effects.
  useLayoutEffect(() => {
    menu_shown(true);
    return () => menu_shown(false);
  }, []);

  useEffect(() => {
    const press = (e: MouseEvent) => {
      if (menu.current !== null && !menu.current.contains(e.target as Node)) close.current();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      // The menu's Escape is its own: the page's shortcuts do not see it.
      e.preventDefault();
      e.stopPropagation();
      close.current();
    };
    const blur = () => close.current();
    document.addEventListener("mousedown", press, true);
    window.addEventListener("keydown", key, true);
    window.addEventListener("blur", blur);
    return () => {
      document.removeEventListener("mousedown", press, true);
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("blur", blur);
    };
  }, []);

  const click = (item: MenuAction, index: number) => {
    if (item.danger !== undefined && armed !== index) {
      set_armed(index);
      return;
    }
    close.current();
    item.run();
  };

  const icons = items.some((item) => !is_heading(item) && item.icon !== undefined);
  const style: CSSProperties = {
    left: place?.left ?? x,
    top: place?.top ?? y,
    maxHeight: `calc(100vh - ${2 * MENU_MARGIN}px)`,
    visibility: place === null ? "hidden" : undefined,
  };
  // Drawn at the end of the document: a contained or transformed box around the opener would
  // otherwise clip the menu or move its fixed position.
  return createPortal(
    <div
      ref={menu}
      className={icons ? "menu with-icons" : "menu"}
      role="menu"
      style={style}
      // The menu is a layer of its own: its presses and clicks do not reach the components
      // around its opener (a row that would select, or open another menu).
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
      onMouseDown={(e) => e.stopPropagation()}
      onClick={(e) => e.stopPropagation()}
    >
      {items.map((item, i) => {
        if (is_heading(item)) {
          return item.head === "" ? (
            <div key={i} className="menu-sep" role="separator" />
          ) : (
            <div key={i} className="menu-head" role="presentation">
              {item.head}
            </div>
          );
        }
        const is_armed = armed === i;
        const names = [
          "menu-item",
          item.danger !== undefined ? "danger" : "",
          is_armed ? "armed" : "",
          item.on ? "on" : "",
        ];
        return (
          <button
            key={i}
            type="button"
            role="menuitem"
            className={names.filter(Boolean).join(" ")}
            onClick={() => click(item, i)}
          >
            {icons && (
              <span className="menu-icon">{item.icon !== undefined && icon_of(item.icon)}</span>
            )}
            {(item.led !== undefined || item.on !== undefined) && (
              <Led on={item.on === true} color={item.led} />
            )}
            <span className="menu-label">{is_armed ? item.danger : item.label}</span>
          </button>
        );
      })}
    </div>,
    document.body,
  );
}

// One menu at a time for a part of the page: `show` opens it at a point with its items (closing
// any other), `element` is what to render for it, null while none is open.
export function useContextMenu(): { element: ReactNode; show: (x: number, y: number, items: MenuItem[]) => void } {
  const [menu, set_menu] = useState<{ x: number; y: number; items: MenuItem[] } | null>(null);
  const show = useCallback((x: number, y: number, items: MenuItem[]) => set_menu({ x, y, items }), []);
  const element =
    menu === null ? null : <ContextMenu x={menu.x} y={menu.y} items={menu.items} onClose={() => set_menu(null)} />;
  return { element, show };
}
