// SPDX-License-Identifier: MIT
// Exercises the Quendle assembly as a .NET host uses it, and prints "N passed, N failed".
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using Quendle;

internal static class QuendleTests
{
    // What a test expects to throw; System.Action without arguments needs .NET 3.5.
    private delegate void Body();

    private struct PacketCase
    {
        public string Name;
        public byte[] Bytes;
        public bool Has;
        public double Ms;

        public PacketCase(string name, byte[] bytes, bool has, double ms)
        {
            Name = name;
            Bytes = bytes;
            Has = has;
            Ms = ms;
        }
    }

    private static int passed;
    private static int failed;

    private static void Check(string name, bool condition)
    {
        if (condition)
        {
            passed++;
        }
        else
        {
            failed++;
            Console.Error.WriteLine("FAILED: " + name);
        }
    }

    private static void Throws<T>(string name, Body action) where T : Exception
    {
        try
        {
            action();
            Check(name + " (no exception)", false);
        }
        catch (T)
        {
            Check(name, true);
        }
        catch (Exception e)
        {
            Check(name + " (threw " + e.GetType().Name + ")", false);
        }
    }

    private static byte[] Packet(byte byte3, byte byte5, byte[] pcrField, int size)
    {
        byte[] bytes = new byte[size];
        byte[] header = { 0x47, 0x01, 0x00, byte3, 0x07, byte5 };
        for (int i = 0; i < size; i++)
        {
            bytes[i] = i < 6 ? header[i] : i < 12 ? pcrField[i - 6] : (byte)0xFF;
        }
        return bytes;
    }

    private static void TestConversion(string folder)
    {
        byte[] script = Encoding.UTF8.GetBytes(
            "\uFEFF[TIME 1000]First cue\r\nsecond line\r\n[WAIT 2.5sec]\r\n[TIME 4000]\\NThird\r\n" +
            "[TIME 3723004.9]tail\r\n[TIME 3723999]\r\n");
        byte[] expected = Encoding.UTF8.GetBytes(
            "\uFEFF1\n00:00:01,000 --> 00:00:03,500\nFirst cue\\Nsecond line\r\n\r\n" +
            "2\n00:00:04,000 --> 01:02:03,004\nThird\r\n\r\n" +
            "3\n01:02:03,004 --> 01:02:03,999\ntail\r\n\r\n");
        string input = Path.Combine(folder, "\u5B57\u5E55 \u2602 \U0001F3AC.txt");
        string output = Path.Combine(folder, "\u51FA\u529B.srt");
        File.WriteAllBytes(input, script);

        CQuendle quendle = new CQuendle();
        Check("Conv converts with non-ASCII UTF-16 names", quendle.Conv(input, output));
        Check("the SRT bytes are exact",
              File.Exists(output) && Convert.ToBase64String(File.ReadAllBytes(output)) ==
                                         Convert.ToBase64String(expected));
        Check("a missing script gives false",
              !quendle.Conv(Path.Combine(folder, "missing.txt"), Path.Combine(folder, "x.srt")));
        Check("nothing is created for a missing script", !File.Exists(Path.Combine(folder, "x.srt")));
        Check("a name that is not valid UTF-16 cannot be opened here",
              !quendle.Conv(input, Path.Combine(folder, "bad\uD800.srt")));

        string target = Path.Combine(folder, "never.srt");
        Throws<NullReferenceException>("a null script name", delegate { quendle.Conv(null, target); });
        Throws<NullReferenceException>("a null target name", delegate { quendle.Conv(input, null); });
        Throws<IndexOutOfRangeException>("an empty script name", delegate { quendle.Conv("", target); });
        Throws<IndexOutOfRangeException>("an empty target name", delegate { quendle.Conv(input, ""); });
        Check("no file is opened before those errors", !File.Exists(target));

        // The options: WebVTT and SRT line breaks, with the expected bytes written out from
        // the formats.
        ConversionOptions options = new ConversionOptions();
        Check("the default options are Conv's", options.Echo && options.Format == CueFormat.Srt &&
                                                 options.LineBreaks == LineBreaks.Separator);
        string plain = Path.Combine(folder, "plain.srt");
        Check("Conv with the default options", quendle.Conv(input, plain, options));
        Check("the default options write what Conv writes",
              Convert.ToBase64String(File.ReadAllBytes(plain)) == Convert.ToBase64String(expected));
        options.Echo = false;
        options.Format = CueFormat.WebVtt;
        string vtt = Path.Combine(folder, "出力.vtt");
        Check("Conv writes WebVTT", quendle.Conv(input, vtt, options));
        byte[] expectedVtt = Encoding.UTF8.GetBytes(
            "WEBVTT\n\n1\n00:00:01.000 --> 00:00:03.500\nFirst cue\nsecond line\n\n" +
            "2\n00:00:04.000 --> 01:02:03.004\nThird\n\n" +
            "3\n01:02:03.004 --> 01:02:03.999\ntail\n\n");
        Check("the WebVTT bytes are exact",
              File.Exists(vtt) && Convert.ToBase64String(File.ReadAllBytes(vtt)) ==
                                      Convert.ToBase64String(expectedVtt));
        options.Format = CueFormat.Srt;
        options.LineBreaks = LineBreaks.Srt;
        string lines = Path.Combine(folder, "lines.srt");
        Check("Conv writes SRT line breaks", quendle.Conv(input, lines, options));
        byte[] expectedLines = Encoding.UTF8.GetBytes(
            "\uFEFF1\n00:00:01,000 --> 00:00:03,500\nFirst cue\r\nsecond line\r\n\r\n" +
            "2\n00:00:04,000 --> 01:02:03,004\nThird\r\n\r\n" +
            "3\n01:02:03,004 --> 01:02:03,999\ntail\r\n\r\n");
        Check("the SRT line-break bytes are exact",
              File.Exists(lines) && Convert.ToBase64String(File.ReadAllBytes(lines)) ==
                                        Convert.ToBase64String(expectedLines));
        Check("options: a missing script gives false",
              !quendle.Conv(Path.Combine(folder, "missing.txt"), Path.Combine(folder, "y.vtt"), options));
        Throws<NullReferenceException>("null options", delegate { quendle.Conv(input, target, null); });
        Throws<NullReferenceException>("options: a null name", delegate { quendle.Conv(null, target, options); });
        Throws<IndexOutOfRangeException>("options: an empty name", delegate { quendle.Conv(input, "", options); });
        options.Format = (CueFormat)5;
        Throws<IndexOutOfRangeException>("a format with no name", delegate { quendle.Conv(input, target, options); });
        Check("no file is opened before the options' errors", !File.Exists(target));
    }

