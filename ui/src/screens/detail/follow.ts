// Where the detail screen stands in the recording: the player's time, whether the transcript follows
// playback, and the place a page loaded again comes back to. While following, the current paragraph is
// kept in the middle of the view.
import { useCallback, useEffect, useRef, useState } from 'react'
import { keepDetailPlace, restoredDetailPlace } from '../../frame/place'
import type { PlayerBarHandle } from '../../player/PlayerBar'
import { currentParagraph, type Paragraph } from './model'
import type { Scroller } from './transcriptView'

// The player, its time and the transcript's scroller. A page loaded again after its web process ended
// comes back to the transcript's place and the player's time; the view stays where it was put until
// playback starts.
export function usePlaybackPlace(jobId: string) {
  const [restored] = useState(() => restoredDetailPlace(jobId))
  const player = useRef<PlayerBarHandle>(null)
  const [playbackMs, setPlaybackMs] = useState(0)
  const [follow, setFollow] = useState(restored?.topMs == null)
  const scroller = useRef<Scroller | null>(null)
  const onScroller = useCallback((fn: Scroller | null) => {
    scroller.current = fn
  }, [])
  const onTime = useCallback(
    (ms: number) => {
      setPlaybackMs(ms)
      keepDetailPlace(jobId, { playMs: ms })
    },
    [jobId],
  )
  const onTop = useCallback((topMs: number | null) => keepDetailPlace(jobId, { topMs }), [jobId])
  // Turns following off and brings the paragraph into view.
  const reveal = useCallback((index: number) => {
    setFollow(false)
    scroller.current?.(index)
  }, [])
  const stopFollowing = useCallback(() => setFollow(false), [])
  // A field's time seeks there; a segment's time of a running job's text plays from there.
  const onSeek = useCallback((ms: number) => player.current?.seek(ms), [])
  const onPlayFrom = useCallback((ms: number) => {
    player.current?.seek(ms)
    player.current?.play()
  }, [])
  return {
    restored,
    player,
    playbackMs,
    follow,
    setFollow,
    scroller,
    onScroller,
    onTime,
    onTop,
    reveal,
    stopFollowing,
    onSeek,
    onPlayFrom,
  }
}

export type PlaybackPlace = ReturnType<typeof usePlaybackPlace>

// Playback: the current paragraph is kept in the middle while following. A paragraph played from by a
// click stays where the pointer found it (a second click of a double click lands on it): the view
// follows once playback has reached it and gone on to another.
export function useFollowPlayback(place: PlaybackPlace, paragraphs: Paragraph[]) {
  const { follow, setFollow, scroller, player } = place
  const current = currentParagraph(paragraphs, place.playbackMs)
  const playedFrom = useRef<{ index: number; reached: boolean } | null>(null)
  useEffect(() => {
    if (!follow || current < 0) return
    const from = playedFrom.current
    if (from !== null) {
      if (current === from.index) from.reached = true
      if (current === from.index || !from.reached) return
      playedFrom.current = null
    }
    scroller.current?.(current)
  }, [current, follow, scroller])
  useEffect(() => {
    if (!follow) playedFrom.current = null
  }, [follow])

  // A click on a paragraph plays from its start, the view following again.
  const onParagraph = useCallback(
    (p: Paragraph) => {
      playedFrom.current = { index: paragraphs.indexOf(p), reached: false }
      setFollow(true)
      player.current?.seek(p.startMs)
      player.current?.play()
    },
    [paragraphs, setFollow, player],
  )
  return { current, onParagraph }
}
