// SPDX-License-Identifier: MIT
// A program built against the installed package with find_package, using both classes.
#include <quendle/CPacket.h>
#include <quendle/CQuendle.h>
#include <quendle/Version.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    // 0x30 sets the adaptation bit and 0x10 the PCR bit; 0x2D doubled is base 90, times 300 is
    // 27000 ticks, so the printed PCR is 1 ms.
    const std::vector<std::uint8_t> bytes{0x47, 0x01, 0x00, 0x30, 0x07, 0x10,
                                          0x00, 0x00, 0x00, 0x2D, 0x00, 0x00};
    const Quendle::CPacket packet(bytes);
    const bool converted = Quendle::CQuendle().Conv(argv[1], argv[2]);
    std::printf("version %s\npcr %d %g\nconverted %d\n", Quendle::Version(),
                packet.HasPCR() ? 1 : 0, packet.GetPCR(), converted ? 1 : 0);
    // The conversion alone decides between 0 and 1; 2 means wrong arguments.
    return converted ? 0 : 1;
}
