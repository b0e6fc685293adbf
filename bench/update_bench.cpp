// What the updater itself costs: a whole update of family E (224 WRITE BUFFER commands) and of
// family F (32 image blocks) in-process against the simulated drive model, with the simulator's
// own time measured the same way and taken off; and the program as a whole process beside the
// simulated drive library (start-up, peak memory of an update) against /bin/true, once with the
// simulator loaded into the updater and once with the remote library, which runs the simulator
// in a process of its own: the peak memory of the updater alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "package/bytes.h"
#include "package/demo_image.h"
#include "tests/program_fixture.h"

namespace {

using namespace discprog;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The simulated drives behind an in-process ASPI port that times every call into the simulator.
class TimedSimPort final : public AspiLibraryPort {
 public:
  explicit TimedSimPort(const testing::Json& description)
      : simulator_(sim::ParseDescription(description.dump(), "."), false) {}
  ModuleHandle Load(const std::string&) override { return 1; }
  bool TakeEntryPoints(ModuleHandle) override { return true; }
  std::uint32_t GetASPI32SupportInfo() override { return Timed([&] { return simulator_.SupportInfo(); }); }
  std::uint32_t SendASPI32Command(void* srb) override {
    if (static_cast<aspi::SRB_Header*>(srb)->SRB_Cmd == aspi::SC_EXEC_SCSI_CMD) ++commands;
    return Timed([&] { return simulator_.Send(srb); });
  }
  void Release(ModuleHandle) override {}

  std::uint64_t commands = 0;
  Clock::duration simulatorTime{};

 private:
  template <class F>
  std::uint32_t Timed(F call) {
    const auto start = Clock::now();
    const std::uint32_t result = call();
    simulatorTime += Clock::now() - start;
    return result;
  }
  sim::AspiSimulator simulator_;
};

struct Case {
  const char* model;
  std::uint32_t imageSize;
};

void WholeUpdate(benchmark::State& state, Case c) {
  PackageInfo info = ShippedPackageInfo();
  SetTextField(info.targetModel, c.model);
  info.imageSize = c.imageSize;
  const auto image = MakeDemoImage();
  testing::Json drive = testing::SimDrive(1, "1.00");
  drive["model"] = c.model;
  const testing::Json description = testing::Drives({drive});
  const testing::TestBlock block(info, image);

  std::uint64_t commands = 0;
  Clock::duration total{}, simulator{};
  for (auto _ : state) {
    state.PauseTiming();
    auto package = std::make_unique<Package>(*block.block);
    testing::FakeApplication app;
    testing::RecordingView view;
    testing::FakeHost host;
    ShellState shell;
    shell.silentMode = 1;
    testing::NoPassThroughDrives passThrough;
    TimedSimPort aspi(description);
    testing::CurrentDirectorySystem system;
    SteadyWaitClock clock;
    state.ResumeTiming();

    const auto start = Clock::now();
    Command command(CommandPorts{passThrough, aspi, system, clock}, package->values);
    TForm1 form(app, view, host, *package, command, shell);
    form.RunHidden();
    total += Clock::now() - start;

    simulator += aspi.simulatorTime;
    commands += aspi.commands;
    if (shell.ErrorLevel != 0 || form.discovery.compatibleCount != 0) state.SkipWithError("the update failed");
  }
  const double perCommand = static_cast<double>(commands) / static_cast<double>(state.iterations());
  using Micro = std::chrono::duration<double, std::micro>;
  state.counters["commands"] = perCommand;
  state.counters["updater_us_per_cmd"] =
      Micro(total - simulator).count() / static_cast<double>(commands);
  state.counters["simulator_us_per_cmd"] = Micro(simulator).count() / static_cast<double>(commands);
}

// --- whole processes ---

struct Run {
  double seconds = 0;
  long maxRssKb = 0;
  int status = 0;
};

// Runs the program through peak_rss, which reports the program's own peak memory; environment
// holds variables to add ("NAME=value").
Run Spawn(const std::vector<std::string>& args, const fs::path& directory,
          const std::vector<std::string>& environment = {}) {
  std::vector<std::string> full{DISCPROG_PEAK_RSS};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (const auto& a : full) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const fs::path report = directory / "peak_rss.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  const auto start = Clock::now();
  pid_t child = 0;
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    throw std::runtime_error("cannot start " + args[0]);
  }
  Run run;
  waitpid(child, &run.status, 0);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  // The report may follow what the program itself wrote there (the decoder's progress dots).
  std::ifstream in(report);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto at = text.rfind("peak_rss_kb ");
  if (at != std::string::npos) run.maxRssKb = std::stol(text.substr(at + 12));
  return run;
}

