// Every query mode over a corpus of realistic descriptors, with the expected answers in
// corpus_queries.txt.
#include "fixture.h"

#include <glib.h>

#include <algorithm>
#include <sstream>

namespace {

// Replays recorded command lines against the corpus descriptors and compares output, error text
// and exit status exactly. load_queries gathers tagged lines into one record, which is stored and
// reset only at its '=' line, so that line has to come last in a query. For a query marked '%' the
// test passes only the actual output through sorted_lines, so its recorded output must already be
// in sorted order.
struct Query {
  int line = 0;
  Env env;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status = 0;
  bool sorted = false;
};

std::vector<Query> load_queries(const std::string &path) {
  std::vector<Query> queries;
  std::istringstream in(read_file(path));
  std::string line;
  Query current;
  int number = 0;
  while (std::getline(in, line)) {
    number++;
    // A line needs its tag and at least one more character. A blank output line is therefore
    // recorded as '>' plus a space, which adds just a newline; a bare '>' is skipped.
    if (line.size() < 2 || line[0] == '#')
      continue;
    const std::string rest = line.substr(2);
    switch (line[0]) {
    case '@': {
      const size_t eq = rest.find('=');
      current.env[rest.substr(0, eq)] = rest.substr(eq + 1);
      break;
    }
    case '$': {
      current.line = number;
      gchar **argv = nullptr;
      if (g_shell_parse_argv(rest.c_str(), nullptr, &argv, nullptr)) {
        for (gchar **a = argv; *a; a++)
          current.args.emplace_back(*a);
        g_strfreev(argv);
      }
      break;
    }
    case '%':
      current.sorted = true;
      break;
    case '>':
      current.out += rest + "\n";
      break;
    case '!':
      current.err += rest + "\n";
      break;
    case '=':
      current.status = std::stoi(rest);
      queries.push_back(current);
      current = Query();
      break;
    }
  }
  return queries;
}

std::string sorted_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line + "\n");
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto &l : lines)
    out += l;
  return out;
}

TEST(FlagvineCorpus, EveryQueryModeAnswersAsRecorded) {
  const std::string tests = kit_source_dir() + "/flagvine/tests";
  const std::vector<Query> queries = load_queries(tests + "/corpus_queries.txt");
  // Without this floor, an empty query list would let the loop run zero times and the test pass.
  ASSERT_GE(queries.size(), 50u);
  for (const Query &q : queries) {
    SCOPED_TRACE("corpus_queries.txt:" + std::to_string(q.line));
    RunResult r = flagvine(tests + "/corpus", q.args, q.env);
    EXPECT_EQ(q.sorted ? sorted_lines(r.out) : r.out, q.out);
    EXPECT_EQ(r.err, q.err);
    EXPECT_EQ(r.status, q.status);
  }
}

} // namespace
