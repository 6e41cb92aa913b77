/*
 * Wraps a libjack client for play. The constructor opens it on a server that is already running,
 * and turns each refusal into a PlayError that says what to do. Ports are registered before
 * activate(), which installs a static trampoline that forwards each period to the stored function
 * and context. The shutdown and xrun callbacks run on JACK's threads and only write an atomic
 * flag, a fixed buffer and a counter, which other threads read. close() deactivates only a client
 * that was activated and whose server is still there, then closes it and forgets the handle, so a
 * second call does nothing.
 */
#include "jack_client.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <jack/midiport.h>

namespace plughost {
namespace {

// libjack writes its own diagnostics to stderr ("Cannot connect to server socket ..."); plughost says
// what went wrong in one line of its own instead.
void Quiet(const char*) {}

// An empty name stands for the default server, so the message then names no server.
std::string server_words(const std::string& server_name) {
    return server_name.empty() ? std::string("no JACK server is running")
                               : "no JACK server named \"" + server_name + "\" is running";
}

}  // namespace

std::string how_to_start_jack(const std::string& server_name) {
    // With no server name the suggested commands start the default server; with "live" they read
    // "jackd -n live -d alsa" and "jackd -n live --no-realtime -d dummy ...".
    const std::string named = server_name.empty() ? std::string() : " -n " + server_name;
    return "start one, e.g. `jackd" + named + " -d alsa`, or without a sound card `jackd" + named +
           " --no-realtime -d dummy -r 48000 -p 256 &`";
}

JackClient::JackClient(const std::string& client_name, const std::string& server_name) {
    // libjack answers a name past its limit as if no server were there; say what is wrong instead. The
    // size jackd2's libjack gives counts one byte more than its server takes (64 characters are refused).
    const size_t longest = static_cast<size_t>(jack_client_name_size()) - 2;
    // For example, if jack_client_name_size() answered 65, names of 1 to 63 characters would pass;
    // the empty name is refused here as well.
    if (client_name.empty() || client_name.size() > longest)
        throw PlayError("the JACK client name \"" + client_name + "\" is " + std::to_string(client_name.size()) +
                        " characters long; JACK takes 1 to " + std::to_string(longest) + ", choose one with --name");
    // The quiet handlers go in before jack_client_open so that the open's own failure messages
    // never reach stderr.
    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    jack_status_t status{};
    // JackNoStartServer keeps libjack from launching a server. JackServerName is added only when a
    // name is given, because only then is the extra server argument passed.
    int options = JackNoStartServer;
    if (!server_name.empty()) options |= JackServerName;
    m_client =
        server_name.empty()
            ? jack_client_open(client_name.c_str(), static_cast<jack_options_t>(options), &status)
            : jack_client_open(client_name.c_str(), static_cast<jack_options_t>(options), &status, server_name.c_str());
    if (m_client == nullptr) {
        // The server is checked first: when none answers, the other bits say nothing useful. A
        // status that matches none of the checks is shown as its hex code.
        if (status & (JackServerFailed | JackServerError))
            throw PlayError(server_words(server_name) + "; " + how_to_start_jack(server_name));
        if (status & JackNameNotUnique)
            throw PlayError("the JACK client name \"" + client_name + "\" is taken; choose another with --name");
        if (status & JackVersionError)
            throw PlayError(
                "the JACK server speaks another protocol version than this libjack; use the server "
                "of the same JACK installation");
        char code[16];
        std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(status));
        throw PlayError("the JACK server refused the client \"" + client_name + "\" (status " + code + ")");
    }
    // Both callbacks get `this`, so the client must stay where it is while open; copying is
    // deleted for that reason.
    jack_on_info_shutdown(m_client, OnShutdown, this);
    jack_set_xrun_callback(m_client, OnXrun, this);
}

void JackClient::close() {
    if (m_client == nullptr) return;
    // A client whose server has gone is not deactivated, only closed. m_client is set to null
    // afterwards, so the destructor's call after an explicit close() returns at once.
    if (m_active && !server_gone()) jack_deactivate(m_client);
    jack_client_close(m_client);
    m_client = nullptr;
}

double JackClient::sample_rate() const { return static_cast<double>(jack_get_sample_rate(m_client)); }

uint32_t JackClient::period_frames() const { return jack_get_buffer_size(m_client); }

std::string JackClient::name() const { return jack_get_client_name(m_client); }

