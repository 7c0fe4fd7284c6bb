// How much of a recording a player's audio element reads ahead.
//
// WebKit's GStreamer player reads a recording either as a stream (preload 'none' or 'metadata') or,
// with 'auto', into a temporary file it can read anywhere. An Ogg file names its length only in its
// last page and has no seek table: its demuxer finds both by reading across the file, and from a stream
// it guesses instead (measured in the window: a 100 s Vorbis recording showed 1:30, an Opus one 0:00,
// and seeks landed short or not at all). Ogg recordings are small (compressed speech), so they are read
// whole; every other format the import takes states its length up front and plays well as a stream.
const OGG_NAME = /\.(ogg|oga|opus)$/i

export function readsWholeFile(path: string): boolean {
  return OGG_NAME.test(path)
}
