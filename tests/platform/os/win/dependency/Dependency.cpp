// A DLL that another test DLL imports by name: where the system looks for it shows which
// folders a library load searches.
extern "C" __declspec(dllexport) int korvelTestDependency() {
    return 42;
}
