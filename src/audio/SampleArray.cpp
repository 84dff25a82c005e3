/*
 * Holds interleaved float frames in an anonymous private mapping sized in whole pages, filled in
 * when it is made. The array owns its mapping alone: a move hands it over and leaves the source
 * empty (null data, zero frames), resize grows or shrinks it in place or by remapping, and the
 * destructor unmaps it. The mapped length is never stored but worked out again from frames_, so
 * frames_ must always match the mapping.
 */
#include "audio/SampleArray.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <utility>

#include "audio/Format.h"

namespace audio {

namespace {

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// The bytes mapped for `frames`; std::bad_alloc past what an address can count.
std::size_t bytes_for(std::uint64_t frames) {
    constexpr std::uint64_t kFrameBytes = kChannels * sizeof(float);
    const std::uint64_t page = page_size();
    // Keeps frames * kFrameBytes + page - 1 within size_t before rounding.
    if (frames > (SIZE_MAX - page) / kFrameBytes)
        throw std::bad_alloc();
    // Rounds up to whole pages: with 8-byte frames and 4096-byte pages, 1000 frames take 8000
    // bytes, mapped as 8192.
    return static_cast<std::size_t>((frames * kFrameBytes + page - 1) / page * page);
}

}  // namespace

SampleArray::SampleArray(std::uint64_t frames) {
    if (frames == 0)
        return;
    // MAP_POPULATE sets up the pages now rather than on first touch.
    void* mapped = ::mmap(nullptr, bytes_for(frames), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    data_ = static_cast<float*>(mapped);
    frames_ = frames;
}

SampleArray::~SampleArray() {
    if (data_ != nullptr)
        ::munmap(data_, bytes_for(frames_));
}

SampleArray::SampleArray(SampleArray&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), frames_(std::exchange(other.frames_, 0)) {}

SampleArray& SampleArray::operator=(SampleArray&& other) noexcept {
    // Going through a local keeps a self-move whole: the mapping leaves and comes back.
    SampleArray taken(std::move(other));
    std::swap(data_, taken.data_);
    std::swap(frames_, taken.frames_);
    return *this;  // the mapping held before goes with `taken`
}

void SampleArray::resize(std::uint64_t frames) {
    if (frames == 0) {
        *this = SampleArray();
        return;
    }
    if (data_ == nullptr) {
        *this = SampleArray(frames);
        return;
    }
    // The mapping may move, so pointers taken before no longer hold; on failure the old mapping
    // and size stay.
    void* moved = ::mremap(data_, bytes_for(frames_), bytes_for(frames), MREMAP_MAYMOVE);
    if (moved == MAP_FAILED)
        throw std::bad_alloc();
    data_ = static_cast<float*>(moved);
    frames_ = frames;
}

// The page-rounded length, not the frames' own bytes.
std::size_t SampleArray::mapped_bytes() const {
    return data_ == nullptr ? 0 : bytes_for(frames_);
}

}  // namespace audio
