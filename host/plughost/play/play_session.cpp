/*
 * Runs a patch in a sandboxed child process and keeps the terminal in the parent. play_patch
 * checks the options, makes a socket pair for messages and a pipe for the child's prints, and
 * starts the child with read access to the patch's files and plug-in folders plus JACK. The parent
 * then loops every 20 ms. On each turn it relays the prints, handles the child's messages and the
 * typed commands, watches the progress counters on the shared page for hangs or a held stop, and
 * redraws the panel. The run moves from Starting to Playing on "ready", and to Closing on quit,
 * "done", a signal or a closed link. After the loop the terminal is given back before the outcome
 * is written to stderr.
 */
#include "play_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include "jack_client.h"
#include "play_child.h"
#include "play_link.h"
#include "plughost_child/child_process.h"
#include "plughost_child/errors.h"
#include "plughost_child/sandbox.h"
#include "plughost_child/supervisor.h"
#include "sepatch/plugin_files.h"
#include "sepatch/text.h"
#include "seplay/panel.h"
#include "seplay/panel_command.h"
#include "terminal.h"

namespace plughost {

using sepatch::show_text;
using sepatch::without_controls;
namespace {

using nlohmann::json;
// The child builds the SharedWatch in place in page.extra and the parent reads it there through a
// cast, so it has to fit that space and its alignment.
static_assert(sizeof(SharedWatch) <= SupervisorPage::kExtraSize && alignof(SharedWatch) <= 16,
              "the watch lives on the supervisor's page");

// The lowest interval between two draws; a resize, a page step or a completion note forces the
// next turn to draw at once.
constexpr int kRedrawMs = 100;
constexpr unsigned kLeastStartSeconds = 60;  // loading a large patch may take longer than a period may
constexpr size_t kOutputLines = 100;         // of a plug-in's prints shown; the rest are counted
constexpr size_t kOutputLineWidth = 300;

// Global because a handler can reach nothing else; it is read again after the loop to tell a stop
// during the start from other endings.
volatile std::sig_atomic_t g_stop_signal = 0;
void OnStopSignal(int signal) { g_stop_signal = signal; }

// SIGINT, SIGTERM and SIGHUP end the run at the next turn of the loop, for the duration of a run.
class StopSignals {
public:
    // Clears a signal left from an earlier run. Installs the handler with no flags and keeps the
    // previous actions so the destructor can put them back.
    StopSignals() {
        g_stop_signal = 0;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &m_old[i]);
    }
    ~StopSignals() {
        for (size_t i = 0; i < 3; ++i) sigaction(kSignals[i], &m_old[i], nullptr);
    }
    bool raised() const { return g_stop_signal != 0; }

private:
    static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction m_old[3];
};

// The monotonic clock keeps every timeout immune to changes of the wall clock.
double seconds_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// What the child prints (a plug-in's diagnostics), line by line, escaped and bounded.
class ChildOutput {
public:
    // Non-blocking, so each read drains what is there and returns instead of holding up the loop;
    // the descriptor is owned and closed here.
    explicit ChildOutput(int fd) : m_fd(fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }
    ~ChildOutput() { close(m_fd); }
    int fd() const { return m_open ? m_fd : -1; }

    // Reads until the pipe is empty or at end. A partial line is kept across calls, and a line
    // stops growing once it passes the width. At end of file fd() turns -1 so poll stops watching,
    // and an unterminated last line is still emitted.
    std::vector<std::string> read() {
        std::vector<std::string> lines;
        char bytes[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, bytes, sizeof bytes);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) m_open = false;
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                if (bytes[i] == '\n') {
                    take(lines);
                } else if (m_line.size() <= kOutputLineWidth) {
                    m_line += bytes[i];
                }
            }
        }
        if (!m_open && !m_line.empty()) take(lines);
        return lines;
    }
    // Every line is counted but only the first 100 are shown; for example, 130 lines give 30 here.
    size_t dropped() const { return m_seen > kOutputLines ? m_seen - kOutputLines : 0; }

