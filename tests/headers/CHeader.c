/* SPDX-License-Identifier: MIT */
/* The C interface compiles as strict C99. */
#include <quendle/quendle.h>

int quendle_header_check(void);

int quendle_header_check(void) {
    double ms = 0.0;
    const uint8_t packet[12] = {0x47, 0, 0, 0x30, 7, 0x10, 0, 0, 0, 0x2D, 0, 0};
    /* The initialisers are positional, so they must follow the order of the struct's members; the
       first holds the struct's own size. */
    quendle_pcr_report report = {
        sizeof(quendle_pcr_report), 0, 0, 0, 0.0, 0.0, 0.0, 0, 0, 0, 0.0, 0, 0.0, 0, 0, 0, -1};
    quendle_pcr_analyser* analyser = quendle_pcr_analyser_create(100.0);
    (void)quendle_pcr_analyser_report(analyser, 0, &report);
    quendle_pcr_analyser_destroy(analyser);
    /* Byte 9 gives base 90, thus 1 ms, but only the status is tested. */
    return quendle_packet_get_pcr(packet, sizeof packet, &ms) == QUENDLE_OK ? 0 : 1;
}
