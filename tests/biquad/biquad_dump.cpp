// Evaluates the coefficient generator through the reference host for textbook_check.py. Each input
// line "type freq_mode sample_rate pitch res gain cascade balancing" (list indexes, Hz, sample values)
// gives one output line "a0 a1 a2 b1 b2": the set written at the first sample, in Realtime with
// static inputs.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "biquad_fixture.h"

int main() {
    using namespace biquad_test;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) {
            continue;
        }
        std::istringstream fields(line);
        Settings s;
        if (!(fields >> s.type >> s.freq_mode >> s.sample_rate >> s.pitch >> s.res >> s.gain >> s.cascade >>
              s.balancing)) {
            std::fprintf(stderr, "biquad_dump: cannot read \"%s\"\n", line.c_str());
            return 2;
        }
        const Coeffs c = Measure(s);
        std::printf("%.9g %.9g %.9g %.9g %.9g\n", c.a0, c.a1, c.a2, c.b1, c.b2);
    }
    return 0;
}
