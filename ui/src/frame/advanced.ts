// The hidden advanced mode: ten clicks on the logo turn it on for as long as the page lives. It is never
// stored anywhere, so it ends with the program.
const CLICKS_NEEDED = 10

let clicks = 0
let advanced = false

export function advancedMode(): boolean {
  return advanced
}

// One click on the logo; answers whether the mode is on afterwards.
export function countLogoClick(): boolean {
  if (advanced) return true
  clicks += 1
  if (clicks >= CLICKS_NEEDED) {
    clicks = 0
    advanced = true
  }
  return advanced
}