    private static void TestPackets()
    {
        byte[] none = new byte[6];
        PacketCase[] cases = {
            new PacketCase("PCR base 90", Packet(0x30, 0x10, new byte[] { 0, 0, 0, 0x2D, 0, 0 }, 188), true, 1.0),
            new PacketCase("PCR base 1", Packet(0x30, 0x10, new byte[] { 0, 0, 0, 0, 0x80, 0 }, 188), true, 300.0 / 27000.0),
            new PacketCase("PCR extension 256", Packet(0x30, 0x10, new byte[] { 0, 0, 0, 0, 0x01, 0 }, 188), true, 256.0 / 27000.0),
            new PacketCase("largest PCR", Packet(0x30, 0x10, new byte[] { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }, 188), true, (8589934591.0 * 300 + 511) / 27000.0),
            new PacketCase("payload only", Packet(0x10, 0x10, none, 188), false, 0.0),
            new PacketCase("adaptation field only", Packet(0x20, 0x50, none, 188), true, 0.0),
            new PacketCase("PCR flag clear", Packet(0x30, 0x00, none, 188), false, 0.0),
            new PacketCase("reserved bits of byte 10", Packet(0x30, 0x10, new byte[] { 0, 0, 0, 0x2D, 0x7E, 0 }, 12), true, 1.0),
            new PacketCase("a large packet", Packet(0x30, 0x10, new byte[] { 0, 0, 0, 0x2D, 0, 0 }, 4096), true, 1.0),
        };
        foreach (PacketCase c in cases)
        {
            CPacket packet = new CPacket(c.Bytes);
            Check(c.Name + ": HasPCR", packet.HasPCR() == c.Has);
            Check(c.Name + ": GetPCR", packet.GetPCR() == c.Ms);
        }

        byte[] caller = Packet(0x30, 0x10, new byte[] { 0, 0, 0, 0x2D, 0, 0 }, 188);
        CPacket copy = new CPacket(caller);
        for (int i = 0; i < caller.Length; i++)
        {
            caller[i] = 0;
        }
        Check("the packet keeps its own copy", copy.HasPCR() && copy.GetPCR() == 1.0);

        Throws<NullReferenceException>("a null array", delegate { new CPacket(null); });
        Throws<IndexOutOfRangeException>("an empty packet", delegate { new CPacket(new byte[0]); });
        Throws<IndexOutOfRangeException>("no byte 3", delegate { new CPacket(new byte[] { 0x47, 0, 0 }); });
        Throws<IndexOutOfRangeException>("an adaptation field without byte 5",
                                         delegate { new CPacket(new byte[] { 0x47, 0, 0, 0x30, 7 }); });
        CPacket shortPacket = new CPacket(new byte[] { 0x47, 0, 0, 0x10 });
        Check("a 4-byte payload packet is valid", !shortPacket.HasPCR());
        Throws<IndexOutOfRangeException>("GetPCR without bytes 6 to 11", delegate { shortPacket.GetPCR(); });
        CPacket elevenBytes = new CPacket(Packet(0x30, 0x10, none, 11));
        Check("11 bytes are judged", elevenBytes.HasPCR());
        Throws<IndexOutOfRangeException>("GetPCR on 11 bytes", delegate { elevenBytes.GetPCR(); });
    }

