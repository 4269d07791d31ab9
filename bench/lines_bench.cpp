// Throughput of the line primitives and of the update, delete and search loops, over an
// in-memory password file of entry lines with a comment every 1000 entries.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "lines/buffered_io.hpp"
#include "lines/line_rules.hpp"
#include "lines/user_entry.hpp"

namespace {

constexpr std::string_view HASH = "aBcDeFgHiJkLm";

std::string user_name(long i) {
    char name[32];
    std::snprintf(name, sizeof name, "user%07ld", i);
    return name;
}

// `entries` entry lines "userNNNNNNN:hash", a comment line before every
// thousandth one.
std::string make_file(long entries) {
    std::string file;
    file.reserve(static_cast<std::size_t>(entries) * 26 + 64);
    for (long i = 0; i < entries; ++i) {
        if (i % 1000 == 0) {
            file.append("# block ").append(std::to_string(i / 1000)).append("\n");
        }
        file.append(user_name(i)).append(":").append(HASH).append("\n");
    }
    return file;
}

std::vector<std::string> split_lines(const std::string& file) {
    std::vector<std::string> lines;
    quillet::Reader in{std::string_view(file)};
    std::string line;
    while (!quillet::getline_hit_end(line, in)) {
        lines.emplace_back(quillet::line_text(line));
    }
    return lines;
}

void set_bytes(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(size));
}

// Reads all lines of `file` with getline, once per iteration.
void read_lines(benchmark::State& state, const std::string& file) {
    std::string line;
    for (auto _ : state) {
        quillet::Reader in{std::string_view(file)};
        long count = 0;
        while (!quillet::getline_hit_end(line, in)) {
            ++count;
        }
        benchmark::DoNotOptimize(count);
    }
    set_bytes(state, file.size());
}

void BM_getline(benchmark::State& state) {
    read_lines(state, make_file(state.range(0)));
}

// Lines that end in CR LF, which the reader takes as it takes LF lines.
void BM_getline_crlf(benchmark::State& state) {
    std::string file;
    for (const std::string& line : split_lines(make_file(state.range(0)))) {
        file.append(line).append("\r\n");
    }
    read_lines(state, file);
}

void BM_putline(benchmark::State& state) {
    const std::string file = make_file(state.range(0));
    const std::vector<std::string> lines = split_lines(file);
    std::string out;
    out.reserve(file.size());
    for (auto _ : state) {
        out.clear();
        quillet::Writer w(out);
        for (const std::string& line : lines) {
            w.write(line);
            w.put('\n');
        }
        w.flush();
        benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state, file.size());
}

// update_lines with the named entry in the middle of the file (replaced) or
// absent (appended); the entry maker writes a fixed line.
void update(benchmark::State& state, bool present) {
    const long entries = state.range(0);
    const std::string file = make_file(entries);
    const std::string user = present ? user_name(entries / 2) : "nobody";
    const std::string entry = user + ":zYxWvUtSrQpOn\n";
    std::string out;
    out.reserve(file.size() + entry.size());
    for (auto _ : state) {
        out.clear();
        quillet::Reader in{std::string_view(file)};
        quillet::Writer w(out);
        quillet::Placement where = quillet::update_lines(
            in, w, user, [&entry](quillet::Placement, std::string_view) { return entry; });
        w.flush();
        benchmark::DoNotOptimize(where);
        benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state, file.size());
}

void BM_update_lines_replace(benchmark::State& state) {
    update(state, true);
}
void BM_update_lines_append(benchmark::State& state) {
    update(state, false);
}

// find_hash (--verify) for a user that has no entry: the whole file is searched.
void BM_find_hash_absent(benchmark::State& state) {
    const std::string file = make_file(state.range(0));
    for (auto _ : state) {
        quillet::Reader in{std::string_view(file)};
        benchmark::DoNotOptimize(quillet::find_hash(in, "nobody"));
    }
    set_bytes(state, file.size());
}

// delete_lines (--delete) of the entry in the middle of the file.
void BM_delete_lines(benchmark::State& state) {
    const std::string file = make_file(state.range(0));
    const std::string user = user_name(state.range(0) / 2);
    std::string out;
    out.reserve(file.size());
    for (auto _ : state) {
        out.clear();
        quillet::Reader in{std::string_view(file)};
        quillet::Writer w(out);
        benchmark::DoNotOptimize(quillet::delete_lines(in, w, user));
        w.flush();
        benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state, file.size());
}

}  // namespace

BENCHMARK(BM_getline)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_getline_crlf)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_putline)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_update_lines_replace)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_update_lines_append)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_find_hash_absent)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_delete_lines)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
