#include "search.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// The benchmark builds the search a second time without SSE2, to compare
// the portable loop that ARM runs.
#if defined(__SSE2__) && !defined(JAHRFIX_PORTABLE_SEARCH)
#define JAHRFIX_SSE2 1
#include <emmintrin.h>
#endif

int
dezimalwert(const char *text)
{
	const char *s = text;
	while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
		s++;
	bool negative = *s == '-';
	if (*s == '-' || *s == '+')
		s++;
	std::uint32_t value = 0;
	for (; *s >= '0' && *s <= '9'; s++)
		value = value * 10U + static_cast<std::uint32_t>(*s - '0');
	if (negative)
		value = 0U - value;
	return static_cast<std::int16_t>(value & 0xffffU);
}

std::string_view
second_year(std::string_view first, const char *argument)
{
	if (argument == nullptr)
		return "1996";
	if (dezimalwert(argument) > 1900)
		return argument;
	return first;
}

namespace
{

// A two-byte pattern: b, then c.
struct Pair {
	unsigned char b;
	unsigned char c;
};

// The last position in [from, to) that holds the second byte of either
// pair with its first byte just before it, or nullptr; from must not be
// the first byte of the content. Two bytes of a year at once are rare
// enough in a settings file that candidates seldom stop the sweep.
const unsigned char *
last_pair(const unsigned char *from, const unsigned char *to, Pair p, Pair q)
{
#if defined(JAHRFIX_SSE2)
	// Thirty-two positions at a time with SSE2, which every x86-64 has;
	// elsewhere, and for the last few bytes, the loops below.
	const __m128i pb = _mm_set1_epi8(static_cast<char>(p.b));
	const __m128i pc = _mm_set1_epi8(static_cast<char>(p.c));
	const __m128i qb = _mm_set1_epi8(static_cast<char>(q.b));
	const __m128i qc = _mm_set1_epi8(static_cast<char>(q.c));
	// Bit i of the mask: at[i - 1] and at[i] hold one of the pairs.
	auto pairs = [&](const unsigned char *at) {
		auto load = [](const unsigned char *x) {
			return _mm_loadu_si128(
			    reinterpret_cast<const __m128i *>(x)); // NOLINT
		};
		const __m128i here = load(at);
		const __m128i before = load(at - 1);
		const __m128i hits =
		    _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(here, pc),
		                               _mm_cmpeq_epi8(before, pb)),
		                 _mm_and_si128(_mm_cmpeq_epi8(here, qc),
		                               _mm_cmpeq_epi8(before, qb)));
		return static_cast<unsigned>(_mm_movemask_epi8(hits));
	};
	while (to - from >= 32) {
		const unsigned char *at = to - 32;
		unsigned mask = pairs(at + 16) << 16U | pairs(at);
		if (mask != 0)
			return at + (31 - __builtin_clz(mask));
		to = at;
	}
#else
	// Thirty-two positions at a time, without branches, in a form that
	// compilers turn into vector instructions where the processor has
	// them (NEON on ARM); the loop below then finds the hit in the block.
	while (to - from >= 32) {
		const unsigned char *at = to - 32;
		unsigned char any = 0;
		for (int i = 0; i < 32; i++)
			any |= static_cast<unsigned char>(
			    (static_cast<unsigned>(at[i] == p.c) &
			     static_cast<unsigned>(at[i - 1] == p.b)) |
			    (static_cast<unsigned>(at[i] == q.c) &
			     static_cast<unsigned>(at[i - 1] == q.b)));
		if (any != 0)
			break;
		to = at;
	}
#endif
	while (to != from) {
		--to;
		if ((*to == p.c && to[-1] == p.b) ||
		    (*to == q.c && to[-1] == q.b))
			return to;
	}
	return nullptr;
}

Pair
last_two(std::string_view jahr)
{
	return {static_cast<unsigned char>(jahr[2]),
	        static_cast<unsigned char>(jahr[3])};
}

bool
stands_at(std::span<const unsigned char> q84mem, std::size_t p,
          std::string_view jahr)
{
	return jahr.size() == 4 &&
	       std::memcmp(&q84mem[p - 3], jahr.data(), 4) == 0;
}

Treffer
treffer_at(std::span<const unsigned char> q84mem, std::size_t p,
           std::string_view jahr)
{
	Treffer t;
	t.position = p;
	t.tagpuffer = {static_cast<char>(q84mem[p - 9]),
	               static_cast<char>(q84mem[p - 8]), '\0'};
	t.monatpuffer = {static_cast<char>(q84mem[p - 6]),
	                 static_cast<char>(q84mem[p - 5]), '\0'};
	std::memcpy(t.jahrpuffer.data(), jahr.data(), 4);
	return t;
}

} // namespace

Sweep::Sweep(std::span<const unsigned char> q84mem, std::string_view first,
             std::string_view second)
    : q84mem_(q84mem), first_(first), second_(second), unswept_(q84mem.size())
{
}

bool
Sweep::feed(std::size_t from)
{
	bool want_first = first_.size() == 4 && !first_hit_;
	bool want_second = second_.size() == 4 && !second_hit_;
	// Only the first year's hit can end the sweep early; where it
	// cannot hit, nothing but the second's nearest the end can.
	if (first_hit_ || (!want_first && !want_second))
		return true;
	// A year that cannot hit looks for the other's pair twice.
	Pair p = last_two(want_first ? first_ : second_);
	Pair q = want_second ? last_two(second_) : p;
	// A date text DD.MM.YYYY whose last digit lies before position 9
	// would begin before the content, or here before the bytes in place.
	const unsigned char *base = q84mem_.data();
	const std::size_t lowest = from + 9;
	for (std::size_t to = unswept_; to > lowest;) {
		const unsigned char *hit =
		    last_pair(base + lowest, base + to, p, q);
		if (hit == nullptr)
			break;
		auto at = static_cast<std::size_t>(hit - base);
		to = at;
		if (want_first && stands_at(q84mem_, at, first_)) {
			first_hit_ = treffer_at(q84mem_, at, first_);
			return true;
		}
		if (want_second && stands_at(q84mem_, at, second_)) {
			// Nearest the end: no later one can take its place.
			second_hit_ = treffer_at(q84mem_, at, second_);
			want_second = false;
			if (!want_first)
				return true;
			q = p;
		}
	}
	unswept_ = std::min(unswept_, lowest);
	return from == 0;
}

std::optional<Treffer>
Sweep::result() const
{
	return first_hit_ ? first_hit_ : second_hit_;
}

std::optional<Treffer>
find_date(std::span<const unsigned char> q84mem, std::string_view dateijahr,
          const char *argument)
{
	Sweep sweep(q84mem, dateijahr, second_year(dateijahr, argument));
	sweep.feed(0);
	return sweep.result();
}
