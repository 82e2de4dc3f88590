// SPDX-License-Identifier: MIT
// Every public header, included alone and together, in the language standard this target
// is built with.
#include <quendle/CPCRAnalyser.h>
#include <quendle/CPacket.h>
#include <quendle/CPacketSplitter.h>
#include <quendle/CQuendle.h>
#include <quendle/StreamClock.h>
#include <quendle/Version.h>
#include <quendle/quendle.h>
