// Times one call into a plug-in for the timing check: the wall-clock time, the time on the CPU, and
// whether the thread gave up the CPU of its own accord (a sleep, a lock, a read that waits), with the
// host's callbacks in between left out.
#pragma once

#include <sys/resource.h>
#include <time.h>

namespace sevalidate {

class CallTimer {
public:
    struct Spent {
        double seconds = 0.0;
        double cpu_seconds = 0.0;
        bool waited = false;
    };

    void Start() {
        m_paused = 0.0;
        m_paused_cpu = 0.0;
        m_depth = 0;
        m_wall = Now(CLOCK_MONOTONIC);
        m_cpu = Now(CLOCK_THREAD_CPUTIME_ID);
        m_switches = VoluntarySwitches();
    }
    // Between Pause and Resume (nested pairs count once) the time is the host's.
    void Pause() {
        if (m_depth++ == 0) {
            m_pause_wall = Now(CLOCK_MONOTONIC);
            m_pause_cpu = Now(CLOCK_THREAD_CPUTIME_ID);
        }
    }
    void Resume() {
        if (m_depth > 0 && --m_depth == 0) {
            m_paused += Now(CLOCK_MONOTONIC) - m_pause_wall;
            m_paused_cpu += Now(CLOCK_THREAD_CPUTIME_ID) - m_pause_cpu;
        }
    }
    Spent Stop() const {
        Spent spent;
        spent.seconds = Now(CLOCK_MONOTONIC) - m_wall - m_paused;
        spent.cpu_seconds = Now(CLOCK_THREAD_CPUTIME_ID) - m_cpu - m_paused_cpu;
        spent.waited = VoluntarySwitches() != m_switches;
        return spent;
    }

private:
    static double Now(clockid_t clock) {
        timespec t{};
        clock_gettime(clock, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
    static long VoluntarySwitches() {
#ifdef RUSAGE_THREAD
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_nvcsw;
#else
        return 0;
#endif
    }

    double m_wall = 0.0;
    double m_cpu = 0.0;
    double m_paused = 0.0;
    double m_paused_cpu = 0.0;
    double m_pause_wall = 0.0;
    double m_pause_cpu = 0.0;
    long m_switches = 0;
    int m_depth = 0;
};

}  // namespace sevalidate
