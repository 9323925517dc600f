// A DLL whose import table names korvel_test_dependency.dll.
extern "C" __declspec(dllimport) int korvelTestDependency();

extern "C" __declspec(dllexport) int korvelTestDependent() {
    return korvelTestDependency() + 1;
}
