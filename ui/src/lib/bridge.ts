// Typed access to the desktop shell. The shell defines `window.__zaltrin` before any page script runs;
// everything the front end asks of the back end goes through the functions here.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue }

export type UnlistenFn = () => void

export interface DialogFilter {
  name: string
  extensions: string[]
}

export interface OpenDialogOptions {
  multiple?: boolean
  directory?: boolean
  filters?: DialogFilter[]
  title?: string
}

export interface ConfirmOptions {
  title?: string
  kind?: 'warning' | 'info'
  okLabel?: string
  cancelLabel?: string
}

export interface MessageOptions {
  title?: string
  kind?: 'warning' | 'info' | 'error'
  okLabel?: string
}

export interface DropPosition {
  x: number
  y: number
}

export type FileDropEvent =
  | { type: 'enter'; paths: string[]; position: DropPosition }
  | { type: 'over'; position: DropPosition }
  | { type: 'drop'; paths: string[]; position: DropPosition }
  | { type: 'leave' }

// What the shell's document-start script provides.
export interface ShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
  listen(event: string, handler: (payload: unknown) => void): Promise<UnlistenFn>
  dialog: {
    open(options?: OpenDialogOptions): Promise<string | string[] | null>
    confirm(message: string, options?: ConfirmOptions): Promise<boolean>
    message(message: string, options?: MessageOptions): Promise<void>
  }
  assetUrl(path: string): string
  onFileDrop(handler: (event: FileDropEvent) => void): Promise<UnlistenFn>
}

declare global {
  interface Window {
    __zaltrin?: ShellBridge
  }
}

function shell(): ShellBridge {
  const bridge = window.__zaltrin
  if (!bridge) throw new Error('the desktop shell is not available')
  return bridge
}

// Calls a back-end command. Resolves with the decoded JSON result (null for commands without one) and
// rejects with the command's error text as a plain string.
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return shell().invoke(cmd, args) as Promise<T>
  } catch (e) {
    return Promise.reject(String(e))
  }
}

// Subscribes to a back-end event; the unsubscribe function arrives asynchronously.
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  return shell().listen(event, handler as (payload: unknown) => void)
}

export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return shell().dialog.open(options)
}

export function confirmDialog(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  return shell().dialog.confirm(message, options)
}

export function messageDialog(message: string, options: MessageOptions = {}): Promise<void> {
  return shell().dialog.message(message, options)
}

// The URL under which the web view can load a local file once the back end let it into the asset scope.
export function assetUrl(path: string): string {
  return shell().assetUrl(path)
}

export function onFileDrop(handler: (event: FileDropEvent) => void): Promise<UnlistenFn> {
  return shell().onFileDrop(handler)
}

// Ties an asynchronously arriving unsubscribe function to an owner that may go away first: the returned
// function unsubscribes at once when the function is there, or as soon as it arrives otherwise.
export function ownSubscription(pending: Promise<UnlistenFn>): UnlistenFn {
  let disposed = false
  let unlisten: UnlistenFn | null = null
  pending.then(
    (fn) => {
      if (disposed) fn()
      else unlisten = fn
    },
    () => {},
  )
  return () => {
    if (disposed) return
    disposed = true
    if (unlisten) {
      const fn = unlisten
      unlisten = null
      fn()
    }
  }
}

// ---- command wrappers ------------------------------------------------------------------------------

export interface BrandInfo {
  code: string
  name: string
  support: string
  site: string
  developerSite: string
  language: 'ru' | 'en'
  languages: string[]
}

export const commands = {
  brandInfo: () => invoke<BrandInfo>('brand_info'),
}
