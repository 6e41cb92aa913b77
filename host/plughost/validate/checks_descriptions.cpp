// Checks that read what a plug-in says about itself: module descriptions, pin tables and the records
// that makeModule hands out.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "check_support.h"
#include "scenario.h"
#include "sehost/pin_values.h"

namespace sevalidate {

namespace {

// Longest texts a module may give: names, ids, labels and defaults are a line; about texts and lists a page.
constexpr size_t kMaxLineBytes = 1024;
// Used for about texts, enum lists and sample ranges alike; lengths are measured with strlen, so
// the terminator is not counted.
constexpr size_t kMaxPageBytes = 64 * 1024;
// The one direction value besides DR_IN and DR_OUT that a host interprets: a link read like an input list.
constexpr int32_t kDirectionLinkInput = 3;
// Longest part of a text a finding quotes.
constexpr size_t kQuotedBytes = 60;

// The text quoted for a finding; a long one shortened, so that a huge text does not flood the report.
std::string Text(const char* text) {
    // strnlen reads at most kQuotedBytes + 1 bytes, so a long text is not measured whole; a
    // 200-byte name is quoted as its first 60 bytes followed by "...".
    if (text == nullptr) return "(null)";
    const size_t length = strnlen(text, kQuotedBytes + 1);
    if (length <= kQuotedBytes) return "\"" + std::string(text) + "\"";
    return "\"" + std::string(text, kQuotedBytes) + "...\"";
}

// A finding when the text is longer than `limit` bytes.
void CheckSize(Findings& findings, const std::string& where, const char* what, const char* text, size_t limit) {
    // A missing text gives no size finding; the callers report nulls separately where a text is
    // required.
    if (text == nullptr) return;
    const size_t length = std::strlen(text);
    if (length > limit) {
        findings.Add(where + ": the " + what + " is " + std::to_string(length) + " bytes long (at most " +
                     std::to_string(limit) + ")");
    }
}

// Accepts a number followed only by spaces; strtod itself skips leading whitespace. "0.5 " parses,
// while "" and "5x" do not. The value is written even when false is returned.
bool ParseNumber(const std::string& text, double& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    value = std::strtod(begin, &end);
    while (end != nullptr && *end == ' ') {
        ++end;
    }
    return end != begin && end != nullptr && *end == '\0';
}

}  // namespace

// Walks module indexes from 0 until getModuleProperties answers false, at most 1000, checking each
// description's texts and the uniqueness of ids, then asks a few indexes that must be refused.
CheckResult CheckModuleDescriptions(const CheckContext& ctx) {
    Findings findings;
    const SEGetModulePropertiesFn get = ctx.library->get_module_properties();
    // A fixed marker address put into every text field before a query that must fail; after a
    // false answer all three fields must still hold it.
    const void* const kUntouched = reinterpret_cast<const void*>(static_cast<uintptr_t>(0x5E5E5E50));
    std::set<std::string> ids;
    // count ends as the number of modules described: the first index answering false, or 1000.
    int count = 0;
    for (; count < 1000; ++count) {
        SEModuleProperties properties;
        // Zeroed first, so a field the plug-in leaves unset reads as null and is reported as
        // missing.
        std::memset(&properties, 0, sizeof properties);
        if (!get(count, &properties)) {
            break;
        }
        const std::string where = "module " + std::to_string(count);
        CheckSize(findings, where, "name", properties.name, kMaxLineBytes);
        CheckSize(findings, where, "unique id", properties.id, kMaxLineBytes);
        CheckSize(findings, where, "about text", properties.about, kMaxPageBytes);
        // An empty name counts the same as a missing one; the id below is treated alike.
        if (properties.name == nullptr || properties.name[0] == '\0') {
            findings.Add(where + ": the name is " + Text(properties.name));
        }
        if (properties.id == nullptr || properties.id[0] == '\0') {
            findings.Add(where + ": the unique id is " + Text(properties.id));
        } else if (!ids.insert(properties.id).second) {
            findings.Add(where + ": the unique id " + Text(properties.id) + " is used by an earlier module too");
        }
        if (properties.about == nullptr) {
            findings.Add(where + ": no about text");
        }
        // Asked again, the same texts.
        SEModuleProperties again;
        std::memset(&again, 0, sizeof again);
        // Name and id are compared only where both answers give a text; the about text is not
        // compared again.
        if (!get(count, &again) || (properties.name && again.name && std::strcmp(properties.name, again.name) != 0) ||
            (properties.id && again.id && std::strcmp(properties.id, again.id) != 0)) {
            findings.Add(where + ": a second getModuleProperties answers differently");
        }
    }
    if (count == 0) {
        findings.Add("getModuleProperties(0) answers false: the plug-in holds no module");
    }
    // count and count + 1 lie just past the last module, -1 and 2^30 far outside; each must answer
    // false and leave the marker in place.
    for (const int index : {count, count + 1, -1, 1 << 30}) {
        SEModuleProperties properties;
        std::memset(&properties, 0, sizeof properties);
        properties.name = static_cast<const char*>(kUntouched);
        properties.id = static_cast<const char*>(kUntouched);
        properties.about = static_cast<const char*>(kUntouched);
        if (get(index, &properties)) {
            findings.Add("getModuleProperties(" + std::to_string(index) + ") answers true past the last module");
        } else if (properties.name != kUntouched || properties.id != kUntouched || properties.about != kUntouched) {
            findings.Add("getModuleProperties(" + std::to_string(index) + ") answers false but wrote texts");
        }
    }
    return findings.Result();
}

CheckResult CheckPinTables(const CheckContext& ctx) {
    Findings findings;
    HostConfig config;
    ProbeHost host(ctx.library, ctx.module_index, config);
    const int inst = host.AddInstance();
    // With no instance nothing else can be asked, so the check ends with this single finding.
    if (inst < 0) {
        return findings.Fail("makeModule gave no audio-side object");
    }
    auto describe = [&](int32_t index, SEPinProperties& properties) {
        // Zeroed before each query so that padding and unset fields compare equal between two asks
        // and unset pointers read as null.
        std::memset(&properties, 0, sizeof properties);
        return host.Dispatch(inst, MD_GET_PIN_PROPERTIES, index, 0, &properties, 0.0f) != 0;
    };
    int count = 0;
    SEPinProperties properties;
    while (count < 4096 && describe(count, properties)) {
        ++count;
    }
    // Indexes just past the end, far past it and negative must all be refused; any one described
    // means the pin list does not stop at count.
    for (const int32_t index : {count + 1, count + 2, count + 7, count + 64, 1 << 20, -1, -1000}) {
        if (describe(index, properties)) {
            findings.Add("pin " + std::to_string(index) + " is described although pin " + std::to_string(count) +
                         " is not: the pin list has a gap or no end");
        }
    }
    for (int i = 0; i < count; ++i) {
        // Each pin is asked twice and the two structures compared bytewise, so a module must give
        // back the same pointers, not merely equal texts.
        describe(i, properties);
        SEPinProperties again;
        describe(i, again);
        const std::string where = "pin " + std::to_string(i) + " " + Text(properties.name);
        if (properties.name == nullptr) {
            findings.Add("pin " + std::to_string(i) + ": no label");
        }
        if (std::memcmp(&properties, &again, sizeof properties) != 0) {
            findings.Add(where + ": described differently when asked again");
        }
        CheckSize(findings, where, "label", properties.name, kMaxLineBytes);
        CheckSize(findings, where, "default", properties.default_value, kMaxLineBytes);
        CheckSize(findings, where, properties.datatype == DT_ENUM ? "list" : "range", properties.datatype_extra,
                  kMaxPageBytes);
        // Only DR_IN, DR_OUT and kDirectionLinkInput are accepted; any other value is a finding.
        if (properties.direction != DR_IN && properties.direction != DR_OUT &&
            properties.direction != kDirectionLinkInput) {
            findings.Add(where + ": direction " + std::to_string(properties.direction) + " is neither an input (" +
                         std::to_string(DR_IN) + ", or " + std::to_string(kDirectionLinkInput) +
                         " for a link) nor an output (" + std::to_string(DR_OUT) + ")");
        }
        if (properties.spare != 0) {
            findings.Add(where + ": the spare field is " + std::to_string(properties.spare));
        }
        const int32_t type = properties.datatype;
        // Known types are MIDI, sample pins and whatever sehost::IsValueType accepts.
        const bool known = type == DT_MIDI || type == DT_FSAMPLE || sehost::IsValueType(type);
        if (!known) {
            findings.Add(where + ": unknown data type " + std::to_string(type));
        }
        const bool output = properties.direction == DR_OUT;
        const int32_t flags = properties.flags;
        // An input with IO_PATCH_STORE passes only when IO_PRIVATE or IO_UI_COMMUNICATION is set
        // as well; outputs are exempt from this rule.
        if ((flags & IO_PATCH_STORE) != 0 && (flags & IO_PRIVATE) == 0 && !output &&
            (flags & IO_UI_COMMUNICATION) == 0) {
            findings.Add(where + ": an input stored with the patch must be private or a GUI pin");
        }
        // Only the last pin may carry IO_AUTO_REPEAT.
        if ((flags & IO_AUTO_REPEAT) != 0 && i != count - 1) {
            findings.Add(where + ": IO_AUTO_REPEAT on a pin that is not the last");
        }
        const bool audio_side = SE_HasAudioSideIndex(flags);
        const bool value_pin = sehost::IsValueType(type);
        // A pin with an audio-side index that carries a value or samples must bind a member
        // through variable_address; MIDI pins are exempt.
        if (audio_side && (value_pin || type == DT_FSAMPLE) && properties.variable_address == nullptr) {
            findings.Add(where + ": an audio-side value or sample pin that binds no member");
        }
        if (type == DT_ENUM) {
            if (properties.datatype_extra == nullptr) {
                findings.Add(where + ": a list pin without a list");
            } else {
                sehost::PinInfo pin;
                pin.datatype = DT_ENUM;
                // Copied into a PinInfo so the list is split by sehost's list_entries rather than
                // by code of its own here.
                pin.datatype_extra = std::string(properties.datatype_extra);
                const std::vector<std::string> entries = pin.list_entries();
                if (entries.empty()) {
                    findings.Add(where + ": the list " + Text(properties.datatype_extra) + " has no entries");
                }
                if (properties.default_value != nullptr) {
                    double index = 0;
                    const std::string text = properties.default_value;
                    const bool named = std::find(entries.begin(), entries.end(), text) != entries.end();
                    // A list default passes either as one of the entry texts or as a whole-number
                    // index into the entries: with three entries "2" passes, while "3", "1.5" and
                    // "-1" fail.
                    if (!named && (!ParseNumber(text, index) || index != std::floor(index) || index < 0 ||
                                   index >= static_cast<double>(entries.size()))) {
                        findings.Add(where + ": the default " + Text(properties.default_value) + " is no entry of " +
                                     Text(properties.datatype_extra));
                    }
                }
            }
        }
        // A sample pin's range must be exactly four comma-separated numbers; only the first two
        // bound the default, taken in either order. "10,0,10,0" with default "5" passes, with "11"
        // fails.
        if (type == DT_FSAMPLE && properties.datatype_extra != nullptr) {
            const std::string text = properties.datatype_extra;
            std::vector<double> numbers;
            size_t start = 0;
            bool parsed = true;
            // The condition start <= size lets a trailing comma yield one more, empty field, which
            // fails to parse; "1,2,3," gives four fields and is still refused.
            while (start <= text.size()) {
                const size_t comma = text.find(',', start);
                double v = 0;
                // Every field is pushed even after a failure, so the count stays right; parsed
                // stays false once any field has failed.
                parsed =
                    parsed &&
                    ParseNumber(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), v);
                numbers.push_back(v);
                if (comma == std::string::npos) {
                    break;
                }
                start = comma + 1;
            }
            if (!parsed || numbers.size() != 4) {
                findings.Add(where + ": the range " + Text(properties.datatype_extra) + " is not four numbers");
            } else if (properties.default_value != nullptr) {
                double v = 0;
                const double lo = std::min(numbers[1], numbers[0]);
                const double hi = std::max(numbers[1], numbers[0]);
                if (!ParseNumber(properties.default_value, v)) {
                    findings.Add(where + ": the default " + Text(properties.default_value) + " is not a number");
                } else if (v < lo || v > hi) {
                    findings.Add(where + ": the default " + Text(properties.default_value) +
                                 " lies outside the range " + Text(properties.datatype_extra));
                }
            }
        } else if ((type == DT_FSAMPLE || type == DT_FLOAT || type == DT_INT) && properties.default_value != nullptr) {
            double v = 0;
            if (!ParseNumber(properties.default_value, v)) {
                findings.Add(where + ": the default " + Text(properties.default_value) + " is not a number");
            }
        }
    }
    // The count read from this fresh instance must equal the length of ctx.module().pins.
    if (static_cast<size_t>(count) != ctx.module().pins.size()) {
        findings.Add("a new object describes " + std::to_string(count) + " pins, the first one " +
                     std::to_string(ctx.module().pins.size()));
    }
    // Contract faults the probe host met during these dispatches count as findings too.
    findings.AddFaults(host);
    return findings.Result();
}