jack_port_t* JackClient::add_port(const std::string& port_name, const char* type, unsigned long flags) {
    // The full port name is "client:port" plus a terminator, so the client's name and two more
    // bytes come off the server's limit.
    const size_t limit = static_cast<size_t>(jack_port_name_size()) - name().size() - 2;
    if (port_name.size() > limit)
        throw PlayError("the JACK port name \"" + port_name + "\" is longer than the server allows (" +
                        std::to_string(limit) + " characters); shorten the module name or label");
    jack_port_t* port = jack_port_register(m_client, port_name.c_str(), type, flags, 0);
    if (port == nullptr)
        throw PlayError("the JACK server refused the port \"" + port_name +
                        "\" (a port of that name exists, "
                        "or the server's port limit is reached; raise it with jackd -p)");
    return port;
}

jack_port_t* JackClient::add_audio_output(const std::string& port_name) {
    return add_port(port_name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
}

jack_port_t* JackClient::add_midi_output(const std::string& port_name) {
    return add_port(port_name, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
}

jack_port_t* JackClient::add_midi_input(const std::string& port_name) {
    return add_port(port_name, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
}

void JackClient::activate(ProcessFn process, void* context) {
    m_process = process;
    m_context = context;
    // The function and context are stored before the callback is set, so OnProcess never reads
    // them unset. The callback must be set before jack_activate, which then starts calling it.
    jack_set_process_callback(m_client, OnProcess, this);
    if (jack_activate(m_client) != 0) throw PlayError("the JACK server did not activate the client");
    m_active = true;
}

std::vector<std::string> JackClient::connect_physical(const std::vector<jack_port_t*>& audio_outputs,
                                                      const std::vector<jack_port_t*>& midi_inputs) {
    std::vector<std::string> report;
    auto physical = [&](const char* type, unsigned long flags) {
        std::vector<std::string> names;
        // jack_get_ports answers null when no port matches; a list it does return is freed with
        // jack_free.
        if (const char** ports = jack_get_ports(m_client, nullptr, type, flags | JackPortIsPhysical)) {
            for (const char** p = ports; *p != nullptr; ++p) names.emplace_back(*p);
            jack_free(ports);
        }
        return names;
    };
    auto connect = [&](const std::string& from, const std::string& to) {
        const int result = jack_connect(m_client, from.c_str(), to.c_str());
        // EEXIST means the two ports were already joined, which counts as connected.
        report.push_back(result == 0 || result == EEXIST ? "connected " + from + " -> " + to
                                                         : "could not connect " + from + " -> " + to);
    };
    // Output n to playback port n: a second channel never doubles up on a port another one already has.
    const std::vector<std::string> playback = physical(JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
    // With 3 outputs and 2 playback ports, outputs 0 and 1 are connected and output 2 is listed as
    // left unconnected.
    const size_t paired = std::min(audio_outputs.size(), playback.size());
    for (size_t i = 0; i < paired; ++i) connect(jack_port_name(audio_outputs[i]), playback[i]);
    if (paired < audio_outputs.size()) {
        std::string left;
        for (size_t i = paired; i < audio_outputs.size(); ++i)
            left += std::string(left.empty() ? "" : ", ") + jack_port_name(audio_outputs[i]);
        report.push_back("left unconnected: " + left + " (the server has " + std::to_string(playback.size()) +
                         " playback port" + (playback.size() == 1 ? "" : "s") + ")");
    }
    const std::vector<std::string> capture = physical(JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
    if (!midi_inputs.empty() && capture.empty()) report.push_back("no physical MIDI capture port to connect from");
    // Every MIDI input is fed from the first capture port only; any other capture ports are not
    // used.
    for (jack_port_t* input : midi_inputs)
        if (!capture.empty()) connect(capture.front(), jack_port_name(input));
    return report;
}

std::string JackClient::shutdown_reason() const { return m_reason; }

float JackClient::cpu_load() const { return jack_cpu_load(m_client); }

// Returning 0 keeps JACK calling the client; the work itself goes through the stored function
// pointer.
int JackClient::OnProcess(jack_nframes_t frames, void* self) {
    auto* client = static_cast<JackClient*>(self);
    client->m_process(client->m_context, frames);
    return 0;
}

void JackClient::OnShutdown(jack_status_t, const char* reason, void* self) {
    auto* client = static_cast<JackClient*>(self);
    // m_reason starts zeroed and strncpy copies at most one byte less than its size, so it stays
    // terminated. It is written before the release store, so a reader that sees server_gone() also
    // sees the reason.
    if (reason != nullptr) std::strncpy(client->m_reason, reason, sizeof client->m_reason - 1);
    client->m_server_gone.store(true, std::memory_order_release);
}

int JackClient::OnXrun(void* self) {
    // Relaxed order is enough: the value is only a count, with no other data tied to it.
    static_cast<JackClient*>(self)->m_xruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

}  // namespace plughost
