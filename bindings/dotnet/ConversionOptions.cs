// SPDX-License-Identifier: MIT
namespace Quendle
{
    /// <summary>The subtitle format a conversion writes.</summary>
    public enum CueFormat
    {
        /// <summary>SubRip: the UTF-8 byte-order mark, then numbered cue blocks.</summary>
        Srt = 0,

        /// <summary>WebVTT: "WEBVTT", times as 00:00:01.000, caption lines as lines, and
        /// &amp;, &lt; and &gt; escaped.</summary>
        WebVtt = 1,
    }

    /// <summary>What stands between the lines of a caption in an SRT file.</summary>
    public enum LineBreaks
    {
        /// <summary>The two characters \N, which the format's hosts show as a break (what
        /// Conv(fileName, targetName) writes).</summary>
        Separator = 0,

        /// <summary>SRT's own line breaks: each caption line on a line of its own.</summary>
        Srt = 1,
    }

    /// <summary>How a conversion writes its cues; a new instance holds what
    /// Conv(fileName, targetName) writes.</summary>
    public sealed class ConversionOptions
    {
        private bool echo = true;
        private LineBreaks lineBreaks = LineBreaks.Separator;
        private CueFormat format = CueFormat.Srt;

        /// <summary>Whether every cue is echoed on the process's standard output (by the
        /// native library, past Console.Out).</summary>
        public bool Echo
        {
            get { return echo; }
            set { echo = value; }
        }

        /// <summary>SRT only: with LineBreaks.Srt every \N of a caption becomes a line break
        /// and empty lines are left out. WebVTT always writes caption lines as lines.</summary>
        public LineBreaks LineBreaks
        {
            get { return lineBreaks; }
            set { lineBreaks = value; }
        }

        public CueFormat Format
        {
            get { return format; }
            set { format = value; }
        }
    }
}
