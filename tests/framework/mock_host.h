// A scripted host for the framework's tests: it records every callback and answers from fields that
// the test sets. Also the check-handler fixture that collects failed checks.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <se_sdk2/SEGUI_base.h>
#include <se_sdk2/SEModule_base.h>
#include <se_sdk2/se_check.h>

namespace framework_test {

constexpr bool kChecks = SE_CHECKS != 0;

struct HostCallRecord {
    int32_t opcode;
    int32_t index;
    int32_t value;
    void* ptr;
    float opt;
    void* sub_process_ptr;  // the record's processing function when the call arrived (audio side)
};

class MockHost {
public:
    // Audio side.
    int32_t pin_count = 0;
    uint32_t clock = 0;
    uint32_t buffer_start = 0;
    intptr_t connected = 0;
    std::map<int32_t, float*> pin_buffers;  // HC_GET_PIN_BUFFER answers by pin index
    std::vector<SeEvent> queued;            // copies of HC_QUEUE_EVENT records

    // GUI side.
    std::map<int32_t, uint32_t> cells;       // GH_GET_PIN_VALUE: the 4 bytes per pin index
    std::string text;                        // GH_GET_PIN_TEXT answers its characters
    std::vector<std::string> texts_set;      // GH_SET_PIN_TEXT copies
    std::u16string extra;                    // GH_GET_PIN_EXTRA_DATA
    std::optional<intptr_t> extra_capacity;  // answer to the capacity question; unset: extra.size() + 1
    intptr_t capture = 0;

    std::vector<HostCallRecord> calls;

    std::vector<int32_t> opcodes() const {
        std::vector<int32_t> result;
        for (const HostCallRecord& call : calls) {
            result.push_back(call.opcode);
        }
        return result;
    }

    static intptr_t SE_CDECL Audio(SEMod_struct_base2* effect, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                   float opt) {
        MockHost& host = *static_cast<MockHost*>(effect->host_ptr);
        host.calls.push_back(HostCallRecord{opcode, index, value, ptr, opt, effect->sub_process_ptr});
        switch (opcode) {
            case HC_GET_PIN_COUNT:
                return host.pin_count;
            case HC_GET_SAMPLE_CLOCK:
                return host.clock;
            case HC_GET_BUFFER_START:
                return host.buffer_start;
            case HC_IS_PIN_CONNECTED:
                return host.connected;
            case HC_GET_PIN_BUFFER: {
                const auto it = host.pin_buffers.find(index);
                return it == host.pin_buffers.end() ? 0 : reinterpret_cast<intptr_t>(it->second);
            }
            case HC_QUEUE_EVENT:
                host.queued.push_back(*static_cast<SeEvent*>(ptr));
                return 0;
            default:
                return 0;
        }
    }

    static intptr_t SE_CDECL Gui(SEGUI_struct_base* effect, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float opt) {
        MockHost& host = *static_cast<MockHost*>(effect->host_ptr);
        host.calls.push_back(HostCallRecord{opcode, index, value, ptr, opt, nullptr});
        switch (opcode) {
            case GH_GET_PIN_VALUE:
                std::memcpy(ptr, &host.cells[index], 4);
                return 0;
            case GH_GET_PIN_TEXT:
                return reinterpret_cast<intptr_t>(host.text.c_str());
            case GH_SET_PIN_TEXT:
                host.texts_set.push_back(static_cast<const char*>(ptr));
                return 0;
            case GH_GET_PIN_EXTRA_DATA:
                if (ptr == nullptr) {
                    return host.extra_capacity.value_or(static_cast<intptr_t>(host.extra.size() + 1));
                } else {
                    auto* out = static_cast<char16_t*>(ptr);
                    const size_t n = std::min(host.extra.size(), static_cast<size_t>(value > 0 ? value - 1 : 0));
                    std::copy(host.extra.begin(), host.extra.begin() + static_cast<std::ptrdiff_t>(n), out);
                    if (value > 0) {
                        out[n] = u'\0';
                    }
                    return 0;
                }
            case GH_GET_CAPTURE:
                return host.capture;
            default:
                return 0;
        }
    }
};

inline SEGuiHostCallback GuiCallback() { return &MockHost::Gui; }

// The code address that the framework stores for a member function.
template <typename MemberFn>
void* CodeAddress(MemberFn fn) {
    return my_delegate<MemberFn>(fn).RawPointer();
}

struct CheckFailure {
    std::string condition;
    std::string source;
    int line;
};

// Collects failed checks for the duration of a test.
class Checks : public ::testing::Test {
protected:
    void SetUp() override {
        s_failures.clear();
        m_previous = se_sdk2::SetCheckHandler(&Checks::Record);
    }
    void TearDown() override { se_sdk2::SetCheckHandler(m_previous); }

    // The conditions reported since the last call, and forgets them.
    static std::vector<std::string> Fired() {
        std::vector<std::string> conditions;
        for (const CheckFailure& failure : s_failures) {
            conditions.push_back(failure.condition);
        }
        s_failures.clear();
        return conditions;
    }
    // What a check reports where checks are built in; nothing where they are not.
    static std::vector<std::string> IfChecked(std::vector<std::string> conditions) {
        return kChecks ? conditions : std::vector<std::string>{};
    }

    static void Record(const char* condition, const char* source, int line) {
        s_failures.push_back(CheckFailure{condition, source, line});
    }

    static inline std::vector<CheckFailure> s_failures;
    se_sdk2::CheckHandler m_previous = nullptr;
};

// For checks that the code cannot survive (a read through a pointer the check rejects): the handler
// throws, so the test sees the report instead of the crash.
struct CheckThrown {
    std::string condition;
    std::string source;
};
inline void ThrowingHandler(const char* condition, const char* source, int) { throw CheckThrown{condition, source}; }

}  // namespace framework_test
