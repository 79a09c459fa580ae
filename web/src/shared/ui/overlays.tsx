// The page's imperative overlays: the modal stack with its registry of named
// dialogs, the one context-menu slot with its registry of named menus, and the
// toast list. Any code, inside components or not, opens them through the
// module functions below; the hosts render them from the shared atoms.
import { atom, getDefaultStore, useAtomValue } from "jotai";
import type { ComponentType, ReactNode } from "react";
import { nanoid } from "nanoid";

const store = getDefaultStore();

// ---- modals -----------------------------------------------------------------

/**
 * The dialogs a window can show, by name, with the props each takes (besides
 * `close`). The folder that has a dialog adds it by declaration merging:
 *
 *   declare module "@/shared/ui/overlays" {
 *     interface ModalPropsMap { UpdateModal: ModalPropsOf<typeof UpdateModal> }
 *   }
 *
 * so that `shared/` can name a feature's dialog without importing it.
 */
export interface ModalPropsMap {}
export type ModalName = keyof ModalPropsMap;

export type ModalProps = Record<string, unknown>;
/** A dialog on the stack: its name and the props it was shown with. */
export interface ModalEntry {
  name: string;
  props: ModalProps;
}
/** What a registered dialog receives: its props plus `close`. */
export type RegisteredModalProps<P = ModalProps> = P & { close: () => void };
/** The props of a registered dialog's component, without `close`. */
export type ModalPropsOf<C> = C extends ComponentType<infer P> ? Omit<P, "close"> : never;
type ModalComponent = ComponentType<any>;
/** The props argument: optional when the dialog needs none. */
type PropsArgument<P> = {} extends P ? [props?: P] : [props: P];

export const modalStackAtom = atom<ModalEntry[]>([]);
const modalRegistry = new Map<string, ModalComponent>();

export function registerModals(map: {
  [N in ModalName]?: ComponentType<RegisteredModalProps<ModalPropsMap[N]>>;
}): void {
  for (const [name, component] of Object.entries(map)) modalRegistry.set(name, component as ModalComponent);
}

export function registeredModal(name: ModalName): ModalComponent | undefined {
  return modalRegistry.get(name);
}

export function showModal<N extends ModalName>(name: N, ...[props]: PropsArgument<ModalPropsMap[N]>): void {
  const stack = store.get(modalStackAtom);
  if (stack.some((entry) => entry.name === name)) return;
  store.set(modalStackAtom, [...stack, { name, props: (props ?? {}) as ModalProps }]);
}

export function closeModal(name?: ModalName): void {
  removeModal(name);
}

function removeModal(name?: string): void {
  const stack = store.get(modalStackAtom);
  if (stack.length === 0) return;
  store.set(modalStackAtom, name === undefined ? stack.slice(0, -1) : stack.filter((entry) => entry.name !== name));
}

export function ModalHost(): ReactNode {
  const stack = useAtomValue(modalStackAtom, { store });
  const top = stack[stack.length - 1];
  if (!top) return null;
  const Component = modalRegistry.get(top.name);
  if (!Component) return null;
  return <Component key={top.name} {...top.props} close={() => removeModal(top.name)} />;
}

// ---- context menus ----------------------------------------------------------

export type ContextMenuItem =
  | { type: "separator" }
  | {
      type?: undefined;
      id: string;
      icon?: ReactNode;
      label: string;
      danger?: boolean;
      disabled?: boolean;
      onClick?: () => void;
    };

export interface MenuPosition {
  x: number;
  y: number;
}

/**
 * The context menus a window can show, by name, with the context each is
 * built from; extended by declaration merging as `ModalPropsMap` is.
 */
export interface ContextMenuContextMap {}
export type ContextMenuName = keyof ContextMenuContextMap;

export type MenuContext = Record<string, unknown>;
export type ContextMenuBuilder<C = MenuContext> = (context: C) => ContextMenuItem[];

export interface ContextMenuSlot {
  name: string;
  position: MenuPosition;
  context: MenuContext;
}

export const contextMenuAtom = atom<ContextMenuSlot | null>(null);
const menuRegistry = new Map<string, ContextMenuBuilder>();

export function registerContextMenus(map: {
  [N in ContextMenuName]?: ContextMenuBuilder<ContextMenuContextMap[N]>;
}): void {
  for (const [name, builder] of Object.entries(map)) menuRegistry.set(name, builder as ContextMenuBuilder);
}

export function contextMenuBuilder(name: string): ContextMenuBuilder | undefined {
  return menuRegistry.get(name);
}

export function showContextMenu<N extends ContextMenuName>(
  name: N,
  position: MenuPosition,
  ...[context]: PropsArgument<ContextMenuContextMap[N]>
): void {
  store.set(contextMenuAtom, { name, position, context: (context ?? {}) as MenuContext });
}

export function hideContextMenu(): void {
  store.set(contextMenuAtom, null);
}

// ---- toasts -----------------------------------------------------------------

export type ToastType = "info" | "warn";
export interface ToastOptions {
  type?: ToastType;
  description?: string;
  duration?: number;
  closable?: boolean;
  actionLabel?: string;
  onAction?: () => void;
}
export interface Toast extends Required<Pick<ToastOptions, "type" | "duration" | "closable">> {
  id: string;
  title: string;
  description?: string;
  actionLabel?: string;
  onAction?: () => void;
}

export const MAX_TOASTS = 5;
export const DEFAULT_TOAST_MS = 3200;
/** A failure stays long enough to be read: a warning without its own duration. */
export const FAILURE_TOAST_MS = 6000;
export const toastsAtom = atom<Toast[]>([]);
const toastTimers = new Map<string, ReturnType<typeof setTimeout>>();

export function showToast(title: string, options: ToastOptions = {}): string {
  const toast: Toast = {
    id: nanoid(8),
    title,
    type: options.type ?? "info",
    description: options.description,
    duration: options.duration ?? (options.type === "warn" ? FAILURE_TOAST_MS : DEFAULT_TOAST_MS),
    closable: options.closable ?? true,
    actionLabel: options.actionLabel,
    onAction: options.onAction,
  };
  let list = [...store.get(toastsAtom), toast];
  while (list.length > MAX_TOASTS) {
    const [oldest, ...rest] = list;
    cancelToastTimer(oldest.id);
    list = rest;
  }
  store.set(toastsAtom, list);
  if (toast.duration > 0)
    toastTimers.set(
      toast.id,
      setTimeout(() => closeToast(toast.id), toast.duration),
    );
  return toast.id;
}

function cancelToastTimer(id: string): void {
  const timer = toastTimers.get(id);
  if (timer !== undefined) clearTimeout(timer);
  toastTimers.delete(id);
}

export function closeToast(id: string): void {
  cancelToastTimer(id);
  const list = store.get(toastsAtom);
  if (!list.some((toast) => toast.id === id)) return;
  store.set(
    toastsAtom,
    list.filter((toast) => toast.id !== id),
  );
}

/**
 * Runs `action` and reports its outcome: the success toast only when it
 * resolved, a warning with the reason when it failed.
 */
export async function withResultToast(action: () => unknown, success: string, failure: string): Promise<boolean> {
  try {
    const answer = await action();
    if (answer === false) throw new Error("refused");
    showToast(success);
    return true;
  } catch (error) {
    showToast(failure, { type: "warn", description: error instanceof Error ? error.message : undefined });
    return false;
  }
}
