// Processing order from the audio-side wires, and GUI nets: GUI pins joined by GUI wires share one value.
#include <algorithm>
#include <cmath>
#include <set>

#include "engine.h"
#include "sehost/pin_values.h"

namespace sehost {
namespace detail {

// Kahn's topological sort, with an edge from each instance to every instance its pins' downstream
// wires reach; next is indexed by inst->id and instances by position, so ids must equal positions.
std::vector<int> Engine::ComputeOrder(std::vector<int>& cyclic) const {
    const size_t n = instances.size();
    std::vector<std::set<int>> next(n);
    std::vector<int> indegree(n, 0);
    for (const auto& inst : instances) {
        for (const PinState& pin : inst->pins) {
            for (const Endpoint& d : pin.downstream) {
                // Several wires between the same two instances make one edge: only the first
                // insert raises the indegree.
                if (next[static_cast<size_t>(inst->id)].insert(d.instance).second) {
                    ++indegree[static_cast<size_t>(d.instance)];
                }
            }
        }
    }
    std::set<int> ready;
    for (size_t i = 0; i < n; ++i) {
        if (indegree[i] == 0) {
            ready.insert(static_cast<int>(i));
        }
    }
    std::vector<int> result;
    while (!ready.empty()) {
        // ready is ordered, so among instances free to run the lowest id goes first and the order
        // is the same on every call.
        const int id = *ready.begin();
        ready.erase(ready.begin());
        result.push_back(id);
        for (int d : next[static_cast<size_t>(id)]) {
            if (--indegree[static_cast<size_t>(d)] == 0) {
                ready.insert(d);
            }
        }
    }
    cyclic.clear();
    // Instances still holding indegree lie on a cycle or below one, and none of them is in result.
    if (result.size() < n) {
        // Left: the cycles and what hangs below them. Peel off instances that feed nothing left.
        std::set<int> left;
        for (size_t i = 0; i < n; ++i) {
            if (indegree[i] > 0) {
                left.insert(static_cast<int>(i));
            }
        }
        // Passes repeat until one removes nothing. With A and B in a cycle and B feeding C feeding
        // D, one pass in id order drops D and the next drops C, leaving A and B. What stays is
        // every leftover instance that feeds another leftover one.
        bool peeled = true;
        while (peeled) {
            peeled = false;
            for (auto it = left.begin(); it != left.end();) {
                bool feeds = false;
                for (int d : next[static_cast<size_t>(*it)]) {
                    feeds = feeds || left.count(d) != 0;
                }
                if (!feeds) {
                    it = left.erase(it);
                    peeled = true;
                } else {
                    ++it;
                }
            }
        }
        cyclic.assign(left.begin(), left.end());
    }
    return result;
}

// Depth-first search along downstream wires; from equal to to is true at once. Each mark holds the
// epoch of the search that visited it, so bumping the epoch unmarks everything without clearing
// the vector, and new slots get the old epoch, which the bump makes stale.
bool Engine::Reaches(int from, int to) {
    if (reach_marks.size() < instances.size()) {
        reach_marks.resize(instances.size(), reach_epoch);
    }
    // On wrap-around all marks go back to 0 and the epoch restarts at 1, so no old mark can match
    // it.
    if (++reach_epoch == 0) {
        std::fill(reach_marks.begin(), reach_marks.end(), 0u);
        reach_epoch = 1;
    }
    reach_stack.clear();
    reach_stack.push_back(from);
    reach_marks[static_cast<size_t>(from)] = reach_epoch;
    while (!reach_stack.empty()) {
        const int id = reach_stack.back();
        reach_stack.pop_back();
        if (id == to) {
            return true;
        }
        for (const PinState& pin : instances[static_cast<size_t>(id)]->pins) {
            for (const Endpoint& d : pin.downstream) {
                uint32_t& mark = reach_marks[static_cast<size_t>(d.instance)];
                if (mark != reach_epoch) {
                    mark = reach_epoch;
                    reach_stack.push_back(d.instance);
                }
            }
        }
    }
    return false;
}

void Engine::DrainGui() {
    // While gui_depth is above zero, notifications only accumulate in the queue.
    if (gui_depth > 0) {
        return;
    }
    size_t delivered = 0;
    while (!notifications.empty()) {
        const Endpoint target = notifications.front();
        notifications.pop_front();
        Instance& inst = *instances[static_cast<size_t>(target.instance)];
        if (inst.gui == nullptr) {
            continue;
        }
        // The queue may refill during CallGui, and the limit stops a drain that never empties.
        // Targets without a GUI part are not counted. The queue is emptied before the throw, so
        // nothing stays pending after the error.
        if (++delivered > kMaxNotificationsPerDrain) {
            notifications.clear();
            throw HostError("GUI pin values never settle: " + inst.PinName(target.pin) +
                            " is still being notified after " + std::to_string(kMaxNotificationsPerDrain) +
                            " notifications");
        }
        CallGui(inst, GD_PIN_VALUE_CHANGE, target.pin, 0, nullptr, 0.0f);
    }
}

// Breadth-first walk over gui_links with origin first; the linear find keeps each endpoint once,
// so rings of links end.
std::vector<Endpoint> Engine::GuiNet(Endpoint origin) const {
    std::vector<Endpoint> net{origin};
    for (size_t i = 0; i < net.size(); ++i) {
        const Instance& inst = *instances[static_cast<size_t>(net[i].instance)];
        for (const Endpoint& link : inst.pins[static_cast<size_t>(net[i].pin)].gui_links) {
            if (std::find(net.begin(), net.end(), link) == net.end()) {
                net.push_back(link);
            }
        }
    }
    return net;
}

// Text only replaces the text. For numbers the pin's own kind picks the field: a float pin takes
// the number as a float, and an int pin takes an int value as is and a float value rounded half
// away from zero, 2.5 to 3.
void Engine::StoreGui(PinState& pin, const PinValue& value) {
    if (value.kind == PinValue::Kind::Text) {
        pin.gui.text = value.text;
        return;
    }
    const double number = value.kind == PinValue::Kind::Float ? value.f : value.i;
    if (pin.gui.kind == PinValue::Kind::Float) {
        pin.gui.f = static_cast<float>(number);
    } else {
        pin.gui.i = value.kind == PinValue::Kind::Float ? static_cast<int32_t>(std::lround(number)) : value.i;
    }
}

void Engine::SetGuiNet(Endpoint origin, const PinValue& value, bool notify_origin) {
    for (const Endpoint& member : GuiNet(origin)) {
        Instance& inst = *instances[static_cast<size_t>(member.instance)];
        PinState& pin = inst.pins[static_cast<size_t>(member.pin)];
        StoreGui(pin, value);
        // Every member is notified except the origin, which is notified only when notify_origin is
        // set.
        if (notify_origin || !(member == origin)) {
            notifications.push_back(member);
        }
        // Once announced, a numeric value on a value pin with an audio-side counterpart is also
        // queued as a one-off change at the current clock. It carries the number as this pin
        // stored it, so 2.6 set on an int pin sends 3.
        if (announced && value.kind != PinValue::Kind::Text && pin.info->audio_index >= 0 &&
            IsValueType(pin.info->datatype) && inst.audio != nullptr) {
            PendingWrite write;
            write.kind = PendingWrite::Kind::Value;
            write.value = pin.gui.kind == PinValue::Kind::Float ? pin.gui.f : pin.gui.i;
            QueueStatus(inst, member.pin, clock, ST_ONE_OFF, write);
        }
    }
}

}  // namespace detail
}  // namespace sehost
