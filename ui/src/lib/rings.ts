// The focus rings of the controls.
// A button's ring (and that of every other control the keys reach that is not a field: a menu item, a
// row, a paragraph, a scrolling region), shown when it is reached with the keyboard.
export const BUTTON_RING = 'outline-none focus-visible:ring-[3px] focus-visible:ring-ring'
// The ring of a region that fills the screen area (help's page, a job's screen), drawn inside it where
// nothing covers it.
export const REGION_RING = `${BUTTON_RING} focus-visible:ring-inset`
// A field's or selector's ring, shown whenever it holds the focus: keys work on it however it got there.
// An outline, not a shadow: WebKitGTK drops the box shadow of a selector drawn in the system's look.
export const FIELD_RING = 'outline-none focus:outline-2 focus:outline-solid focus:outline-offset-1 focus:outline-ring'
