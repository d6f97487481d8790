// The date search over settings-file contents from 1 KiB to 256 MiB, with
// the date near the end, in the middle, or absent (the sweep looks for
// both years to the start), and beside it memrchr over the same bytes:
// the floor for one backward pass. The content is the sample settings
// file over and over, so that its digits, letters and zeros come as often
// as in a real one.
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "search.h"

namespace
{

enum Where { end = 0, middle = 1, absent = 2 };

std::vector<unsigned char>
sample()
{
	std::ifstream in(SAMPLE_DIR "/Q84.MEM", std::ios::binary);
	std::string s(std::istreambuf_iterator<char>(in), {});
	if (s.empty())
		throw std::runtime_error("no sample settings file");
	s.pop_back(); // the end mark 0x1A comes once, at the end
	// No 1996 and no 1999 anywhere, so that a miss sweeps it all.
	for (std::size_t at; (at = s.find("1996")) != std::string::npos;)
		s.replace(at, 4, "1986");
	return {s.begin(), s.end()};
}

const std::vector<unsigned char> &
content(std::size_t size, Where where)
{
	static std::map<std::pair<std::size_t, int>, std::vector<unsigned char>>
	    made;
	auto &c = made[{size, where}];
	if (!c.empty())
		return c;
	static const std::vector<unsigned char> unit = sample();
	c.resize(size);
	for (std::size_t at = 0; at < size; at += unit.size())
		std::memcpy(&c[at], unit.data(),
		            std::min(unit.size(), size - at));
	const char date[] = "24.12.1999";
	std::size_t at = where == end ? size - 64 : size / 2;
	if (where != absent)
		std::memcpy(&c[at], date, 10);
	return c;
}

void
date_search(benchmark::State &state)
{
	const auto &c = content(static_cast<std::size_t>(state.range(0)),
	                        static_cast<Where>(state.range(1)));
	for (auto _ : state) {
		auto t = find_date(c, "1999", nullptr);
		benchmark::DoNotOptimize(t);
	}
	state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
	                        state.range(0));
}

// What one backward pass over the content costs at the least.
void
memrchr_once(benchmark::State &state)
{
	const auto &c =
	    content(static_cast<std::size_t>(state.range(0)), absent);
	for (auto _ : state) {
		const void *a = memrchr(c.data(), 'x', c.size());
		benchmark::DoNotOptimize(a);
	}
	state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
	                        state.range(0));
}

constexpr std::int64_t sizes[] = {1 << 10, 64 << 10, 1 << 20, 64 << 20,
                                  256 << 20};

void
searches(benchmark::internal::Benchmark *b)
{
	b->ArgNames({"bytes", "where"});
	for (int where : {end, middle, absent})
		for (std::int64_t size : sizes)
			b->Args({size, where});
}

void
floors(benchmark::internal::Benchmark *b)
{
	b->ArgNames({"bytes"});
	for (std::int64_t size : sizes)
		b->Args({size});
}

} // namespace

BENCHMARK(date_search)->Apply(searches);
BENCHMARK(memrchr_once)->Apply(floors);
BENCHMARK_MAIN();
