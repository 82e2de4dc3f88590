// SPDX-License-Identifier: MIT
using System;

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
    }
}
