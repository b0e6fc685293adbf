// A DLL that an ASPI library imports, planted beside it: the library port must never load it
// from there.
extern "C" __declspec(dllexport) int PlantedDependency() { return 1; }