    private static T Attribute<T>(Assembly assembly) where T : Attribute
    {
        object[] found = assembly.GetCustomAttributes(typeof(T), false);
        return found.Length == 1 ? (T)found[0] : null;
    }

    private static void TestIdentity(string release)
    {
        Assembly assembly = typeof(CQuendle).Assembly;
        Version version = assembly.GetName().Version;
        // The numbers of the release that a tree leads to ("1.2.0" of "1.2.0-dev"), in four
        // parts; the informational version says all. The assembly's own version, which hosts
        // bind to, is the interface's major number alone ("1.0.0.0"), as the SONAME is.
        string numbers = release.Split('-')[0];
        Check("the assembly's version is the interface's major number",
              version.ToString() == numbers.Split('.')[0] + ".0.0.0");
        byte[] token = assembly.GetName().GetPublicKeyToken();
        Check("the assembly has a strong name", token != null && token.Length == 8);
        AssemblyFileVersionAttribute file = Attribute<AssemblyFileVersionAttribute>(assembly);
        Check("the file version is the release's", file != null && file.Version == numbers + ".0");
        AssemblyInformationalVersionAttribute text =
            Attribute<AssemblyInformationalVersionAttribute>(assembly);
        Check("the informational version is the library's",
              text != null && text.InformationalVersion == release);
        AssemblyTitleAttribute title = Attribute<AssemblyTitleAttribute>(assembly);
        AssemblyProductAttribute product = Attribute<AssemblyProductAttribute>(assembly);
        ComVisibleAttribute comVisible = Attribute<ComVisibleAttribute>(assembly);
        CLSCompliantAttribute clsCompliant = Attribute<CLSCompliantAttribute>(assembly);
        Check("title is Quendle", title != null && title.Title == "Quendle");
        Check("product is Quendle", product != null && product.Product == "Quendle");
        Check("not visible to COM", comVisible != null && !comVisible.Value);
        Check("CLS-compliant", clsCompliant != null && clsCompliant.IsCompliant);
        // What a .NET 2.0 host needs: metadata of the 2.0 runtime, references to 2.0 only.
        Check("built for the 2.0 runtime", assembly.ImageRuntimeVersion == "v2.0.50727");
        Check("this host is built for the 2.0 runtime",
              typeof(QuendleTests).Assembly.ImageRuntimeVersion == "v2.0.50727");
        foreach (AssemblyName reference in assembly.GetReferencedAssemblies())
        {
            Check("references " + reference.Name + " 2.0", reference.Version == new Version(2, 0, 0, 0));
        }
        Check("the public classes are in namespace Quendle",
              typeof(CQuendle).Namespace == "Quendle" && typeof(CPacket).Namespace == "Quendle");
        Check("GetPCRValue is private",
              typeof(CPacket).GetMethod("GetPCRValue", BindingFlags.NonPublic | BindingFlags.Instance) != null &&
              typeof(CPacket).GetMethod("GetPCRValue", BindingFlags.Public | BindingFlags.Instance) == null);
        Check("the fields are data and m_hasPCR",
              typeof(CPacket).GetField("data", BindingFlags.NonPublic | BindingFlags.Instance) != null &&
              typeof(CPacket).GetField("m_hasPCR", BindingFlags.NonPublic | BindingFlags.Instance) != null);
    }

