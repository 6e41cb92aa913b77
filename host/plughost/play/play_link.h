// What joins the two processes of plughost play: the parent keeps the terminal, the child runs the
// plug-ins as the JACK client. They talk in lines of JSON over a socket pair, one object a line with its
// kind in "t", and share one page that the parent reads without asking: the child's progress (periods
// done, whether a period is under way) and the name of the last call into a plug-in, which still tells
// where the child was after it crashed or hung.
//
//   child to parent:  error {status, text}   ready {...}   started {frame}   frame {...}   answer {text}
//                     end {status, text}   breach {text}   done
//   parent to child:  line {text}   quit
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace plughost {

// The child's progress, on the supervisor's shared page (SupervisorPage::extra); the call under way is
// the supervisor's to keep.
struct SharedWatch {
    std::atomic<uint64_t> periods;    // periods the child has played
    std::atomic<uint32_t> in_period;  // 1 while the process callback runs
};
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "the page is shared between processes: its counters must not hide a lock");

// One end of the socket pair: whole messages out, whole messages in, never blocking the reader.
class Link {
public:
    explicit Link(int fd = -1) : m_fd(fd) {}
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    void reset(int fd);
    int fd() const { return m_fd; }

    // False when the other end is gone.
    bool send(const nlohmann::json& message);
    // Reads what has arrived (without waiting); false once the other end has closed and every
    // message is taken.
    bool receive();
    // The next whole message read so far, if any.
    std::optional<nlohmann::json> next();

private:
    int m_fd = -1;
    bool m_open = true;
    std::string m_buffer;
};

}  // namespace plughost
