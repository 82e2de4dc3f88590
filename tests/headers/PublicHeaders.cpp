// SPDX-License-Identifier: MIT
// Every public header, included alone and together, in the language standard this target
// is built with.
#include <quendle/CCaptureReader.h>
#include <quendle/CPCRAnalyser.h>
#include <quendle/CPacket.h>
#include <quendle/CPacketSplitter.h>
#include <quendle/CQuendle.h>
#include <quendle/CScriptCheck.h>
#include <quendle/CStreamCheck.h>
#include <quendle/ClockCheckReport.h>
#include <quendle/StreamClock.h>
#include <quendle/StreamIndicators.h>
#include <quendle/StreamInput.h>
#include <quendle/Version.h>
#include <quendle/detail/FileHandle.h>
#include <quendle/detail/JsonText.h>
#include <quendle/detail/PCRField.h>
#include <quendle/quendle.h>
