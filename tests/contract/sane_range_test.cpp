// The validator's scenarios take the range a contract gives a pin as its sane domain: values drawn as
// sane stay inside it, where the pin table alone would allow more; a promise's range still overrides it.
// White-box: the validator's scenario planning (host/plughost/validate/scenario.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scenario.h"
#include "secontract/contract_file.h"
#include "sevalidate/contracts.h"

namespace {

sehost::PinInfo Pin(int index, const std::string& label, int32_t datatype, const char* extra = nullptr) {
    sehost::PinInfo pin;
    pin.index = index;
    pin.label = label;
    pin.direction = DR_IN;
    pin.datatype = datatype;
    if (extra != nullptr) pin.datatype_extra = extra;
    pin.audio_index = index;
    return pin;
}

sehost::ModuleInfo Module() {
    sehost::ModuleInfo module;
    module.id = "m";
    module.pins = {Pin(0, "Time (ms)", DT_FSAMPLE, "5000,0,5000,0"), Pin(1, "Count", DT_INT), Pin(2, "Level", DT_FLOAT),
                   Pin(3, "Cutoff", DT_FSAMPLE)};
    return module;
}

secontract::ModuleContract Bound(const std::vector<sehost::ModuleInfo>& modules) {
    secontract::ContractFile file;
    file.format = 3;
    secontract::ModuleContract module;
    module.id = "m";
    secontract::PinMetadata time;
    time.unit = "ms";
    time.per_volt = 1;
    time.minimum = 10;
    time.maximum = 200;
    secontract::PinMetadata count;
    count.minimum = 1;
    count.maximum = 16;
    secontract::PinMetadata level;
    level.minimum = -3;
    level.maximum = 3;
    module.pin_metadata = {{"Time (ms)", time}, {"Count", count}, {"Level", level}};
    // The promise narrows "Level" further; the validator takes the promise.
    secontract::InputRule rule;
    rule.label = "Level";
    rule.has_range = true;
    rule.lo = 0;
    rule.hi = 1;
    module.finite_when = {rule};
    file.modules = {module};
    return *secontract::BindContract(file, modules).module("m");
}

TEST(SaneRangeTest, SaneValuesStayInTheContractsRanges) {
    const std::vector<sehost::ModuleInfo> modules{Module()};
    const secontract::ModuleContract contract = Bound(modules);
    const std::vector<sevalidate::PinPlan> plan = sevalidate::PlanPins(modules[0], contract, sevalidate::Mode::Sane);
    // 10 to 200 ms at 1 ms per volt: 10 V to 200 V, sample values 1 to 20.
    EXPECT_DOUBLE_EQ(plan[0].lo, 1.0);
    EXPECT_DOUBLE_EQ(plan[0].hi, 20.0);
    EXPECT_EQ(plan[1].lo, 1);
    EXPECT_EQ(plan[1].hi, 16);
    EXPECT_EQ(plan[2].lo, 0);
    EXPECT_EQ(plan[2].hi, 1);
    // No range given: the pin table's domain, -10 V to 10 V.
    EXPECT_EQ(plan[3].lo, -1);
    EXPECT_EQ(plan[3].hi, 1);

    sevalidate::ScenarioShape shape;
    shape.frames = 512;
    for (uint64_t seed = 1; seed <= 200; ++seed) {
        const sevalidate::Scenario scenario = sevalidate::MakeScenario(modules[0], plan, shape, seed);
        for (const auto& [pin, value] : scenario.initial_values) {
            EXPECT_GE(value, plan[pin].lo) << "seed " << seed << " pin " << pin;
            EXPECT_LE(value, plan[pin].hi) << "seed " << seed << " pin " << pin;
        }
        for (const sevalidate::Action& action : scenario.actions) {
            if (action.kind != sevalidate::Action::Kind::Value) continue;
            EXPECT_GE(action.value, plan[action.pin].lo) << "seed " << seed << " pin " << action.pin;
            EXPECT_LE(action.value, plan[action.pin].hi) << "seed " << seed << " pin " << action.pin;
        }
        for (const auto& [pin, signal] : scenario.initial_audio) {
            if (signal.kind != sevalidate::Signal::Kind::Constant && signal.kind != sevalidate::Signal::Kind::Sine)
                continue;
            EXPECT_GE(signal.level - signal.depth, plan[pin].lo - 1e-6) << "seed " << seed << " pin " << pin;
            EXPECT_LE(signal.level + signal.depth, plan[pin].hi + 1e-6) << "seed " << seed << " pin " << pin;
        }
    }
}

}  // namespace
