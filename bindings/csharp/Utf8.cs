// Strings cross the plug-ins' C interface as UTF-8 both ways, whatever the system's code
// page: explicit byte arrays in, NUL-terminated bytes decoded out.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Korvel
{
    public static class Utf8
    {
        // The text as NUL-terminated UTF-8; null stays null (the exports refuse it).
        public static byte[] Terminated(string text)
        {
            if (text == null)
                return null;
            var bytes = new byte[Encoding.UTF8.GetByteCount(text) + 1];
            Encoding.UTF8.GetBytes(text, 0, text.Length, bytes, 0);
            return bytes;
        }

        // The bytes up to the first NUL (or all of them).
        public static string FromBytes(byte[] bytes)
        {
            int end = Array.IndexOf(bytes, (byte)0);
            return Encoding.UTF8.GetString(bytes, 0, end < 0 ? bytes.Length : end);
        }

        public static string FromNative(IntPtr text)
        {
            if (text == IntPtr.Zero)
                return string.Empty;
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0)
                ++length;
            var bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return Encoding.UTF8.GetString(bytes);
        }
    }
}