private:
    void take(std::vector<std::string>& lines) {
        if (++m_seen <= kOutputLines)
            lines.push_back("plug-in output: " + cut_text(show_text(m_line), kOutputLineWidth));
        m_line.clear();
    }
    int m_fd;
    bool m_open = true;
    std::string m_line;
    size_t m_seen = 0;
};

// json::value supplies a default for each missing key, so a sparse "ready" message still gives a
// usable layout.
PanelLayout layout_from(const json& ready) {
    PanelLayout layout;
    layout.title = ready.value("title", "");
    layout.period_ms = ready.value("period_ms", 0.0);
    layout.digits = ready.value("digits", size_t{0});
    for (const json& module : ready.value("modules", json::array()))
        layout.modules.push_back(
            {module.value("name", ""), module.value("module", ""), module.value("labels", std::vector<std::string>{})});
    layout.streams = ready.value("streams", std::vector<std::string>{});
    return layout;
}

// Each "frame" message replaces the whole view; keys it lacks reset to empty or zero rather than
// keeping the older value.
void update_view(PanelView& view, const json& frame) {
    view.seconds = frame.value("seconds", 0.0);
    view.values = frame.value("values", std::vector<std::string>{});
    view.lit = frame.value("lit", std::vector<int>{});
    view.notes = frame.value("notes", std::vector<std::string>{});
    view.load_permille = frame.value("load", 0u);
    view.xruns = frame.value("xruns", uint64_t{0});
}

CompletionNames names_from(const json& ready) {
    CompletionNames names;
    for (const json& module : ready.value("names", json::array()))
        names.emplace_back(module.value("module", ""), module.value("pins", std::vector<std::string>{}));
    return names;
}

// The child as this process sees it: its messages, its progress on the shared page, how it ended.
class Child {
public:
    // Takes ownership of both descriptors, which Link and ChildOutput close. The process is only
    // referenced, so it must outlive this object.
    Child(SandboxedProcess& process, int link_fd, int output_fd)
        : link(link_fd), output(output_fd), m_process(process) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Ends the child and everything its namespace holds, and reaps it.
    void kill_all() {
        m_process.kill();
        reaped = true;
    }
    // Looks at the child without waiting: reaped once it has ended; `stop_signal` while a signal holds it.
    void look() {
        if (reaped) return;
        if (m_process.ended()) {
            reaped = true;
            return;
        }
        const int stopped = m_process.stopped_by();
        if (stopped != 0 && stop_signal == 0) stopped_since = seconds_now();
        stop_signal = stopped;
    }
    int status() const { return m_process.worker_status(); }

    // How a child that ended without finishing ended, as render words it.
    ChildEnding ending(bool timed_out, unsigned timeout) const {
        ChildEnding ending;
        ending.call = sepatch::without_controls(m_process.call_label());
        ending.timeout_seconds = timeout;
        const int status = m_process.worker_status();
        const int refused = m_process.refused_call();
        if (ended_by_refused_call(refused, status, ending)) {
        } else if (timed_out) {
            ending.kind = ChildEnding::Kind::TimedOut;
        } else if (!breach.empty()) {
            ending.kind = ChildEnding::Kind::Breach;
            ending.message = breach;
        } else if (ended_by_signal(status, m_process.worker_cpu_seconds(), ending)) {
        } else {
            ending.kind = ChildEnding::Kind::EndedEarly;
            // -1 stands for a status that is not a normal exit.
            ending.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return ending;
    }

    Link link;
    ChildOutput output;
    bool reaped = false;
    int stop_signal = 0;
    double stopped_since = 0.0;
    std::string breach;

private:
    SandboxedProcess& m_process;
};

}  // namespace

