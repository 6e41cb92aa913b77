// A JACK client for plughost play: opening it on a named server, its ports, the callbacks that JACK
// calls from its own threads, and a clean close. Failures are PlayError texts that say what to do.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <jack/jack.h>

namespace plughost {

// A live run that cannot start or cannot go on; main() of play prints it as one line "plughost: ...".
class PlayError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How to get a server going, for messages about a missing one.
std::string how_to_start_jack(const std::string& server_name);

class JackClient {
public:
    // Called from JACK's process thread once per period, with the period's frames.
    using ProcessFn = void (*)(void* context, jack_nframes_t frames);

    // Opens a client on the running server (never starts one). `server_name` empty: the default server.
    JackClient(const std::string& client_name, const std::string& server_name);
    ~JackClient() { close(); }
    // Deactivates and closes (once): the server removes the ports and their connections.
    void close();
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    double sample_rate() const;
    uint32_t period_frames() const;
    std::string name() const;  // as the server granted it (it may append a number)

    // Ports, before activate(). PlayError naming the port when the server refuses one.
    jack_port_t* add_audio_output(const std::string& port_name);
    jack_port_t* add_midi_output(const std::string& port_name);
    jack_port_t* add_midi_input(const std::string& port_name);

    void activate(ProcessFn process, void* context);

    // --connect: the audio outputs to the physical playback ports in order, one each (outputs beyond the
    // ports stay unconnected), the first physical MIDI capture port to every MIDI input. Answers one line
    // per connection made, and notes for those that could not be made or were left out.
    std::vector<std::string> connect_physical(const std::vector<jack_port_t*>& audio_outputs,
                                              const std::vector<jack_port_t*>& midi_inputs);

    // Set from JACK's threads.
    bool server_gone() const { return m_server_gone.load(std::memory_order_acquire); }
    std::string shutdown_reason() const;  // valid once server_gone()
    uint64_t xruns() const { return m_xruns.load(std::memory_order_relaxed); }
    float cpu_load() const;  // percent of the period the server's cycle takes, as JACK measures it

    jack_client_t* handle() const { return m_client; }

private:
    jack_port_t* add_port(const std::string& port_name, const char* type, unsigned long flags);
    static int OnProcess(jack_nframes_t frames, void* self);
    static void OnShutdown(jack_status_t code, const char* reason, void* self);
    static int OnXrun(void* self);

    jack_client_t* m_client = nullptr;
    bool m_active = false;
    ProcessFn m_process = nullptr;
    void* m_context = nullptr;
    std::atomic<bool> m_server_gone{false};
    std::atomic<uint64_t> m_xruns{0};
    char m_reason[256] = {};  // written once by the shutdown callback, before m_server_gone
};

}  // namespace plughost
