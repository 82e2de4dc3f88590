// SPDX-License-Identifier: MIT
using System;
using System.Runtime.InteropServices;

namespace Quendle
{
    /// <summary>Converts a timed caption script into a SubRip (SRT) subtitle file.</summary>
    /// <remarks>
    /// An instance holds no state; one object serves any number of conversions, on any
    /// number of threads. Every cue written is also echoed on the process's standard output
    /// by the native library.
    /// </remarks>
    public class CQuendle
    {
        public CQuendle()
        {
        }

        /// <summary>Converts the script fileName into the SRT file targetName.</summary>
        /// <returns>true when the whole script was read and the SRT file written; false
        /// when a file cannot be opened, read or written.</returns>
        /// <exception cref="NullReferenceException">a name is null.</exception>
        /// <exception cref="IndexOutOfRangeException">a name is empty.</exception>
        public bool Conv(string fileName, string targetName)
        {
            // Both checked before the library opens anything.
            if (fileName == null || targetName == null)
            {
                throw new NullReferenceException();
            }
            if (fileName.Length == 0 || targetName.Length == 0)
            {
                throw new IndexOutOfRangeException();
            }
            return NativeMethods.Check(NativeMethods.Conv(fileName, targetName)) == 1;
        }

        /// <summary>Converts the script fileName into the subtitle file targetName in the
        /// form options give: SRT or WebVTT, with or without the echo.</summary>
        /// <returns>as Conv(fileName, targetName).</returns>
        /// <exception cref="NullReferenceException">a name or the options are null.</exception>
        /// <exception cref="IndexOutOfRangeException">a name is empty, or the options hold a
        /// format or line breaks that have no name.</exception>
        public bool Conv(string fileName, string targetName, ConversionOptions options)
        {
            if (fileName == null || targetName == null || options == null)
            {
                throw new NullReferenceException();
            }
            if (fileName.Length == 0 || targetName.Length == 0)
            {
                throw new IndexOutOfRangeException();
            }
            NativeMethods.ConvOptions native = new NativeMethods.ConvOptions();
            native.Size = new UIntPtr((uint)Marshal.SizeOf(typeof(NativeMethods.ConvOptions)));
            native.Echo = options.Echo ? 1 : 0;
            native.LineBreaks = (int)options.LineBreaks;
            native.Format = (int)options.Format;
            return NativeMethods.Check(NativeMethods.Convert(fileName, targetName, ref native)) == 1;
        }
    }
}
