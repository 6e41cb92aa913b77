"""Shared setup: the module under test comes from <build>/python (PYTHONPATH), the plug-ins from
SE_PLUGIN_DIR when CTest gives it, else from the build tree beside the module."""
import os

import pytest

import sehost

if os.environ.get("SE_PLUGIN_DIR"):
    sehost.plugin_dirs = [os.path.abspath(os.environ["SE_PLUGIN_DIR"])]

RATE = 44100


@pytest.fixture
def glide():
    return sehost.Instance("RZ_Glide.sem")


@pytest.fixture
def biquad():
    return sehost.Instance("RZ_BiQuad_Filter_Coeff.sem")
