// SPDX-License-Identifier: MIT
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Threading;

namespace Quendle
{
    /// <summary>One error found by the clock check.</summary>
    public class PCREvent
    {
        private readonly long m_packet;
        private readonly int m_pid;
        private readonly string m_kind;
        private readonly double m_value;

        internal PCREvent(long packet, int pid, string kind, double value)
        {
            m_packet = packet;
            m_pid = pid;
            m_kind = kind;
            m_value = value;
        }

        /// <summary>The number of the packet concerned, from 0.</summary>
        public long Packet { get { return m_packet; } }
        /// <summary>The PID, or 0xFFFF for the stream's own events (sync).</summary>
        public int Pid { get { return m_pid; } }
        /// <summary>"repetition", "discontinuity", "accuracy", "declared-discontinuity",
        /// "sync-loss", "sync-byte", "continuity" or "transport-error", as in the JSON.</summary>
        public string Kind { get { return m_kind; } }
        /// <summary>The event's figure (ms, ns, a byte offset or a counter); NaN for none.</summary>
        public double Value { get { return m_value; } }
    }

    /// <summary>Takes one event of the clock check, as it is found.</summary>
    public delegate void PCREventHandler(PCREvent pcrEvent);

    /// <summary>The clock check's figures for one PID; NaN where there is nothing to compute
    /// them from.</summary>
    public class PCRPidReport
    {
        private readonly NativeMethods.PidReport r;

        internal PCRPidReport(NativeMethods.PidReport report)
        {
            r = report;
        }

        public int Pid { get { return r.Pid; } }
        public long Pcrs { get { return (long)r.Pcrs; } }
        public double IntervalMinMs { get { return r.IntervalMinMs; } }
        public double IntervalMeanMs { get { return r.IntervalMeanMs; } }
        public double IntervalMaxMs { get { return r.IntervalMaxMs; } }
        public long RepetitionErrors { get { return (long)r.RepetitionErrors; } }
        public long DiscontinuityErrors { get { return (long)r.DiscontinuityErrors; } }
        public long DeclaredDiscontinuities { get { return (long)r.DeclaredDiscontinuities; } }
        /// <summary>The mean transport rate over the PID's longest segment.</summary>
        public double BitrateBps { get { return r.BitrateBps; } }
        /// <summary>Whether the accuracy was judged: only at a constant bitrate.</summary>
        public bool AccuracyJudged { get { return r.AccuracyPcrs != 0; } }
        public double AccuracyMaxAbsNs { get { return r.AccuracyMaxAbsNs; } }
        public long AccuracyErrors { get { return (long)r.AccuracyErrors; } }
        public long ContinuityErrors { get { return (long)r.ContinuityErrors; } }
        public long TransportErrors { get { return (long)r.TransportErrors; } }
        /// <summary>Whether the longest segment runs at a constant bitrate; null when no
        /// segment has the 3 PCRs that takes.</summary>
        public bool? ConstantBitrate
        {
            get { return r.ConstantBitrate < 0 ? (bool?)null : r.ConstantBitrate == 1; }
        }
    }

    /// <summary>Judges the program clock references of a transport stream, PID by PID, and
    /// the stream's health, in one pass over bytes fed in pieces of any size.</summary>
    public class CPCRAnalyser : IDisposable
    {
        private IntPtr m_handle;
        // Kept in a field for as long as native code may call it.
        private NativeMethods.EventCallback m_callback;
        private Exception m_thrown;
        // Feed or Finish is running: its events are being handed to the handlers.
        private bool m_feeding;

        // What a native analyser holds: its fixed tables and a stream's first PIDs, some
        // 90 KiB. The runtime is told (GC.AddMemoryPressure), so that analysers nobody
        // disposed are collected before their native memory piles up unseen; as Mono's
        // collector does not act on that, the binding also collects itself whenever the
        // native memory of the analysers not yet freed has grown by CollectStep since the
        // last time (as HandleCollector does with handles).
        private const long NativeBytes = 96 * 1024;
        private const long CollectStep = 32L * 1024 * 1024;
        private static long s_live;
        private static long s_collectAt = CollectStep;

