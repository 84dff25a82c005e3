#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "audio/FrameSource.h"
#include "io/UniqueFd.h"

namespace audio {

// An MPEG audio stream (MP3, and layers I and II) read through libmpg123 to
// the end of the file, whatever a Xing, Info or LAME frame at its start says:
// a file without such a frame and files joined end to end play whole. Each
// rate of a joined stream is a segment of its own; mono gives two equal
// channels. Its length is measured on opening by walking the frame headers
// (no decoding), with the encoder's delay and padding of a tagged file left
// out as they are in decoding. The stream begins at byte `start` (see
// mpeg_stream_start); what lies before is never read. Null when no MPEG frame
// is found there.
//
// Threads: any thread, several at once.
std::unique_ptr<FrameSource> open_mp3_stream(io::UniqueFd file, std::uint64_t start);

// Where the MPEG audio stream of the open file `file` begins, found as a
// decoder finds it: past ID3v2 tags, each skipped by the size it states
// (without reading it), at a frame header. Junk before the first frame is
// looked through after a tag, or when `through_junk`, and then only within
// its first 64 KiB and where a run of frames alike follows, so that bytes
// that only look like a header make no sound. Nothing when no stream begins.
//
// Threads: any thread, several at once.
std::optional<std::uint64_t> mpeg_stream_start(int file, bool through_junk);

}  // namespace audio
