// Built with aspi_stub.cpp into an ASPI library that imports PlantedDependency from a DLL of its
// own folder.
extern "C" __declspec(dllimport) int PlantedDependency();
extern "C" __declspec(dllexport) int UsesPlantedDependency() { return PlantedDependency(); }