// Asks makeModule for kinds it must refuse, checks the audio-side record's fixed fields, sends
// unknown opcodes before and after opening, checks the process-info record, calls host.Run(256)
// and, when a GUI object exists, probes its dispatcher before closing.
CheckResult CheckRecords(const CheckContext& ctx) {
    Findings findings;
    const SEMakeModuleFn make = ctx.library->make_module();
    const int modules = static_cast<int>(ctx.library->modules().size());
    // Refusals: no object, so nothing to close.
    for (const int kind : {0, 3, -1, 99}) {
        // A refused kind must yield no record; nothing was created, so nothing needs closing.
        if (make(ctx.module_index, kind, nullptr, nullptr) != nullptr) {
            findings.Add("makeModule(" + std::to_string(ctx.module_index) + ", " + std::to_string(kind) +
                         ") answers a record for an unknown kind");
        }
    }
    // The unknown-module indexes do not depend on the module under test, so they are tried only in
    // the check run for module 0.
    if (ctx.module_index == 0) {
        for (const int index : {modules, modules + 1, -1}) {
            if (make(index, SE_KIND_AUDIO, nullptr, nullptr) != nullptr) {
                findings.Add("makeModule(" + std::to_string(index) + ", 1) answers a record for an unknown module");
            }
        }
    }

    HostConfig config;
    // with_gui is set so the host may also make the GUI-side object that HasGui reports below.
    config.with_gui = true;
    ProbeHost host(ctx.library, ctx.module_index, config);
    const int inst = host.AddInstance();
    if (inst < 0) {
        return findings.Fail("makeModule gave no audio-side object");
    }
    SEMod_struct_base2* record = host.record(inst);
    // An all-zero block the size of reserved2, to compare the record's field against.
    unsigned char reserved[sizeof record->reserved2] = {};
    if (record->magic != SE_AUDIO_MAGIC) {
        findings.Add("the audio-side record's magic is " + std::to_string(record->magic));
    }
    if (record->version != 1) {
        findings.Add("the audio-side record's version is " + std::to_string(record->version));
    }
    if (record->object == nullptr || record->dispatcher_ptr == nullptr || record->sub_process_ptr == nullptr ||
        record->event_handler_ptr == nullptr) {
        findings.Add(
            "the audio-side record lacks the object, the dispatcher, a processing function or the event entry");
    }
    if (record->reserved1 != nullptr || std::memcmp(record->reserved2, reserved, sizeof reserved) != 0) {
        findings.Add("a reserved field of the audio-side record is not zero");
    }
    auto unknown_opcodes = [&](const char* when) {
        for (const int32_t opcode : {4, 5, 9, 11, 14, 15, 20, 99, -1, 1000}) {
            // Each unknown opcode is sent with nonzero arguments (3, 7 and 1.5) and a null
            // pointer; any answer other than 0 is a finding.
            const intptr_t answer = host.Dispatch(inst, opcode, 3, 7, nullptr, 1.5f);
            if (answer != 0) {
                findings.Add(std::string("dispatcher opcode ") + std::to_string(opcode) + " " + when + " answers " +
                             std::to_string(answer) + " instead of 0");
            }
        }
    };
    unknown_opcodes("before open");
    host.Open();
    unknown_opcodes("after open");
    // The dispatcher's answer is taken as the address of an SEProcessInfo; 0 means no record.
    const auto* info =
        reinterpret_cast<const SEProcessInfo*>(host.Dispatch(inst, MD_GET_PROCESS_INFO, 0, 0, nullptr, 0.0f));
    if (info == nullptr) {
        findings.Add("MD_GET_PROCESS_INFO answers no record");
    } else {
        // The first pointer-sized bytes at reference must equal the record's processing function,
        // and reference_bytes must be two pointers for the member form or three for the plain
        // form.
        void* stored = nullptr;
        if (info->reference != nullptr) {
            std::memcpy(&stored, info->reference, sizeof stored);
        }
        const bool member_form = info->form == SE_REFERENCE_FORM_MEMBER && info->reference_bytes == 2 * sizeof(void*);
        const bool plain_form = info->form == SE_REFERENCE_FORM_PLAIN && info->reference_bytes == 3 * sizeof(void*);
        if (info->one != 1 || (!member_form && !plain_form) || stored != host.record(inst)->sub_process_ptr) {
            findings.Add("MD_GET_PROCESS_INFO does not describe the processing function in the record");
        }
    }
    // Two resumes and a GUI notification are sent before running; their answers are not checked,
    // only the faults the host records.
    host.Dispatch(inst, MD_RESUME, 0, 0, nullptr, 0.0f);
    host.Dispatch(inst, MD_RESUME, 3, 0, nullptr, 0.0f);
    host.Dispatch(inst, MD_GUI_NOTIFY, 5, 9, nullptr, 0.0f);
    host.Run(256);

    if (host.HasGui(inst)) {
        for (const int32_t opcode : {13, 14, 99, -1, 1000}) {
            const intptr_t answer = host.GuiDispatch(inst, opcode, 2, 3, nullptr, 0.0f);
            if (answer != 0) {
                findings.Add("GUI dispatcher opcode " + std::to_string(opcode) + " answers " + std::to_string(answer) +
                             " instead of 0");
            }
        }
        const intptr_t idle = host.GuiDispatch(inst, GD_IDLE, 0, 0, nullptr, 0.0f);
        // GD_IDLE may answer only 0 or 1.
        if (idle != 0 && idle != 1) {
            findings.Add("GD_IDLE answers " + std::to_string(idle));
        }
        if (host.GuiDispatch(inst, GD_CLOSE, 0, 0, nullptr, 0.0f) != 1) {
            findings.Add("GD_CLOSE does not answer 1");
        }
    } else if (ctx.module().has_gui) {
        findings.Add("makeModule with kind 2 answered a record at load but not now");
    }
    // MD_CLOSE is sent whatever happened above and must answer 1; the host's faults are collected
    // after it.
    if (host.Dispatch(inst, MD_CLOSE, 0, 0, nullptr, 0.0f) != 1) {
        findings.Add("MD_CLOSE does not answer 1");
    }
    findings.AddFaults(host);
    return findings.Result();
}

}  // namespace sevalidate
