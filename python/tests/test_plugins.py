"""sehost.load: a plug-in file's modules and pins as the modules describe them."""
import pytest

import sehost


def test_glide_pins_carry_type_default_and_range_or_entries():
    plugin = sehost.load("RZ_Glide.sem")
    assert plugin.path.endswith("RZ_Glide.sem")
    (module,) = plugin.modules
    assert (module.name, module.id, module.index) == ("RZ_Glide", "Glide_RZ2008", 0)
    assert module.about.splitlines()[:2] == ["Glide Control", "Ver:2.93"]
    pins = {pin.label: pin for pin in module.pins}
    assert [pin.index for pin in module.pins] == list(range(12))
    rise = pins["Rise (ms)"]
    assert (rise.direction, rise.type, rise.default, rise.range, rise.entries) == ("in", "audio", "1", "5000,0,5000,0", None)
    system = pins["Glide System"]
    assert (system.type, system.default, system.entries, system.range) == ("list", "Linear", ["Non-Linear", "Linear"], None)
    assert pins["Glide Out"].direction == "out"
    assert pins["Glide Active"].flags == ["0x4000"]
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
