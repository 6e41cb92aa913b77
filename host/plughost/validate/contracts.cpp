#include "contracts.h"

namespace sevalidate {

namespace {

std::vector<InputRule> Hostile(std::initializer_list<const char*> labels) {
    std::vector<InputRule> rules;
    for (const char* label : labels) {
        rules.push_back(InputRule{label, Policy::Hostile});
    }
    return rules;
}

std::vector<InputRule> Join(std::vector<InputRule> a, const std::vector<InputRule>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<ModuleContract> MakeContracts() {
    std::vector<ModuleContract> contracts;

    // Glide: the output is the input, the reset level or a glide between values already seen, so it stays
    // finite whatever the times, modes and gate; the exponential curve flushes its tail to zero.
    ModuleContract glide;
    glide.id = "Glide_RZ2008";
    glide.finite_when = Join({InputRule{"Input", Policy::Finite}, InputRule{"Reset Level", Policy::Finite}},
                             Hostile({"Rise (ms)", "Fall (ms)", "Glide System", "Linear Mode", "Output Mode",
                                      "Glide Active", "Reset Level Mode", "Midi_to_Cv:Gate (Reset)",
                                      "Glide OFF Output Mode"}));
    glide.denormal_free_outputs = {"Glide Out"};
    glide.denormal_fixed = {{"Glide System", 0}, {"Glide Active", 1}};
    contracts.push_back(glide);

    // Coefficient generator: finite coefficients for a resonance and gain within 0 to 10 V, whatever the
    // frequency (table positions are held inside the tables, NaN included) and the list values. In
    // Economy with "Output to RZ_Filter_Engine?" Yes the coefficients live in element 0 of each block.
    ModuleContract biquad;
    biquad.id = "BiQuad_Filter_Coeff_Gen_RZ2006";
    biquad.finite_when = Join({InputRule{"Res/Q 0:10", Policy::Sane, true, 0.0, 1.0},
                               InputRule{"Gain 0:10", Policy::Sane, true, 0.0, 1.0}},
                              Hostile({"Pitch/Freq", "Filter Type", "Quality", "Active", "Pitch/Freq Mode",
                                       "Output to RZ_Filter_Engine?", "Cascade", "Res Balancing"}));
    biquad.sample_wise_fixed = {{"Output to RZ_Filter_Engine?", 1}};
    // Once per call from the call's first sample, per sample in Realtime: with constant inputs both give
    // the same coefficients wherever the calls begin.
    biquad.block_size_invariant = {
        Invariance{"constant inputs", {{"Output to RZ_Filter_Engine?", 1}}, {"Pitch/Freq", "Res/Q 0:10", "Gain 0:10"}},
        Invariance{"Realtime with a streaming frequency",
                   {{"Output to RZ_Filter_Engine?", 1}, {"Quality", 0}},
                   {"Res/Q 0:10", "Gain 0:10"}},
    };
    contracts.push_back(biquad);

    // MIDI hold: every message it sends is caused by an event and stamped with its time.
    ModuleContract hold;
    hold.id = "gh_34222 345";
    // The mode pin's list is blank; its working values are 1 (key-follow) and 2 (latch).
    hold.finite_when = {InputRule{std::string(18, ' '), Policy::Hostile, true, 0.0, 3.0}};
    hold.block_size_invariant = {Invariance{"any input", {}, {}}};
    contracts.push_back(hold);

    // Seven-segment decoder: every segment is lit (1.0) or dark (0.0), whatever the code.
    ModuleContract decoder;
    decoder.id = "pg_77700  456";
    for (const char* segment : {"A", "B", "C", "D", "E", "F", "G", "H", "I"}) {
        decoder.gui_rules.push_back(GuiRule{segment, 0.0, 1.0, true});
    }
    decoder.block_size_invariant = {Invariance{"any input", {}, {}}};
    contracts.push_back(decoder);

    // Integer unitizer: the digit pins carry codes 0 to 13, whatever the value, range or places.
    ModuleContract unitizer;
    unitizer.id = "kt_int_unitizer";
    for (const char* digit : {"A", "B", "C", "D", "E", "F", "G"}) {
        unitizer.gui_rules.push_back(GuiRule{digit, 0.0, 13.0, true});
    }
    unitizer.block_size_invariant = {Invariance{"any input", {}, {}}};
    contracts.push_back(unitizer);

    return contracts;
}

}  // namespace

std::string TrimmedId(const std::string& id) {
    const size_t end = id.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : id.substr(0, end + 1);
}

const ModuleContract& ContractFor(const sehost::ModuleInfo& module) {
    static const std::vector<ModuleContract> contracts = MakeContracts();
    static const ModuleContract fallback;
    const std::string id = TrimmedId(module.id);
    for (const ModuleContract& contract : contracts) {
        if (contract.id == id) {
            return contract;
        }
    }
    return fallback;
}

}  // namespace sevalidate
