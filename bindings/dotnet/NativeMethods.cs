// SPDX-License-Identifier: MIT
using System;
using System.Runtime.InteropServices;

namespace Quendle
{
    // The C interface of the native library (quendle.h). The name "quendle" is mapped to
    // libquendle.so.1 by Quendle.dll.config, beside this assembly.
    internal static class NativeMethods
    {
        internal const int Ok = 0;
        internal const int ErrorNull = -1;
        internal const int ErrorEmpty = -2;
        internal const int ErrorRange = -3;

        [DllImport("quendle", EntryPoint = "quendle_conv", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int Conv(
            [MarshalAs(UnmanagedType.LPWStr)] string fileName,
            [MarshalAs(UnmanagedType.LPWStr)] string targetName);

        [StructLayout(LayoutKind.Sequential)]
        internal struct ConvOptions
        {
            public UIntPtr Size;
            public int Echo;
            public int LineBreaks;
            public int Format;
        }

        [DllImport("quendle", EntryPoint = "quendle_convert", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int Convert(
            [MarshalAs(UnmanagedType.LPWStr)] string fileName,
            [MarshalAs(UnmanagedType.LPWStr)] string targetName,
            ref ConvOptions options);

        [DllImport("quendle", EntryPoint = "quendle_packet_has_pcr", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int PacketHasPcr([In] byte[] data, UIntPtr size);

        [DllImport("quendle", EntryPoint = "quendle_packet_get_pcr", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int PacketGetPcr([In] byte[] data, UIntPtr size, out double ms);

        internal const int ErrorState = -4;
        internal const int ErrorSize = -5;
        internal const int ErrorProfile = -6;
        internal const int ErrorInternal = -7;
        internal const int ErrorFormat = -8;

        // The structs of the C interface, laid out as the C compiler lays them out.
        [StructLayout(LayoutKind.Sequential)]
        internal struct CheckRules
        {
            public UIntPtr Size;
            public double MaxLineWidth;
            public double MaxLines;
            public double MaxCharsPerSecond;
            public double MinDurationMs;
            public double MaxDurationMs;
            public double MinGapMs;
            public int EastAsianWidths;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct Finding
        {
            public IntPtr Rule;
            public int Level;
            public ulong Line;
            public ulong CodePointColumn;
            public ulong Cue;
            public IntPtr Message;
            public ulong DisplayColumn;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct Event
        {
            public ulong Packet;
            public ushort Pid;
            public int Kind;
            public double Value;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct PidReport
        {
            public UIntPtr Size;
            public ushort Pid;
            public ulong Pcrs;
            public ulong Intervals;
            public double IntervalMinMs;
            public double IntervalMeanMs;
            public double IntervalMaxMs;
            public ulong RepetitionErrors;
            public ulong DiscontinuityErrors;
            public ulong DeclaredDiscontinuities;
            public double BitrateBps;
            public ulong AccuracyPcrs;
            public double AccuracyMaxAbsNs;
            public ulong AccuracyErrors;
            public ulong ContinuityErrors;
            public ulong TransportErrors;
            public int ConstantBitrate;
        }

        // Called by native code: declared cdecl, as the C interface is on 32-bit Windows.
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void FindingCallback(IntPtr finding, IntPtr user);

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void EventCallback(IntPtr pcrEvent, IntPtr user);

        [DllImport("quendle", EntryPoint = "quendle_check", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int CheckScript(
            [MarshalAs(UnmanagedType.LPWStr)] string fileName, ref CheckRules rules,
            FindingCallback callback, IntPtr user, out ulong cues);

        [DllImport("quendle", EntryPoint = "quendle_check_rules_profile", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int RulesProfile(ref CheckRules rules, byte[] profile);

        [DllImport("quendle", EntryPoint = "quendle_errno", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int Errno();

        [DllImport("quendle", EntryPoint = "quendle_pcr_analyser_create", CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr AnalyserCreate(double maxIntervalMs);

        [DllImport("quendle", EntryPoint = "quendle_pcr_analyser_set_event_callback", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int AnalyserSetCallback(IntPtr analyser, EventCallback callback, IntPtr user);

        [DllImport("quendle", EntryPoint = "quendle_pcr_analyser_feed", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int AnalyserFeed(IntPtr analyser, IntPtr data, UIntPtr size);

        [DllImport("quendle", EntryPoint = "quendle_pcr_analyser_finish", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int AnalyserFinish(IntPtr analyser);

        [DllImport("quendle", EntryPoint = "quendle_pcr_analyser_pid_count", CallingConvention = CallingConvention.Cdecl)]
        internal static extern UIntPtr AnalyserPidCount(IntPtr analyser);

        [DllImport("quendle", EntryPoint = "quendle_pcr_analyser_report", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int AnalyserReport(IntPtr analyser, UIntPtr index, ref PidReport report);

        [DllImport("quendle", EntryPoint = "quendle_pcr_analyser_all_pid_count", CallingConvention = CallingConvention.Cdecl)]
        internal static extern UIntPtr AnalyserAllPidCount(IntPtr analyser);

        [DllImport("quendle", EntryPoint = "quendle_pcr_analyser_all_report", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int AnalyserAllReport(IntPtr analyser, UIntPtr index, ref PidReport report);

        [DllImport("quendle", EntryPoint = "quendle_pcr_analyser_message", CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr AnalyserMessage(IntPtr analyser);

        [DllImport("quendle", EntryPoint = "quendle_pcr_analyser_destroy", CallingConvention = CallingConvention.Cdecl)]
        internal static extern void AnalyserDestroy(IntPtr analyser);

        [DllImport("quendle", EntryPoint = "quendle_pcr_event_kind_name", CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr EventKindName(int kind);

        // A NUL-terminated UTF-8 string of the library, as a string.
        internal static string Utf8(IntPtr text)
        {
            if (text == IntPtr.Zero)
            {
                return null;
            }
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0)
            {
                length++;
            }
            byte[] bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return System.Text.Encoding.UTF8.GetString(bytes);
        }

        // Turns a status of the C interface into the runtime's own errors.
        internal static int Check(int status)
        {
            switch (status)
            {
                case ErrorNull:
                    throw new NullReferenceException();
                case ErrorEmpty:
                case ErrorRange:
                    throw new IndexOutOfRangeException();
                default:
                    return status;
            }
        }

        // The whole stream check (quendle_stream_check_* in quendle.h).
        [StructLayout(LayoutKind.Sequential)]
        internal struct StreamIndicatorInfo
        {
            public UIntPtr Size;
            public IntPtr Number;
            public IntPtr Name;
            public int Priority;
            public int DvbOnly;
            public IntPtr Finds;
            public double Limit;
            public IntPtr Unit;
            public IntPtr Option;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct StreamCheckOptions
        {
            public UIntPtr Size;
            public int Dvb;
            public double MaxPcrIntervalMs;
            public double MaxPidGapMs;
            public double MaxPtsIntervalMs;
            public ulong MaxEvents;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct StreamIndicatorResult
        {
            public UIntPtr Size;
            public ulong Errors;
            public int Counts;
            public ulong FirstPacket;
            public ulong FirstPosition;
            public double FirstClockMs;
            public ulong LastPacket;
            public ulong LastPosition;
            public double LastClockMs;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct StreamProgramInfo
        {
            public UIntPtr Size;
            public ushort Number;
            public ushort PmtPid;
            public ushort PcrPid;
            public int PmtVersion;
            public UIntPtr Streams;
            public int Clock;
            public ushort ClockPid;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct StreamEsInfo
        {
            public UIntPtr Size;
            public ushort Pid;
            public byte StreamType;
            public IntPtr TypeName;
            public byte Language0;
            public byte Language1;
            public byte Language2;
            public byte Language3;
            public int Scrambled;
        }

        [DllImport("quendle", EntryPoint = "quendle_stream_indicator_count", CallingConvention = CallingConvention.Cdecl)]
        internal static extern UIntPtr StreamIndicatorCount();

        [DllImport("quendle", EntryPoint = "quendle_stream_indicator_info", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int StreamIndicatorGet(UIntPtr index, ref StreamIndicatorInfo info);

        [DllImport("quendle", EntryPoint = "quendle_stream_check_defaults", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int StreamCheckDefaults(ref StreamCheckOptions options);

        [DllImport("quendle", EntryPoint = "quendle_stream_check_create", CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr StreamCheckCreate(ref StreamCheckOptions options);

        [DllImport("quendle", EntryPoint = "quendle_stream_check_feed", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int StreamCheckFeed(IntPtr check, IntPtr data, UIntPtr size);

        [DllImport("quendle", EntryPoint = "quendle_stream_check_finish", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int StreamCheckFinish(IntPtr check);

        [DllImport("quendle", EntryPoint = "quendle_stream_check_failed", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int StreamCheckFailed(IntPtr check);

        [DllImport("quendle", EntryPoint = "quendle_stream_check_indicator", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int StreamCheckIndicator(IntPtr check, UIntPtr index, ref StreamIndicatorResult result);

        [DllImport("quendle", EntryPoint = "quendle_stream_check_program_count", CallingConvention = CallingConvention.Cdecl)]
        internal static extern UIntPtr StreamCheckProgramCount(IntPtr check);

        [DllImport("quendle", EntryPoint = "quendle_stream_check_program", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int StreamCheckProgram(IntPtr check, UIntPtr index, ref StreamProgramInfo program);

        [DllImport("quendle", EntryPoint = "quendle_stream_check_program_stream", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int StreamCheckProgramStream(IntPtr check, UIntPtr program, UIntPtr index, ref StreamEsInfo stream);

        [DllImport("quendle", EntryPoint = "quendle_stream_check_json", CallingConvention = CallingConvention.Cdecl)]
        internal static extern UIntPtr StreamCheckJson(IntPtr check, [Out] byte[] buffer, UIntPtr capacity);

        [DllImport("quendle", EntryPoint = "quendle_stream_check_destroy", CallingConvention = CallingConvention.Cdecl)]
        internal static extern void StreamCheckDestroy(IntPtr check);
    }
}
