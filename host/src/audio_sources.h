// What an unwired audio input carries over time: a list of sources, each from its start clock until the
// next one starts (silence before the first). A `steps` input may hold millions of them, so the list is
// consumed from the front in amortised constant time per source: an index moves past the sources that
// are over, and the dead prefix is dropped only once it is at least as long as what is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sehost/host.h"

namespace sehost {
namespace detail {

struct AudioSource {
    uint64_t from = 0;           // first sample clock it holds for
    float constant = 0.0f;       // sample value when not streamed
    SignalFn signal;             // streamed when set: asked for every sample, in order
    BlockSignalFn block_signal;  // streamed when set: asked for each run of samples, in order

    bool streamed() const { return signal || block_signal; }
};

class AudioSources {
public:
    bool empty() const { return m_first == m_sources.size(); }
    // Replaces everything with one source (an initial value set before start).
    void Reset(AudioSource source);
    // Adds a source; one with the same start as an earlier one takes over after it.
    void Add(AudioSource source);
    // Writes samples [block_start, block_start + frames) to `out`. Blocks come in clock order: sources
    // that ended before block_start are dropped.
    void Fill(float* out, uint64_t block_start, uint32_t frames);
    // True when one constant holds from block_start on for good (no later source waits), with its value:
    // a buffer filled with it once stays right. Drops the sources that ended, as Fill does.
    bool Steady(uint64_t block_start, float& value);

    // Sources moved in memory so far (by compaction or by an insertion before later ones): the work the
    // list does besides filling, which stays proportional to the number of sources added.
    uint64_t moved() const { return m_moved; }

private:
    void DropEnded(uint64_t block_start);

    std::vector<AudioSource> m_sources;  // sorted by `from`; [0, m_first) are over
    size_t m_first = 0;
    uint64_t m_moved = 0;
};

}  // namespace detail
}  // namespace sehost
