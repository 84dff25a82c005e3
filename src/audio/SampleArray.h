#pragma once

#include <cstddef>
#include <cstdint>

namespace audio {

// Interleaved stereo frames in a memory mapping of their own. It grows and
// shrinks by moving pages, never by copying them, so a sound is never held
// twice; freeing it gives its memory back to the system at once, where the
// heap would keep it. Only the frames written take memory.
//
// Threads: one at a time. Freeing unmaps, a system call: not on the audio
// thread.
class SampleArray {
  public:
    SampleArray() = default;
    // `frames` frames, unwritten; std::bad_alloc when the system refuses.
    explicit SampleArray(std::uint64_t frames);
    ~SampleArray();
    SampleArray(SampleArray&& other) noexcept;
    SampleArray& operator=(SampleArray&& other) noexcept;
    SampleArray(const SampleArray&) = delete;
    SampleArray& operator=(const SampleArray&) = delete;

    // Holds `frames` frames from now on, the first ones kept (possibly at
    // another address); std::bad_alloc when the system refuses more.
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