    // --- the script check and the clock check

    private static string Json(string text)
    {
        StringBuilder out_ = new StringBuilder("\"");
        foreach (char c in text)
        {
            if (c == '"' || c == '\\')
            {
                out_.Append('\\').Append(c);
            }
            else if (c < ' ')
            {
                out_.Append("\\u").Append(((int)c).ToString("x4"));
            }
            else
            {
                out_.Append(c);
            }
        }
        return out_.Append('"').ToString();
    }

    private static string Json(double value)
    {
        return double.IsNaN(value) || double.IsInfinity(value) ? "null" : value.ToString("R", CultureInfo.InvariantCulture);
    }

    // One JSON object a line, for the test that holds them to the command line's documents.
    private static int DumpCheck(string script, string profile)
    {
        CScriptCheck check = new CScriptCheck(CheckRules.Profile(profile));
        check.Finding += delegate(CheckFinding f)
        {
            Console.WriteLine("{\"rule\": " + Json(f.Rule) + ", \"level\": " +
                              Json(f.Level == CheckLevel.Error ? "error" : "warning") +
                              ", \"line\": " + f.Line + ", \"column\": " + f.Column +
                              ", \"code_point_column\": " + f.CodePointColumn +
                              ", \"cue\": " + (f.Cue.HasValue ? f.Cue.Value.ToString() : "null") +
                              ", \"message\": " + Json(f.Message) + "}");
        };
        long cues = check.Check(script);
        Console.WriteLine("{\"cues\": " + cues + "}");
        return 0;
    }

    // The whole stream check of a file as JSON lines, one an indicator and a program, then
    // the verdict and the document, for the comparison with the command line.
    private static int DumpStream(string stream)
    {
        using (CStreamCheck check = new CStreamCheck())
        {
            byte[] bytes = File.ReadAllBytes(stream);
            for (int at = 0; at < bytes.Length; at += 7001)
            {
                check.Feed(bytes, at, Math.Min(7001, bytes.Length - at));
            }
            check.Finish();
            StreamIndicator[] catalogue = StreamIndicator.All();
            StreamIndicatorResult[] results = check.Indicators();
            for (int i = 0; i < catalogue.Length; i++)
            {
                StreamIndicatorResult r = results[i];
                Console.WriteLine("{\"indicator\": {\"number\": " + Json(catalogue[i].Number) +
                                  ", \"name\": " + Json(catalogue[i].Name) +
                                  ", \"priority\": " + catalogue[i].Priority +
                                  ", \"errors\": " + r.Errors + ", \"counts\": " + (r.Counts ? "true" : "false") +
                                  ", \"first_packet\": " + (r.FirstPacket < 0 ? "null" : r.FirstPacket.ToString()) +
                                  ", \"last_packet\": " + (r.LastPacket < 0 ? "null" : r.LastPacket.ToString()) + "}}");
            }
            foreach (StreamProgram p in check.Programs())
            {
                StringBuilder streams = new StringBuilder();
                foreach (ProgramStream s in p.Streams)
                {
                    streams.Append(streams.Length == 0 ? "" : ", ");
                    streams.Append("{\"pid\": " + s.Pid + ", \"stream_type\": " + s.StreamType +
                                   ", \"type\": " + Json(s.TypeName) + ", \"language\": " +
                                   (s.Language == null ? "null" : Json(s.Language)) +
                                   ", \"scrambled\": " + (s.Scrambled ? "true" : "false") + "}");
                }
                string clock = p.Clock == StreamClockKind.PCR ? "pcr" : p.Clock == StreamClockKind.Arrival ? "arrival" : "none";
                Console.WriteLine("{\"program\": {\"number\": " + p.Number + ", \"pmt_pid\": " + p.PmtPid +
                                  ", \"pcr_pid\": " + p.PcrPid + ", \"pmt_version\": " + p.PmtVersion +
                                  ", \"clock\": {\"kind\": " + Json(clock) + ", \"pid\": " +
                                  (p.Clock == StreamClockKind.PCR ? p.ClockPid.ToString() : "null") + "}" +
                                  ", \"streams\": [" + streams + "]}}");
            }
            Console.WriteLine("{\"failed\": " + (check.Failed ? "true" : "false") + "}");
            Console.WriteLine("{\"document\": " + check.Json().Replace("\n", " ") + "}");
        }
        return 0;
    }

