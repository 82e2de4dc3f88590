// SPDX-License-Identifier: MIT
#include "transport/StreamCheckParts.h"

namespace Quendle::detail {

// Derives the role bits of every PID, and the list of stream PIDs, from the network PID, the CAT's
// PIDs and the programs. It starts again from zero, so it must run after any of these change.
// Roles are OR-ed, since one PID can carry both a stream and the PCR.
void StreamModel::RebuildRoles() {
    ++generation;
    role.fill(0);
    for (unsigned pid = 0; pid <= 0x1F; ++pid) {
        role[pid] = kRoleReserved;
    }
    role[kPidNull] = kRoleReserved;
    role[kPidPAT] |= kRolePat;
    role[kPidCAT] |= kRoleCat;
    for (const unsigned pid : {kPidNIT, kPidSDT, kPidEIT, kPidRST, kPidTDT}) {
        role[pid] |= kRoleSi;
    }
    if (networkPid >= 0) {
        role[static_cast<std::size_t>(networkPid)] |= kRoleSi;
    }
    for (const std::uint16_t pid : catPids) {
        role[pid] |= kRoleCa;
    }
    for (const ModelProgram& program : programs) {
        role[program.pmtPid] |= kRolePmt;
        // No PMT applied yet: only its PID is known.
        if (program.version < 0) {
            continue;
        }
        if (program.pmt.pcrPid != kPidNull) {
            role[program.pmt.pcrPid] |= kRolePcr;
        }
        for (const PmtStream& stream : program.pmt.streams) {
            role[stream.pid] |= kRoleStream;
        }
        for (const std::uint16_t pid : program.pmt.caPids) {
            role[pid] |= kRoleCa;
        }
    }
    streamPids.clear();
    // Ascending order, each PID once even when programs share it.
    for (std::size_t pid = 0; pid < kPidCount; ++pid) {
        if ((role[pid] & kRoleStream) != 0) {
            streamPids.push_back(static_cast<std::uint16_t>(pid));
        }
    }
}

}  // namespace Quendle::detail
