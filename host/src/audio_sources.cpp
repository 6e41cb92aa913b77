/*
 * Keeps one input's sources sorted by start clock and eats them from the front. Add places each
 * new source by binary search. Fill and Steady each call DropEnded first, which moves m_first past
 * sources already overtaken and compacts once enough are dead. Fill then cuts the block into runs
 * at source starts, while Steady reports when a lone constant covers everything from the block on.
 */
#include "audio_sources.h"

#include <algorithm>
#include <iterator>

namespace sehost {
namespace detail {

void AudioSources::Reset(AudioSource source) {
    m_sources.clear();
    m_sources.push_back(std::move(source));
    m_first = 0;
}

// upper_bound puts the new source after every one with the same start. With starts 0, 10, 10, a
// new source at 10 lands at index 3, so it is the one Fill finds last and uses. m_moved counts the
// sources shifted behind it.
void AudioSources::Add(AudioSource source) {
    const auto begin = m_sources.begin() + static_cast<std::ptrdiff_t>(m_first);
    const auto at = std::upper_bound(begin, m_sources.end(), source.from,
                                     [](uint64_t from, const AudioSource& s) { return from < s.from; });
    m_moved += static_cast<uint64_t>(std::distance(at, m_sources.end()));
    m_sources.insert(at, std::move(source));
}

void AudioSources::DropEnded(uint64_t block_start) {
    // A source is over only once the next one has started, so at least one always stays. With
    // starts 0 and 100 and block_start 100, m_first becomes 1.
    while (m_sources.size() - m_first >= 2 && m_sources[m_first + 1].from <= block_start) {
        ++m_first;
    }
    // Compacts only when the dead prefix is at least as long as what is left. With m_first 3 and 3
    // live sources, 3 are moved, which keeps the cost amortised per source.
    if (m_first > 0 && m_first >= m_sources.size() - m_first) {
        m_moved += m_sources.size() - m_first;
        m_sources.erase(m_sources.begin(), m_sources.begin() + static_cast<std::ptrdiff_t>(m_first));
        m_first = 0;
    }
}

bool AudioSources::Steady(uint64_t block_start, float& value) {
    DropEnded(block_start);
    if (m_first == m_sources.size()) {
        value = 0.0f;  // silence
        return true;
    }
    const AudioSource& only = m_sources[m_first];
    // Not steady while a later source waits, the lone source starts after block_start, or it is
    // streamed.
    if (m_first + 1 != m_sources.size() || only.from > block_start || only.streamed()) {
        return false;
    }
    value = only.constant;
    return true;
}

void AudioSources::Fill(float* out, uint64_t block_start, uint32_t frames) {
    DropEnded(block_start);
    // Run by run: silence before the first source, then each source up to the next one's start. A
    // constant fills its run; a signal is asked for every sample, in order.
    const size_t count = m_sources.size();
    size_t s = m_first;
    uint32_t k = 0;
    // Example: block_start 100, frames 64, a lone source from 120. The first run is 20 zeros up to
    // 120, then the source fills up to 164.
    while (k < frames) {
        const uint64_t c = block_start + k;
        while (s + 1 < count && m_sources[s + 1].from <= c) {
            ++s;
        }
        const bool started = s < count && m_sources[s].from <= c;
        uint64_t change = block_start + frames;
        if (s < count && !started) {
            change = std::min(change, m_sources[s].from);
        } else if (s + 1 < count) {
            change = std::min(change, m_sources[s + 1].from);
        }
        const uint32_t run_end = static_cast<uint32_t>(change - block_start);
        if (!started) {
            std::fill(out + k, out + run_end, 0.0f);
        } else if (m_sources[s].block_signal) {
            // A block signal is called once per run, with the run's start clock and length.
            m_sources[s].block_signal(block_start + k, out + k, static_cast<int32_t>(run_end - k));
        } else if (m_sources[s].signal) {
            // This loop leaves k at run_end itself, so the assignment below changes nothing for
            // signals.
            for (; k < run_end; ++k) {
                out[k] = m_sources[s].signal(block_start + k);
            }
        } else {
            std::fill(out + k, out + run_end, m_sources[s].constant);
        }
        k = run_end;
    }
}

}  // namespace detail
}  // namespace sehost
