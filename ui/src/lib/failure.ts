// The front end's one way to handle a failed call. A rejection carries the back end's error text
// (bridge.ts); a screen that shows the failure passes `show`, which receives that text and shows it, or
// its own text where it has one for that failure. A failure that no screen shows (opening a link, saving
// the playback position) is written to the console under the call's name, so none vanishes without a
// trace. Either way the user's input stays where it was: nothing is cleared on a failure.
//
//   actions.openUrl(url).catch(reportFailure('open_url'))
//   actions.setJobNote(id, note, color).catch(reportFailure('set_job_note', setError))
//   const answer = await openDialog(options).catch(reportFailureAs('dialog.open', null))

// The text of a rejection: the back end's error text as it arrived, anything else as a string.
export function failureText(reason: unknown): string {
  return typeof reason === 'string' ? reason : String(reason)
}

// The rejection handler for `call`: hands the text to `show`, or writes it to the console without one.
export function reportFailure(call: string, show?: (text: string) => void): (reason: unknown) => void {
  return (reason) => {
    const text = failureText(reason)
    if (show) show(text)
    else console.warn(`${call} failed: ${text}`)
  }
}

// The rejection handler for `call` where the caller goes on with `value` in place of the call's answer (a
// dialog the shell cannot show counts as cancelled): the failure is written to the console.
export function reportFailureAs<T>(call: string, value: T): (reason: unknown) => T {
  return (reason) => {
    reportFailure(call)(reason)
    return value
  }
}
