// Reads and writes one ~1 MiB pending-list-shaped document with our JSON layer and
// with nlohmann::json in the same run, then prints MB/s for each and the ratios.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace {

// A deterministic document: items with ids, hashes, nested payloads, Unicode
// summaries, escapes and numbers of every kind.
std::string make_document(std::size_t target_bytes) {
  // A fixed seed stepped by xorshift makes the document identical on every run, so results can be
  // compared across runs.
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  // Returns n random lowercase hex digits.
  auto hex = [&](int n) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i)
      s += digits[next() % 16];
    return s;
  };
  const char *summaries[] = {
      "Write to ~/Documents/report.txt",
      "Envoyer le r\xc3\xa9sum\xc3\xa9 \xc3\xa0 l'\xc3\xa9quipe \xe2\x80\x94 \xc3\xa9t\xc3\xa9 "
      "2024",
      "\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab\xe3\x82\x92\xe5\x89\x8a\xe9\x99\xa4\xe3\x81"
      "\x97\xe3\x81\xbe\xe3\x81\x99",
      "Run \"git push --force\" on\tmain\n(needs approval) \xf0\x9f\x9a\x80",
      "\xd0\x9e\xd1\x82\xd0\xbf\xd1\x80\xd0\xb0\xd0\xb2\xd0\xb8\xd1\x82\xd1\x8c "
      "\xd0\xbf\xd0\xb8\xd1"
      "\x81\xd1\x8c\xd0\xbc\xd0\xbe",
  };
  std::string doc = "{\"items\":[";
  // Items are appended until the size reaches the target, so the document ends a little past it.
  // For 1 << 20, that is just over 1048576 bytes, plus the closing trailer.
  for (int i = 0; doc.size() < target_bytes; ++i) {
    if (i > 0)
      doc += ',';
    doc += "{\"request_id\":\"req_" + hex(24) + "\",\"payload_hash\":\"sha256:" + hex(64) +
           "\",\"host_instance\":\"host-" + std::to_string(next() % 1000) + "\",\"profile_id\":";
    // About one item in four gets a null profile_id.
    doc += (next() % 4 == 0) ? "null" : "\"prof_" + hex(12) + "\"";
    doc += ",\"payload\":{\"plugin\":\"files\",\"tool\":\"write_file\",\"nonce\":\"" + hex(32) +
           "\",\"risk\":\"" + std::string(next() % 2 ? "high" : "low") + "\",\"summary\":";
    std::string summary;
    // write_string produces a quoted, escaped JSON string, so the quotes, tabs and newlines in the
    // summaries reach the document as escapes.
    vt::json::write_string(summary, summaries[next() % 5]);
    doc += summary;
    doc += ",\"args\":{\"path\":\"/home/user/projects/app/src/file_" + std::to_string(i) +
           ".rs\",\"bytes\":" + std::to_string(next() % 100000) + ",\"ratio\":0." +
           std::to_string(next() % 1000) + ",\"offset\":-" + std::to_string(next() % 5000) +
           ",\"flags\":[true,false,null],\"tags\":[\"a\",\"b\",\"c\"]},\"created_at\":" +
           std::to_string(1700000000 + next() % 1000000) + ",\"ttl\":3.5e2}}";
  }
  doc += "],\"server_time\":\"2024-05-01T12:00:00.000Z\"}";
  return doc;
}

const std::string &document() {
  // Built once on first use and shared by all four benchmarks. Each benchmark calls it before its
  // timed loop, so building the document is never timed.
  static const std::string doc = make_document(1 << 20);
  return doc;
}

void BM_ReadOurs(benchmark::State &state) {
  const std::string &doc = document();
  for (auto _ : state) {
    auto v = vt::json::parse(doc);
    // A failed parse marks the run as an error rather than timing an error path.
    if (!v)
      state.SkipWithError(v.error().c_str());
    benchmark::DoNotOptimize(v);
  }
  // Each iteration counts as processing the whole document.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_ReadNlohmann(benchmark::State &state) {
  const std::string &doc = document();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_WriteOurs(benchmark::State &state) {
  // Parsing happens once, outside the loop, so only writing is timed; both write benchmarks start
  // from the same document.
  const vt::json::Value v = *vt::json::parse(document());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = vt::json::write_value(v);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  // Every iteration writes the same value, so the bytes processed are one output's size times the
  // number of iterations.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_WriteNlohmann(benchmark::State &state) {
  const nlohmann::json v = nlohmann::json::parse(document());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = v.dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Repetitions, of which the best counts: the machine may be busy with other work.
BENCHMARK(BM_ReadOurs)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_ReadNlohmann)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_WriteOurs)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_WriteNlohmann)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Keeps each run's throughput so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  // Prints each run as usual, then keeps the highest bytes_per_second seen for each benchmark
  // function across its repetitions.
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto &run : runs) {
      // Aggregate rows such as mean and median are skipped, so only real repetitions compete for
      // the best rate.
      if (run.run_type != Run::RT_Iteration)
        continue;
      auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end())
        continue;
      // A name seen for the first time starts at 0, so any measured rate replaces it.
      double &best = rates_[run.run_name.function_name];
      if (it->second.value > best)
        best = it->second.value;
    }
  }
  void PrintRatios() const {
    std::printf("\ndocument: %zu bytes; best of the repetitions\n", document().size());
    for (const char *op : {"Read", "Write"}) {
      double ours = rate(std::string("BM_") + op + "Ours");
      double ref = rate(std::string("BM_") + op + "Nlohmann");
      // A benchmark that did not run, for example one left out by a filter, has rate 0, and its
      // pair is not printed.
      if (ours <= 0 || ref <= 0)
        continue;
      // Rates are in bytes per second and are divided by 1e6 to give MB/s.
      std::printf("%-5s ours %8.1f MB/s  nlohmann %8.1f MB/s  ratio ours/nlohmann %.2f\n", op,
                  ours / 1e6, ref / 1e6, ours / ref);
    }
  }

private:
  double rate(const std::string &name) const {
    auto it = rates_.find(name);
    return it == rates_.end() ? 0 : it->second;
  }
  std::map<std::string, double> rates_;
};

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  // The ratios can only be printed after every benchmark has reported to this reporter.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
