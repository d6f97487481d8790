// Paired timings for bench/replace-cost: each round runs every command
// once, timed from just before the fork to just after the wait, so that
// two programs measured in one round met the same machine and the same
// disk. Which command goes first changes from round to round (with two,
// they alternate), and so does the one that runs before each: a run that
// leaves work for the next one's sync cannot always favour the same one.
// Prints one line a round: its number, then each command's seconds, in
// the order given.
//
// usage: paired ROUNDS PREP -- COMMAND... [-- COMMAND...]...
//   PREP: a shell command run before every timed run, untimed ("": none)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using Command = std::vector<char *>; // with its closing null pointer

double
now()
{
	struct timespec t {
	};
	clock_gettime(CLOCK_MONOTONIC, &t);
	return static_cast<double>(t.tv_sec) +
	       static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs the command with no input and its output thrown away (its errors
// shown); whether it ended with status 0.
bool
run(const Command &c)
{
	pid_t pid = fork();
	if (pid < 0) {
		std::perror("paired: fork");
		return false;
	}
	if (pid == 0) {
		int null = open("/dev/null", O_RDWR);
		if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0)
			_exit(126);
		execvp(c[0], c.data());
		std::fprintf(stderr, "paired: %s: %s\n", c[0],
		             std::strerror(errno));
		_exit(127);
	}
	int status = 0;
	while (waitpid(pid, &status, 0) < 0)
		if (errno != EINTR) {
			std::perror("paired: waitpid");
			return false;
		}
	if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
		return true;
	std::fprintf(stderr, "paired: %s ended with status %d\n", c[0],
	             WIFEXITED(status) ? WEXITSTATUS(status) : -1);
	return false;
}

// The commands between the "--" words, each closed by a null pointer.
std::vector<Command>
commands(int argc, char *argv[], int from)
{
	std::vector<Command> list;
	for (int i = from; i < argc; i++) {
		if (std::strcmp(argv[i], "--") == 0) {
			if (!list.empty())
				list.back().push_back(nullptr);
			list.emplace_back();
			continue;
		}
		if (!list.empty())
			list.back().push_back(argv[i]);
	}
	if (!list.empty())
		list.back().push_back(nullptr);
	return list;
}

// The command to run at place i of round r: rounds start with each in
// turn, and go backwards through the list every other cycle.
std::size_t
order(long r, std::size_t i, std::size_t n)
{
	std::size_t start = static_cast<std::size_t>(r) % n;
	bool backwards = (static_cast<std::size_t>(r) / n) % 2 == 1;
	return backwards ? (start + n - i) % n : (start + i) % n;
}

} // namespace

int
main(int argc, char *argv[])
{
	long rounds = argc > 2 ? std::strtol(argv[1], nullptr, 10) : 0;
	std::vector<Command> list = commands(argc, argv, 3);
	bool complete = !list.empty();
	for (const Command &c : list)
		complete = complete && c.size() > 1;
	if (rounds <= 0 || !complete || std::strcmp(argv[3], "--") != 0) {
		std::fprintf(stderr, "usage: paired ROUNDS PREP -- COMMAND... "
		                     "[-- COMMAND...]...\n");
		return 2;
	}
	const char *prep = argv[2];
	Command shell{const_cast<char *>("sh"), const_cast<char *>("-c"),
	              const_cast<char *>(prep), nullptr};
	std::vector<double> seconds(list.size());
	for (long r = 0; r < rounds; r++) {
		for (std::size_t i = 0; i < list.size(); i++) {
			std::size_t k = order(r, i, list.size());
			if (*prep != '\0' && !run(shell))
				return 1;
			double start = now();
			if (!run(list[k]))
				return 1;
			seconds[k] = now() - start;
		}
		std::printf("%ld", r + 1);
		for (double s : seconds)
			std::printf(" %.9f", s);
		std::printf("\n");
		std::fflush(stdout);
	}
	return 0;
}
