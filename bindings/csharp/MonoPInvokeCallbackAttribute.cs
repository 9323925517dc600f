// Ahead-of-time compiled players call only static methods marked with this attribute from
// native code. The engine defines it (AOT.MonoPInvokeCallbackAttribute); outside the engine
// the binding brings its own, which the compilers recognise by the same name.
#if !UNITY_5_3_OR_NEWER
using System;

namespace AOT
{
    [AttributeUsage(AttributeTargets.Method)]
    public sealed class MonoPInvokeCallbackAttribute : Attribute
    {
        public MonoPInvokeCallbackAttribute(Type type) { Type = type; }

        // The delegate type the method is handed to native code as.
        public Type Type { get; private set; }
    }
}
#endif
