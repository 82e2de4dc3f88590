// SPDX-License-Identifier: MIT
// Exercises the Quendle assembly as a .NET host uses it, and prints "N passed, N failed".
using System;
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
        Check("the assembly's version is the release's", version.ToString() == release + ".0");
        AssemblyFileVersionAttribute file = Attribute<AssemblyFileVersionAttribute>(assembly);
        Check("the file version is the release's", file != null && file.Version == release + ".0");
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

    private static int Main(string[] args)
    {
        string folder = Path.Combine(Path.GetTempPath(), "quendle-dotnet-" + Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(folder);
        try
        {
            TestConversion(folder);
            TestPackets();
            TestIdentity(args.Length > 0 ? args[0] : "");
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
