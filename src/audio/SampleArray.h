#pragma once

#include <cstddef>
#include <cstdint>

namespace audio {

// Interleaved stereo frames in a memory mapping of their own. It grows and
// shrinks by moving pages, never by copying them, so a sound is never held
// twice; freeing it gives its memory back to the system at once, where the
// heap would keep it.
//
// Threads: one at a time. Freeing unmaps, a system call: not on the audio
// thread.
class SampleArray {
  public:
    SampleArray() = default;
    // `frames` frames, unwritten but in memory already (libsoxr reads its
    // output before it writes it, and each first write to a page read before
    // costs every core of the process a TLB flush); std::bad_alloc when the
    // system refuses.
    explicit SampleArray(std::uint64_t frames);
    ~SampleArray();
    SampleArray(SampleArray&& other) noexcept;
    SampleArray& operator=(SampleArray&& other) noexcept;
    SampleArray(const SampleArray&) = delete;
    SampleArray& operator=(const SampleArray&) = delete;

    // Holds `frames` frames from now on, the first ones kept (possibly at
    // another address), the new ones in memory when first written;
    // std::bad_alloc when the system refuses more.
    void resize(std::uint64_t frames);

    float* data() const { return data_; }
    std::uint64_t frames() const { return frames_; }
    // The bytes mapped: the frames rounded up to whole pages.
    std::size_t mapped_bytes() const;
    explicit operator bool() const { return data_ != nullptr; }

  private:
    float* data_ = nullptr;  // null when it holds no frame
    std::uint64_t frames_ = 0;
};

}  // namespace audio
