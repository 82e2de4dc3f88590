using System;
using System.Reflection;
using System.Runtime.InteropServices;

[assembly: AssemblyTitle("Quendle")]
[assembly: AssemblyProduct("Quendle")]
[assembly: AssemblyDescription("Timed caption scripts to SubRip files, and MPEG-2 transport-stream clocks")]
// The compiler fills in build and revision: days since 2000-01-01, and seconds since
// midnight divided by 2.
[assembly: AssemblyVersion("1.0.*")]
[assembly: ComVisible(false)]
[assembly: CLSCompliant(true)]
