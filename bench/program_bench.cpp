// program_bench: programs 1 MiB into a simulated chip through the whole chain as flashhost runs
// it (its session, debugger host and endpoint, the service library over the in-process
// transport, the driver, the agents on the simulated core), and splits the processor time of
// the program command into the simulator's runs of the agents and everything else.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "bench_timing.h"
#include "host/flashhost_session.h"

namespace {

constexpr uint32_t kImageBytes = 0x100000;
constexpr const char* kChip = "p5674";
constexpr int kProgramRounds = 7;

// Processor time of this process so far: time spent asleep or waiting is not counted. The value
// has meaning just as a difference between two readings.
double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// What the counters say at one moment of a session.
struct Reading {
  // These are running totals, so a figure for one command is the difference between a reading
  // before it and one after it.
  double cpu = 0;
  sim::RunTotals runs{};
  uint64_t wire = 0;
};

Reading read_counters(const flashhost::Session& session) {
  Reading r;
  r.cpu = cpu_seconds();
  // A session may have no target or transport at the moment of reading; the matching fields then
  // stay zero.
  if (session.target() != nullptr) r.runs = session.target()->run_totals();
  if (const ZPXTransport* transport = session.transport()) {
    // Both directions are added, so answers count towards the wire figure as well as requests.
    r.wire = transport->getBytesSent() + transport->getBytesReceived();
  }
  return r;
}

// The figures of one round: the program command from its start to the session's end.
struct Round {
  double total_seconds = 0;
  double simulator_seconds = 0;
  // Time outside the simulator divided by time inside it: 100 ms in total with 80 ms simulated
  // gives 0.25, printed as 25.0%.
  double overhead_ratio = 0;
  double wire_per_byte = 0;
  uint64_t instructions = 0;
  uint64_t runs = 0;
};

// Runs a fresh session and fills round from the differences between two readings. On a failed
// session it returns false and leaves round untouched.
bool program_once(const std::string& image, Round& round) {
  flashhost::Options options;
  options.chip = kChip;
  options.verbosity = -1;
  flashhost::Command detect;
  detect.kind = flashhost::CommandKind::detect;
  flashhost::Command program;
  program.kind = flashhost::CommandKind::program;
  program.file = image;
  program.address = 0;
  // Detection comes first as its own command, so its cost falls before the first reading and stays
  // out of the round.
  options.commands = {detect, program};
  flashhost::Session session(std::move(options), {FLASHHOST_LIBRARY, "c90flFlash_so", FLASHHOST_CONFIG_DIR, {}});
  Reading before;
  // The hook takes the starting reading when the program command is about to run and ignores the
  // detect command. It holds references to session and before, both of which are alive throughout
  // run().
  session.before_command = [&](const flashhost::Command& c) {
    if (c.kind == flashhost::CommandKind::program) before = read_counters(session);
  };
  if (session.run() != flashhost::exit_ok) return false;
  // This must be read while the session still exists, since the counters belong to its target and
  // transport.
  const Reading after = read_counters(session);
  round.total_seconds = after.cpu - before.cpu;
  round.simulator_seconds = after.runs.cpu_seconds - before.runs.cpu_seconds;
  round.overhead_ratio = (round.total_seconds - round.simulator_seconds) / round.simulator_seconds;
  round.wire_per_byte = static_cast<double>(after.wire - before.wire) / kImageBytes;
  round.instructions = after.runs.instructions - before.runs.instructions;
  round.runs = after.runs.runs - before.runs.runs;
  return true;
}

bool write_image(const std::filesystem::path& path) {
  std::vector<char> bytes(kImageBytes);
  // The fixed seed makes the image the same on each run of the benchmark.
  std::mt19937 random(14);
  for (char& b : bytes) b = static_cast<char>(random());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Takes a pointer to a member, so one function serves the double fields and the integer counters.
// The rounds must not be empty, because bench::median indexes into the values.
template <typename Field>
double median_of(const std::vector<Round>& rounds, Field field) {
  std::vector<double> values;
  for (const Round& r : rounds) values.push_back(static_cast<double>(r.*field));
  return bench::median(values);
}

// Each figure is a median of its own, possibly from different rounds. The printed percentage is
// the median of the per-round ratios, so it need not equal the quotient of the two printed times.
void report(const std::vector<Round>& rounds) {
  const double total = median_of(rounds, &Round::total_seconds);
  const double simulator = median_of(rounds, &Round::simulator_seconds);
  const double instructions = median_of(rounds, &Round::instructions);
  std::printf("program_bench: 1 MiB into %s through flashhost, the transport, the driver and the agents "
              "(processor time of the program command, median of %d rounds)\n",
              kChip, kProgramRounds);
  std::printf("  whole command                      %8.1f ms\n", total * 1e3);
  std::printf("  simulator running the agents       %8.1f ms  (%.0f runs, %.2f M instructions, %.1f M/s)\n",
              simulator * 1e3, median_of(rounds, &Round::runs), instructions / 1e6,
              instructions / simulator / 1e6);
  std::printf("  chain outside the simulator        %8.1f ms  = %.1f%% of the simulator's time (target <= 25%%)\n",
              (total - simulator) * 1e3, 100 * median_of(rounds, &Round::overhead_ratio));
  std::printf("  bytes on the wire per byte programmed %.3f\n", median_of(rounds, &Round::wire_per_byte));
}

}  // namespace

int main() {
  std::error_code error;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path(error) / ("program_bench-" + std::to_string(std::random_device{}()));
  // create_directory returns false when the name already exists, so a clash ends the run and the
  // benchmark never works in, or removes, a directory it did not make.
  if (error || !std::filesystem::create_directory(dir, error)) {
    std::fprintf(stderr, "program_bench: cannot make a temporary directory\n");
    return 1;
  }
  const std::filesystem::path image = dir / "image.bin";
  bool ok = write_image(image);
  std::vector<Round> rounds;
  // One untimed round loads the library and warms the caches.
  for (int i = 0; ok && i <= kProgramRounds; ++i) {
    Round round;
    ok = program_once(image.string(), round);
    // The loop makes eight rounds and keeps the last seven, an odd number, so each median is a
    // measured value. A failure ends the loop through ok, and report is then not reached.
    if (i > 0) rounds.push_back(round);
  }
  // The directory is removed before ok is tested, so a failed run cleans up too. The overload with
  // an error code does not throw.
  std::filesystem::remove_all(dir, error);
  if (!ok) {
    std::fprintf(stderr, "program_bench: programming failed\n");
    return 1;
  }
  report(rounds);
  return 0;
}
