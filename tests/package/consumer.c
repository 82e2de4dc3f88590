/* SPDX-License-Identifier: MIT */
/* A C99 program built against the installed package with pkg-config. */
#include <quendle/quendle.h>

#include <stdio.h>

int main(int argc, char** argv) {
    const uint8_t packet[12] = {0x47, 0x01, 0x00, 0x30, 0x07, 0x10,
                                0x00, 0x00, 0x00, 0x2D, 0x00, 0x00};
    double ms = 0.0;
    int converted;
    if (argc != 3) {
        return 2;
    }
    /* Each failure has its own exit code: 2 for the argument count, 3 for the PCR and 1 for the
       conversion. */
    if (quendle_packet_get_pcr(packet, sizeof packet, &ms) != QUENDLE_OK) {
        return 3;
    }
    converted = quendle_conv_utf8(argv[1], argv[2]);
    printf("version %s\npcr %d %g\nconverted %d\n", quendle_version(),
           quendle_packet_has_pcr(packet, sizeof packet), ms, converted);
    /* Compared with exactly 1, so any other result, including a nonzero one, counts as failure. */
    return converted == 1 ? 0 : 1;
}