    private static int DumpPcr(string stream)
    {
        using (CPCRAnalyser analyser = new CPCRAnalyser())
        {
            analyser.Event += delegate(PCREvent e)
            {
                Console.WriteLine("{\"event\": {\"packet\": " + e.Packet + ", \"pid\": " + e.Pid +
                                  ", \"kind\": " + Json(e.Kind) + ", \"value\": " + Json(e.Value) + "}}");
            };
            byte[] bytes = File.ReadAllBytes(stream);
            // In uneven pieces, as a host reading a socket would feed it.
            for (int at = 0; at < bytes.Length; at += 7001)
            {
                analyser.Feed(bytes, at, Math.Min(7001, bytes.Length - at));
            }
            analyser.Finish();
            foreach (PCRPidReport r in analyser.Results)
            {
                Console.WriteLine("{\"pid\": " + r.Pid + ", \"pcrs\": " + r.Pcrs +
                                  ", \"interval_ms\": {\"min\": " + Json(r.IntervalMinMs) +
                                  ", \"mean\": " + Json(r.IntervalMeanMs) + ", \"max\": " + Json(r.IntervalMaxMs) +
                                  "}, \"repetition_errors\": " + r.RepetitionErrors +
                                  ", \"discontinuity_errors\": " + r.DiscontinuityErrors +
                                  ", \"declared_discontinuities\": " + r.DeclaredDiscontinuities +
                                  ", \"continuity_errors\": " + r.ContinuityErrors +
                                  ", \"transport_errors\": " + r.TransportErrors +
                                  ", \"constant_bitrate\": " +
                                  (r.ConstantBitrate.HasValue ? (r.ConstantBitrate.Value ? "true" : "false") : "null") +
                                  ", \"bitrate_bps\": " + Json(r.BitrateBps) +
                                  ", \"accuracy_ns\": {\"judged\": " + (r.AccuracyJudged ? "true" : "false") +
                                  ", \"max_abs\": " + Json(r.AccuracyMaxAbsNs) + ", \"errors\": " + r.AccuracyErrors + "}}");
            }
        }
        return 0;
    }

    private static void Expect<T>(string name, Body body) where T : Exception
    {
        try
        {
            body();
            Check(name + " throws " + typeof(T).Name, false);
        }
        catch (T)
        {
            Check(name, true);
        }
        catch (Exception e)
        {
            Check(name + " throws " + typeof(T).Name + ", not " + e.GetType().Name, false);
        }
    }

    private static void TestScriptCheck(string folder)
    {
        string script = Path.Combine(folder, "check.txt");
        StringBuilder text = new StringBuilder("\uFEFFnote\n");
        for (int i = 0; i < 2000; i++)
        {
            text.Append("[TIME " + (i * 100) + "]cue " + i + "\n");
        }
        File.WriteAllText(script, text.ToString(), new UTF8Encoding(false));
        List<CheckFinding> all = new CScriptCheck().CheckAll(script);
        Check("findings come back", all.Count > 2000);
        Check("a finding about no cue has a null cue", all[0].Rule == "before-first-time" && !all[0].Cue.HasValue);
        Check("a finding about a cue has its number", all[1].Cue.HasValue && all[1].Cue.Value == 1);

        // A collected delegate would crash here: the garbage collector runs during the check.
        int seen = 0;
        CScriptCheck collecting = new CScriptCheck(CheckRules.Profile("netflix"));
        collecting.Finding += delegate(CheckFinding f)
        {
            if (++seen % 100 == 0)
            {
                GC.Collect();
                GC.WaitForPendingFinalizers();
            }
        };
        collecting.Check(script);
        Check("the garbage collector during a check", seen == all.Count);

        // A handler's exception comes back after the native call, and no finding after it.
        int handed = 0;
        CScriptCheck throwing = new CScriptCheck();
        throwing.Finding += delegate(CheckFinding f)
        {
            if (++handed == 3)
            {
                throw new InvalidDataException("the host's own");
            }
        };
        Expect<InvalidDataException>("a handler that throws", delegate { throwing.Check(script); });
        Check("no finding after the handler threw", handed == 3);
        Check("the check goes on working", new CScriptCheck().CheckAll(script).Count == all.Count);

        Expect<FileNotFoundException>("a missing script", delegate { new CScriptCheck().Check(Path.Combine(folder, "missing.txt")); });
        Expect<DirectoryNotFoundException>("a missing folder", delegate { new CScriptCheck().Check(Path.Combine(Path.Combine(folder, "no"), "x.txt")); });
        Expect<ArgumentException>("an unknown profile", delegate { CheckRules.Profile("broadcast"); });
        Expect<ArgumentException>("a negative limit", delegate { new CheckRules().MaxCharsPerSecond = -1; });
        Expect<ArgumentException>("a limit that is NaN", delegate { new CheckRules().MinGapMs = double.NaN; });
        CheckRules none = CheckRules.Profile("none");
        Check("the none profile", none.MaxLineWidth == 0 && none.MinDurationMs == 0 && !none.EastAsianWidths);
        CheckRules ja = CheckRules.Profile("netflix-ja");
        Check("the netflix-ja profile", ja.MaxLineWidth == 13 && ja.EastAsianWidths);
        CheckRules strict = CheckRules.Profile("netflix");
        strict.MaxCharsPerSecond = 17;
        Check("a limit set", strict.MaxCharsPerSecond == 17);
    }

