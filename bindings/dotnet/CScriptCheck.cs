// SPDX-License-Identifier: MIT
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;

namespace Quendle
{
    /// <summary>How grave a finding is.</summary>
    public enum CheckLevel
    {
        /// <summary>Something the conversion loses or gets wrong.</summary>
        Error,
        /// <summary>A quality rule broken, or something the conversion ignores.</summary>
        Warning,
    }

    /// <summary>One finding of the script check.</summary>
    public class CheckFinding
    {
        private readonly string m_rule;
        private readonly CheckLevel m_level;
        private readonly long m_line;
        private readonly long m_column;
        private readonly long m_codePointColumn;
        private readonly long? m_cue;
        private readonly string m_message;

        internal CheckFinding(string rule, CheckLevel level, long line, long column,
                              long codePointColumn, long? cue, string message)
        {
            m_rule = rule;
            m_level = level;
            m_line = line;
            m_column = column;
            m_codePointColumn = codePointColumn;
            m_cue = cue;
            m_message = message;
        }

        /// <summary>The rule's id, such as "empty-text".</summary>
        public string Rule { get { return m_rule; } }
        public CheckLevel Level { get { return m_level; } }
        /// <summary>1-based.</summary>
        public long Line { get { return m_line; } }
        /// <summary>1-based, in display columns as editors count them (tab stops every 8,
        /// wide characters 2), as `quendle check` gives it.</summary>
        public long Column { get { return m_column; } }
        /// <summary>1-based, in code points of the line.</summary>
        public long CodePointColumn { get { return m_codePointColumn; } }
        /// <summary>The cue concerned, or null for a finding about no cue.</summary>
        public long? Cue { get { return m_cue; } }
        public string Message { get { return m_message; } }
    }

    /// <summary>Takes one finding, as it is found.</summary>
    public delegate void CheckFindingHandler(CheckFinding finding);

    /// <summary>Checks a timed caption script before it is converted: what the conversion
    /// will lose or get wrong, and the cues that break subtitle quality rules.</summary>
    public class CScriptCheck
    {
        private readonly CheckRules m_rules;
        // Kept in a field for as long as native code may call it.
        private NativeMethods.FindingCallback m_callback;

        // What one call of Check keeps while the native check runs: a check may serve any
        // number of threads at once, so a handler's exception belongs to its own call.
        private sealed class CallState
        {
            public Exception Thrown;
        }

        /// <summary>Every finding, as it is found.</summary>
        public event CheckFindingHandler Finding;

        /// <summary>A check with the netflix profile's rules.</summary>
        public CScriptCheck() : this(new CheckRules())
        {
        }

        public CScriptCheck(CheckRules rules)
        {
            if (rules == null)
            {
                throw new ArgumentNullException("rules");
            }
            m_rules = rules;
            m_callback = new NativeMethods.FindingCallback(OnFinding);
        }

        /// <summary>Checks the script fileName, handing every finding to Finding.</summary>
        /// <returns>the number of cues the conversion writes.</returns>
        /// <exception cref="FileNotFoundException">the script does not exist.</exception>
        /// <exception cref="DirectoryNotFoundException">its folder does not exist.</exception>
        /// <exception cref="UnauthorizedAccessException">it may not be read.</exception>
        /// <exception cref="IOException">it cannot be read for another reason.</exception>
        /// <exception cref="ArgumentException">the name is empty.</exception>
        /// <remarks>An exception a handler throws ends the findings handed on, and is thrown
        /// again when the check returns.</remarks>
        public long Check(string fileName)
        {
            if (fileName == null)
            {
                throw new ArgumentNullException("fileName");
            }
            if (fileName.Length == 0)
            {
                throw new ArgumentException("the file name is empty", "fileName");
            }
            NativeMethods.CheckRules rules = m_rules.ToNative();
            ulong cues;
            CallState state = new CallState();
            GCHandle handle = GCHandle.Alloc(state);
            int read;
            int error;
            try
            {
                read = NativeMethods.CheckScript(fileName, ref rules, m_callback,
                                                 GCHandle.ToIntPtr(handle), out cues);
                error = NativeMethods.Errno();
            }
            finally
            {
                handle.Free();
            }
            GC.KeepAlive(m_callback);
            if (state.Thrown != null)
            {
                throw state.Thrown;
            }
            if (read == NativeMethods.ErrorRange)
            {
                throw new ArgumentException("a limit is not a finite number of at least 0");
            }
            if (read != 1)
            {
                throw Failure(fileName, error);
            }
            return (long)cues;
        }

        /// <summary>Checks the script fileName and returns every finding.</summary>
        public List<CheckFinding> CheckAll(string fileName)
        {
            List<CheckFinding> all = new List<CheckFinding>();
            CheckFindingHandler collect = delegate(CheckFinding f) { all.Add(f); };
            Finding += collect;
            try
            {
                Check(fileName);
            }
            finally
            {
                Finding -= collect;
            }
            return all;
        }

        private void OnFinding(IntPtr finding, IntPtr user)
        {
            // A handler's exception must not cross native frames: kept with its call, and
            // the rest passed by.
            CallState state = (CallState)GCHandle.FromIntPtr(user).Target;
            if (state.Thrown != null)
            {
                return;
            }
            try
            {
                NativeMethods.Finding f = (NativeMethods.Finding)Marshal.PtrToStructure(
                    finding, typeof(NativeMethods.Finding));
                CheckFindingHandler handlers = Finding;
                if (handlers != null)
                {
                    handlers(new CheckFinding(
                        NativeMethods.Utf8(f.Rule),
                        f.Level == 0 ? CheckLevel.Error : CheckLevel.Warning,
                        (long)f.Line, (long)f.DisplayColumn, (long)f.CodePointColumn,
                        f.Cue == 0 ? (long?)null : (long)f.Cue,
                        NativeMethods.Utf8(f.Message)));
                }
            }
            catch (Exception e)
            {
                state.Thrown = e;
            }
        }

        // The errno values that have exceptions of their own.
        private const int NoSuchFile = 2;
        private const int Denied = 13;
        private const int NotPermitted = 1;

        internal static Exception Failure(string fileName, int error)
        {
            string reason = error == NoSuchFile ? "not found" : "error " + error;
            if (error == NoSuchFile)
            {
                string folder = Path.GetDirectoryName(Path.GetFullPath(fileName));
                if (folder != null && !Directory.Exists(folder))
                {
                    return new DirectoryNotFoundException("cannot read '" + fileName + "': no folder '" + folder + "'");
                }
                return new FileNotFoundException("cannot read '" + fileName + "': " + reason, fileName);
            }
            if (error == Denied || error == NotPermitted)
            {
                return new UnauthorizedAccessException("cannot read '" + fileName + "': permission denied");
            }
            return new IOException("cannot read '" + fileName + "': " + reason);
        }
    }
}
