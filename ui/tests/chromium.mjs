// Debian's Chromium through playwright-core, headless, as the screen tests and the reader tests run it.
// Its players play into a fake output that keeps time, never into the machine's sound server.
import { chromium } from 'playwright-core'

export function launchChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
      '--disable-sync',
      '--disable-quic',
      '--disable-audio-output',
    ],
  })
}
