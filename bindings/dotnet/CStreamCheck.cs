// SPDX-License-Identifier: MIT
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Quendle
{
    /// <summary>One indicator of the whole stream check, from the library's catalogue: its
    /// number and name in ETSI TR 101 290, priority, what it finds and its default limit.</summary>
    public class StreamIndicator
    {
        private readonly int m_index;
        private readonly NativeMethods.StreamIndicatorInfo r;

        internal StreamIndicator(int index, NativeMethods.StreamIndicatorInfo info)
        {
            m_index = index;
            r = info;
        }

        /// <summary>Its place in the catalogue, from 0.</summary>
        public int Index { get { return m_index; } }
        /// <summary>"1.3", "2.3a", ...</summary>
        public string Number { get { return Marshal.PtrToStringAnsi(r.Number); } }
        /// <summary>"PAT_error", ...</summary>
        public string Name { get { return Marshal.PtrToStringAnsi(r.Name); } }
        public int Priority { get { return r.Priority; } }
        /// <summary>Whether only DVB deliveries are judged by it.</summary>
        public bool DvbOnly { get { return r.DvbOnly != 0; } }
        public string Finds { get { return Marshal.PtrToStringAnsi(r.Finds); } }
        /// <summary>The default limit in Unit; 0 where there is none.</summary>
        public double Limit { get { return r.Limit; } }
        public string Unit { get { return Marshal.PtrToStringAnsi(r.Unit); } }

        /// <summary>The catalogue, in the order of the numbers.</summary>
        public static StreamIndicator[] All()
        {
            int count = (int)NativeMethods.StreamIndicatorCount().ToUInt32();
            StreamIndicator[] all = new StreamIndicator[count];
            for (int i = 0; i < count; i++)
            {
                NativeMethods.StreamIndicatorInfo info = new NativeMethods.StreamIndicatorInfo();
                info.Size = new UIntPtr((uint)Marshal.SizeOf(typeof(NativeMethods.StreamIndicatorInfo)));
                NativeMethods.StreamIndicatorGet(new UIntPtr((uint)i), ref info);
                all[i] = new StreamIndicator(i, info);
            }
            return all;
        }
    }

    /// <summary>One indicator's figures over a stream; -1 (packet, position) or NaN (clock)
    /// for a place not known.</summary>
    public class StreamIndicatorResult
    {
        private readonly NativeMethods.StreamIndicatorResult r;

        internal StreamIndicatorResult(NativeMethods.StreamIndicatorResult result)
        {
            r = result;
        }

        public long Errors { get { return (long)r.Errors; } }
        /// <summary>Whether its errors fail the check.</summary>
        public bool Counts { get { return r.Counts != 0; } }
        public long FirstPacket { get { return Place(r.FirstPacket); } }
        public long FirstPosition { get { return Place(r.FirstPosition); } }
        public double FirstClockMs { get { return r.FirstClockMs; } }
        public long LastPacket { get { return Place(r.LastPacket); } }
        public long LastPosition { get { return Place(r.LastPosition); } }
        public double LastClockMs { get { return r.LastClockMs; } }

        private static long Place(ulong value)
        {
            return value == ulong.MaxValue ? -1 : (long)value;
        }
    }

    /// <summary>An elementary stream of a program, from its PMT.</summary>
    public class ProgramStream
    {
        private readonly int m_pid;
        private readonly int m_type;
        private readonly string m_typeName;
        private readonly string m_language;
        private readonly bool m_scrambled;

        internal ProgramStream(int pid, int type, string typeName, string language, bool scrambled)
        {
            m_pid = pid;
            m_type = type;
            m_typeName = typeName;
            m_language = language;
            m_scrambled = scrambled;
        }

        public int Pid { get { return m_pid; } }
        public int StreamType { get { return m_type; } }
        public string TypeName { get { return m_typeName; } }
        /// <summary>The ISO 639 code of its language descriptor; null without one.</summary>
        public string Language { get { return m_language; } }
        public bool Scrambled { get { return m_scrambled; } }
    }

    /// <summary>The clock that intervals were measured on.</summary>
    public enum StreamClockKind
    {
        /// <summary>No PCR and no arrival time: intervals were not judged.</summary>
        None = 0,
        /// <summary>The PCRs of one PID.</summary>
        PCR = 1,
        /// <summary>The arrival time of each packet.</summary>
        Arrival = 2,
    }

    /// <summary>A program of the PAT.</summary>
    public class StreamProgram
    {
        private readonly int m_number;
        private readonly int m_pmtPid;
        private readonly int m_pcrPid;
        private readonly int m_pmtVersion;
        private readonly ProgramStream[] m_streams;
        private readonly StreamClockKind m_clock;
        private readonly int m_clockPid;

        internal StreamProgram(int number, int pmtPid, int pcrPid, int pmtVersion, ProgramStream[] streams,
                               StreamClockKind clock, int clockPid)
        {
            m_number = number;
            m_pmtPid = pmtPid;
            m_pcrPid = pcrPid;
            m_pmtVersion = pmtVersion;
            m_streams = streams;
            m_clock = clock;
            m_clockPid = clockPid;
        }

        public int Number { get { return m_number; } }
        public int PmtPid { get { return m_pmtPid; } }
        /// <summary>0x1FFF: none, or no PMT seen.</summary>
        public int PcrPid { get { return m_pcrPid; } }
        /// <summary>-1 while no PMT was seen.</summary>
        public int PmtVersion { get { return m_pmtVersion; } }
        public ProgramStream[] Streams { get { return m_streams; } }
        /// <summary>The clock its PMT and PTS intervals and its PIDs' absences were measured on:
        /// its own PCRs, or the stream's clock (its "clock" in the JSON).</summary>
        public StreamClockKind Clock { get { return m_clock; } }
        /// <summary>The PID whose PCRs the clock is; 0x1FFF for another kind.</summary>
        public int ClockPid { get { return m_clockPid; } }
    }

    /// <summary>Judges a transport stream by the indicators of ETSI TR 101 290, as `quendle ts
    /// --check` does, fed in pieces of any size; its results and programs view after Finish().</summary>
    public class CStreamCheck : IDisposable
    {
        private IntPtr m_handle;
        private bool m_finished;

        /// <summary>A check of priorities 1 and 2, with the default limits.</summary>
        public CStreamCheck() : this(false)
        {
        }

        /// <summary>A check with the default limits; dvb judges priority 3 as well.</summary>
        public CStreamCheck(bool dvb)
        {
            NativeMethods.StreamCheckOptions options = new NativeMethods.StreamCheckOptions();
            options.Size = new UIntPtr((uint)Marshal.SizeOf(typeof(NativeMethods.StreamCheckOptions)));
            NativeMethods.StreamCheckDefaults(ref options);
            options.Dvb = dvb ? 1 : 0;
            m_handle = NativeMethods.StreamCheckCreate(ref options);
            if (m_handle == IntPtr.Zero)
            {
                throw new OutOfMemoryException("the stream check could not be made");
            }
        }

        ~CStreamCheck()
        {
            Release();
        }

        /// <summary>Frees the native check; calling it again does nothing.</summary>
        public void Dispose()
        {
            Release();
            GC.SuppressFinalize(this);
        }

        private void Release()
        {
            if (m_handle != IntPtr.Zero)
            {
                NativeMethods.StreamCheckDestroy(m_handle);
                m_handle = IntPtr.Zero;
            }
        }

        private IntPtr Handle()
        {
            if (m_handle == IntPtr.Zero)
            {
                throw new ObjectDisposedException("CStreamCheck");
            }
            return m_handle;
        }

        private IntPtr Finished()
        {
            IntPtr handle = Handle();
            if (!m_finished)
            {
                throw new InvalidOperationException("the results are known after Finish()");
            }
            return handle;
        }

        /// <summary>Takes the next count bytes of the stream from buffer[offset].</summary>
        /// <exception cref="InvalidOperationException">after Finish().</exception>
        public void Feed(byte[] buffer, int offset, int count)
        {
            IntPtr handle = Handle();
            if (buffer == null)
            {
                throw new ArgumentNullException("buffer");
            }
            if (offset < 0 || count < 0 || offset > buffer.Length - count)
            {
                throw new ArgumentOutOfRangeException("offset", "offset and count lie outside the buffer");
            }
            if (m_finished)
            {
                throw new InvalidOperationException("stream bytes fed after Finish()");
            }
            GCHandle pinned = GCHandle.Alloc(buffer, GCHandleType.Pinned);
            int status;
            try
            {
                IntPtr at = new IntPtr(pinned.AddrOfPinnedObject().ToInt64() + offset);
                status = NativeMethods.StreamCheckFeed(handle, at, new UIntPtr((uint)count));
            }
            finally
            {
                pinned.Free();
            }
            if (status != NativeMethods.Ok)
            {
                throw new InvalidOperationException("the stream check failed (" + status + ")");
            }
        }

        /// <summary>Ends the stream: the results become final.</summary>
        public void Finish()
        {
            if (NativeMethods.StreamCheckFinish(Handle()) != NativeMethods.Ok)
            {
                throw new InvalidOperationException("the stream check failed");
            }
            m_finished = true;
        }

        /// <summary>Whether an indicator that counts found an error.</summary>
        public bool Failed
        {
            get { return NativeMethods.StreamCheckFailed(Finished()) == 1; }
        }

        /// <summary>Every indicator's figures, in the catalogue's order (StreamIndicator.All()).</summary>
        public StreamIndicatorResult[] Indicators()
        {
            IntPtr handle = Finished();
            int count = (int)NativeMethods.StreamIndicatorCount().ToUInt32();
            StreamIndicatorResult[] all = new StreamIndicatorResult[count];
            for (int i = 0; i < count; i++)
            {
                NativeMethods.StreamIndicatorResult r = new NativeMethods.StreamIndicatorResult();
                r.Size = new UIntPtr((uint)Marshal.SizeOf(typeof(NativeMethods.StreamIndicatorResult)));
                NativeMethods.StreamCheckIndicator(handle, new UIntPtr((uint)i), ref r);
                all[i] = new StreamIndicatorResult(r);
            }
            return all;
        }

        /// <summary>The programs view: every program of the PAT, by number.</summary>
        public StreamProgram[] Programs()
        {
            IntPtr handle = Finished();
            int count = (int)NativeMethods.StreamCheckProgramCount(handle).ToUInt32();
            StreamProgram[] all = new StreamProgram[count];
            for (int p = 0; p < count; p++)
            {
                NativeMethods.StreamProgramInfo info = new NativeMethods.StreamProgramInfo();
                info.Size = new UIntPtr((uint)Marshal.SizeOf(typeof(NativeMethods.StreamProgramInfo)));
                NativeMethods.StreamCheckProgram(handle, new UIntPtr((uint)p), ref info);
                ProgramStream[] streams = new ProgramStream[(int)info.Streams.ToUInt32()];
                for (int s = 0; s < streams.Length; s++)
                {
                    NativeMethods.StreamEsInfo es = new NativeMethods.StreamEsInfo();
                    es.Size = new UIntPtr((uint)Marshal.SizeOf(typeof(NativeMethods.StreamEsInfo)));
                    NativeMethods.StreamCheckProgramStream(handle, new UIntPtr((uint)p), new UIntPtr((uint)s), ref es);
                    string language = Encoding.ASCII.GetString(new byte[] { es.Language0, es.Language1, es.Language2 }).TrimEnd('\0');
                    streams[s] = new ProgramStream(es.Pid, es.StreamType, Marshal.PtrToStringAnsi(es.TypeName),
                                                   language.Length == 0 ? null : language, es.Scrambled != 0);
                }
                all[p] = new StreamProgram(info.Number, info.PmtPid, info.PcrPid, info.PmtVersion, streams,
                                           (StreamClockKind)info.Clock, info.ClockPid);
            }
            return all;
        }

        /// <summary>The result as the JSON document of `quendle ts --check --json`, without
        /// "file".</summary>
        public string Json()
        {
            IntPtr handle = Finished();
            int length = (int)NativeMethods.StreamCheckJson(handle, null, UIntPtr.Zero).ToUInt32();
            byte[] text = new byte[length + 1];
            NativeMethods.StreamCheckJson(handle, text, new UIntPtr((uint)text.Length));
            return Encoding.UTF8.GetString(text, 0, length);
        }
    }
}