        /// <summary>Every event, as it is found.</summary>
        public event PCREventHandler Event;

        /// <summary>An analyser with the repetition limit of 100 ms.</summary>
        public CPCRAnalyser() : this(100.0)
        {
        }

        /// <exception cref="ArgumentException">the limit is not a positive finite number.</exception>
        public CPCRAnalyser(double maxIntervalMs)
        {
            if (!(maxIntervalMs > 0) || double.IsInfinity(maxIntervalMs))
            {
                throw new ArgumentException("the repetition limit must be a positive number of ms", "maxIntervalMs");
            }
            m_handle = NativeMethods.AnalyserCreate(maxIntervalMs);
            if (m_handle == IntPtr.Zero)
            {
                throw new OutOfMemoryException("the clock check could not be made");
            }
            GC.AddMemoryPressure(NativeBytes);
            if (Interlocked.Add(ref s_live, NativeBytes) > Interlocked.Read(ref s_collectAt))
            {
                GC.Collect();
                GC.WaitForPendingFinalizers();
                Interlocked.Exchange(ref s_collectAt, Interlocked.Read(ref s_live) + CollectStep);
            }
            m_callback = new NativeMethods.EventCallback(OnEvent);
            NativeMethods.AnalyserSetCallback(m_handle, m_callback, IntPtr.Zero);
        }

        ~CPCRAnalyser()
        {
            Release();
        }

        /// <summary>Frees the native analyser; calling it again does nothing.</summary>
        public void Dispose()
        {
            Release();
            GC.SuppressFinalize(this);
        }

        private void Release()
        {
            if (m_handle != IntPtr.Zero)
            {
                NativeMethods.AnalyserDestroy(m_handle);
                m_handle = IntPtr.Zero;
                GC.RemoveMemoryPressure(NativeBytes);
                Interlocked.Add(ref s_live, -NativeBytes);
            }
        }

        private IntPtr Handle()
        {
            if (m_handle == IntPtr.Zero)
            {
                throw new ObjectDisposedException("CPCRAnalyser");
            }
            return m_handle;
        }

        // Feed, Finish and Results from an Event handler would reenter the analyser in the
        // middle of its own call.
        private void NotFromHandler(string what)
        {
            if (m_feeding)
            {
                throw new InvalidOperationException(
                    what + " cannot be called from an Event handler: the analyser is handing out " +
                    "the events of a Feed or Finish call that has not returned");
            }
        }

        /// <summary>Takes the next count bytes of the stream from buffer[offset].</summary>
        /// <exception cref="InvalidOperationException">after Finish().</exception>
        /// <exception cref="FormatException">when the input is a pcap or pcapng capture of
        /// network packets, which is never judged as stream bytes; the message is the
        /// command line's ("no transport stream packets found (it is a pcap capture)"), and
        /// every later Feed() and Finish() throws it again.</exception>
        public void Feed(byte[] buffer, int offset, int count)
        {
            IntPtr handle = Handle();
            NotFromHandler("Feed");
            if (buffer == null)
            {
                throw new ArgumentNullException("buffer");
            }
            if (offset < 0 || count < 0 || offset > buffer.Length - count)
            {
                throw new ArgumentOutOfRangeException("offset", "offset and count lie outside the buffer");
            }
            GCHandle pinned = GCHandle.Alloc(buffer, GCHandleType.Pinned);
            int status;
            m_feeding = true;
            try
            {
                IntPtr at = new IntPtr(pinned.AddrOfPinnedObject().ToInt64() + offset);
                status = NativeMethods.AnalyserFeed(handle, at, new UIntPtr((uint)count));
            }
            finally
            {
                m_feeding = false;
                pinned.Free();
            }
            AfterCall(status);
        }

