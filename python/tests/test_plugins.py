"""sehost.load: a plug-in file's modules and pins as the modules describe them."""
import json
import os

import pytest

import sehost

# The one table of what the four plug-ins describe, shared with the command-line tests.
DESCRIPTIONS = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "support", "plugin_descriptions.json")


def test_modules_and_pins_match_the_table_of_the_four_plugins():
    with open(DESCRIPTIONS) as f:
        table = json.load(f)
    for plugin, modules in table.items():
        loaded = sehost.load(plugin).modules
        assert len(loaded) == len(modules), plugin
        for module, got in zip(modules, loaded):
            assert (got.index, got.name, got.id, got.about, got.has_gui) == (
                module["index"], module["name"], module["id"], module["about"], module["gui"])
            assert len(got.pins) == len(module["pins"])
            for pin, got_pin in zip(module["pins"], got.pins):
                # A direction beyond in and out: a number in info --json, its text here.
                want = (pin["index"], pin["label"], str(pin["direction"]), pin["datatype"], pin.get("list"),
                        pin.get("range"), pin["flags"])
                assert (got_pin.index, got_pin.label, got_pin.direction, got_pin.type, got_pin.entries,
                        got_pin.range, got_pin.flags) == want, f"{plugin} {module['index']} pin {pin['index']}"


def test_list_defaults_read_as_entry_text():
    (module,) = sehost.load("RZ_Glide.sem").modules
    assert module.about.splitlines()[:2] == ["Glide Control", "Ver:2.93"]
    pins = {pin.label: pin for pin in module.pins}
    assert pins["Glide System"].default == "Linear"  # index 1 of "Non-Linear,Linear"
    assert pins["Rise (ms)"].default == "1"
    assert pins["Input"].default is None


def test_seven_segment_file_holds_two_gui_modules_with_a_shared_label():
    plugin = sehost.load("kt_7seg.sem")
    decoder, unitizer = plugin.modules
    assert decoder.name.startswith("pg_77700  456") and len(decoder.name) == 70
    assert unitizer.name == "kt_int_unitizer"
    assert all(pin.gui and pin.flags == ["ui"] for pin in decoder.pins)
    assert [pin.index for pin in unitizer.pins if pin.label == "Value Out"] == [12, 14, 15]
    assert unitizer.pin("Value Out#15").type == "float"
    with pytest.raises(sehost.PatchError, match='names pins "Value Out#12", "Value Out#14", "Value Out#15"'):
        unitizer.pin("Value Out")


def test_midi_hold_mode_pin_has_no_label_and_one_blank_entry():
    (module,) = sehost.load("kt_MidiHold.sem").modules
    mode = module.pin("#3")
    assert (mode.label, mode.type, mode.entries) == (" " * 18, "list", [" " * 13])
    assert [pin.type for pin in module.pins[:3]] == ["midi"] * 3