    private static void TestClockCheck(string data)
    {
        string stream = Path.Combine(Path.Combine(data, "ts"), "cbr-pcr60.ts");
        int events = 0;
        PCRPidReport[] results;
        using (CPCRAnalyser analyser = new CPCRAnalyser(40.0))
        {
            analyser.Event += delegate(PCREvent e) { events++; };
            byte[] bytes = File.ReadAllBytes(stream);
            analyser.Feed(bytes, 0, bytes.Length);
            analyser.Finish();
            results = analyser.Results;
        }
        Check("one PID of PCRs", results.Length == 1 && results[0].Pid == 256);
        PCRPidReport r0 = results[0];
        Check("60 ms intervals are repetition errors at 40 ms, each an event",
              r0.RepetitionErrors > r0.Pcrs / 2 &&
              events == r0.RepetitionErrors + r0.DiscontinuityErrors + r0.AccuracyErrors +
                        r0.ContinuityErrors + r0.TransportErrors + r0.DeclaredDiscontinuities);
        Check("a constant bitrate, judged", results[0].ConstantBitrate == true && results[0].AccuracyJudged);
        PCRPidReport[] whole = CPCRAnalyser.Analyse(stream);
        Check("Analyse(fileName)", whole.Length == 1 && whole[0].Pcrs == results[0].Pcrs &&
              whole[0].AccuracyMaxAbsNs == results[0].AccuracyMaxAbsNs);
        using (FileStream file = File.OpenRead(stream))
        {
            PCRPidReport[] read = CPCRAnalyser.Analyse(file);
            Check("Analyse(Stream)", read.Length == 1 && read[0].BitrateBps == whole[0].BitrateBps);
        }

        CPCRAnalyser disposed = new CPCRAnalyser();
        disposed.Dispose();
        disposed.Dispose();
        Check("Dispose twice", true);
        Expect<ObjectDisposedException>("Feed after Dispose", delegate { disposed.Feed(new byte[188], 0, 188); });
        Expect<ObjectDisposedException>("Results after Dispose", delegate { PCRPidReport[] r = disposed.Results; Check("unused", r == null); });
        Expect<ArgumentException>("a limit of 0", delegate { new CPCRAnalyser(0); });
        using (CPCRAnalyser analyser = new CPCRAnalyser())
        {
            Expect<ArgumentOutOfRangeException>("a count past the buffer", delegate { analyser.Feed(new byte[10], 5, 6); });
            int handed = 0;
            analyser.Event += delegate(PCREvent e)
            {
                handed++;
                throw new InvalidDataException("the host's own");
            };
            byte[] bytes = File.ReadAllBytes(Path.Combine(Path.Combine(data, "ts"), "cbr-pcr120.ts"));
            Expect<InvalidDataException>("an event handler that throws", delegate { analyser.Feed(bytes, 0, bytes.Length); });
            Check("no event after the handler threw", handed == 1);
            analyser.Finish();
            Check("the analyser goes on working", analyser.Results.Length == 1);
            Expect<InvalidOperationException>("Feed after Finish", delegate { analyser.Feed(bytes, 0, 188); });
        }
        // A capture is refused, never judged as stream bytes, whatever the pieces.
        byte[] capture = File.ReadAllBytes(Path.Combine(Path.Combine(data, "capture"), "loopback.pcap"));
        using (CPCRAnalyser analyser = new CPCRAnalyser())
        {
            analyser.Feed(capture, 0, 2);  // too few bytes to tell
            string message = null;
            try
            {
                analyser.Feed(capture, 2, capture.Length - 2);
            }
            catch (FormatException e)
            {
                message = e.Message;
            }
            Check("a capture fed as stream bytes is refused with the command line's message",
                  message == "no transport stream packets found (it is a pcap capture)");
            Expect<FormatException>("Finish of a capture", delegate { analyser.Finish(); });
            Check("nothing of a capture is judged", analyser.AllResults.Length == 0);
        }
        Expect<FormatException>("Analyse of a capture", delegate {
            CPCRAnalyser.Analyse(new MemoryStream(capture));
        });
        // Every PID with errors: an audio PID without PCRs whose counters jump (0, 1, 5) and
        // that carries one packet with transport_error_indicator set.
        using (CPCRAnalyser analyser = new CPCRAnalyser())
        {
            byte[] plain = File.ReadAllBytes(Path.Combine(Path.Combine(data, "ts"), "cbr-pcr20.ts"));
            byte[] audio = new byte[4 * 188];
            int[] counters = { 0, 1, 5, 6 };
            for (int i = 0; i < 4; i++)
            {
                for (int j = 4; j < 188; j++)
                {
                    audio[i * 188 + j] = 0xFF;
                }
                audio[i * 188] = 0x47;
                audio[i * 188 + 1] = (byte)((i == 3 ? 0x80 : 0) | 0x0A);
                audio[i * 188 + 2] = 0xBC;
                audio[i * 188 + 3] = (byte)(0x10 | counters[i]);
            }
            analyser.Feed(plain, 0, plain.Length);
            analyser.Feed(audio, 0, audio.Length);
            analyser.Finish();
            PCRPidReport[] all = analyser.AllResults;
            Check("Results: the PIDs with PCRs", analyser.Results.Length == 1);
            Check("AllResults: the PID without PCRs too, with its errors",
                  all.Length == 2 && all[0].Pid == analyser.Results[0].Pid && all[1].Pid == 0xABC &&
                  all[1].Pcrs == 0 && all[1].ContinuityErrors == 1 && all[1].TransportErrors == 1);
        }
        // A host that forgets Dispose: the finaliser frees the native analyser.
        for (int i = 0; i < 100; i++)
        {
            new CPCRAnalyser().Feed(new byte[376], 0, 376);
        }
        GC.Collect();
        GC.WaitForPendingFinalizers();
        Check("finalisers ran without a fault", true);
    }

