/* The C interface compiles as strict C99. */
#include <quendle/quendle.h>

int quendle_header_check(void);

int quendle_header_check(void) {
    double ms = 0.0;
    const uint8_t packet[12] = {0x47, 0, 0, 0x30, 7, 0x10, 0, 0, 0, 0x2D, 0, 0};
    return quendle_packet_get_pcr(packet, sizeof packet, &ms) == QUENDLE_OK ? 0 : 1;
}
