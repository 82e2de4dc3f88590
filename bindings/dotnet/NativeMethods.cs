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

        [DllImport("quendle", EntryPoint = "quendle_packet_has_pcr", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int PacketHasPcr([In] byte[] data, UIntPtr size);

        [DllImport("quendle", EntryPoint = "quendle_packet_get_pcr", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int PacketGetPcr([In] byte[] data, UIntPtr size, out double ms);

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
    }
}
