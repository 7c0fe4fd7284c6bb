#include "audio/waveform.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "audio/audio_reader.h"
#include "core/app_handle.h"
#include "util/try.h"

namespace zaltrin::audio {
namespace {

constexpr uint64_t WINDOW_MS = 32;
constexpr int MAX_PACKETS_PER_POINT = 64;
// Decoders that carry state from frame to frame (MP3's bit reservoir, the overlap of MDCT codecs) give
// silence for their first frames after a reset. Each point is therefore sought up to this much earlier,
// and the audio decoded before the point is not measured (unless the stream ends before the point).
constexpr uint64_t PREROLL_MS = 100;

using u128 = unsigned __int128;

struct Measure {
  AudioReader& reader;
  AudioDecoder& decoder;
  const TrackParams& track;
  uint64_t window_frames;
  Packet packet;
  DecodedBlock block;
};

// One point's reading: the audio before the point is decoded but kept apart.
struct PointPeak {
  uint64_t skip_frames;  // frames between the seek and the point
  uint64_t decoded = 0;  // frames decoded since the seek
  uint64_t frames = 0;   // frames measured at the point
  float peak = 0.0f;
  float skipped_peak = 0.0f;
};

uint8_t peak_to_byte(float peak) {
  const float scaled = std::clamp(peak, 0.0f, 1.0f) * 255.0f;
  return static_cast<uint8_t>(std::clamp(scaled, 0.0f, 255.0f));
}

uint64_t ms_to_ts(uint64_t ms, const TimeBase& tb) {
  return static_cast<uint64_t>(u128{ms} * tb.denom / (u128{1000} * tb.numer));
}

uint64_t ts_to_frames(uint64_t ts, const TimeBase& tb, uint32_t sample_rate) {
  return static_cast<uint64_t>(u128{ts} * tb.numer * sample_rate / tb.denom);
}

float peak_of(std::span<const float> samples, float peak) {
  for (float sample : samples) peak = std::max(peak, std::fabs(sample));
  return peak;
}

// Adds one decoded block: the part before the point to the skipped peak, the rest to the point's peak
// and frame count.
void take_block(const DecodedBlock& block, PointPeak& point) {
  const uint64_t before = point.decoded < point.skip_frames
                              ? std::min<uint64_t>(point.skip_frames - point.decoded, block.frames)
                              : 0;
  point.decoded += block.frames;
  for (const float* plane : block.planes) {
    const std::span<const float> samples(plane, block.frames);
    point.skipped_peak = peak_of(samples.first(before), point.skipped_peak);
    point.peak = peak_of(samples.subspan(before), point.peak);
  }
  point.frames += block.frames - before;
}

// The peak at `ts`: up to 64 packets, or until one window of audio at the point is measured; a negative
// value when the seek fails.
float measure_point(Measure& m, uint64_t ts) {
  const TimeBase& tb = *m.track.time_base;
  const auto sought = m.reader.seek_coarse(m.track, ts - std::min(ts, ms_to_ts(PREROLL_MS, tb)));
  if (!sought) return -1.0f;
  m.decoder.reset();
  PointPeak point{ts_to_frames(ts - *sought, tb, *m.track.sample_rate)};
  for (int read = 0; read < MAX_PACKETS_PER_POINT && point.frames < m.window_frames; ++read) {
    if (!m.reader.next_packet(m.packet)) break;
    if (m.packet.track_id() != m.track.track_id || !m.decoder.send(m.packet)) continue;
    while (m.decoder.receive(m.block)) take_block(m.block, point);
  }
  return point.frames > 0 ? point.peak : point.skipped_peak;
}

std::vector<uint8_t> measure_points(Measure& m) {
  std::vector<uint8_t> bytes(WAVEFORM_POINTS);
  const uint64_t frame_count = *m.track.frame_count;
  for (size_t b = 0; b < WAVEFORM_POINTS; ++b) {
    const auto ts = static_cast<uint64_t>(static_cast<unsigned __int128>(b) * frame_count / WAVEFORM_POINTS);
    const float peak = measure_point(m, ts);
    if (peak < 0.0f) return {};  // the seek failed
    bytes[b] = peak_to_byte(peak);
  }
  return bytes;
}

}  // namespace

std::vector<uint8_t> compute_waveform(const std::filesystem::path& path) {
  auto reader = open_audio(path);
  if (!reader) return {};
  const TrackParams* track = reader->default_track();
  // A time base with a zero part counts as missing.
  if (!track || !track->time_base || !track->frame_count || !track->sample_rate) return {};
  auto decoder = reader->make_decoder(*track);
  if (!decoder) return {};
  const uint64_t window = std::max<uint64_t>(uint64_t{*track->sample_rate} * WINDOW_MS / 1000, 1);
  Measure measure{*reader, *decoder, *track, window, {}, {}};
  return measure_points(measure);
}

storage::DbResult<std::optional<std::vector<uint8_t>>> load_waveform(storage::Database& db,
                                                                     std::string_view job_id) {
  ZTRY(stmt, db.prepare("SELECT waveform FROM jobs WHERE id = ?1"));
  stmt.bind(1, job_id);
  ZTRY(row, stmt.step());
  if (!row || stmt.is_null(0)) return std::optional<std::vector<uint8_t>>{};
  if (stmt.column_type(0) != SQLITE_BLOB) return std::unexpected(storage::column_type_error(stmt, 0));
  return std::optional<std::vector<uint8_t>>(stmt.get_blob(0));
}

storage::DbResult<int64_t> store_waveform(storage::Database& db, std::string_view job_id,
                                          std::span<const uint8_t> waveform) {
  ZTRY(stmt, db.prepare("UPDATE jobs SET waveform = ?1 WHERE id = ?2"));
  stmt.bind_blob(1, waveform).bind(2, job_id);
  ZCHECK(stmt.run());
  return db.changes();
}

void backfill_waveforms(core::AppHandle& app, std::vector<WaveformJob> jobs) {
  // The worker stores a waveform again when it decodes the job: one lost to a failed write costs nothing.
  auto store = [&app](const std::vector<std::pair<const WaveformJob*, std::vector<uint8_t>>>& computed) {
    if (computed.empty()) return;
    auto db = app.state().db.lock();
    if (!db) return;
    auto transaction = storage::Transaction::begin(**db);
    if (!transaction) return;
    for (const auto& [job, waveform] : computed) (void)store_waveform(**db, job->job_id, waveform);
    (void)transaction->commit();
  };
  std::vector<std::pair<const WaveformJob*, std::vector<uint8_t>>> computed;
  for (const auto& job : jobs) {
    auto waveform = compute_waveform(job.path);
    if (!waveform.empty()) computed.emplace_back(&job, std::move(waveform));
    if (computed.size() < WAVEFORMS_PER_TRANSACTION) continue;
    store(computed);
    computed.clear();
  }
  store(computed);
}

}  // namespace zaltrin::audio
