// SPDX-License-Identifier: MIT
using System;
using System.Text;

namespace Quendle
{
    /// <summary>The limits of the script check's quality rules; 0 turns a rule off.</summary>
    public class CheckRules
    {
        private double m_maxLineWidth;
        private double m_maxLines;
        private double m_maxCharsPerSecond;
        private double m_minDurationMs;
        private double m_maxDurationMs;
        private double m_minGapMs;
        private bool m_eastAsianWidths;

        /// <summary>The netflix profile's limits.</summary>
        public CheckRules() : this(Fetch("netflix"))
        {
        }

        private CheckRules(NativeMethods.CheckRules native)
        {
            m_maxLineWidth = native.MaxLineWidth;
            m_maxLines = native.MaxLines;
            m_maxCharsPerSecond = native.MaxCharsPerSecond;
            m_minDurationMs = native.MinDurationMs;
            m_maxDurationMs = native.MaxDurationMs;
            m_minGapMs = native.MinGapMs;
            m_eastAsianWidths = native.EastAsianWidths != 0;
        }

        /// <summary>The limits of a profile: "netflix", "netflix-ja" or "none".</summary>
        /// <exception cref="ArgumentException">any other name.</exception>
        public static CheckRules Profile(string name)
        {
            return new CheckRules(Fetch(name));
        }

        private static NativeMethods.CheckRules Fetch(string name)
        {
            if (name == null)
            {
                throw new ArgumentNullException("name");
            }
            NativeMethods.CheckRules native = new NativeMethods.CheckRules();
            native.Size = new UIntPtr((uint)System.Runtime.InteropServices.Marshal.SizeOf(native));
            byte[] utf8 = Encoding.UTF8.GetBytes(name + "\0");
            if (NativeMethods.RulesProfile(ref native, utf8) != NativeMethods.Ok)
            {
                throw new ArgumentException("unknown profile '" + name + "' (netflix, netflix-ja or none)", "name");
            }
            return native;
        }

        private static double Limit(double value, string name)
        {
            if (!(value >= 0) || double.IsInfinity(value))
            {
                throw new ArgumentException(name + " must be a finite number of at least 0", name);
            }
            return value;
        }

        /// <summary>line-too-long: the width of one caption line.</summary>
        public double MaxLineWidth
        {
            get { return m_maxLineWidth; }
            set { m_maxLineWidth = Limit(value, "MaxLineWidth"); }
        }

        /// <summary>too-many-lines: caption lines in a cue.</summary>
        public double MaxLines
        {
            get { return m_maxLines; }
            set { m_maxLines = Limit(value, "MaxLines"); }
        }

        /// <summary>reading-speed: width of the text per second.</summary>
        public double MaxCharsPerSecond
        {
            get { return m_maxCharsPerSecond; }
            set { m_maxCharsPerSecond = Limit(value, "MaxCharsPerSecond"); }
        }

        /// <summary>too-short, in ms.</summary>
        public double MinDurationMs
        {
            get { return m_minDurationMs; }
            set { m_minDurationMs = Limit(value, "MinDurationMs"); }
        }

        /// <summary>too-long, in ms.</summary>
        public double MaxDurationMs
        {
            get { return m_maxDurationMs; }
            set { m_maxDurationMs = Limit(value, "MaxDurationMs"); }
        }

        /// <summary>gap-too-small, in ms.</summary>
        public double MinGapMs
        {
            get { return m_minGapMs; }
            set { m_minGapMs = Limit(value, "MinGapMs"); }
        }

        /// <summary>Widths count full-width and wide characters 1 and the others 0.5.</summary>
        public bool EastAsianWidths
        {
            get { return m_eastAsianWidths; }
            set { m_eastAsianWidths = value; }
        }

        internal NativeMethods.CheckRules ToNative()
        {
            NativeMethods.CheckRules native = new NativeMethods.CheckRules();
            native.Size = new UIntPtr((uint)System.Runtime.InteropServices.Marshal.SizeOf(native));
            native.MaxLineWidth = m_maxLineWidth;
            native.MaxLines = m_maxLines;
            native.MaxCharsPerSecond = m_maxCharsPerSecond;
            native.MinDurationMs = m_minDurationMs;
            native.MaxDurationMs = m_maxDurationMs;
            native.MinGapMs = m_minGapMs;
            native.EastAsianWidths = m_eastAsianWidths ? 1 : 0;
            return native;
        }
    }
}