        /// <summary>Ends the stream: the figures become final.</summary>
        public void Finish()
        {
            IntPtr handle = Handle();
            NotFromHandler("Finish");
            int status;
            m_feeding = true;
            try
            {
                status = NativeMethods.AnalyserFinish(handle);
            }
            finally
            {
                m_feeding = false;
            }
            AfterCall(status);
        }

        private void AfterCall(int status)
        {
            GC.KeepAlive(m_callback);
            Exception thrown = m_thrown;
            m_thrown = null;
            if (thrown != null)
            {
                throw thrown;
            }
            if (status == NativeMethods.ErrorFormat)
            {
                throw new FormatException(NativeMethods.Utf8(NativeMethods.AnalyserMessage(Handle())));
            }
            if (status == NativeMethods.ErrorState)
            {
                throw new InvalidOperationException("stream bytes fed after the end of the stream");
            }
            if (status != NativeMethods.Ok)
            {
                throw new OutOfMemoryException("the clock check failed (" + status + ")");
            }
        }

        /// <summary>The figures of every PID that has PCRs, by PID.</summary>
        public PCRPidReport[] Results
        {
            get
            {
                IntPtr handle = Handle();
                NotFromHandler("Results");
                int count = (int)NativeMethods.AnalyserPidCount(handle).ToUInt32();
                PCRPidReport[] reports = new PCRPidReport[count];
                for (int i = 0; i < count; i++)
                {
                    NativeMethods.PidReport report = new NativeMethods.PidReport();
                    report.Size = new UIntPtr((uint)Marshal.SizeOf(report));
                    NativeMethods.AnalyserReport(handle, new UIntPtr((uint)i), ref report);
                    reports[i] = new PCRPidReport(report);
                }
                return reports;
            }
        }

        /// <summary>The figures of every PID that has PCRs or errors, by PID: also the PIDs
        /// without PCRs whose continuity counters or transport errors went wrong, which
        /// Results leaves out.</summary>
        public PCRPidReport[] AllResults
        {
            get
            {
                IntPtr handle = Handle();
                int count = (int)NativeMethods.AnalyserAllPidCount(handle).ToUInt32();
                PCRPidReport[] reports = new PCRPidReport[count];
                for (int i = 0; i < count; i++)
                {
                    NativeMethods.PidReport report = new NativeMethods.PidReport();
                    report.Size = new UIntPtr((uint)Marshal.SizeOf(report));
                    NativeMethods.AnalyserAllReport(handle, new UIntPtr((uint)i), ref report);
                    reports[i] = new PCRPidReport(report);
                }
                return reports;
            }
        }

        /// <summary>The clock check of a whole file.</summary>
        public static PCRPidReport[] Analyse(string fileName)
        {
            using (FileStream stream = new FileStream(fileName, FileMode.Open, FileAccess.Read))
            {
                return Analyse(stream);
            }
        }

        /// <summary>The clock check of a stream read to its end.</summary>
        public static PCRPidReport[] Analyse(Stream stream)
        {
            if (stream == null)
            {
                throw new ArgumentNullException("stream");
            }
            using (CPCRAnalyser analyser = new CPCRAnalyser())
            {
                byte[] block = new byte[1 << 20];
                int count;
                while ((count = stream.Read(block, 0, block.Length)) > 0)
                {
                    analyser.Feed(block, 0, count);
                }
                analyser.Finish();
                return analyser.Results;
            }
        }

        private void OnEvent(IntPtr pcrEvent, IntPtr user)
        {
            // A handler's exception must not cross native frames: kept, and the rest passed by.
            if (m_thrown != null)
            {
                return;
            }
            try
            {
                NativeMethods.Event e = (NativeMethods.Event)Marshal.PtrToStructure(
                    pcrEvent, typeof(NativeMethods.Event));
                PCREventHandler handlers = Event;
                if (handlers != null)
                {
                    handlers(new PCREvent((long)e.Packet, e.Pid,
                                          NativeMethods.Utf8(NativeMethods.EventKindName(e.Kind)), e.Value));
                }
            }
            catch (Exception thrown)
            {
                m_thrown = thrown;
            }
        }
    }
}