enum class Library { InProcess, Remote };

// The remote library starts this server (it is not beside the library's copy).
const std::vector<std::string> kRemoteEnvironment{std::string("DISCPROG_SIM_SERVER=") + DISCPROG_SIM_SERVER};

// A directory with the simulated drive library and a description of one drive.
fs::path RunDirectory(const std::string& name, const std::string& description, Library library) {
  const fs::path dir = fs::temp_directory_path() / ("discprog-bench-" + name + "-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::copy_file(library == Library::Remote ? DISCPROG_SIM_REMOTE_LIBRARY : DISCPROG_SIM_LIBRARY,
                dir / "wnaspi32.so", fs::copy_options::overwrite_existing);
  fs::permissions(dir / "wnaspi32.so", fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
  std::ofstream(dir / "simdrives.json") << description;
  return dir;
}

void Process(benchmark::State& state, const std::vector<std::string>& args, const fs::path& dir, Library library) {
  long maxRss = 0;
  for (auto _ : state) {
    fs::remove_all(dir / "simdrive-out");
    const Run run = Spawn(args, dir, library == Library::Remote ? kRemoteEnvironment : std::vector<std::string>{});
    state.SetIterationTime(run.seconds);
    maxRss = std::max(maxRss, run.maxRssKb);
    if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) state.SkipWithError("the program failed");
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(maxRss) / 1024.0;
}

// No trace and no drive files: the simulator's file writing is not the updater's time.
const std::string kDrive =
    R"({"record":false,"drives":[{"adapter":0,"target":1,"model":"FKY-485-","revision":"0.00","key0F02":"5A 3C 96"}]})";

void StartUp(benchmark::State& state, Library library) {
  const fs::path dir = RunDirectory("start", kDrive, library);
  Process(state, {DISCPROG_PROGRAM, "/lfo"}, dir, library);
  fs::remove_all(dir);
}

void TrueProgram(benchmark::State& state) {
  const fs::path dir = RunDirectory("true", kDrive, Library::InProcess);
  Process(state, {"/bin/true"}, dir, Library::InProcess);
  fs::remove_all(dir);
}

void RawUpdate(benchmark::State& state, Library library) {
  const fs::path dir = RunDirectory("raw", kDrive, library);
  Process(state, {DISCPROG_PROGRAM, "/s", "/lfo"}, dir, library);
  fs::remove_all(dir);
}

// A family E record package made with the package tool: one compressed record for the drive.
void RecordUpdate(benchmark::State& state, Library library) {
  const fs::path dir = RunDirectory("record", kDrive, library);
  auto image = MakeDemoImage();
  image.resize(0xD0000);
  const std::uint16_t sum = WordSum16(std::span(image).first(0xCFFFA));
  PutBe16(image, 0xCFFFA, static_cast<std::uint16_t>(0x10000u - sum));
  std::ofstream(dir / "record.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  const Run built = Spawn({DISCPROG_PACK, "build", "--program", DISCPROG_PROGRAM, "--out", (dir / "records").string(),
                           "--model", "FKY-485-", "--version", "1.02", "--record", "5A3C96=" + (dir / "record.bin").string()},
                          dir);
  if (built.status != 0) {
    state.SkipWithError("discprog-pack build failed");
    return;
  }
  Process(state, {(dir / "records").string(), "/s", "/lfo"}, dir, library);
  fs::remove_all(dir);
}

void StartUp(benchmark::State& state) { StartUp(state, Library::InProcess); }
void RawUpdate(benchmark::State& state) { RawUpdate(state, Library::InProcess); }
void RecordUpdate(benchmark::State& state) { RecordUpdate(state, Library::InProcess); }
void StartUpRemote(benchmark::State& state) { StartUp(state, Library::Remote); }
void RawUpdateRemote(benchmark::State& state) { RawUpdate(state, Library::Remote); }
void RecordUpdateRemote(benchmark::State& state) { RecordUpdate(state, Library::Remote); }

}  // namespace

BENCHMARK_CAPTURE(WholeUpdate, FamilyE, Case{"FKY-485-", 0x100000})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeUpdate, FamilyF, Case{"PFK-398-", 0x100000})->Unit(benchmark::kMillisecond);
BENCHMARK(TrueProgram)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(StartUp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(RawUpdate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(RecordUpdate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
// The updater alone: the simulator runs in simdrive-server, which peak_rss does not count.
BENCHMARK(StartUpRemote)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(RawUpdateRemote)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(RecordUpdateRemote)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
