// SPDX-License-Identifier: MIT
using System;

namespace Quendle
{
    /// <summary>One MPEG-2 transport-stream packet, and the program clock reference (PCR)
    /// it may carry.</summary>
    public class CPacket
    {
        private readonly byte[] data;
        private readonly bool m_hasPCR;

        /// <summary>Copies the packet's bytes and judges whether they carry a PCR.</summary>
        /// <exception cref="NullReferenceException">data is null.</exception>
        /// <exception cref="IndexOutOfRangeException">the packet has no byte 3, or signals
        /// an adaptation field and has no byte 5.</exception>
        public CPacket(byte[] data)
        {
            if (data == null)
            {
                throw new NullReferenceException();
            }
            this.data = (byte[])data.Clone();
            m_hasPCR = NativeMethods.Check(
                NativeMethods.PacketHasPcr(this.data, new UIntPtr((uint)this.data.Length))) == 1;
        }

        /// <summary>Whether the packet carries a PCR, as judged when it was built.</summary>
        public bool HasPCR()
        {
            return m_hasPCR;
        }

        /// <summary>The PCR field (bytes 6 to 11) in milliseconds, whether or not HasPCR()
        /// is true.</summary>
        /// <exception cref="IndexOutOfRangeException">the packet is shorter than 12
        /// bytes.</exception>
        public double GetPCR()
        {
            return GetPCRValue();
        }

        private double GetPCRValue()
        {
            double ms;
            NativeMethods.Check(
                NativeMethods.PacketGetPcr(data, new UIntPtr((uint)data.Length), out ms));
            return ms;
        }
    }
}
