#include "audio/FrameSource.h"

#include <unistd.h>

#include <limits>

#include "audio/Mp3Source.h"
#include "audio/SoundFileSource.h"
#include "io/RegularFile.h"

namespace audio {

std::uint64_t frames_at_rate(std::uint64_t frames, std::uint32_t from_rate, std::uint32_t to_rate) {
    if (from_rate == 0)
        return 0;
    const unsigned __int128 scaled =
        (static_cast<unsigned __int128>(frames) * to_rate + from_rate - 1) / from_rate;
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
    return scaled > kLargest ? kLargest : static_cast<std::uint64_t>(scaled);
}

std::unique_ptr<FrameSource> open_frame_source(const std::string& path) {
    io::UniqueFd file = io::open_regular_file(path);
    if (!file.valid())
        return nullptr;
    // An MP3 goes to libmpg123 by what it holds, whatever its name:
    // libsndfile would stop it at a length it only estimates.
    if (const auto start = mpeg_stream_start(file.get(), false))
        return open_mp3_stream(std::move(file), *start);
    // Junk before a first frame is looked through only in a file libsndfile
    // does not read: the samples of a WAV file may look like MPEG frames.
    // libsndfile closes what it is given, even on failure: a copy.
    io::UniqueFd copy(::dup(file.get()));
    if (!copy.valid())
        return nullptr;
    if (auto sound = open_sound_file(std::move(copy)))
        return sound;
    if (const auto start = mpeg_stream_start(file.get(), true))
        return open_mp3_stream(std::move(file), *start);
    return nullptr;
}

}  // namespace audio
