// SPDX-License-Identifier: MIT
// A .NET host built against the installed Quendle.dll, using both classes.
using System;
using Quendle;

internal static class Host
{
    private static int Main(string[] args)
    {
        CPacket packet = new CPacket(new byte[] { 0x47, 0x01, 0x00, 0x30, 0x07, 0x10, 0, 0, 0, 0x2D, 0, 0 });
        bool converted = new CQuendle().Conv(args[0], args[1]);
        Console.WriteLine("pcr " + (packet.HasPCR() ? 1 : 0) + " " + packet.GetPCR());
        Console.WriteLine("converted " + (converted ? 1 : 0));
        // Where the runtime found the assembly: the global assembly cache, or a folder.
        Console.WriteLine("gac " + (typeof(CQuendle).Assembly.GlobalAssemblyCache ? 1 : 0));
        return converted ? 0 : 1;
    }
}