int play_patch(const PlayOptions& options) {
    // Written as a negated test so that NaN is refused as well as negatives.
    if (!(options.seconds >= 0.0)) throw PlayError("--seconds must be 0 (until stopped) or more");
    if (options.timeout == 0) throw PlayError("--timeout must be 1 second or more");

    int link_pair[2];
    int output_pipe[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link_pair) != 0 || pipe2(output_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    const bool panel = !options.quiet && Terminal::interactive();
    // The child reads the patch and its plug-ins and talks to the JACK server; it writes nothing.
    SandboxPolicy policy;
    // The sandbox may read only the files the patch names and the plug-in folders; "." is left out
    // of the folders.
    policy.readable = paths_named_in_patch(options.patch);
    for (const std::string& folder : sepatch::plugin_folders(".", options.plugin_dirs))
        if (folder != ".") policy.readable.push_back(folder);
    policy.jack = true;
    std::optional<SandboxedProcess> process;
    try {
        process.emplace(policy, output_pipe[1], std::vector<int>{link_pair[1]},
                        [&options, panel](const std::vector<int>& fds, SupervisorPage& page) {
                            // Runs in the child: the watch is value-initialised in place on the
                            // shared page, so both counters start at zero before the child uses
                            // them.
                            run_play_child(options, panel, *new (page.extra) SharedWatch{}, fds[0]);
                        });
    } catch (...) {
        // If the child cannot be started, all four descriptors are closed before the error goes
        // on.
        for (int fd : {link_pair[0], link_pair[1], output_pipe[0], output_pipe[1]}) close(fd);
        throw;
    }
    // The parent drops the child's ends so that, once the child is gone, the link reads end of
    // stream and the output pipe reads end of file; otherwise its own copies would keep them open.
    close(link_pair[1]);
    close(output_pipe[1]);
    Child child(*process, link_pair[0], output_pipe[0]);
    SharedWatch& watch = *reinterpret_cast<SharedWatch*>(process->page().extra);

    StopSignals signals;
    enum class Phase { Starting, Playing, Closing } phase = Phase::Starting;
    std::unique_ptr<Terminal> terminal;
    PanelLayout layout;
    PanelView view;
    std::vector<std::string> message;
    int page_shown = 0, pages = 1;
    bool done = false, timed_out = false;
    std::string held;         // the child was held stopped, and how
    unsigned hang_limit = 0;  // the time a hung child was given
    int exit_status = 0;
    std::vector<std::string> final_lines;  // for stderr, once the terminal is given back
    std::optional<std::string> error;
    double phase_since = seconds_now();
    uint64_t periods_seen = 0;
    double period_stuck_since = 0.0;
    double last_draw = 0.0;
    // In panel mode a note replaces the message line on the panel; without a panel it goes to
    // stdout; with --quiet it is dropped.
    const auto say = [&](const std::string& line) {
        if (options.quiet) return;
        if (terminal && panel) {
            message = {line};
        } else {
            std::cout << "plughost: " << line << std::endl;
        }
    };
    // Sends "quit" only once and starts the clock of the closing phase, which the watchdog then
    // bounds by the timeout.
    const auto begin_closing = [&] {
        if (phase == Phase::Closing) return;
        child.link.send({{"t", "quit"}});
        phase = Phase::Closing;
        phase_since = seconds_now();
    };

    while (!child.reaped) {
        std::vector<pollfd> waiting{{child.link.fd(), POLLIN, 0}};
        if (child.output.fd() >= 0) waiting.push_back({child.output.fd(), POLLIN, 0});
        const int typing = terminal ? terminal->input_fd() : -1;
        if (typing >= 0) waiting.push_back({typing, POLLIN, 0});
        // The 20 ms limit keeps the watchdog and the redraw running even when nothing arrives.
        // Every source is read non-blocking, so poll's result is not needed.
        poll(waiting.data(), waiting.size(), 20);
        // The terminal is pushed last when it is watched, so the last entry is its own.
        const bool typed = typing >= 0 && waiting.back().revents != 0;
        const double now = seconds_now();

        for (const std::string& line : child.output.read()) {
            if (options.quiet) continue;
            if (terminal && panel) {
                message = {line};
            } else {
                std::cerr << "plughost: " << line << std::endl;
            }
        }

        // Drains the socket before the messages are taken, so link_open reflects the end of stream
        // even while messages are still buffered.
        const bool link_open = child.link.receive();
        // A malformed line arrives as an empty object, and its empty kind matches no branch, so it
        // is ignored.
        while (std::optional<json> received = child.link.next()) {
            const json& m = *received;
            const std::string kind = m.value("t", "");
            if (kind == "ready") {
                phase = Phase::Playing;
                layout = layout_from(m);
                // The terminal exists only from "ready" on, so typing is neither read nor sent
                // while the patch is still loading.
                terminal = std::make_unique<Terminal>(panel, names_from(m));
                const std::string example = m.value("example", std::string());
                const std::string hint = example.empty()
                                             ? std::string("nothing in this patch can be set; type help, or quit")
                                             : "type set MODULE.LABEL VALUE, e.g. " + example + "; help; quit";
                const std::vector<std::string> notes = m.value("notes", std::vector<std::string>{});
                if (panel) {
                    message = notes;
                    message.push_back(hint);
                } else if (!options.quiet) {
                    std::cout << "plughost: " << m.value("intro", "") << "\n";
                    for (const std::string& note : notes) std::cout << "plughost: " << note << "\n";
                    std::cout << "plughost: " << hint << std::endl;
                }
            } else if (kind == "started") {
                if (!options.quiet && !panel)
                    std::cout << "plughost: first period at JACK frame " << m.value("frame", uint64_t{0}) << std::endl;
            } else if (kind == "frame") {
                update_view(view, m);
            } else if (kind == "answer") {
                const std::vector<std::string> lines = m.value("lines", std::vector<std::string>{});
                if (panel) {
                    message = lines;
                } else if (!options.quiet) {
                    for (const std::string& line : lines) std::cout << "plughost: " << line << "\n";
                    std::cout.flush();
                }
            } else if (kind == "error") {
                // An error takes precedence over every other outcome after the loop and returns
                // its status, 1 when none is given.
                error = without_controls(m.value("text", ""));
                exit_status = m.value("status", 1);
            } else if (kind == "end") {
                // The end text is kept for stderr and shown only if the run finishes cleanly.
                final_lines.push_back(without_controls(m.value("text", "")));
                exit_status = m.value("status", 1);
            } else if (kind == "breach") {
                child.breach = without_controls(m.value("text", ""));
            } else if (kind == "done") {
                done = true;
                // A status set earlier by "error" or "end" is not overwritten. Reaching Closing
                // here restarts no timer if quit already did, and no "quit" is sent back.
                if (exit_status == 0) exit_status = m.value("status", 0);
                if (phase != Phase::Closing) {
                    phase = Phase::Closing;
                    phase_since = now;
                }
            }
        }

        // Quit is honoured in any phase. Other lines reach the child only while Playing, and are
        // dropped while closing. A line that fails to parse is still kept in the history and its
        // error is shown.
        if (terminal && typed) {
            for (const std::string& line : terminal->read_input()) {
                if (options.quiet) continue;
                try {
                    const TypedCommand command = read_typed_command(line);
                    if (command.kind == TypedCommand::Kind::None) continue;
                    terminal->remember(line);
                    if (command.kind == TypedCommand::Kind::Quit) {
                        begin_closing();
                    } else if (phase == Phase::Playing) {
                        child.link.send({{"t", "line"}, {"text", line}});
                    }
                } catch (const std::exception& e) {
                    terminal->remember(line);
                    say(e.what());
                }
            }
        }
        if (signals.raised() && phase != Phase::Closing) {
            // Breaking leaves the child to the kill after the loop, and the stop is reported from
            // g_stop_signal.
            if (phase == Phase::Starting) break;  // nothing plays yet: the child goes without ceremony
            begin_closing();
        }
        // The child closed the link while playing; the reaping at the next turn gives the cause.
        if (!link_open && phase == Phase::Playing) {
            phase = Phase::Closing;  // the child went; the reaping says how
            phase_since = now;
        }

        // The watchdog: a period under way that does not return, a start or an end that takes too
        // long, or a child held stopped.
        child.look();
        if (child.reaped) break;
        const uint64_t periods = watch.periods.load(std::memory_order_relaxed);
        // The stuck clock restarts whenever a period has finished or none is running, so it
        // measures only how long a single period has been under way. With --timeout 10, a period
        // flagged running and a count unchanged for 10 s means hung.
        if (periods != periods_seen || watch.in_period.load(std::memory_order_acquire) == 0) {
            periods_seen = periods;
            period_stuck_since = now;
        }
        // A period under way is watched in every phase (the first may run before the parent has heard
        // that the child is ready); the start and the end as a whole, each in its own time. A child held
        // by a stop signal is not hung in a plug-in: it is told apart, after the same time.
        const unsigned allowed =
            phase == Phase::Starting ? std::max(options.timeout, kLeastStartSeconds) : options.timeout;
        const bool period_hung = now - period_stuck_since >= options.timeout;
        const bool phase_hung = phase != Phase::Playing && now - phase_since >= allowed;
        const bool hung = child.stop_signal == 0 && (period_hung || phase_hung);
        if (hung || (child.stop_signal != 0 && now - child.stopped_since >= options.timeout)) {
            timed_out = hung;
            // A hung period is reported against the timeout, a slow start or end against the time
            // its phase was allowed.
            hang_limit = period_hung ? options.timeout : allowed;
            if (!hung)
                held = "stopped (signal " + std::to_string(child.stop_signal) + ") and not continued within " +
                       std::to_string(options.timeout) + " s";
            // Both a hang and a held stop end in killing the whole child; `held` marks the held
            // stop so it is reported apart from a timeout.
            child.kill_all();
            break;
        }

        if (terminal && panel) {
            if (terminal->resized()) last_draw = 0.0;
            const int steps = terminal->take_page_steps();
            std::vector<std::string> note = terminal->take_completion_note();
            if (!note.empty()) message = note;
            if (steps != 0 || !note.empty()) last_draw = 0.0;
            page_shown += steps;
            // Draws at most once per kRedrawMs; the other causes set last_draw to 0, which forces
            // the draw.
            if (now - last_draw >= kRedrawMs / 1000.0) {
                last_draw = now;
                terminal->draw(
                    fit_panel(layout, view, message, terminal->rows(), terminal->columns(), page_shown, pages));
            }
        }
    }
    // Reached when a signal during the start broke out of the loop; the child is killed and reaped
    // before anything is reported.
    if (!child.reaped) child.kill_all();
    // The terminal is restored first so that the lines below reach a normal screen.
    terminal.reset();  // the terminal given back before anything more is said

    if (!options.quiet && child.output.dropped() > 0)
        std::cerr << "plughost: " << child.output.dropped() << " more lines of plug-in output not shown" << std::endl;
    // Reports are tried in order: an error from the child, then a held stop, then an unfinished
    // run, and only then a clean finish.
    if (error) {
        std::cerr << "plughost: " << *error << std::endl;
        return exit_status;
    }
    if (!held.empty()) {
        std::cerr << "plughost: " << options.patch << ": " << held << std::endl;
        return kExitTimedOut;
    }
    // A clean finish needs the "done" message, no timeout, and an exit status of 0 from the child.
    const bool finished = done && !timed_out && WIFEXITED(child.status()) && WEXITSTATUS(child.status()) == 0;
    if (!finished) {
        if (g_stop_signal != 0 && phase == Phase::Starting) {
            std::cerr << "plughost: stopped before the patch played" << std::endl;
            return 1;
        }
        const ChildEnding ending = child.ending(timed_out, hang_limit);
        std::cerr << "plughost: " << options.patch << ": " << without_controls(ending.describe()) << std::endl;
        return ending.exit_status_code();
    }
    // The child's end lines are printed only on a clean finish; the result is the status from
    // "end" or "done".
    for (const std::string& line : final_lines) std::cerr << "plughost: " << line << std::endl;
    return exit_status;
}

}  // namespace plughost