    // The resident memory of this process, in KiB (Linux).
    private static long ResidentKiB()
    {
        foreach (string line in File.ReadAllLines("/proc/self/status"))
        {
            if (line.StartsWith("VmRSS:"))
            {
                return long.Parse(line.Substring(6).Trim().Split(' ')[0], CultureInfo.InvariantCulture);
            }
        }
        return -1;
    }

    private static long GrowthKiB(int count, bool dispose)
    {
        GC.Collect();
        GC.WaitForPendingFinalizers();
        long before = ResidentKiB();
        long most = before;
        byte[] packets = new byte[376];
        for (int i = 0; i < count; i++)
        {
            CPCRAnalyser analyser = new CPCRAnalyser();
            analyser.Feed(packets, 0, packets.Length);
            if (dispose)
            {
                analyser.Dispose();
            }
            if (i % 500 == 0)
            {
                most = Math.Max(most, ResidentKiB());
            }
        }
        most = Math.Max(most, ResidentKiB());
        GC.Collect();
        GC.WaitForPendingFinalizers();
        return most - before;
    }

    private static void TestUnderLoad(string folder, string data)
    {
        // Analysers nobody disposes are collected as their native memory grows: the runtime
        // knows of it. Without that, 10,000 of them held some 900 MiB.
        if (File.Exists("/proc/self/status"))
        {
            long disposed = GrowthKiB(10000, true);
            long undisposed = GrowthKiB(10000, false);
            Check("10,000 undisposed analysers stay near the disposed figure (" + undisposed +
                  " KiB against " + disposed + " KiB)",
                  undisposed < Math.Max(4 * disposed, 160 * 1024));
        }

        // One check shared by 8 threads, one of whose handlers throws: that thread gets its
        // exception, the other seven every finding.
        string script = Path.Combine(folder, "shared.txt");
        StringBuilder text = new StringBuilder();
        for (int i = 0; i < 3000; i++)
        {
            text.Append("[TIME " + (i * 100) + "]cue " + i + "\n");
        }
        File.WriteAllText(script, text.ToString(), new UTF8Encoding(false));
        int expected = new CScriptCheck().CheckAll(script).Count;
        CScriptCheck shared = new CScriptCheck();
        Dictionary<int, int> counts = new Dictionary<int, int>();
        Dictionary<int, string> outcomes = new Dictionary<int, string>();
        int thrower = -1;
        object guard = new object();
        shared.Finding += delegate(CheckFinding f)
        {
            int id = System.Threading.Thread.CurrentThread.ManagedThreadId;
            int seen;
            lock (guard)
            {
                counts.TryGetValue(id, out seen);
                counts[id] = ++seen;
            }
            if (id == thrower && seen == 5)
            {
                throw new InvalidDataException("this thread's handler");
            }
        };
        System.Threading.Thread[] threads = new System.Threading.Thread[8];
        for (int t = 0; t < threads.Length; t++)
        {
            threads[t] = new System.Threading.Thread(delegate()
            {
                string outcome = "returned";
                try
                {
                    shared.Check(script);
                }
                catch (Exception e)
                {
                    outcome = e.GetType().Name;
                }
                lock (guard)
                {
                    outcomes[System.Threading.Thread.CurrentThread.ManagedThreadId] = outcome;
                }
            });
        }
        thrower = threads[3].ManagedThreadId;
        foreach (System.Threading.Thread thread in threads)
        {
            thread.Start();
        }
        foreach (System.Threading.Thread thread in threads)
        {
            thread.Join();
        }
        int whole = 0;
        foreach (System.Threading.Thread thread in threads)
        {
            int id = thread.ManagedThreadId;
            string outcome;
            int seen;
            outcomes.TryGetValue(id, out outcome);
            counts.TryGetValue(id, out seen);
            if (id == thrower)
            {
                Check("the throwing thread gets its handler's exception, and no finding after it",
                      outcome == "InvalidDataException" && seen == 5);
            }
            else if (outcome == "returned" && seen == expected)
            {
                whole++;
            }
        }
        Check("the seven other threads get every finding and no exception", whole == 7);

        // Feed, Finish and Results from an Event handler are refused with a message saying
        // why; the analyser goes on.
        byte[] bytes = File.ReadAllBytes(Path.Combine(Path.Combine(data, "ts"), "cbr-pcr120.ts"));
        using (CPCRAnalyser analyser = new CPCRAnalyser())
        {
            string message = "";
            analyser.Event += delegate(PCREvent e)
            {
                try
                {
                    analyser.Feed(bytes, 0, 188);
                }
                catch (InvalidOperationException refused)
                {
                    message = refused.Message;
                }
                PCRPidReport[] partial = analyser.Results;
                Check("unused", partial == null);
            };
            Expect<InvalidOperationException>("Results in an Event handler",
                                              delegate { analyser.Feed(bytes, 0, bytes.Length); });
            Check("Feed in an Event handler is refused: " + message,
                  message.IndexOf("Feed cannot be called from an Event handler") == 0);
        }
    }

    private static int Main(string[] args)
    {
        if (args.Length == 3 && args[0] == "--dump-check")
        {
            return DumpCheck(args[1], args[2]);
        }
        if (args.Length == 2 && args[0] == "--dump-pcr")
        {
            return DumpPcr(args[1]);
        }
        if (args.Length == 2 && args[0] == "--dump-stream")
        {
            return DumpStream(args[1]);
        }
        string folder = Path.Combine(Path.GetTempPath(), "quendle-dotnet-" + Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(folder);
        try
        {
            TestConversion(folder);
            TestPackets();
            TestIdentity(args.Length > 0 ? args[0] : "");
            TestScriptCheck(folder);
            TestClockCheck(args.Length > 1 ? args[1] : "");
            TestUnderLoad(folder, args.Length > 1 ? args[1] : "");
        }
        catch (Exception e)
        {
            failed++;
            Console.Error.WriteLine("FAILED: unexpected " + e);
        }
        finally
        {
            Directory.Delete(folder, true);
        }
        Console.Out.Flush();
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }
}
