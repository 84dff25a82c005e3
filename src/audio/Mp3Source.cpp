#include "audio/Mp3Source.h"

#include <mpg123.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "audio/Format.h"

namespace audio {

namespace {

constexpr std::size_t kFrameBytes = kChannels * sizeof(float);

// How far junk before the first frame is looked through, and how many frames
// alike must follow where a stream is found in it.
constexpr std::size_t kMaxJunkBytes = 64 * 1024;
constexpr int kRunFrames = 4;
// Room past kMaxJunkBytes for such a run: the largest frame is 2881 bytes.
constexpr std::size_t kRunBytes = kRunFrames * 2881;
// ID3v2 tags skipped one after another before the search gives up.
constexpr int kMaxTags = 16;

// What an MPEG audio frame header says.
struct FrameHeader {
    int version;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    int layer;    // 3: layer I, 2: layer II, 1: layer III
    std::uint32_t rate;
    bool mono;
    std::size_t bytes;  // the whole frame's; 0 for a free-format frame
};

// The header of the 4 bytes at `head`; nothing when they are none.
std::optional<FrameHeader> frame_header(const unsigned char* head) {
    const int version = (head[1] >> 3) & 3;     // 1 is reserved
    const int layer = (head[1] >> 1) & 3;       // 0 is reserved
    const int bitrate_index = head[2] >> 4;     // 15 is invalid
    const int rate_index = (head[2] >> 2) & 3;  // 3 is reserved
    if (head[0] != 0xff || (head[1] & 0xe0) != 0xe0 || version == 1 || layer == 0 ||
        bitrate_index == 15 || rate_index == 3)
        return std::nullopt;
    static constexpr std::array<std::array<std::array<int, 15>, 3>, 2> kKbps = {{
        {{{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
          {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
          {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}}},
        {{{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
          {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
          {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}}},
    }};
    static constexpr std::array<std::uint32_t, 3> kMpeg1Rates = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const std::uint32_t rate = kMpeg1Rates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const std::size_t kbps = kKbps[mpeg1 ? 0 : 1][layer - 1][bitrate_index];
    const std::size_t padding = (head[2] >> 1) & 1;
    std::size_t bytes = 0;
    if (layer == 3)
        bytes = (12000 * kbps / rate + padding) * 4;
    else
        bytes = (layer == 1 && !mpeg1 ? 72000 : 144000) * kbps / rate + padding;
    return FrameHeader{version, layer, rate, (head[3] >> 6) == 3, bytes};
}

// Up to `size` bytes of `file` from `offset`; what pread(2) gave.
std::size_t read_at(int file, unsigned char* out, std::size_t size, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t part = ::pread(file, out + got, size - got, static_cast<off_t>(offset + got));
        if (part < 0 && errno == EINTR)
            continue;
        if (part <= 0)
            break;
        got += static_cast<std::size_t>(part);
    }
    return got;
}

// Whether the frame at `offset`, of `header`, is a Xing or Info frame: the
// stream's length, which decoders do not play.
bool is_length_frame(int file, std::uint64_t offset, const FrameHeader& header) {
    if (header.layer != 1)
        return false;
    const std::size_t side_info =
        header.version == 3 ? (header.mono ? 17 : 32) : (header.mono ? 9 : 17);
    unsigned char tag[4] = {};
    return read_at(file, tag, sizeof tag, offset + 4 + side_info) == sizeof tag &&
           (std::memcmp(tag, "Xing", 4) == 0 || std::memcmp(tag, "Info", 4) == 0);
}

// The bytes of the ID3v2 tag that `head` (10 bytes) begins, footer included;
// nothing when it begins none.
std::optional<std::uint64_t> id3v2_tag_bytes(const unsigned char* head) {
    if (std::memcmp(head, "ID3", 3) != 0 || head[3] == 0xff || head[4] == 0xff)
        return std::nullopt;
    std::uint64_t size = 0;
    for (int i = 6; i < 10; ++i) {
        if (head[i] >= 0x80)
            return std::nullopt;
        size = (size << 7) | head[i];
    }
    const bool footer = (head[5] & 0x10) != 0;
    return 10 + size + (footer ? 10 : 0);
}

// Whether a run of kRunFrames frames alike begins at `at` of `bytes` (or
// runs on to the end of the file, which `bytes` reaches when `whole`).
bool frame_run_at(const std::vector<unsigned char>& bytes, std::size_t at, bool whole) {
    const auto first = frame_header(&bytes[at]);
    if (!first || first->bytes == 0)
        return false;
    std::size_t next = at + first->bytes;
    for (int frames = 1; frames < kRunFrames; ++frames) {
        if (whole && next == bytes.size())
            return true;
        if (next + 4 > bytes.size())
            return false;
        const auto header = frame_header(&bytes[next]);
        if (!header || header->bytes == 0 || header->version != first->version ||
            header->layer != first->layer || header->rate != first->rate)
            return false;
        next += header->bytes;
    }
    return true;
}

// The first run of frames within kMaxJunkBytes from `from`.
std::optional<std::uint64_t> frames_after_junk(int file, std::uint64_t from) {
    std::vector<unsigned char> bytes(kMaxJunkBytes + kRunBytes);
    const std::size_t got = read_at(file, bytes.data(), bytes.size(), from);
    const bool whole = got < bytes.size();
    bytes.resize(got);
    for (std::size_t at = 0; at + 4 <= got && at < kMaxJunkBytes; ++at)
        if (bytes[at] == 0xff && frame_run_at(bytes, at, whole))
            return from + at;
    return std::nullopt;
}

// Hands the file from byte `start` on to libmpg123, as if it began there,
// from blocks of 64 KiB: it asks for a frame's few hundred bytes at a time,
// and a system call for each would cost more than walking the frame headers
// does.
class BlockReader {
  public:
    BlockReader(io::UniqueFd file, std::uint64_t start)
        : file_(std::move(file)), start_(static_cast<off_t>(start)), block_(64 * 1024) {
        ::lseek(file_.get(), start_, SEEK_SET);
    }

    int file() const { return file_.get(); }
    std::uint64_t start() const { return static_cast<std::uint64_t>(start_); }

    static mpg123_ssize_t read(void* self, void* out, std::size_t bytes) {
        return static_cast<BlockReader*>(self)->read(static_cast<unsigned char*>(out), bytes);
    }
    static off_t seek(void* self, off_t offset, int whence) {
        return static_cast<BlockReader*>(self)->seek(offset, whence);
    }

  private:
    mpg123_ssize_t read(unsigned char* out, std::size_t bytes) {
        std::size_t copied = 0;
        while (copied < bytes) {
            if (position_ == fill_) {
                const ssize_t got = refill();
                if (got < 0 && copied == 0)
                    return -1;
                if (got <= 0)
                    break;
            }
            const std::size_t part = std::min(bytes - copied, fill_ - position_);
            std::memcpy(out + copied, block_.data() + position_, part);
            position_ += part;
            copied += part;
        }
        offset_ += static_cast<off_t>(copied);
        return static_cast<mpg123_ssize_t>(copied);
    }

    // What read(2) gave for the next block: 0 at the end of the file.
    ssize_t refill() {
        ssize_t got = 0;
        do {
            got = ::read(file_.get(), block_.data(), block_.size());
        } while (got < 0 && errno == EINTR);
        position_ = 0;
        fill_ = got > 0 ? static_cast<std::size_t>(got) : 0;
        return got;
    }

    // Offsets are the stream's, counted from `start_`.
    off_t seek(off_t offset, int whence) {
        off_t target = offset;
        if (whence == SEEK_CUR) {
            target = offset_ + offset;
        } else if (whence != SEEK_SET) {
            target = ::lseek(file_.get(), offset, whence);
            target = target < 0 ? -1 : target - start_;
        }
        if (target < 0)
            return -1;
        // A seek within the block at hand (libmpg123 looks back a few bytes
        // now and then) keeps it.
        const off_t block_start = offset_ - static_cast<off_t>(position_);
        if (whence != SEEK_END && target >= block_start &&
            target <= block_start + static_cast<off_t>(fill_)) {
            position_ = static_cast<std::size_t>(target - block_start);
            offset_ = target;
            return target;
        }
        position_ = fill_ = 0;
        const off_t at = ::lseek(file_.get(), start_ + target, SEEK_SET);
        offset_ = at < 0 ? -1 : at - start_;
        return offset_;
    }

    io::UniqueFd file_;
    off_t start_;
    std::vector<unsigned char> block_;
    std::size_t position_ = 0;  // of the next byte in block_
    std::size_t fill_ = 0;
    off_t offset_ = 0;  // of the next byte in the stream
};

struct HandleDeleter {
    void operator()(mpg123_handle* handle) const { mpg123_delete(handle); }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

// A decoder giving stereo floats at every rate an MPEG stream can have.
Handle new_handle() {
    int error = MPG123_OK;
    Handle handle(mpg123_new(nullptr, &error));
    if (!handle)
        return nullptr;
    mpg123_handle* h = handle.get();
    // Nothing printed: the terminal is the program's screen. A stream of
    // joined files is read on past the end the first one announces and
    // through changes of its format; gapless decoding (the library's
    // default) still leaves out a tagged file's delay and padding.
    if (mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0) != MPG123_OK ||
        mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_NO_FRANKENSTEIN, 0) != MPG123_OK ||
        mpg123_format_none(h) != MPG123_OK)
        return nullptr;
    const long* rates = nullptr;
    std::size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (std::size_t i = 0; i < rate_count; ++i)
        if (mpg123_format(h, rates[i], MPG123_STEREO, MPG123_ENC_FLOAT_32) != MPG123_OK)
            return nullptr;
    if (mpg123_replace_reader_handle(h, BlockReader::read, BlockReader::seek, nullptr) != MPG123_OK)
        return nullptr;
    return handle;
}

class Mp3Stream : public FrameSource {
  public:
    Mp3Stream(io::UniqueFd file, std::uint64_t start)
        : reader_(std::make_unique<BlockReader>(std::move(file), start)) {}

    // False when no MPEG frame is found.
    bool open() {
        handle_ = new_handle();
        if (!handle_ || mpg123_open_handle(handle_.get(), reader_.get()) != MPG123_OK || !measure())
            return false;
        // Decoding starts over from the top of the file.
        mpg123_close(handle_.get());
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        if (BlockReader::seek(reader_.get(), 0, SEEK_SET) != 0 ||
            mpg123_open_handle(handle_.get(), reader_.get()) != MPG123_OK ||
            mpg123_getformat(handle_.get(), &rate, &channels, &encoding) != MPG123_OK || rate <= 0)
            return false;
        rate_ = static_cast<std::uint32_t>(rate);
        return true;
    }

    std::uint32_t rate() const override { return rate_; }

    std::uint64_t read(float* stereo, std::uint64_t frame_count) override {
        std::uint64_t produced = 0;
        while (produced < frame_count && !segment_ended_) {
            std::size_t bytes = 0;
            const int result = mpg123_read(handle_.get(), stereo + produced * kChannels,
                                           (frame_count - produced) * kFrameBytes, &bytes);
            produced += bytes / kFrameBytes;
            if (result == MPG123_NEW_FORMAT) {
                take_new_format();
            } else if (result != MPG123_OK || bytes == 0) {
                // The end, or a stream damaged past what the library skips:
                // it ends where it fails. A good read fills the buffer; an
                // empty one would only come again.
                segment_ended_ = finished_ = true;
            }
        }
        return produced;
    }

    bool next_segment() override {
        if (finished_ || !segment_ended_)
            return false;
        rate_ = next_rate_;
        segment_ended_ = false;
        return true;
    }

    std::uint64_t measured_frames(std::uint32_t rate) const override {
        std::uint64_t frames = 0;
        for (const auto& [frame_rate, count] : frames_by_rate_)
            frames = std::min(std::numeric_limits<std::uint64_t>::max() - frames,
                              frames_at_rate(count, frame_rate, rate)) +
                     frames;
        return frames;
    }

  private:
    // Walks the frame headers to the end of the file, counting the frames'
    // samples at each rate, less what decoding leaves out; false when there
    // is no frame.
    bool measure() {
        mpg123_handle* h = handle_.get();
        std::uint64_t total = 0;
        for (;;) {
            const int result = mpg123_framebyframe_next(h);
            mpg123_frameinfo2 info{};
            if ((result != MPG123_OK && result != MPG123_NEW_FORMAT) ||
                mpg123_info2(h, &info) != MPG123_OK || info.rate <= 0 || mpg123_spf(h) <= 0)
                break;
            const auto rate = static_cast<std::uint32_t>(info.rate);
            const auto samples = static_cast<std::uint64_t>(mpg123_spf(h));
            const std::uint64_t frames =
                total == 0 ? 1 + frames_passed_over(mpg123_framepos(h)) : 1;
            count(rate, frames * samples);
            total += frames * samples;
        }
        if (total == 0)
            return false;
        frames_by_rate_[0].second -= std::min(frames_by_rate_[0].second, left_out(total));
        return true;
    }

    // The audio frames before `first_walked`, where the walk began: after a
    // Xing or Info frame in an MPEG-2 or 2.5 stream the library's walk passes
    // over the first audio frame, which decoding plays.
    std::uint64_t frames_passed_over(off_t first_walked) const {
        std::uint64_t frames = 0;
        std::uint64_t at = 0;
        unsigned char head[4] = {};
        while (at < static_cast<std::uint64_t>(std::max<off_t>(first_walked, 0)) &&
               read_at(reader_->file(), head, sizeof head, reader_->start() + at) == sizeof head) {
            const auto header = frame_header(head);
            if (!header || header->bytes == 0)
                break;
            if (at != 0 || !is_length_frame(reader_->file(), reader_->start(), *header))
                ++frames;
            at += header->bytes;
        }
        return frames;
    }

    // The samples of the first rate that decoding leaves out of `walked`: the
    // tag's length is taken when it agrees with the walk, short by no more
    // than the encoder's delay and padding the tag declares (a file cut short
    // is shorter than its tag says). Otherwise the tag speaks for the first
    // of files joined with `cat`, and only its delay and padding are left
    // out.
    std::uint64_t left_out(std::uint64_t walked) const {
        mpg123_handle* h = handle_.get();
        long delay = -1;
        long padding = -1;
        double unused = 0.0;
        if (mpg123_getstate(h, MPG123_ENC_DELAY, &delay, &unused) != MPG123_OK)
            delay = -1;
        if (mpg123_getstate(h, MPG123_ENC_PADDING, &padding, &unused) != MPG123_OK)
            padding = -1;
        const auto declared =
            static_cast<std::uint64_t>(std::max(delay, 0L) + std::max(padding, 0L));
        const off_t gapless = mpg123_length(h);
        if (frames_by_rate_.size() == 1 && gapless > 0 &&
            static_cast<std::uint64_t>(gapless) <= walked &&
            walked - static_cast<std::uint64_t>(gapless) <= declared)
            return walked - static_cast<std::uint64_t>(gapless);
        return declared;
    }

    void count(std::uint32_t rate, std::uint64_t frames) {
        for (auto& [known, count] : frames_by_rate_) {
            if (known == rate) {
                count += frames;
                return;
            }
        }
        frames_by_rate_.emplace_back(rate, frames);
    }

    // A new format ends the segment when the rate changes; the channels are
    // always two.
    void take_new_format() {
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        if (mpg123_getformat(handle_.get(), &rate, &channels, &encoding) != MPG123_OK ||
            rate <= 0 || channels != kChannels || encoding != MPG123_ENC_FLOAT_32) {
            segment_ended_ = finished_ = true;
            return;
        }
        if (static_cast<std::uint32_t>(rate) != rate_) {
            next_rate_ = static_cast<std::uint32_t>(rate);
            segment_ended_ = true;
        }
    }

    std::unique_ptr<BlockReader> reader_;  // the handle keeps its address
    Handle handle_;
    std::uint32_t rate_ = 0;
    std::uint32_t next_rate_ = 0;
    bool segment_ended_ = false;
    bool finished_ = false;
    // What decoding gives at each rate, in the order met.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> frames_by_rate_;
};

}  // namespace

std::optional<std::uint64_t> mpeg_stream_start(int file, bool through_junk) {
    std::uint64_t at = 0;
    bool tagged = false;
    unsigned char head[10] = {};
    for (int tags = 0; tags < kMaxTags && read_at(file, head, sizeof head, at) == sizeof head;
         ++tags) {
        const auto tag_bytes = id3v2_tag_bytes(head);
        if (!tag_bytes)
            break;
        at += *tag_bytes;
        tagged = true;
    }
    if (read_at(file, head, 4, at) == 4 && frame_header(head))
        return at;
    if (!tagged && !through_junk)
        return std::nullopt;
    return frames_after_junk(file, at);
}

std::unique_ptr<FrameSource> open_mp3_stream(io::UniqueFd file, std::uint64_t start) {
    auto stream = std::make_unique<Mp3Stream>(std::move(file), start);
    if (!stream->open())
        return nullptr;
    return stream;
}

}  // namespace audio
